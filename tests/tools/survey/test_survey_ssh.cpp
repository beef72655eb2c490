// Surveys over ssh: two OpenSSH servers of the test's own, on 127.0.0.2 and
// 127.0.0.3, with a host key and a user key made for the test and an ssh
// configuration of its own (the machine's ~/.ssh and /etc/ssh are not
// read). The servers run this machine's programs and see its files, as
// machines that share the survey folder and the installed programs do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "parallel_runner.hpp"
#include "shot_files.hpp"
#include "shot_job.hpp"
#include "started_process.hpp"
#include "survey_test_support.hpp"

namespace cheb2d {
namespace {

namespace fs = std::filesystem;
using testing::ParamFile;
using testing::read_file;
using testing::ScratchDir;
using testing::shell_quoted;
using testing::StartedProcess;
using testing::write_file;

constexpr const char* sshd_program = "/usr/sbin/sshd";
const char* const addresses[] = {"127.0.0.2", "127.0.0.3"};

bool can_bind(const char* address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &a.sin_addr);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool accepts(const char* address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A port free on both addresses: the kernel's choice for the first.
int free_port() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, addresses[0], &a.sin_addr);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd);
      continue;
    }
    const int port = ntohs(a.sin_port);
    ::close(fd);
    if (can_bind(addresses[0], port) && can_bind(addresses[1], port)) return port;
  }
  return 0;
}

