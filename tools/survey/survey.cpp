// A survey from its arguments to its report.
#include "survey.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "child_process.hpp"
#include "files/record.hpp"
#include "parallel_runner.hpp"
#include "shot_files.hpp"
#include "shot_job.hpp"
#include "shot_state.hpp"
#include "slurm_runner.hpp"
#include "ssh_logins.hpp"
#include "stop_signals.hpp"
#include "survey_report.hpp"
#include "this_machine.hpp"

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

constexpr const char* lock_name = "survey.lock";

// Refusals that are not about the input: another survey holds the outdir.
struct Busy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The outdir is locked for as long as a survey works in it (the lock goes
// with the process); the file names the holder for the refusal's message.
class OutdirLock {
 public:
  explicit OutdirLock(const fs::path& outdir) {
    const fs::path file = outdir / lock_name;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      char buf[300] = {};
      const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
      std::string holder = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
      holder = holder.substr(0, holder.find('\n'));
      ::close(fd_);
      throw Busy("'" + outdir.string() + "' is in use by another cheb2d-survey" +
                 (holder.empty() ? std::string() : " (" + holder + ")") +
                 " or by the GNU parallel and the shot jobs it started; wait for them to end");
    }
    const std::string holder = "process " + std::to_string(::getpid()) + " on " + host_name() + "\n";
    if (::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, holder.data(), holder.size(), 0) < 0) {
      // The name of the holder only serves a message; the lock holds without it.
    }
  }
  ~OutdirLock() { ::close(fd_); }
  int fd() const { return fd_; }
  OutdirLock(const OutdirLock&) = delete;
  OutdirLock& operator=(const OutdirLock&) = delete;

 private:
  int fd_ = -1;
};

std::optional<int> positive_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  int n = 0;
  const char* end = v + std::strlen(v);
  const auto r = std::from_chars(v, end, n);
  if (r.ec != std::errc() || r.ptr != end || n < 1 || n > max_threads) return std::nullopt;
  return n;
}

// Threads per shot: as asked, or as this survey's OMP_NUM_THREADS says (it
// is handed on, so that it reaches runs on other machines too), else one
// when the jobs fill this machine's processors, else the program's own
// default.
int threads_per_shot(const Options& o, std::size_t shots) {
  if (o.threads > 0) return o.threads;
  if (const auto env = positive_env("OMP_NUM_THREADS")) return *env;
  if (o.slurm) return 1;
  const int at_once = o.jobs > 0 ? o.jobs : processor_count();
  return std::min<std::size_t>(at_once, shots) >= static_cast<std::size_t>(processor_count()) ? 1 : 0;
}

// The programs the chosen runner needs, before anything is made.
void check_runner(const Options& o) {
  if (o.slurm) {
    for (const char* program : {"sbatch", "squeue", "scancel"})
      if (!find_on_path(program))
        throw InputError(std::string("--slurm needs Slurm's ") + program +
                         ", which is not on PATH (Debian package slurm-client)");
    return;
  }
  if (!find_on_path("parallel")) throw InputError("GNU parallel is not on PATH (Debian package parallel)");
  // Parallel keeps its jobs' outputs in TMPDIR and fails obscurely without.
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
    std::error_code ec;
    if (!fs::is_directory(tmp, ec) || ::access(tmp, W_OK | X_OK) != 0)
      throw InputError(std::string("TMPDIR is '") + tmp +
                       "', which is not a folder this user can write; GNU parallel keeps its temporary files "
                       "there: set TMPDIR to such a folder, or unset it");
  }
}

// The machine a shot's running job started on, as its outcome file says.
std::string machine_of_job(const fs::path& outdir, const std::string& name) {
  const std::string host = read_outcome(outdir / name, name).host;
  return host.empty() ? "a machine that shares the folder" : host;
}

// The report of the folders; shots whose Slurm tasks are still in the
// queue, or whose jobs run now, are said to be queued or running, and a
// task that left the queue points to its output.
int report_only(const Template& t, const std::vector<Shot>& shots, const fs::path& outdir, std::ostream& out,
                std::ostream& err) {
  const ShotFolders folders = check_shot_folders(t, shots, outdir);
  if (folders.existing == 0) throw InputError("'" + outdir.string() + "' holds no shot of this survey");
  ReportNotes notes;
  notes.queued_arrays = joined_ids(arrays_in_queue(outdir), ", ");
  const TaskStates states = task_states(outdir);
  notes.in_queue = states.in_queue;
  notes.jobs = states.gone;
  // A shot whose job holds its parameter file runs now, wherever.
  for (const std::string& name : folders.names)
    if (!notes.in_queue.count(name) && shot_job_running(outdir / name, name))
      notes.in_queue[name] = "running (on " + machine_of_job(outdir, name) + ")";
  return print_report(folders.names, outdir, notes, out, err);
}

