// The shot job and its outcome file.
#include "shot_job.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "files/record.hpp"
#include "files/run_lock.hpp"
#include "files/whole_file.hpp"
#include "shot_files.hpp"
#include "this_machine.hpp"

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t stop_signal = 0;
volatile pid_t run_pid = 0;

// Passes a termination signal on to the run; the job waits for it to end.
void pass_on(int sig) {
  stop_signal = sig;
  if (run_pid > 0) ::kill(run_pid, SIGTERM);
}

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes what an earlier, interrupted run of the shot left behind, so that
// a shot's folder never holds files of two runs. The run's lock stays: a
// run that holds it (one started by hand here) then refuses the new one.
void remove_old_outputs(const std::string& name) {
  std::error_code ec;
  fs::remove(outcome_file(".", name), ec);
  const std::string lock = name + run_lock_suffix;
  for (const auto& entry : fs::directory_iterator(".", ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(name + "_", 0) == 0 && file != lock && entry.is_regular_file(ec)) fs::remove(entry.path(), ec);
  }
}

int open_for_writing(const std::string& file) {
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Written whole: an outcome is whole or absent. Returns 0 or the errno of
// the failure.
int write_outcome_text(const std::string& name, const std::string& text) {
  return write_whole_file(outcome_file(".", name), text);
}

std::string outcome_heading(const std::string& name) {
  return "# cheb2d-survey: how the last run of " + name + " ended\nhost = " + host_name() + "\n";
}

// The program is about to start: the machine, and no outcome yet.
int write_start(const std::string& name) { return write_outcome_text(name, outcome_heading(name) + "started\n"); }

int write_outcome(const std::string& name, int wait_status, int threads, double seconds) {
  std::ostringstream text;
  text << outcome_heading(name);
  if (WIFSIGNALED(wait_status))
    text << "signal = " << WTERMSIG(wait_status) << '\n';
  else
    text << "exit_status = " << WEXITSTATUS(wait_status) << '\n';
  if (threads > 0) text << "threads = " << threads << '\n';
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  text << "seconds = " << buf << '\n';
  return write_outcome_text(name, text.str());
}

// The child: the program with the folder's files as its standard streams;
// on ranks, srun starting it on the job's tasks (the parameter file to the
// first alone, Open MPI's PMIx, every task ended when one fails).
[[noreturn]] void exec_engine(int par, int log, int errors, int threads, int ranks, const sigset_t& old_mask) {
  for (int sig : stop_signals) ::signal(sig, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::dup2(par, STDIN_FILENO);
  ::dup2(log, STDOUT_FILENO);
  ::dup2(errors, STDERR_FILENO);
  if (threads > 0) ::setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  const fs::path engine = engine_path();
  if (ranks > 1) {
    const std::string tasks = "--ntasks=" + std::to_string(ranks);
    const std::string cpus = "--cpus-per-task=" + std::to_string(std::max(threads, 1));
    ::execlp("srun", "srun", tasks.c_str(), cpus.c_str(), "--input=0", "--mpi=pmix", "--kill-on-bad-exit=1",
             engine.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "cheb2d-survey: cannot start srun for %s: %s\n", engine.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  ::execl(engine.c_str(), "cheb2d", static_cast<char*>(nullptr));
  std::fprintf(stderr, "cheb2d-survey: cannot start %s: %s\n", engine.c_str(), std::strerror(errno));
  ::_exit(127);
}

}  // namespace

fs::path outcome_file(const fs::path& folder, const std::string& name) { return folder / (name + ".status"); }

ShotOutcome read_outcome(const fs::path& folder, const std::string& name) {
  ShotOutcome o;
  std::string text;
  try {
    text = read_input_file(outcome_file(folder, name), 4096);
  } catch (const InputError&) {
    return o;  // none, or not one this program wrote
  }
  std::istringstream f(text);
  std::string line;
  bool ended = false;
  while (std::getline(f, line)) {
    o.started = o.started || line == "started";
    const std::size_t eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
    int v = 0;
    const auto r = std::from_chars(value.data(), value.data() + value.size(), v);
    const bool whole = r.ec == std::errc() && r.ptr == value.data() + value.size();
    if (key == "host") o.host = value.substr(0, 255);
    if (key == "exit_status" && whole) o.exit_status = v, ended = true;
    if (key == "signal" && whole) o.signal = v, ended = true;
    if (key == "threads" && whole) o.threads = v;
    if (key == "seconds") {
      double seconds = 0.0;
      const auto d = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (d.ec == std::errc() && d.ptr == value.data() + value.size() && seconds >= 0.0) o.seconds = seconds;
    }
  }
  o.recorded = ended;
  o.started = o.started || ended;
  return o;
}

fs::path own_executable() { return fs::read_symlink("/proc/self/exe"); }

fs::path engine_path() { return own_executable().parent_path() / "cheb2d"; }

bool shot_job_running(const fs::path& folder, const std::string& name) {
  const int fd = ::open((folder / (name + ".par")).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

int run_shot(const fs::path& shot_dir, int threads, bool exit_with_run, int ranks) {
  const std::string name = shot_dir.filename().string();
  if (::chdir(shot_dir.c_str()) != 0) {
    std::fprintf(stderr, "cheb2d-survey: cannot enter %s: %s\n", shot_dir.c_str(), std::strerror(errno));
    return shot_cannot_prepare;
  }
  const std::string par_name = name + ".par";
  const int par = ::open(par_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (par < 0) {
    std::fprintf(stderr, "cheb2d-survey: cannot open %s/%s: %s\n", shot_dir.c_str(), par_name.c_str(),
                 std::strerror(errno));
    return shot_cannot_prepare;
  }
  // The lock lives as long as the parameter file is open here and in the
  // program, which reads it as its standard input.
  if (::flock(par, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "cheb2d-survey: %s is being run by another process\n", shot_dir.c_str());
    return shot_busy;
  }
  remove_old_outputs(name);
  const int log = open_for_writing(name + ".log");
  const int errors = open_for_writing(name + ".err");
  const int err = log < 0 || errors < 0 ? errno : write_start(name);
  if (err != 0) {
    std::fprintf(stderr, "cheb2d-survey: cannot write the logs in %s: %s\n", shot_dir.c_str(), std::strerror(err));
    return shot_cannot_prepare;
  }

  // The signals wait, blocked, until the run's process id is known.
  sigset_t stops, old_mask;
  sigemptyset(&stops);
  for (int sig : stop_signals) sigaddset(&stops, sig);
  ::sigprocmask(SIG_BLOCK, &stops, &old_mask);
  struct sigaction pass {};
  pass.sa_handler = pass_on;
  sigemptyset(&pass.sa_mask);
  for (int sig : stop_signals) ::sigaction(sig, &pass, nullptr);
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) exec_engine(par, log, errors, threads, ranks, old_mask);
  if (pid < 0) {
    std::fprintf(stderr, "cheb2d-survey: cannot start a process for %s: %s\n", shot_dir.c_str(), std::strerror(errno));
    return shot_cannot_prepare;
  }
  run_pid = pid;
  ::close(log);
  ::close(errors);
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (stop_signal != 0) {
    // Stopped from outside: no outcome, and the job ends as it was asked to.
    const int sig = stop_signal;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return 128 + sig;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (const int failed = write_outcome(name, status, threads, seconds); failed != 0) {
    std::fprintf(stderr, "cheb2d-survey: cannot write %s: %s\n", outcome_file(shot_dir, name).c_str(),
                 std::strerror(failed));
    return shot_cannot_prepare;
  }
  std::printf("%s%s\n", finished_line_start, name.c_str());
  std::fflush(stdout);
  if (exit_with_run && WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  if (exit_with_run && WIFEXITED(status)) return WEXITSTATUS(status);
  return shot_ran;
}

}  // namespace cheb2d::survey
