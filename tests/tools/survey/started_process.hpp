// Processes a survey test starts (surveys in the background, ssh servers,
// a Slurm cluster): each is known by its process id, and stopped by it,
// with everything it started, when the test ends, whether it passed or not.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cheb2d::testing {

// The parent of every process, from /proc.
inline std::map<pid_t, pid_t> parents_of_all() {
  std::map<pid_t, pid_t> parent;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return parent;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat;
    std::getline(f, stat);
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid) parent[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
  }
  ::closedir(proc);
  return parent;
}

// `pid` and every process below it.
inline std::vector<pid_t> process_tree(pid_t pid) {
  const auto parent = parents_of_all();
  std::vector<pid_t> tree = {pid};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [p, pp] : parent)
      if (pp == tree[i]) tree.push_back(p);
  return tree;
}

inline bool under(pid_t pid, pid_t ancestor, const std::map<pid_t, pid_t>& parent) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == ancestor) return true;
    const auto it = parent.find(pid);
    if (it == parent.end()) return false;
    pid = it->second;
  }
  return false;
}

// The short name of a process ("cheb2d", "sshd", ...).
inline std::string command_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

// A process's environment, "NAME=value" each; empty when it is gone.
inline std::vector<std::string> environment_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(f, entry, '\0');) entries.push_back(entry);
  return entries;
}

// The number of threads of a process (0 when it is gone).
inline int threads_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

class StartedProcess {
 public:
  StartedProcess() = default;
  // Starts argv (searched on PATH) in `cwd` with the extra variables, its
  // standard output and error into the two files.
  StartedProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                 const std::filesystem::path& out, const std::filesystem::path& err,
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    // Should the test itself be killed, what it started goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  StartedProcess(StartedProcess&& other) noexcept { *this = std::move(other); }
  StartedProcess& operator=(StartedProcess&& other) noexcept {
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
    return *this;
  }
  ~StartedProcess() { stop(); }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Waits for the end; false when it is still running after `timeout`.
  bool wait(std::chrono::milliseconds timeout, int& wait_status) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      if (::waitpid(pid_, &wait_status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Sends the signal to the process and to everything below it, by pid.
  void signal_tree(int sig) const {
    if (pid_ <= 0) return;
    for (pid_t p : process_tree(pid_)) ::kill(p, sig);
  }

  // Stops the process and everything below it: SIGTERM, then SIGKILL.
  void stop() {
    if (pid_ <= 0) return;
    const pid_t top = pid_;
    const std::vector<pid_t> tree = process_tree(top);
    for (pid_t p : tree) ::kill(p, SIGTERM);
    int status = 0;
    if (!wait(std::chrono::seconds(5), status)) {
      for (pid_t p : process_tree(top)) ::kill(p, SIGKILL);
      ::waitpid(top, &status, 0);
      pid_ = -1;
    }
    // What it started and left behind (an ended daemon's children) goes too.
    for (pid_t p : tree)
      if (p != top) ::kill(p, SIGKILL);
  }

 private:
  pid_t pid_ = -1;
};

// Waits until `ready` holds, checking every 50 ms; false after `timeout`.
template <class Ready>
bool wait_until(Ready ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace cheb2d::testing