int count_done(const std::vector<std::string>& names, const fs::path& outdir) {
  int done = 0;
  for (const std::string& name : names) done += view_of_shot(outdir, name).state == ShotState::done;
  return done;
}

// The shots of this survey in outdir, and those of them not done yet, once
// the folders are written (under the outdir's lock, which the caller holds).
struct Prepared {
  std::vector<std::string> names, to_run;
  int done_before = 0;
};

Prepared prepare_outdir(const Options& o, const Template& t, const std::vector<Shot>& shots, const fs::path& outdir) {
  if (const std::vector<std::string> jobs = arrays_in_queue(outdir); !jobs.empty())
    throw Busy("'" + outdir.string() + "' has Slurm job " + joined_ids(jobs, ", ") +
               " still queued or running; wait for it (squeue -j " + joined_ids(jobs, ",") + ") or stop it (scancel " +
               joined_ids(jobs, " ") + ")");
  const ShotFolders folders = check_shot_folders(t, shots, outdir);
  Prepared p;
  p.names = folders.names;
  if (folders.existing > 0 && !o.resume)
    throw InputError("'" + outdir.string() + "' holds this survey already (" +
                     std::to_string(count_done(p.names, outdir)) + " of " + std::to_string(p.names.size()) +
                     " shots done); --resume runs the shots not done and keeps the done ones");
  // A job of an earlier survey that still runs (its survey was killed, its
  // machine lost the connection) keeps its shot: nothing starts beside it.
  for (const std::string& name : p.names)
    if (shot_job_running(outdir / name, name))
      throw Busy(name + " in '" + outdir.string() + "' is still being run by a job of an earlier survey (on " +
                 machine_of_job(outdir, name) + "); wait for it to end");
  write_shot_folders(t, shots, folders, outdir);
  for (const std::string& name : p.names) {
    if (view_of_shot(outdir, name).state == ShotState::done) {
      ++p.done_before;
      continue;
    }
    // The outcome of an earlier try goes: the folder then shows this try.
    std::error_code ec;
    fs::remove(outcome_file(outdir / name, name), ec);
    p.to_run.push_back(name);
  }
  return p;
}

// How the shots' runner ended: what it knows of shots that did not run, the
// stop signal that ended it, or that it could not start (its message given).
struct Ran {
  ReportNotes notes;
  int stop_signal = 0;
  bool started = true;
  bool waited = true;  // false: a Slurm array submitted without --wait
};

// "Slurm job array 4711 (tasks 0-5%20, 4 CPUs each)", or the arrays of a
// submission that needed several.
std::string submitted_text(const std::vector<std::string>& ids, const SlurmPlan& plan) {
  const std::vector<ArraySlice> slices = array_slices(plan.names.size(), plan.max_array_size);
  const std::string cpus = (plan.ranks > 1 ? std::to_string(plan.ranks) + " ranks of " : std::string()) +
                           std::to_string(plan.threads) + " CPUs each)";
  if (ids.size() == 1)
    return "Slurm job array " + ids[0] + " (tasks " + array_text(slices[0].count, plan.jobs) + ", " + cpus;
  std::string text = std::to_string(ids.size()) + " Slurm job arrays";
  for (std::size_t a = 0; a < ids.size(); ++a)
    text += (a == 0 ? " " : ", ") + ids[a] + " (tasks " + array_text(slices[a].count, plan.jobs) + ")";
  return text + " (" + (plan.jobs > 0 ? "each after the one before, " : "") + cpus;
}

