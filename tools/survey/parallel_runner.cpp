// GNU parallel as the job runner.
#include "parallel_runner.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>

#include "child_process.hpp"
#include "shot_job.hpp"
#include "stop_signals.hpp"

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

constexpr const char* folder_list_name = "survey.folders";

// The folders as a NUL-separated file, as parallel reads it with --null: no
// name can be taken apart, and no list is too long for a command line.
fs::path write_folder_list(const ParallelPlan& plan) {
  const fs::path list = plan.outdir / folder_list_name;
  std::ofstream f(list, std::ios::binary | std::ios::trunc);
  for (const std::string& name : plan.names) f << (plan.outdir / name).string() << '\0';
  f.close();
  if (!f) throw std::runtime_error("cannot write " + list.string());
  return list;
}

std::vector<std::string> parallel_arguments(const ParallelPlan& plan, const fs::path& list) {
  // The command holds no outside text (a path in it could hold parallel's
  // replacement strings): every name is an argument, which parallel quotes
  // for the shell, here or on the remote machine. A command that starts
  // with a replacement string would take it unquoted, hence the exec.
  std::string command = "exec {1} --run-shot";
  if (plan.threads > 0) command += " --threads " + std::to_string(plan.threads);
  command += " {2}";
  std::vector<std::string> args = {"parallel", "--will-cite", "--null", "--joblog",
                                   (plan.outdir / joblog_name).string(),
                                   // Time for a stopped run to write its record before it is killed.
                                   "--term-seq", "TERM,3000,KILL,25"};
  args.insert(args.end(), {"-j", std::to_string(plan.jobs)});
  if (plan.remote()) args.insert(args.end(), {"--retries", std::to_string(remote_tries)});
  for (const std::string& login : plan.sshlogins) args.insert(args.end(), {"--sshlogin", login});
  if (!plan.sshloginfile.empty()) args.insert(args.end(), {"--sshloginfile", plan.sshloginfile});
  args.insert(args.end(), {command, ":::", own_executable().string(), "::::", list.string()});
  return args;
}

std::string job_end_text(const JobEnd& end) {
  const std::string host = end.host == ":" ? "this machine" : end.host;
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

}  // namespace

ParallelResult run_with_parallel(const ParallelPlan& plan, SurveyProgress& progress, std::ostream& err) {
  ParallelResult result;
  const fs::path list = write_folder_list(plan);
  Child c = start_piped(parallel_arguments(plan, list));
  if (c.pid < 0) {
    err << "cheb2d-survey: cannot start GNU parallel (" << std::strerror(c.spawn_error)
        << "); it is the Debian package 'parallel'\n";
    return result;
  }
  result.started = true;
  const auto on_output = [&](const std::string& line) {
    const std::string start = finished_line_start;
    std::string name = line.substr(0, line.size() - 1);
    if (name.rfind(start, 0) == 0) {
      name = name.substr(start.size());
      progress.shot_finished(name, view_of_shot(plan.outdir, name));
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
      // Parallel stops its jobs (here and, through their connections, on
      // the remote machines) and waits for them.
      stopping = true;
      ::kill(c.pid, SIGTERM);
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
  result.stop_signal = stop_signal_received();
  // Statuses up to 101 count failed jobs, which the report explains; higher
  // ones are parallel's own errors, which it has printed.
  if (result.stop_signal == 0) {
    if (WIFSIGNALED(status))
      progress.message("cheb2d-survey: GNU parallel was stopped by signal " + std::to_string(WTERMSIG(status)) + "\n");
    else if (WIFEXITED(status) && WEXITSTATUS(status) > 101)
      progress.message("cheb2d-survey: GNU parallel stopped with status " + std::to_string(WEXITSTATUS(status)) + "\n");
  }
  std::ifstream log(plan.outdir / joblog_name);
  for (const auto& [seq, end] : read_joblog(log))
    if (seq >= 1 && seq <= static_cast<int>(plan.names.size()) && (end.exit_status != 0 || end.signal != 0))
      result.notes[plan.names[seq - 1]] = job_end_text(end);
  std::error_code ec;
  fs::remove(list, ec);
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
