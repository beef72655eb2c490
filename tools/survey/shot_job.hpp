// One shot job: what runs in a shot's folder, on whichever machine, under
// GNU parallel or as a Slurm task, and the outcome it leaves there.
#pragma once

#include <filesystem>
#include <string>

namespace cheb2d::survey {

// Exit statuses of a shot job. A job that ran the program exits 0 whatever
// the run's outcome, which it records in the shot's folder; a non-zero
// status says that the job could not run the shot at all (a failed machine
// or connection, a folder in use), the failure worth retrying elsewhere.
inline constexpr int shot_ran = 0;
inline constexpr int shot_cannot_prepare = 1;
inline constexpr int shot_busy = 3;

// A shot job prints this and the shot's name on standard output once it has
// recorded the outcome.
inline constexpr const char* finished_line_start = "finished ";

// The outcome of a shot's last run as its job recorded it in <name>.status:
// the job writes the machine there when it starts the program, and the
// outcome once the program has ended; the survey removes the file before
// it hands the shot to a job.
struct ShotOutcome {
  bool started = false;   // a job started the program
  bool recorded = false;  // and recorded how it ended
  int exit_status = 0;
  int signal = 0;        // the signal that ended the program; 0: it exited
  int threads = 0;       // OMP_NUM_THREADS of the run; 0: not set
  double seconds = 0.0;  // how long the program ran; 0: not recorded
  std::string host;
};

std::filesystem::path outcome_file(const std::filesystem::path& folder, const std::string& name);
ShotOutcome read_outcome(const std::filesystem::path& folder, const std::string& name);

// This program, and the cheb2d beside it that the shots run.
std::filesystem::path own_executable();
std::filesystem::path engine_path();

// True while a shot job holds the shot's parameter file, here or on a
// machine that shares the folder and passes its locks on.
bool shot_job_running(const std::filesystem::path& folder, const std::string& name);

// The job: runs cheb2d in the shot's folder, with the folder's parameter
// file as standard input, <name>.log and <name>.err as its outputs and
// `threads` threads (0: the program's default), and records its outcome.
// A termination signal is passed on to the run, which is then not recorded
// (it was stopped, it did not end), and ends the job with that signal.
// With `exit_with_run` (a Slurm task, whose scheduler shows a failed task
// as failed) a run that failed ends the job with the run's exit status, or
// 128 + the signal that ended it; else a job that ran the program exits 0.
// With `ranks` above 1 (a Slurm task of that many tasks) the program runs
// as one run spread over that many MPI ranks, started by srun.
int run_shot(const std::filesystem::path& shot_dir, int threads, bool exit_with_run = false, int ranks = 1);

}  // namespace cheb2d::survey
