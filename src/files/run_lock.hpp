// The lock of a seisfile in its folder: one run at a time writes the files
// of a stem. The lock is a file, `<stem>_lock`, held with flock(2) for the
// whole run and holding the process id of its run; it is removed when the
// run ends (a run that is killed leaves it behind, unlocked and harmless).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace cheb2d {

inline constexpr const char* run_lock_suffix = "_lock";

// Another process holds the lock (exit status 3).
struct RunLocked : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock() { release(); }

  // Takes the lock of `path`, creating it. Throws RunLocked naming the
  // process that holds it, or FileError when the file cannot be made.
  void acquire(const std::filesystem::path& path, const std::string& stem);
  // Removes the file and lets the lock go (nothing when not held).
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace cheb2d
