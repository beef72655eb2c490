/*
 * Starts programs from an argument list with fork and exec, hands back their output pipes, and
 * waits for their end. A third pipe carries the errno of a failed exec, so start_piped gives
 * either a started child with two open read ends or a spawn_error with pid -1. On success the
 * caller owns both descriptors and must reap the pid with wait_for. run_to_end does this itself
 * and keeps the collected output and the wait status in a Finished.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace cheb2d::survey {

namespace fs = std::filesystem;

std::optional<fs::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  const std::string dirs = path;
  // The <= admits the empty entry after a final colon, which stands for the current folder:
  // "/bin:" gives "/bin", then start 5 equals the size and gives ".".
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(start == end ? "." : dirs.substr(start, end - start)) / name;
    std::error_code ec;
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Child start_piped(const std::vector<std::string>& argv, const SpawnOptions& options) {
  Child c;
  int out[2], err[2], failed[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    c.spawn_error = errno;
    return c;
  }
  if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(failed, O_CLOEXEC) != 0) {
    c.spawn_error = errno;
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return c;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before the fork: a parent that dies before the child's prctl call triggers no signal,
  // and the child notices that by comparing getppid with this value.
  const pid_t parent = ::getpid();
  c.pid = ::fork();
  if (c.pid == 0) {
    // The child: only calls that are safe between fork and exec.
    if (options.parent_death_signal != 0) {
      ::prctl(PR_SET_PDEATHSIG, options.parent_death_signal);
      if (::getppid() != parent) ::_exit(127);  // the survey ended meanwhile
    }
    if (options.inherited_fd >= 0) ::fcntl(options.inherited_fd, F_SETFD, 0);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execvp(args[0], args.data());
    const int e = errno;
    if (::write(failed[1], &e, sizeof e) < 0) {
      // The parent then sees the program end with 127.
    }
    ::_exit(127);
  }
  const int fork_error = c.pid < 0 ? errno : 0;
  // While the parent holds a write end, no reader of that pipe meets end of file: the read below
  // and the caller's reads would hang.
  for (int fd : {out[1], err[1], failed[1]}) ::close(fd);
  int exec_error = 0;
  if (c.pid > 0) {
    ssize_t n;
    // Waits until the exec is decided. Success closes the child's close-on-exec end and gives 0
    // bytes; failure delivers a whole int.
    while ((n = ::read(failed[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof exec_error)) exec_error = 0;
  }
  ::close(failed[0]);
  if (fork_error != 0 || exec_error != 0) {
    // The child has exited with 127 and must be reaped, or it stays a zombie.
    if (exec_error != 0) wait_for(c.pid);
    c.spawn_error = fork_error != 0 ? fork_error : exec_error;
    c.pid = -1;
    ::close(out[0]);
    ::close(err[0]);
    return c;
  }
  c.out = out[0];
  c.err = err[0];
  return c;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// A program that never started keeps status 0, which reads as a normal exit, so spawn_error must
// be checked too.
bool Finished::succeeded() const { return spawn_error == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

Finished run_to_end(const std::vector<std::string>& argv) {
  Finished f;
  Child c = start_piped(argv);
  if (c.pid < 0) {
    f.spawn_error = c.spawn_error;
    return f;
  }
  // Both pipes are drained together, because a program blocked on one full pipe would never close
  // the other.
  pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
  std::string* into[2] = {&f.out, &f.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        // A misbehaving client must not fill the memory.
        if (into[i]->size() < (1u << 20)) into[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the closed slot stays quiet while the other is read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  f.status = wait_for(c.pid);
  return f;
}

}  // namespace cheb2d::survey
