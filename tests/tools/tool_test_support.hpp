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
  ProcessOptions o;
  o.exe = argv.at(0);
  o.args.assign(argv.begin() + 1, argv.end());
  o.stdin_file = stdin_file.string();
  o.timeout = timeout;
  for (const auto& [name, value] : env) o.env.push_back(name + "=" + value);
  const ProcessResult p = run_process("", cwd, o);
  // A signal counts as not exited here.
  return {p.timed_out || p.status >= 128 ? -1 : p.status, p.timed_out, p.out, p.err};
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

// A run with receivers and sources files of its own, on a grid of 41 x 31
// points over 1000 m x 1000 m: three receivers off the grid points and not
// in order of x (a comment and a blank line among them), two sources, a
// force turned to 30 degrees; 200 samples a trace, 2 snapshots. The files
// are named relative to the run's folder, where the run and the tools read
// them.
struct ModelPosition {
  float x, z;
};
inline const std::vector<ModelPosition> file_receivers = {{737.5f, 560.0f}, {150.0f, 150.0f}, {420.0f, 333.25f}};
inline const std::vector<ModelPosition> file_sources = {{300.0f, 400.0f}, {700.0f, 600.0f}};
inline ParamFile file_geometry_params() {
  return ParamFile()
      .set("nt", "1200")
      .set("dt", "0.1")
      .set("aa", "100.0")
      .set("isamp", "6")
      .set("ssamp", "600")
      .setting("nx", "40")
      .setting("nz", "30")
      .setting("receivers", "rec.txt")
      .setting("sources", "src.txt")
      .setting("force_angle", "30");
}

// Writes the run's files and run.par into `dir` and runs the built cheb2d
// there; its exit status.
inline constexpr const char* file_receivers_text = "737.5 560.0\n# the far one next\n\n150.0 150.0\n420.0 333.25\n";
inline int make_file_geometry_run(const std::filesystem::path& dir, const ParamFile& params = file_geometry_params(),
                                  const std::string& receivers_text = file_receivers_text) {
  write_file(dir / "rec.txt", receivers_text);
  write_file(dir / "src.txt", "300.0 400.0 1.0 0.0\n700.0 600.0 -0.5 0.0001\n");
  write_file(dir / "run.par", params.text());
  ProcessOptions o;
  o.args = {"--quiet", "run.par"};
  return run_process("", dir, o).status;
}

}  // namespace cheb2d::testing
