// Helpers of the tool tests: running a program with a time limit, finding
// the outside clients (Python with NumPy and segyio, Chromium), and skipping
// or failing when one is missing.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace cheb2d::testing {

// Set by the CI script: a missing client is then a failure, not a skip.
inline bool clients_required() {
  const char* v = std::getenv("CHEB2D_REQUIRE_CLIENTS");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// Skips the test with `why`, or fails it when the clients are required.
#define SKIP_OR_FAIL_WITHOUT_CLIENT(why)                        \
  do {                                                          \
    if (::cheb2d::testing::clients_required()) FAIL() << (why); \
    GTEST_SKIP() << (why);                                      \
  } while (0)

struct CommandResult {
  int status = -1;  // exit status; -1 when killed or not started
  bool timed_out = false;
  std::string out, err;
};

// Environment variables set for one command: name, value.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs argv[0] (searched on PATH) in `cwd` with standard input from
// `stdin_file` (or /dev/null) and the variables of `env` set, collecting
// its outputs; kills it after `timeout`.
inline CommandResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                 std::chrono::seconds timeout = std::chrono::seconds(60),
                                 const std::filesystem::path& stdin_file = "/dev/null", const Environment& env = {}) {
  CommandResult result;
  ScratchDir capture;
  const std::string out_path = (capture / "out").string(), err_path = (capture / "err").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int in = ::open(stdin_file.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int wstatus = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!result.timed_out && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// The first of `names` found as an executable on PATH.
inline std::optional<std::string> find_on_path(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  for (const std::string& name : names) {
    std::string dirs = path;
    std::size_t start = 0;
    while (start <= dirs.size()) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
      start = end + 1;
    }
  }
  return std::nullopt;
}

// A Python interpreter that imports NumPy and segyio: CHEB2D_PYTHON, else
// Debian's /usr/bin/python3 (where python3-numpy and python3-segyio
// install), else python3 on PATH.
inline std::optional<std::string> python_with_clients() {
  std::vector<std::string> candidates;
  if (const char* p = std::getenv("CHEB2D_PYTHON")) candidates.push_back(p);
  candidates.push_back("/usr/bin/python3");
  if (auto p = find_on_path({"python3"})) candidates.push_back(*p);
  for (const std::string& python : candidates) {
    if (::access(python.c_str(), X_OK) != 0) continue;
    const CommandResult r = run_command({python, "-c", "import numpy, segyio"}, "/");
    if (r.status == 0) return python;
  }
  return std::nullopt;
}

// Chromium: CHEB2D_CHROMIUM, else chromium on PATH.
inline std::optional<std::string> chromium() {
  if (const char* p = std::getenv("CHEB2D_CHROMIUM"); p != nullptr && ::access(p, X_OK) == 0) return std::string(p);
  return find_on_path({"chromium", "chromium-browser"});
}

}  // namespace cheb2d::testing