Ran run_on_slurm(const Options& o, const Prepared& p, const fs::path& outdir, int threads, SurveyProgress& progress,
                 std::ostream& out, std::ostream& err) {
  const SlurmPlan plan{p.to_run, outdir, o.jobs, threads, o.sbatch_options, max_array_size(), o.ranks};
  const std::vector<std::string> ids = submit_arrays(plan, err);
  Ran ran;
  if (ids.empty()) {
    ran.started = false;
    return ran;
  }
  out << "cheb2d-survey: " << p.to_run.size() << " of " << p.names.size() << " shots submitted as "
      << submitted_text(ids, plan) << "\n";
  if (!o.wait) {
    out << "cheb2d-survey: squeue -j " << joined_ids(ids, ",") << " lists its tasks while they wait or run, scancel "
        << joined_ids(ids, " ") << " stops them;\n"
        << "cheb2d-survey: the same command with --report prints the report from the shot folders, and with\n"
        << "cheb2d-survey: --resume submits the shots not done once the job has left the queue\n";
    ran.waited = false;
    return ran;
  }
  if (o.jobs > 0) progress.set_at_once(std::min<int>(o.jobs, static_cast<int>(p.to_run.size())));
  const SlurmWait waited = wait_for_arrays(plan, ids, progress);
  ran.notes.jobs = waited.notes;
  ran.stop_signal = waited.stop_signal;
  return ran;
}

Ran run_on_parallel(const Options& o, const Prepared& p, const fs::path& outdir, int threads,
                    const std::vector<SshLogin>& logins, int outdir_lock, SurveyProgress& progress, std::ostream& err) {
  const ParallelPlan plan{p.to_run, outdir, o.jobs, threads, logins, outdir_lock};
  const ParallelResult result = run_with_parallel(plan, progress, err);
  Ran ran;
  ran.started = result.started;
  ran.notes.jobs = result.notes;
  ran.notes.left_out = result.left_out;
  ran.stop_signal = result.stop_signal;
  return ran;
}

}  // namespace

int run_survey(const Options& o, std::ostream& out, std::ostream& err) {
  Template t;
  std::vector<Shot> shots;
  std::vector<SshLogin> logins;
  try {
    try {
      t = read_template(o.template_file);
    } catch (const InputError& e) {
      throw InputError(o.template_file.string() + ": " + e.what());
    }
    try {
      shots = read_shots(read_input_file(o.shots_file, max_shots_file_bytes), o.shots_file.string());
    } catch (const InputError& e) {
      const std::string what = e.what();
      throw InputError(what.rfind(o.shots_file.string(), 0) == 0 ? what : o.shots_file.string() + ": " + what);
    }
    logins = read_ssh_logins(o.sshlogins, o.sshloginfile);
    if (!o.report) check_shot_positions(t, shots, o.shots_file.string());
    if (!o.report) check_runner(o);
  } catch (const InputError& e) {
    err << "cheb2d-survey: " << e.what() << '\n';
    return exit_bad_input;
  }
  if (!fs::exists(engine_path())) {
    err << "cheb2d-survey: the program " << engine_path().string() << " is missing; it belongs beside cheb2d-survey\n";
    return exit_shots_failed;
  }

  const fs::path outdir = fs::absolute(o.outdir).lexically_normal();
  Prepared p;
  std::optional<OutdirLock> lock;
  try {
    if (o.report) return report_only(t, shots, outdir, out, err);
    make_outdir(outdir);
    lock.emplace(outdir);
    p = prepare_outdir(o, t, shots, outdir);
  } catch (const InputError& e) {
    err << "cheb2d-survey: " << e.what() << '\n';
    return exit_bad_input;
  } catch (const Busy& e) {
    err << "cheb2d-survey: " << e.what() << '\n';
    return exit_outdir_busy;
  } catch (const std::exception& e) {
    err << "cheb2d-survey: " << e.what() << '\n';
    return exit_shots_failed;
  }
  if (p.to_run.empty()) return print_report(p.names, outdir, {}, out, err);

  catch_stop_signals();
  const int threads = threads_per_shot(o, p.to_run.size());
  SurveyProgress progress(static_cast<int>(p.names.size()), p.done_before, static_cast<int>(p.to_run.size()));
  Ran ran;
  try {
    ran = o.slurm ? run_on_slurm(o, p, outdir, threads, progress, out, err)
                  : run_on_parallel(o, p, outdir, threads, logins, lock->fd(), progress, err);
  } catch (const std::exception& e) {
    progress.finish();
    err << "cheb2d-survey: " << e.what() << '\n';
    return exit_shots_failed;
  }
  progress.finish();
  if (!ran.started) return exit_shots_failed;
  if (!ran.waited) return exit_all_done;
  const int status = print_report(p.names, outdir, ran.notes, out, err);
  if (ran.stop_signal != 0) {
    err << "cheb2d-survey: stopped by signal " << ran.stop_signal << " (" << strsignal(ran.stop_signal) << ")\n";
    return 128 + ran.stop_signal;
  }
  return status;
}

}  // namespace cheb2d::survey