bool run_quietly(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

// The two servers; the destructor stops both by their process ids.
class SshServers {
 public:
  // Empty when they run; otherwise why not. The second server, and every
  // session under it, may run on the first `processors` processors only
  // (0: all), as a machine that has only those.
  std::string start(int processors = 0) {
    if (::access(sshd_program, X_OK) != 0) return "sshd is not installed (Debian package openssh-server)";
    if (!testing::find_on_path({"ssh"}) || !testing::find_on_path({"ssh-keygen"}))
      return "ssh and ssh-keygen are not installed (Debian package openssh-client)";
    // sshd insists on its privilege separation folder, which the system's
    // service manager makes at boot; it is made here when missing and left,
    // as other servers (of tests running at the same time) may need it.
    if (!fs::exists("/run/sshd")) {
      std::error_code ec;
      fs::create_directories("/run/sshd", ec);
      if (ec) return "cannot make /run/sshd for sshd: " + ec.message();
    }
    const std::string d = dir_.path().string();
    for (const char* key : {"host_key", "user_key"})
      if (!run_quietly("ssh-keygen -q -t ed25519 -N '' -C cheb2d-test -f " + shell_quoted(d + "/" + key)))
        return "ssh-keygen failed";
    fs::copy_file(dir_ / "user_key.pub", dir_ / "authorized_keys");
    port_ = free_port();
    if (port_ == 0) return "no free port on 127.0.0.2 and 127.0.0.3";
    const std::string host_key = read_file(dir_ / "host_key.pub");
    std::string known_hosts, client = "";
    for (int i = 0; i < 2; ++i) {
      const std::string conf = "sshd_" + std::to_string(i) + ".conf";
      write_file(dir_ / conf, "ListenAddress " + std::string(addresses[i]) + ":" + std::to_string(port_) +
                                  "\nHostKey " + d + "/host_key\nAuthorizedKeysFile " + d +
                                  "/authorized_keys\nPidFile none\nUsePAM no\nStrictModes no\n"
                                  "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                  "PermitRootLogin prohibit-password\nMaxStartups 100\nLogLevel ERROR\n");
      std::vector<std::string> command = {sshd_program, "-D", "-e", "-f", (dir_ / conf).string()};
      if (i == 1 && processors > 0)
        command.insert(command.begin(), {"taskset", "-c", "0-" + std::to_string(processors - 1)});
      servers_[i] = StartedProcess(command, dir_.path(), dir_ / ("sshd_" + std::to_string(i) + ".out"),
                                   dir_ / ("sshd_" + std::to_string(i) + ".log"));
      known_hosts += "[" + std::string(addresses[i]) + "]:" + std::to_string(port_) + " " +
                     host_key.substr(0, host_key.rfind(' ')) + "\n";
    }
    write_file(dir_ / "known_hosts", known_hosts);
    // Host keys are checked strictly against the test's own known hosts.
    // 127.0.0.4 and 127.0.0.5 are machines that are down: nothing listens there.
    write_file(dir_ / "ssh_config", "Host 127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5\n  Port " + std::to_string(port_) +
                                        "\n  User " + user() + "\n  IdentityFile " + d +
                                        "/user_key\n  IdentitiesOnly yes\n  IdentityAgent none\n"
                                        "  UserKnownHostsFile " +
                                        d +
                                        "/known_hosts\n  GlobalKnownHostsFile /dev/null\n"
                                        "  StrictHostKeyChecking yes\n  BatchMode yes\n  ConnectTimeout 10\n");
    for (int i = 0; i < 2; ++i) {
      if (!testing::wait_until([&] { return accepts(addresses[i], port_); }, std::chrono::seconds(10)))
        return "sshd on " + std::string(addresses[i]) + " did not start: " + log(i);
      if (!run_quietly("ssh -F " + shell_quoted(d + "/ssh_config") + " " + addresses[i] + " true"))
        return "cannot log in to " + std::string(addresses[i]) + ": " + log(i);
    }
    return "";
  }

  ~SshServers() {
    for (StartedProcess& s : servers_) s.stop();
  }

  // The login as parallel takes it: the ssh command with the test's
  // configuration, then the host.
  std::string login(int i) const { return login_to(addresses[i]); }
  std::string login_to(const std::string& address) const {
    return "ssh -F " + (dir_ / "ssh_config").string() + " " + address;
  }
  pid_t pid(int i) const { return servers_[i].pid(); }
  // The machine fails: its server and every session and run on it end at once.
  void fail(int i) { servers_[i].signal_tree(SIGKILL), servers_[i].stop(); }
  std::string log(int i) const { return read_file(dir_ / ("sshd_" + std::to_string(i) + ".log")); }
  fs::path parallel_home() const { return dir_ / "parallel"; }

 private:
  static std::string user() {
    const char* u = std::getenv("USER");
    if (u != nullptr && *u != '\0') return u;
    return ::getuid() == 0 ? "root" : std::to_string(::getuid());
  }

  ScratchDir dir_;
  int port_ = 0;
  StartedProcess servers_[2];
};

#define START_SSH_SERVERS(servers, ...)                                                   \
  SshServers servers;                                                                     \
  if (const std::string why = servers.start(__VA_ARGS__); !why.empty()) {                 \
    if (why.find("not installed") != std::string::npos) SKIP_OR_FAIL_WITHOUT_CLIENT(why); \
    FAIL() << why;                                                                        \
  }                                                                                       \
  if (!testing::have_parallel())                                                          \
  SKIP_OR_FAIL_WITHOUT_CLIENT(                                                            \
      "GNU parallel is not installed (Debian package "                                    \
      "parallel)")

// What the cheb2d processes under each server showed while they ran: the
// OMP_NUM_THREADS they were given and the most threads they had.
struct RemoteRuns {
  std::set<std::string> thread_settings[2];
  int most_threads[2] = {0, 0};
  int seen[2] = {0, 0};
  int most_at_once[2] = {0, 0};  // runs at the same time
};

class RunWatcher {
 public:
  explicit RunWatcher(const SshServers& servers) : servers_(servers), thread_([this] { watch(); }) {}
  RemoteRuns stop() {
    done_ = true;
    thread_.join();
    return runs_;
  }

 private:
  void watch() {
    std::set<pid_t> counted;
    while (!done_) {
      const auto parent = testing::parents_of_all();
      int at_once[2] = {0, 0};
      for (const auto& [pid, pp] : parent) {
        if (testing::command_of(pid) != "cheb2d") continue;
        for (int i = 0; i < 2; ++i) {
          if (!testing::under(pid, servers_.pid(i), parent)) continue;
          const std::vector<std::string> environment = testing::environment_of(pid);
          if (environment.empty()) continue;  // it has just ended
          if (counted.insert(pid).second) ++runs_.seen[i];
          ++at_once[i];
          std::string setting = "(not set)";
          for (const std::string& e : environment)
            if (e.rfind("OMP_NUM_THREADS=", 0) == 0) setting = e.substr(16);
          runs_.thread_settings[i].insert(setting);
          runs_.most_threads[i] = std::max(runs_.most_threads[i], testing::threads_of(pid));
        }
      }
      for (int i = 0; i < 2; ++i) runs_.most_at_once[i] = std::max(runs_.most_at_once[i], at_once[i]);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  const SshServers& servers_;
  RemoteRuns runs_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The hosts of the job log's entries.
std::vector<std::string> joblog_hosts(const fs::path& outdir) {
  std::vector<std::string> hosts;
  std::ifstream log(outdir / "survey.joblog");
  std::string line;
  std::getline(log, line);  // the heading
  while (std::getline(log, line)) {
    const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a != std::string::npos && b != std::string::npos) hosts.push_back(line.substr(a + 1, b - a - 1));
  }
  return hosts;
}

std::string shots_text(int n) {
  std::string text;
  for (int k = 0; k < n; ++k) text += std::to_string(200 + 100 * k) + " " + std::to_string(300 + 50 * k) + "\n";
  return text;
}

TEST(SurveyOverSsh, ShotsRunOnBothMachinesAsDirectRunsWithTheSurveysThreads) {
  START_SSH_SERVERS(servers);
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "60").set("icheck", "20").text());
  write_file(dir / "shots.txt", shots_text(6));
  const std::string logins =
      "--sshlogin " + shell_quoted(servers.login(0)) + " --sshlogin " + shell_quoted(servers.login(1));
  // The survey's own thread setting must reach the runs on the other
  // machines, which ssh gives no variable of this one.
  const std::string environment =
      "PARALLEL_HOME=" + shell_quoted(servers.parallel_home().string()) + " OMP_NUM_THREADS=2";
  RunWatcher watcher(servers);
  const auto r = testing::survey_in(dir.path(), "-j 1 " + logins + " t.par shots.txt out", environment);
  const RemoteRuns runs = watcher.stop();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "cheb2d-survey: 6 shots: 6 done, 0 failed, 0 not run\n");

  for (int k = 1; k <= 6; ++k) {
    const std::string name = survey::shot_name(k);
    testing::expect_shot_as_direct_run(dir / "out", name, 8);
    EXPECT_EQ(survey::read_outcome(dir / "out" / name, name).threads, 2) << name;
  }
  // Both machines ran shots, as the job log and the processes show.
  int per_host[2] = {0, 0};
  for (const std::string& host : joblog_hosts(dir / "out"))
    for (int i = 0; i < 2; ++i) per_host[i] += host == servers.login(i);
  EXPECT_EQ(per_host[0] + per_host[1], 6);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(addresses[i]);
    EXPECT_GE(per_host[i], 1);
    EXPECT_GE(runs.seen[i], 1);
    EXPECT_EQ(runs.thread_settings[i], std::set<std::string>{"2"});
    EXPECT_EQ(runs.most_threads[i], 2);
  }
}

