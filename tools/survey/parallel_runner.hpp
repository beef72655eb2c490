// Runs shots with GNU parallel, on this machine or through ssh logins.
#pragma once

#include <filesystem>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "survey_report.hpp"

namespace cheb2d::survey {

struct ParallelPlan {
  std::vector<std::string> names;  // the shots to run, in shot order
  std::filesystem::path outdir;
  int jobs = 1;     // at once (on each machine, with logins)
  int threads = 0;  // per shot; 0: the program's default
  std::vector<std::string> sshlogins;
  std::string sshloginfile;
  bool remote() const { return !sshlogins.empty() || !sshloginfile.empty(); }
};

// With ssh logins a shot's job that fails (its machine or connection
// failed: a job that ran the program exits 0, whatever the run's outcome)
// is tried again on another machine: at most this many tries in all.
inline constexpr int remote_tries = 2;

inline constexpr const char* joblog_name = "survey.joblog";

struct ParallelResult {
  bool started = false;
  int stop_signal = 0;                       // the signal that stopped the survey, if any
  std::map<std::string, std::string> notes;  // how the failed jobs ended, by shot
};

// Runs the shots, reporting each finished one to `progress`.
ParallelResult run_with_parallel(const ParallelPlan& plan, SurveyProgress& progress, std::ostream& err);

// GNU parallel's job log: how each job (by sequence number, from 1 in the
// order of the shots given) ended. A job tried again is logged once.
struct JobEnd {
  int exit_status = 0;
  int signal = 0;
  std::string host;
};
std::map<int, JobEnd> read_joblog(std::istream& in);

}  // namespace cheb2d::survey
