// GNU parallel as the job runner, in rounds: the shots whose jobs failed
// in one round (a machine or a login failed) run in the next, on the
// machines that still answer.
#include "parallel_runner.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "child_process.hpp"
#include "shot_job.hpp"
#include "stop_signals.hpp"
#include "this_machine.hpp"

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

constexpr const char* folder_list_name = "survey.folders";

// How long stopped jobs have to end, here and on the other machines, once
// parallel has gone: its wrapper on a machine notices the lost connection
// within a second and gives the run 3 s before it kills it.
constexpr auto stopped_jobs_wait = std::chrono::seconds(20);

// A machine a round runs shots on, and how many at once.
struct Machine {
  SshLogin login;
  int jobs = 1;
};

// The folders as a NUL-separated file, as parallel reads it with --null: no
// name can be taken apart, and no list is too long for a command line.
fs::path write_folder_list(const fs::path& outdir, const std::vector<std::string>& names) {
  const fs::path list = outdir / folder_list_name;
  std::ofstream f(list, std::ios::binary | std::ios::trunc);
  for (const std::string& name : names) f << (outdir / name).string() << '\0';
  f.close();
  if (!f) throw std::runtime_error("cannot write " + list.string());
  return list;
}

std::vector<std::string> parallel_arguments(const ParallelPlan& plan, const std::vector<Machine>& machines,
                                            const fs::path& list, bool first_round) {
  // The command holds no outside text (a path in it could hold parallel's
  // replacement strings): every name is an argument, which parallel quotes
  // for the shell, here or on the remote machine. A command that starts
  // with a replacement string would take it unquoted, hence the exec.
  std::string command = "exec {1} --run-shot";
  if (plan.threads > 0) command += " --threads " + std::to_string(plan.threads);
  command += " {2}";
  const std::string log = (plan.outdir / joblog_name).string();
  std::vector<std::string> args = {"parallel", "--will-cite", "--null", "--joblog", first_round ? log : "+" + log,
                                   // Time for a stopped run to write its record before it is killed.
                                   "--term-seq", "TERM,3000,KILL,25"};
  if (!plan.remote()) args.insert(args.end(), {"-j", std::to_string(machines.front().jobs)});
  for (const Machine& m : machines)
    if (plan.remote()) args.insert(args.end(), {"--sshlogin", m.login.argument(m.jobs)});
  args.insert(args.end(), {command, ":::", own_executable().string(), "::::", list.string()});
  return args;
}

std::string machine_text(const std::string& host) { return host == ":" ? "this machine" : host; }

std::string job_end_text(const JobEnd& end) {
  const std::string host = machine_text(end.host);
  if (end.signal != 0) return "its last job, on " + host + ", was stopped by signal " + std::to_string(end.signal);
  return "its last job, on " + host + ", ended with exit status " + std::to_string(end.exit_status) +
         (end.exit_status == 255 ? " (the connection to the machine failed)" : "");
}

// Splits what arrives on a pipe into lines.
struct LineReader {
  std::string pending;
  template <class Each>
  void add(const char* data, std::size_t n, Each each) {
    pending.append(data, n);
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      each(pending.substr(0, nl + 1));
      pending.erase(0, nl + 1);
    }
  }
  template <class Each>
  void flush(Each each) {
    if (!pending.empty()) each(pending + "\n");
    pending.clear();
  }
};

