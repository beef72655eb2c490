// Shot surveys: many runs of one parameter file that differ in the source
// position, one folder per shot, run by GNU parallel on this machine or on
// several machines through ssh, or as a Slurm job array. The shot folders
// are the survey's record: a shot is done when its folder says so, however
// and wherever it ran.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace cheb2d::survey {

// Exit statuses of cheb2d-survey; a survey stopped by a signal ends with
// 128 + the signal, after its report.
inline constexpr int exit_all_done = 0;
inline constexpr int exit_shots_failed = 1;
inline constexpr int exit_bad_input = 2;
inline constexpr int exit_outdir_busy = 3;

// Upper bounds of -j and --threads.
inline constexpr long long max_jobs = 100000;
inline constexpr long long max_threads = 4096;
// Upper bound of --ranks.
inline constexpr long long max_ranks = 100000;

struct Options {
  int jobs = 0;     // 0: not given
  int threads = 0;  // 0: not given
  int ranks = 1;    // MPI ranks per shot (--slurm only)
  std::vector<std::string> sshlogins;
  std::string sshloginfile;
  bool slurm = false, wait = false, resume = false, report = false;
  std::vector<std::string> sbatch_options;
  std::filesystem::path template_file, shots_file, outdir;
};

// The survey: checks, prepares the folders, runs the shots not done,
// reports. Returns the exit status.
int run_survey(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace cheb2d::survey