TEST(SurveyOverSsh, AMachineThatFailsMidSurveyLosesNoShot) {
  START_SSH_SERVERS(servers);
  ScratchDir dir;
  // Shots of about half a second, long enough for the failure to come while
  // one runs on the failing machine.
  write_file(dir / "t.par", ParamFile().set("nt", "80").set("icheck", "40").text());
  write_file(dir / "shots.txt", shots_text(6));
  const fs::path outdir = dir / "out";
  const std::vector<std::string> command = {
      CHEB2D_SURVEY_EXE, "-j",    "1",         "--sshlogin",   servers.login(0), "--sshlogin",
      servers.login(1),  "t.par", "shots.txt", outdir.string()};
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"PARALLEL_HOME", servers.parallel_home().string()}, {"OMP_NUM_THREADS", "1"}};
  StartedProcess survey(command, dir.path(), dir / "out.txt", dir / "err.txt", environment);

  // The second machine fails while a shot runs there, a step or more in.
  std::string failed_shot;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto parent = testing::parents_of_all();
        for (const auto& [pid, pp] : parent) {
          std::error_code ec;
          const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
          if (ec || testing::command_of(pid) != "cheb2d" || !testing::under(pid, servers.pid(1), parent)) continue;
          const std::string name = cwd.filename().string();
          if (fs::exists(cwd / (name + "_src"))) failed_shot = name;
        }
        return !failed_shot.empty();
      },
      std::chrono::seconds(30)));
  servers.fail(1);
  int status = 0;
  ASSERT_TRUE(survey.wait(std::chrono::seconds(120), status)) << read_file(dir / "err.txt");
  ASSERT_TRUE(WIFEXITED(status));
  const std::string out = read_file(dir / "out.txt"), err = read_file(dir / "err.txt");
  std::cout << "[ ssh ] " << failed_shot << " was running on " << addresses[1] << " when it failed\n"
            << "[ ssh ] first survey: exit status " << WEXITSTATUS(status) << "\n"
            << out << err;

  // The shots it left ran on the other machine, which it named when it
  // left the failed one out.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "cheb2d-survey: 6 shots: 6 done, 0 failed, 0 not run\n");
  EXPECT_NE(err.find("cheb2d-survey: left out " + servers.login(1) + ": its login failed: "), std::string::npos) << err;
  // Every shot done once: its run's files and the survey's, nothing else.
  for (int k = 1; k <= 6; ++k) {
    const std::string name = survey::shot_name(k);
    testing::expect_shot_as_direct_run(outdir, name, 8);
    std::set<std::string> extra;
    for (const auto& e : fs::directory_iterator(outdir / name)) {
      const std::string f = e.path().filename().string();
      if (f.rfind(name + "_", 0) != 0 && f != name + ".par" && f != name + ".log" && f != name + ".err" &&
          f != name + ".status")
        extra.insert(f);
    }
    EXPECT_TRUE(extra.empty()) << name << ": " << *extra.begin();
  }
}