// The shots whose jobs still hold their parameter files after `limit`.
std::vector<std::string> wait_for_shot_jobs(const fs::path& outdir, const std::vector<std::string>& names,
                                            std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> running = names;
  for (;;) {
    std::vector<std::string> still;
    for (const std::string& name : running)
      if (shot_job_running(outdir / name, name)) still.push_back(name);
    running = still;
    if (running.empty() || std::chrono::steady_clock::now() > deadline) return running;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

struct Round {
  bool started = false;
  int stop_signal = 0;
  std::map<std::string, JobEnd> ends;  // by shot
  std::vector<std::string> still_running;
};

// One parallel over `names`: its progress, its stop, its job log.
Round run_round(const ParallelPlan& plan, const std::vector<Machine>& machines, const std::vector<std::string>& names,
                bool first_round, SurveyProgress& progress, std::ostream& err) {
  Round round;
  const fs::path list = write_folder_list(plan.outdir, names);
  const fs::path log = plan.outdir / joblog_name;
  std::error_code ec;
  const std::uintmax_t log_start = first_round ? 0 : fs::file_size(log, ec);
  // Parallel stops its jobs as on Ctrl-C should the survey end without
  // stopping it, and holds the outdir's lock meanwhile.
  Child c = start_piped(parallel_arguments(plan, machines, list, first_round), {plan.outdir_lock, SIGINT});
  if (c.pid < 0) {
    err << "cheb2d-survey: cannot start GNU parallel (" << std::strerror(c.spawn_error)
        << "); it is the Debian package 'parallel'\n";
    return round;
  }
  round.started = true;
  const auto on_output = [&](const std::string& line) {
    const std::string start = finished_line_start;
    std::string name = line.substr(0, line.size() - 1);
    if (name.rfind(start, 0) == 0) {
      name = name.substr(start.size());
      progress.shot_finished(name, view_of_shot(plan.outdir, name), read_outcome(plan.outdir / name, name).seconds);
    } else {
      progress.message(line);
    }
  };
  const auto on_error = [&](const std::string& line) { progress.message(line); };
  LineReader readers[2];
  pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
  int open = 2;
  bool stopping = false;
  while (open > 0) {
    if (!stopping && stop_signal_received() != 0) {
      // Parallel stops its jobs here and ends the connections of those on
      // other machines, whose wrappers there then stop them.
      stopping = true;
      ::kill(c.pid, SIGINT);
    }
    if (::poll(fds, 2, 500) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        if (i == 0)
          readers[i].add(buf, static_cast<std::size_t>(n), on_output);
        else
          readers[i].add(buf, static_cast<std::size_t>(n), on_error);
        continue;
      }
      if (i == 0)
        readers[i].flush(on_output);
      else
        readers[i].flush(on_error);
      ::close(fds[i].fd);
      fds[i].fd = -1;
      --open;
    }
  }
  const int status = wait_for(c.pid);
  round.stop_signal = stop_signal_received();
  if (round.stop_signal != 0) {
    // The report waits for every stopped run, wherever it ran.
    round.still_running = wait_for_shot_jobs(plan.outdir, names, stopped_jobs_wait);
  } else if (WIFSIGNALED(status)) {
    progress.message("cheb2d-survey: GNU parallel was stopped by signal " + std::to_string(WTERMSIG(status)) + "\n");
  } else if (WIFEXITED(status) && WEXITSTATUS(status) > 101) {
    // Statuses up to 101 count failed jobs, which the report explains;
    // higher ones are parallel's own errors, which it has printed.
    progress.message("cheb2d-survey: GNU parallel stopped with status " + std::to_string(WEXITSTATUS(status)) + "\n");
  }
  std::ifstream in(log);
  in.seekg(static_cast<std::streamoff>(log_start));
  for (const auto& [seq, end] : read_joblog(in))
    if (seq >= 1 && seq <= static_cast<int>(names.size())) round.ends[names[seq - 1]] = end;
  fs::remove(list, ec);
  return round;
}

// The machines of the logins that answer, each with its jobs at once; the
// others are left out, and named.
std::vector<Machine> usable_machines(const ParallelPlan& plan, const std::vector<SshLogin>& logins,
                                     SurveyProgress& progress, ParallelResult& result) {
  const std::vector<HostCheck> checks = check_hosts(logins);
  std::vector<Machine> machines;
  for (std::size_t i = 0; i < logins.size(); ++i) {
    const SshLogin& l = logins[i];
    if (!checks[i].usable) {
      const std::string shown = l.local ? "this machine" : l.login;
      progress.message("cheb2d-survey: left out " + shown + ": " + checks[i].why +
                       "; its shots go to the other machines\n");
      progress.leave_out(shown);
      result.left_out.push_back(shown + ": " + checks[i].why);
      continue;
    }
    const int jobs = plan.jobs > 0 ? plan.jobs : l.processors > 0 ? l.processors : checks[i].processors;
    machines.push_back({l, jobs});
  }
  return machines;
}

int jobs_at_once(const std::vector<Machine>& machines) {
  int n = 0;
  for (const Machine& m : machines) n += m.jobs;
  return n;
}

}  // namespace

