// The program driver: banner, set-up, the time loop and its run-time
// prediction, and the mapping of failures to messages and exit statuses.
#pragma once

#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>

namespace cheb2d {

struct RunOptions {
  // Directory that receives the output files (the working directory if empty).
  std::filesystem::path outdir;
  // Called after every completed step with (it, nt); nothing it does may
  // touch standard output or the files.
  std::function<void(int, int)> on_step;
  // Threads of the time loop; 0: OMP_NUM_THREADS, or when it is not set
  // every processor, fewer on a busy machine.
  int threads = 0;
  // No warnings about likely mistakes on the error stream.
  bool quiet = false;
};

// The thread count a run asks for, from a requested count (0: the default).
int thread_count(int requested);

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

// Processor time of the process since the previous call (since process start
// on the first), user and system time read in 100 ns units.
class IntervalTimer {
 public:
  explicit IntervalTimer(bool wall_clock = false) : wall_clock_(wall_clock) {}
  float next();
  float user() const { return tarray_[0]; }
  float system() const { return tarray_[1]; }

 private:
  bool wall_clock_;
  float last_user_ = 0.0f, last_system_ = 0.0f;
  float tarray_[2] = {0.0f, 0.0f};
};

}  // namespace cheb2d