TEST(SurveyOverSsh, WithoutJobsEachMachineRunsAsManyShotsAsItHasProcessors) {
  // The second machine has one processor, this one at least two.
  START_SSH_SERVERS(servers, 1);
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "80").set("icheck", "40").text());
  write_file(dir / "shots.txt", shots_text(8));
  const std::string logins =
      "--sshlogin " + shell_quoted(servers.login(0)) + " --sshlogin " + shell_quoted(servers.login(1));
  RunWatcher watcher(servers);
  const auto r = testing::survey_in(dir.path(), "--threads 1 " + logins + " t.par shots.txt out",
                                    "PARALLEL_HOME=" + shell_quoted(servers.parallel_home().string()));
  const RemoteRuns runs = watcher.stop();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(runs.most_at_once[1], 1);
  EXPECT_GE(runs.most_at_once[0], 2);
  for (int k = 1; k <= 8; ++k) testing::expect_shot_as_direct_run(dir / "out", survey::shot_name(k), 8);
}

TEST(SurveyOverSsh, MachinesWhoseLoginFailsAreLeftOutNamedAndTheirShotsRunElsewhere) {
  START_SSH_SERVERS(servers);
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "20").text());
  write_file(dir / "shots.txt", shots_text(6));
  const struct {
    std::vector<std::string> logins;
    std::vector<std::string> down;
  } cases[] = {
      {{servers.login_to("127.0.0.4"), servers.login(0), servers.login_to("127.0.0.5")}, {"127.0.0.4", "127.0.0.5"}},
      {{servers.login(0), servers.login(1), servers.login_to("127.0.0.4")}, {"127.0.0.4"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.down.size());
    const std::string outdir = "out" + std::to_string(++n);
    std::string args = "-j 2";
    for (const std::string& l : c.logins) args += " --sshlogin " + shell_quoted(l);
    const auto r = testing::survey_in(dir.path(), args + " t.par shots.txt " + outdir,
                                      "PARALLEL_HOME=" + shell_quoted(servers.parallel_home().string()));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "cheb2d-survey: 6 shots: 6 done, 0 failed, 0 not run\n");
    for (const std::string& address : c.down) {
      const std::string left_out = "cheb2d-survey: left out " + servers.login_to(address) +
                                   ": its login failed: ssh: connect to host " + address + " port ";
      // Named when it is left out, and again in the report.
      EXPECT_NE(r.err.find(left_out), r.err.rfind(left_out)) << r.err;
      EXPECT_NE(r.err.find("Connection refused; its shots go to the other machines\n"), std::string::npos) << r.err;
    }
    // Every progress line names the machines left out.
    std::istringstream lines(r.err);
    int progress = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(", elapsed ") == std::string::npos) continue;
      ++progress;
      for (const std::string& address : c.down)
        EXPECT_NE(line.find(servers.login_to(address)), std::string::npos) << line;
      EXPECT_NE(line.find(" (left out: "), std::string::npos) << line;
    }
    EXPECT_EQ(progress, 6) << r.err;
    for (int k = 1; k <= 6; ++k) testing::expect_shot_as_direct_run(dir / outdir, survey::shot_name(k), 8);
  }
}

// The cheb2d processes under either server.
std::vector<pid_t> remote_runs(const SshServers& servers) {
  std::vector<pid_t> runs;
  const auto parent = testing::parents_of_all();
  for (const auto& [pid, pp] : parent)
    if (testing::command_of(pid) == "cheb2d" &&
        (testing::under(pid, servers.pid(0), parent) || testing::under(pid, servers.pid(1), parent)))
      runs.push_back(pid);
  return runs;
}

// True once both servers run a shot that has written its first file.
bool both_machines_run_a_shot(const SshServers& servers) {
  const auto parent = testing::parents_of_all();
  bool running[2] = {false, false};
  for (const auto& [pid, pp] : parent) {
    std::error_code ec;
    const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    if (ec || testing::command_of(pid) != "cheb2d") continue;
    for (int i = 0; i < 2; ++i)
      running[i] = running[i] || (testing::under(pid, servers.pid(i), parent) &&
                                  fs::exists(cwd / (cwd.filename().string() + "_src")));
  }
  return running[0] && running[1];
}