ParallelResult run_with_parallel(const ParallelPlan& plan, SurveyProgress& progress, std::ostream& err) {
  ParallelResult result;
  std::vector<Machine> machines;
  if (plan.remote()) {
    machines = usable_machines(plan, plan.logins, progress, result);
    if (machines.empty()) {
      err << "cheb2d-survey: no machine of the ssh logins can run shots\n";
      return result;
    }
  } else {
    machines.push_back({parse_ssh_login(":"), plan.jobs > 0 ? plan.jobs : processor_count()});
  }
  std::map<std::string, int> runs, failed_logins;
  std::vector<std::string> names = plan.names;
  for (bool first = true; !names.empty(); first = false) {
    progress.set_at_once(jobs_at_once(machines));
    if (!first)
      for (const std::string& name : names) {
        // Its outcome file then shows whether this round started its run.
        std::error_code ec;
        fs::remove(outcome_file(plan.outdir / name, name), ec);
      }
    const Round round = run_round(plan, machines, names, first, progress, err);
    if (!round.started) return result;
    result.started = true;
    for (const std::string& name : round.still_running)
      result.notes[name] = "its job still ran when the survey ended; it was not stopped";
    if (round.stop_signal != 0) {
      result.stop_signal = round.stop_signal;
      break;
    }
    std::vector<std::string> again;
    std::set<std::string> failed_hosts;
    for (const std::string& name : names) {
      const auto end = round.ends.find(name);
      if (end == round.ends.end() || (end->second.exit_status == 0 && end->second.signal == 0)) continue;
      if (view_of_shot(plan.outdir, name).state != ShotState::not_run) continue;
      result.notes[name] = job_end_text(end->second);
      if (!plan.remote()) continue;
      failed_hosts.insert(end->second.host);
      const bool started = read_outcome(plan.outdir / name, name).started;
      const bool tries_left = started ? ++runs[name] < remote_tries : ++failed_logins[name] <= login_tries;
      if (tries_left) again.push_back(name);
    }
    if (again.empty()) break;
    // The machines whose jobs failed are asked again; those that do not
    // answer are left out.
    std::vector<SshLogin> asked;
    std::vector<Machine> kept;
    for (const Machine& m : machines) (failed_hosts.count(m.login.name) ? asked.push_back(m.login) : kept.push_back(m));
    for (Machine& m : usable_machines(plan, asked, progress, result)) kept.push_back(m);
    machines = kept;
    if (machines.empty()) {
      for (const std::string& name : again) result.notes[name] += "; no machine of the ssh logins is left to run it";
      break;
    }
    names = again;
  }
  return result;
}

std::map<int, JobEnd> read_joblog(std::istream& in) {
  // Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
  std::map<int, JobEnd> ends;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t start = 0;
    while (f.size() < 8) {
      const std::size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      f.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (f.size() < 8) continue;
    int seq = 0, exit_status = 0, signal = 0;
    const auto whole = [](const std::string& s, int& v) {
      const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      return r.ec == std::errc() && r.ptr == s.data() + s.size();
    };
    if (!whole(f[0], seq) || !whole(f[6], exit_status) || !whole(f[7], signal)) continue;
    ends[seq] = {exit_status, signal, f[1]};
  }
  return ends;
}

}  // namespace cheb2d::survey
