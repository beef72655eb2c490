#include "files/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "files/record.hpp"
#include "reading/parameter_file.hpp"

namespace cheb2d {

namespace {

// The process id the holder wrote. It writes it just after taking the
// lock, so a lock taken a moment ago may not show it yet.
std::string holder_of(int fd) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n > 0 && buf[n - 1] == '\n') return std::string(buf, static_cast<std::size_t>(n - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

void RunLock::acquire(const std::filesystem::path& path, const std::string& stem) {
  release();
  const auto fail = [&](int err) -> void {
    throw FileError("cannot open " + shown_name(path) + ": " + std::strerror(err));
  };
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) fail(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err != EWOULDBLOCK) {
        ::close(fd);
        fail(err);
      }
      // The holder's text as the messages show input: a lock file is any
      // file of the folder, whatever it holds.
      const std::string pid = escaped(holder_of(fd));
      ::close(fd);
      throw RunLocked("another run" + (pid.empty() ? std::string() : ", process " + pid + ",") +
                      " is writing the files of seisfile '" + stem + "' here (its lock is " + shown_name(path) +
                      "); wait for it to end, or give this run another seisfile");
    }
    // A run that ended between this open and this lock removed the file
    // this lock is on: lock the file that the name gives now.
    if (!same_file(fd, path)) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    path_ = path;
    break;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const int err = errno;
    release();
    fail(err);
  }
}

void RunLock::release() {
  if (fd_ < 0) return;
  // Removed while still held, so that a run waiting on this file finds the
  // name gone and takes a new one.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace cheb2d