TEST(SurveyOverSsh, StopSignalsStopTheRunsOnEveryMachineBeforeTheReport) {
  START_SSH_SERVERS(servers);
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "4000").set("icheck", "1000").text());
  write_file(dir / "shots.txt", shots_text(3));
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path outdir = dir / ("out" + std::to_string(sig));
    StartedProcess survey({CHEB2D_SURVEY_EXE, "-j", "1", "--sshlogin", servers.login(0), "--sshlogin", servers.login(1),
                           "t.par", "shots.txt", outdir.string()},
                          dir.path(), dir / "out.txt", dir / "err.txt",
                          {{"PARALLEL_HOME", servers.parallel_home().string()}, {"OMP_NUM_THREADS", "1"}});
    ASSERT_TRUE(testing::wait_until([&] { return both_machines_run_a_shot(servers); }, std::chrono::seconds(30)));
    ::kill(survey.pid(), sig);
    int status = 0;
    ASSERT_TRUE(survey.wait(std::chrono::seconds(30), status));
    // Not a run is left on either machine once the survey has ended.
    EXPECT_TRUE(remote_runs(servers).empty());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    const std::string err = read_file(dir / "err.txt");
    int interrupted = 0;
    for (int k = 1; k <= 3; ++k) {
      const std::string name = survey::shot_name(k);
      if (err.find(name + " did not finish (interrupted)\n") == std::string::npos) continue;
      ++interrupted;
      EXPECT_NE(read_file(outdir / name / (name + "_run")).find("status = interrupted"), std::string::npos) << name;
    }
    EXPECT_EQ(interrupted, 2) << err;
    EXPECT_EQ(read_file(dir / "out.txt").rfind("cheb2d-survey: 3 shots: 0 done, 0 failed, 3 not run\n", 0), 0u);
  }
}

TEST(SurveyOverSsh, AfterAKilledSurveyAResumeWaitsForItsRemoteRuns) {
  START_SSH_SERVERS(servers);
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "300").set("icheck", "100").text());
  write_file(dir / "shots.txt", shots_text(2));
  const fs::path outdir = dir / "out";
  const std::string home = "PARALLEL_HOME=" + shell_quoted(servers.parallel_home().string());
  const std::string args = "-j 1 --resume --sshlogin " + shell_quoted(servers.login(0)) + " --sshlogin " +
                           shell_quoted(servers.login(1)) + " t.par shots.txt out";
  StartedProcess survey({CHEB2D_SURVEY_EXE, "-j", "1", "--sshlogin", servers.login(0), "--sshlogin", servers.login(1),
                         "t.par", "shots.txt", outdir.string()},
                        dir.path(), dir / "out.txt", dir / "err.txt",
                        {{"PARALLEL_HOME", servers.parallel_home().string()}});
  ASSERT_TRUE(testing::wait_until([&] { return both_machines_run_a_shot(servers); }, std::chrono::seconds(30)));
  // The remote runs are held still, so that they outlive the survey for
  // as long as the test needs.
  const std::vector<pid_t> runs = remote_runs(servers);
  ASSERT_EQ(runs.size(), 2u);
  for (pid_t p : runs) ::kill(p, SIGSTOP);
  ::kill(survey.pid(), SIGKILL);
  int status = 0;
  ASSERT_TRUE(survey.wait(std::chrono::seconds(5), status));
  // The killed survey's GNU parallel holds the folder until its jobs have
  // ended (it is told to stop them), and each held run its shot: either
  // refuses the resume.
  auto r = testing::survey_in(dir.path(), args, home);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(r.err.find(" is still being run by a job of an earlier survey (on ") != std::string::npos ||
              r.err.find(" is in use by another cheb2d-survey ") != std::string::npos)
      << r.err;
  for (pid_t p : runs) ::kill(p, SIGCONT);
  EXPECT_TRUE(testing::wait_until([&] { return remote_runs(servers).empty(); }, std::chrono::seconds(20)));
  // Once the old jobs are gone the resume runs what they did not finish.
  EXPECT_TRUE(testing::wait_until(
      [&] {
        r = testing::survey_in(dir.path(), args, home);
        return r.status != 3;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(r.status, 0) << r.err;
  for (int k = 1; k <= 2; ++k) testing::expect_shot_as_direct_run(outdir, survey::shot_name(k), 8);
}

}  // namespace
}  // namespace cheb2d
