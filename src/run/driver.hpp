// The program driver: the phases of a run in dependency order (the input,
// the set-up, the outputs, the time loop, the end), and the mapping of
// failures to messages and exit statuses.
#pragma once

#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>
#include <vector>

#include "run/steps.hpp"

namespace cheb2d {

struct RunOptions {
  // Directory that receives the output files (the working directory if empty).
  std::filesystem::path outdir;
  // False: the run writes no file; a caller takes its results from the
  // state, through on_setup and tasks.
  bool write_files = true;
  // Called after every completed step with (it, nt); nothing it does may
  // touch standard output or the files.
  std::function<void(int, int)> on_step;
  // Called once with the set-up done (after the set-up report), before the
  // first step.
  std::function<void(const State&)> on_setup;
  // The caller's end-of-step work, after the driver's. A task that throws
  // ends the run between two steps; run() passes the exception on.
  std::vector<PeriodicTask> tasks;
  // For model_type 4: nodes given instead of the file named on line 3.
  const MediumGrid* medium = nullptr;
  // Threads of the time loop; 0: OMP_NUM_THREADS, or when it is not set
  // the processors the load leaves free (default_thread_count).
  int threads = 0;
  // No warnings about likely mistakes on the error stream.
  bool quiet = false;
  // The ranks that share the run (nullptr: one, this process): every rank
  // runs the same input; rank 0 writes the console and the files.
  Ranks* ranks = nullptr;
};

// The thread count a run asks for, from a requested count (0: the default).
int thread_count(int requested);
// The default on a machine of `processors` processors under a one-minute
// load average `load` (negative: not known): the processors the load
// leaves free, at least two where there are two, at most every processor.
int default_thread_count(int processors, double load);

// Exit statuses of a run.
inline constexpr int exit_ok = 0;
inline constexpr int exit_file_error = 1;
inline constexpr int exit_bad_parameters = 2;
// Another run is writing the files of the same seisfile in the same folder.
inline constexpr int exit_locked = 3;
// The run reached its last step, but its field became NaN or infinite.
inline constexpr int exit_unstable = 4;

// Runs the whole program on a parameter file; returns the exit status.
int run(std::istream& in, std::ostream& console, std::ostream& err, const RunOptions& options = {});
// The same on parameters already read (their lines name the file's lines
// in messages).
int run(const Parameters& p, std::ostream& console, std::ostream& err, const RunOptions& options = {});

}  // namespace cheb2d
