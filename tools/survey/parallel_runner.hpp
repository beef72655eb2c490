// Runs shots with GNU parallel, on this machine or through ssh logins.
#pragma once

#include <filesystem>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "ssh_logins.hpp"
#include "survey_report.hpp"

namespace cheb2d::survey {

struct ParallelPlan {
  std::vector<std::string> names;  // the shots to run, in shot order
  std::filesystem::path outdir;
  int jobs = 0;                  // at once on each machine; 0: as many as it has processors
  int threads = 0;               // per shot; 0: the program's default
  std::vector<SshLogin> logins;  // empty: this machine alone
  int outdir_lock = -1;          // held by parallel and its jobs too, while they run
  bool remote() const { return !logins.empty(); }
};

// With ssh logins a shot whose run started and whose job failed (its
// machine or connection failed: a job that ran the program exits 0,
// whatever the run's outcome) is run again on another machine: at most
// this many runs in all. A job that failed before it started the program
// (its login failed) spends none of them, up to `login_tries` such jobs.
inline constexpr int remote_tries = 2;
inline constexpr int login_tries = 5;

inline constexpr const char* joblog_name = "survey.joblog";

struct ParallelResult {
  bool started = false;
  int stop_signal = 0;                       // the signal that stopped the survey, if any
  std::map<std::string, std::string> notes;  // how the failed jobs ended, by shot
  std::vector<std::string> left_out;         // the machines left out, each with why
};

// Runs the shots, reporting each finished one to `progress`; machines whose
// login fails are left out (named on `progress`), and their shots run on
// the others.
ParallelResult run_with_parallel(const ParallelPlan& plan, SurveyProgress& progress, std::ostream& err);

// GNU parallel's job log: how each job (by sequence number, from 1 in the
// order of the shots given) ended.
struct JobEnd {
  int exit_status = 0;
  int signal = 0;
  std::string host;
};
std::map<int, JobEnd> read_joblog(std::istream& in);

}  // namespace cheb2d::survey
