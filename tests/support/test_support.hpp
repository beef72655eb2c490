// Shared helpers of the tests: parameter files with the exact column layout,
// scratch directories, and whole runs of the library.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "files/record_reader.hpp"
#include "reading/parameter_file.hpp"
#include "run/driver.hpp"
#include "run/steps.hpp"
#include "solver/state.hpp"

namespace cheb2d {
// The grid of a parameter file without nx and nz settings.
inline constexpr GridShape default_grid{};
}  // namespace cheb2d

namespace cheb2d::testing {

// A parameter file: every value line keeps a 15-column label, integers are
// right-aligned in columns 16-23, reals and names start in column 16; the
// lines come in the order and kinds of the program's own table. Values are
// texts, so that a test can write what the program must refuse.
class ParamFile {
 public:
  ParamFile() {
    set("seisfile", "run");
    set("spare_name", "none");
    set("nt", "10");
    set("dt", "0.01");
    set("tord", "4");
    set("model_type", "1");
    set("vs0", "2000.0");
    set("vp0", "3500.0");
    set("rho0", "2500.0");
    set("xxs", "500.0");
    set("zzs", "500.0");
    set("source_type", "1");
    set("aa", "25.0");
    set("alpha", "40.0");
    // Nine receivers: 10, 20, ..., 90.
    set("ixa", "10");
    set("ixe", "90");
    set("irec", "10");
    set("izrec", "10");
    set("isamp", "1");
    set("ssamp", "0");
    set("ibound", "2");
    set("icheck", "5");
    set("xmax", "1000.0");
    set("zmax", "1000.0");
    set("istretch", "0");
    set("gammax", "0.0");
    set("gammaz", "0.0");
  }

  // The value of a parameter, laid out as its kind is.
  ParamFile& set(const std::string& name, const std::string& value) {
    values_[name] = value;
    raw_.erase(name);
    return *this;
  }
  // The field of a parameter exactly as given, from column 16.
  ParamFile& raw(const std::string& name, const std::string& field) {
    raw_[name] = field;
    return *this;
  }
  // A setting line after the 32 parameter lines.
  ParamFile& setting(const std::string& key, const std::string& value) {
    settings_.push_back(key + " = " + value);
    return *this;
  }
  // Any line after the 32 parameter lines.
  ParamFile& after(const std::string& line) {
    settings_.push_back(line);
    return *this;
  }

  std::string text() const {
    std::string out;
    for (const ParameterLine& l : parameter_lines()) {
      if (l.kind == FieldKind::header) {
        out += std::string(l.name) + "\n";
        continue;
      }
      std::string label = l.name;
      label.resize(label_width, ' ');
      const auto r = raw_.find(l.name);
      if (r != raw_.end()) {
        out += label + r->second + "\n";
        continue;
      }
      const std::string& v = values_.at(l.name);
      if (l.kind == FieldKind::integer && v.size() < integer_field_width)
        out += label + std::string(integer_field_width - v.size(), ' ') + v + "\n";
      else
        out += label + v + "\n";
    }
    for (const std::string& s : settings_) out += s + "\n";
    return out;
  }

 private:
  std::map<std::string, std::string> values_, raw_;
  std::vector<std::string> settings_;
};

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "cheb2d-test-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    path_ = ::mkdtemp(buf.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The processors this process may run on, the benchmarks' largest team.
inline int processor_count() {
#ifdef _OPENMP
  return omp_get_num_procs();
#else
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
#endif
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream os;
  os << f.rdbuf();
  return os.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Records of a file or console log, without their CR LF; text after the
// last CR LF is a record too.
inline std::vector<std::string> records(const std::string& text) {
  std::string unterminated;
  std::vector<std::string> out = split_records(text, unterminated);
  if (!unterminated.empty()) out.push_back(unterminated);
  return out;
}

struct RunResult {
  int status;
  std::string console;
  std::string err;
};

// Runs the whole program in-process on a parameter text, files into dir.
inline RunResult run_program(const std::string& params, const std::filesystem::path& dir) {
  std::istringstream in(params);
  std::ostringstream console, err;
  RunOptions options;
  options.outdir = dir;
  const int status = run(in, console, err, options);
  return {status, console.str(), err.str()};
}

// A program run as a process (the built cheb2d unless `exe` names another,
// searched on PATH when it has no slash): the given arguments, the text on
// standard input (or the file stdin_file), `dir` as its working directory,
// extra environment ("NAME=value"); a nonzero address_space caps its memory,
// in bytes; a stdout_path sends standard output there instead of keeping
// it; after `timeout` its process group is killed.
struct ProcessOptions {
  std::vector<std::string> args;
  std::vector<std::string> env;
  rlim_t address_space = 0;
  const char* stdout_path = nullptr;
  std::string exe = CHEB2D_EXE;
  std::string stdin_file;
  std::chrono::seconds timeout{600};
};

struct ProcessResult {
  int status;  // exit status, 128 + signal number, or -1 when killed at the time limit or not started
  std::string out, err;
  bool timed_out = false;
};

inline ProcessResult run_process(const std::string& stdin_text, const std::filesystem::path& dir,
                                 const ProcessOptions& o = {}) {
  ScratchDir io;
  write_file(io / "stdin", stdin_text);
  const std::string in = o.stdin_file.empty() ? (io / "stdin").string() : o.stdin_file;
  const std::string out = o.stdout_path ? std::string(o.stdout_path) : (io / "stdout").string();
  const std::string err = (io / "stderr").string();
  const std::string cwd = dir.string();
  std::vector<char*> argv{const_cast<char*>(o.exe.c_str())};
  for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int fd_in = ::open(in.c_str(), O_RDONLY);
    const int fd_out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fd_err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_in < 0 || fd_out < 0 || fd_err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (o.address_space != 0) {
      const rlimit limit{o.address_space, o.address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    for (const std::string& e : o.env) ::putenv(const_cast<char*>(e.c_str()));
    ::dup2(fd_in, 0);
    ::dup2(fd_out, 1);
    ::dup2(fd_err, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ProcessResult r{-1, "", "", false};
  if (pid < 0) return r;
  const auto deadline = std::chrono::steady_clock::now() + o.timeout;
  int wstatus = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!r.timed_out) r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = o.stdout_path ? std::string() : read_file(out);
  r.err = read_file(err);
  return r;
}

// A console log with the values of its run-time predictions masked: they
// measure time, every other byte is a result.
inline std::string masked_log(const std::string& log) {
  static const std::regex prediction("(  Predicted total runtime : )[^\r]*\r");
  return std::regex_replace(log, prediction, "$1<masked>\r");
}

// True when value, rounded to as many significant digits as the decimal
// text has, is that decimal: how printed check values are compared.
inline bool shows_as(float value, const std::string& decimal) {
  int digits = 0;
  bool leading = true;
  for (char c : decimal) {
    if (c == 'e' || c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  if (digits == 0) return value == 0.0f;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", digits - 1, static_cast<double>(value));
  return std::stod(buf) == std::stod(decimal);
}

// The reals of a file of one-real records.
inline std::vector<float> read_reals(const std::filesystem::path& p) {
  std::vector<float> v;
  for (const std::string& r : records(read_file(p))) {
    float value = 0.0f;
    if (!parse_real_record(r, value)) throw std::invalid_argument(p.string() + ": not a real: '" + r + "'");
    v.push_back(value);
  }
  return v;
}

}  // namespace cheb2d::testing
