// Surveys on Slurm: a one-node cluster of the test's own (munged, slurmctld
// and slurmd with a munge key and a slurm.conf made for the test, on ports
// of its choosing), stopped by their process ids when the test ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "shot_files.hpp"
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

// slurm.conf, the -N option of slurmd and the sinfo query must all give this same name. With
// another name in one of them, slurmd would not match its NodeName entry, or the wait for an idle
// node would look at a node that isn't there.
constexpr const char* node_name = "cheb2dnode";

// Leaves sin_port at zero, so that bind lets the kernel choose an unused port, then reads the
// choice back with getsockname. The socket is closed before returning, because a daemon is to bind
// the port itself. The result is 0 when bind or getsockname fails.
int free_local_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The buffer is zeroed and gethostname is told of one byte less than it holds, so a name cut to
// fit still ends in a null.
std::string host_name() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

// Owns the three daemons and the scratch folder with their key, sockets, state and logs. A test
// calls start() once, before client() or queue_empty(), since both depend on the slurm.conf that
// start() writes. Nothing is read from the machine's own Slurm configuration: daemons and clients
// are all pointed at conf().
class SlurmCluster {
 public:
  // Empty when the node is up; otherwise why not. `settings` are more
  // lines of slurm.conf.
  std::string start(const std::string& settings = "") {
    // All requirements are checked before anything is written or started. START_SLURM_CLUSTER
    // searches the returned text for "not installed" and "not root" to tell a machine that can't
    // run the cluster from a cluster that failed, so those words must stay in these messages.
    for (const char* daemon : {"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd"})
      if (::access(daemon, X_OK) != 0)
        return std::string(daemon) + " is not installed (Debian packages slurm-wlm and munge)";
    for (const char* client : {"sbatch", "squeue", "scancel", "scontrol", "sinfo"})
      if (!testing::find_on_path({client}))
        return std::string(client) + " is not installed (Debian packages slurm-wlm and munge)";
    if (::getuid() != 0) return "a Slurm cluster of the test's own needs root: not root";
    const std::string d = dir_.path().string();
    fs::create_directories(dir_ / "state");
    fs::create_directories(dir_ / "spool");
    {
      // The key is 1024 random bytes, new for each cluster, and readable by its owner alone, as
      // munged expects of a key file. It must be complete before munged starts.
      std::random_device random;
      std::string key;
      for (int i = 0; i < 1024; ++i) key += static_cast<char>(random() & 0xff);
      write_file(dir_ / "munge.key", key);
      fs::permissions(dir_ / "munge.key", fs::perms::owner_read | fs::perms::owner_write);
    }
    // Run in the foreground, munged stays the child that StartedProcess holds, so stopping that
    // process stops the daemon. The -D options of slurmctld and slurmd below serve the same end.
    munged_ = StartedProcess({"/usr/sbin/munged", "--foreground", "--force", "--key-file=" + d + "/munge.key",
                              "--socket=" + d + "/munge.socket", "--pid-file=" + d + "/munged.pid",
                              "--log-file=" + d + "/munged.log", "--seed-file=" + d + "/munged.seed"},
                             dir_.path(), dir_ / "munged.out", dir_ / "munged.err");
    // Both Slurm daemons authenticate through this socket, so neither is started until it exists.
    if (!testing::wait_until([&] { return fs::exists(dir_ / "munge.socket"); }, std::chrono::seconds(10)))
      return "munged did not start: " + read_file(dir_ / "munged.err");

    const int ctld_port = free_local_port(), slurmd_port = free_local_port();
    // CPUs=4 with config_overrides makes the node count as having 4 CPUs whatever the machine has.
    // CR_CPU hands CPUs out singly, so several array tasks can share the node. MinJobAge=300 keeps
    // a finished job in the controller's memory for 300 seconds; with no accounting storage, that
    // is where the tests' later scontrol calls find its state and exit code. `settings` is put
    // directly before NodeName, so each of its lines must end in a newline, as "MaxArraySize=3\n"
    // does.
    write_file(dir_ / "slurm.conf",
               "ClusterName=cheb2dtest\nSlurmctldHost=" + host_name() + "(127.0.0.1)\nSlurmctldPort=" +
                   std::to_string(ctld_port) + "\nSlurmdPort=" + std::to_string(slurmd_port) +
                   "\nSlurmUser=root\nSlurmdUser=root\nAuthType=auth/munge\nCredType=cred/munge\n"
                   "AuthInfo=socket=" +
                   d + "/munge.socket\nStateSaveLocation=" + d + "/state\nSlurmdSpoolDir=" + d +
                   "/spool\nSlurmctldPidFile=" + d + "/slurmctld.pid\nSlurmdPidFile=" + d +
                   "/slurmd.pid\nSlurmctldLogFile=" + d + "/slurmctld.log\nSlurmdLogFile=" + d +
                   "/slurmd.log\nProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\nMpiDefault=none\n"
                   "SwitchType=switch/none\nSchedulerType=sched/builtin\nSelectType=select/cons_tres\n"
                   "SelectTypeParameters=CR_CPU\nReturnToService=2\nAccountingStorageType=accounting_storage/none\n"
                   "JobCompType=jobcomp/none\nJobAcctGatherType=jobacct_gather/none\nMailProg=/bin/true\n"
                   "SlurmdParameters=config_overrides\nMinJobAge=300\n" +
                   settings + "NodeName=" + std::string(node_name) + " NodeHostname=" + host_name() +
                   " NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN\n"
                   "PartitionName=cheb2d Nodes=" +
                   node_name + " Default=YES MaxTime=INFINITE State=UP\n");
    const std::vector<std::pair<std::string, std::string>> env = {{"SLURM_CONF", conf()}};
    slurmctld_ = StartedProcess({"/usr/sbin/slurmctld", "-D", "-i", "-f", conf()}, dir_.path(), dir_ / "slurmctld.out",
                                dir_ / "slurmctld.err", env);
    slurmd_ = StartedProcess({"/usr/sbin/slurmd", "-D", "-N", node_name, "-f", conf()}, dir_.path(),
                             dir_ / "slurmd.out", dir_ / "slurmd.err", env);
    // Running processes are not enough: a job can start only once slurmd has registered with
    // slurmctld and the node is idle. The state is compared as a prefix because sinfo ends its
    // output with a newline. A sinfo that fails while the controller is still starting just means
    // another try.
    const bool idle = testing::wait_until(
        [&] {
          const auto r = client({"sinfo", "--noheader", "--format=%T", "--nodes=" + std::string(node_name)});
          return r.status == 0 && r.out.rfind("idle", 0) == 0;
        },
        std::chrono::seconds(30));
    // Either daemon can be the cause, so the error output of both is given.
    if (!idle) return "the node did not come up: " + read_file(dir_ / "slurmctld.err") + read_file(dir_ / "slurmd.err");
    return "";
  }

  // Stops in the reverse of the starting order, so each daemon ends while the one it relies on is
  // still running. This happens in the body, before the members are destroyed, so the folder is
  // still there for daemons writing their last state and logs.
  ~SlurmCluster() {
    slurmd_.stop();
    slurmctld_.stop();
    munged_.stop();
  }

  std::string conf() const { return (dir_ / "slurm.conf").string(); }
  // Shell words that point a client at this cluster.
  std::string environment() const { return "SLURM_CONF=" + shell_quoted(conf()); }

  // Runs the command through env, which sets SLURM_CONF for that one command and leaves the test
  // process's own environment as it was.
  testing::CommandResult client(const std::vector<std::string>& argv) const {
    std::vector<std::string> with_env = {"env", "SLURM_CONF=" + conf()};
    with_env.insert(with_env.end(), argv.begin(), argv.end());
    return testing::run_command(with_env, "/", std::chrono::seconds(30));
  }

  // True only when squeue succeeds and prints nothing but blanks. A failed query counts as not
  // empty, so that a wait on this function keeps polling instead of taking an error for the end of
  // the job. For an array, the bare job id covers all its tasks.
  bool queue_empty(const std::string& job) const {
    const auto r = client({"squeue", "--noheader", "--jobs=" + job});
    return r.status == 0 && r.out.find_first_not_of(" \n") == std::string::npos;
  }

 private:
  // Declared before the processes and so destroyed after them: the folder outlives the daemons
  // that use it.
  ScratchDir dir_;
  StartedProcess munged_, slurmctld_, slurmd_;
};

// A macro, not a function, because the cluster must live in the test's own scope until the test
// ends, and because FAIL() returns from the function it is written in. A machine lacking the
// programs or root goes to SKIP_OR_FAIL_WITHOUT_CLIENT; any other reason, such as a node that
// never became idle, fails the test.
#define START_SLURM_CLUSTER(cluster, ...)                                                            \
  SlurmCluster cluster;                                                                              \
  if (const std::string why = cluster.start(__VA_ARGS__); !why.empty()) {                            \
    if (why.find("not installed") != std::string::npos || why.find("not root") != std::string::npos) \
      SKIP_OR_FAIL_WITHOUT_CLIENT(why);                                                              \
    FAIL() << why;                                                                                   \
  }

// Gives the first line of the file, or an empty string while the file is missing or empty. The
// tests poll for a non-empty result to learn that the survey has submitted its job.
std::string job_id_in(const fs::path& outdir) {
  std::ifstream f(outdir / "survey.slurm_job");
  std::string id;
  std::getline(f, id);
  return id;
}

// One id per line, in file order, which the test of several arrays takes as the order of the
// arrays.
std::vector<std::string> job_ids_in(const fs::path& outdir) {
  std::ifstream f(outdir / "survey.slurm_job");
  std::vector<std::string> ids;
  for (std::string id; std::getline(f, id);) ids.push_back(id);
  return ids;
}

TEST(SurveyOnSlurm, AJobArrayRunsTheShotsAndAResumeRunsTheOneThatFailed) {
  START_SLURM_CLUSTER(cluster);
  ScratchDir dir;
  write_file(dir / "layers.txt", "0 3000 1700 2200\n400 4000 2300 2500\n");
  write_file(dir / "t.par", ParamFile()
                                .set("model_type", "3")
                                .set("spare_name", "layers.txt")
                                .set("nt", "40")
                                .set("icheck", "20")
                                .setting("z_breaks", "layers")
                                .setting("nz", "40 60")
                                .text());
  // Array tasks count from 0 and shots from 1, so these four shots are tasks 0 to 3 and shot_002
  // is task _1.
  write_file(dir / "shots.txt", "300 200\n450 250\n600 300\n750 350\n");
  const fs::path outdir = dir / "out";

  // Held at submission, so that one shot's medium can go before it runs.
  StartedProcess survey({CHEB2D_SURVEY_EXE, "--slurm", "--wait", "-j", "2", "--threads", "2", "--sbatch-option=--hold",
                         "t.par", "shots.txt", outdir.string()},
                        dir.path(), dir / "out.txt", dir / "err.txt", {{"SLURM_CONF", cluster.conf()}});
  // With --wait the survey process doesn't return until its job is over, so the id file is the
  // sign that submission has happened.
  ASSERT_TRUE(testing::wait_until([&] { return !job_id_in(outdir).empty(); }, std::chrono::seconds(30)))
      << read_file(dir / "err.txt");
  const std::string job = job_id_in(outdir);
  const auto shown = cluster.client({"scontrol", "show", "job", job});
  // The %2 and the throttle come from -j 2, the CPUs per task from --threads 2. The JobHeldUser
  // reason confirms that no task can have started before the medium is removed below.
  for (const char* field : {"ArrayTaskId=0-3%2", "ArrayTaskThrottle=2", "CPUs/Task=2", "Reason=JobHeldUser"})
    EXPECT_NE(shown.out.find(field), std::string::npos) << field << " in\n" << shown.out;
  fs::remove(outdir / "shot_002/medium.txt");
  ASSERT_EQ(cluster.client({"scontrol", "release", job}).status, 0);

  int status = 0;
  ASSERT_TRUE(survey.wait(std::chrono::seconds(90), status)) << read_file(dir / "err.txt");
  ASSERT_TRUE(WIFEXITED(status));
  // One failed shot makes the whole survey exit with 1, though the other three are done.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string out = read_file(dir / "out.txt"), err = read_file(dir / "err.txt");
  // Standard output is compared whole, so an extra line fails the test; standard error is only
  // searched for the expected messages.
  EXPECT_EQ(out, "cheb2d-survey: 4 of 4 shots submitted as Slurm job array " + job +
                     " (tasks 0-3%2, 2 CPUs each)\n"
                     "cheb2d-survey: 4 shots: 3 done, 1 failed, 0 not run\n"
                     "cheb2d-survey: the same command with --resume runs the failed and missing shots and keeps the "
                     "done ones\n");
  // The name in the message is medium.txt, not layers.txt: the shot reads the copy in its own
  // folder, which is why removing that file fails this shot alone.
  EXPECT_NE(err.find("cheb2d-survey: shot_002 failed with exit status 2 (the parameter file was refused): cheb2d: line "
                     "3 (spare_name): cannot open "
                     "media file 'medium.txt'"),
            std::string::npos)
      << err;
  // A line for each shot as its folder showed it finished.
  for (const char* name :
       {"shot_001 done, ", "shot_002 failed (exit status 2), ", "shot_003 done, ", "shot_004 done, "})
    EXPECT_NE(err.find("cheb2d-survey: " + std::string(name)), std::string::npos) << name << " in\n" << err;
  for (const char* name : {"shot_001", "shot_003", "shot_004"}) testing::expect_shot_as_direct_run(outdir, name, 8);
  // The scheduler shows the failed shot's task as failed, the others as completed.
  for (const char* task : {"_0", "_1"}) {
    const auto state = cluster.client({"scontrol", "show", "job", job + task});
    EXPECT_NE(state.out.find(task == std::string("_1") ? "JobState=FAILED" : "JobState=COMPLETED"), std::string::npos)
        << state.out;
  }

  // Mended, the failed shot alone is submitted again, without waiting; the
  // outdir is refused to another survey while that job is in the queue.
  fs::copy_file(dir / "layers.txt", outdir / "shot_002/medium.txt");
  write_file(outdir / "shot_001/marker.txt", "kept unless shot 1 runs again");
  auto r = testing::survey_in(dir.path(), "--slurm --resume --sbatch-option=--hold t.par shots.txt out",
                              cluster.environment());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string second = job_id_in(outdir);
  EXPECT_NE(second, job);
  // The array numbers the shots it submits, not those of the survey: shot_002, task 1 before, is
  // now task 0 of an array of one. Without -j there is no % limit, and without --threads the task
  // asks for 1 CPU.
  EXPECT_NE(
      r.out.find("cheb2d-survey: 1 of 4 shots submitted as Slurm job array " + second + " (tasks 0, 1 CPUs each)"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("squeue -j " + second), std::string::npos) << r.out;
  // The hold keeps the second job in the queue, so this refusal doesn't depend on how fast the
  // shot would run. Exit status 3 sets a refused survey apart from one with failed shots, which
  // gives 1.
  r = testing::survey_in(dir.path(), "--slurm --resume t.par shots.txt out", cluster.environment());
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("has Slurm job " + second + " still queued or running"), std::string::npos) << r.err;

  ASSERT_EQ(cluster.client({"scontrol", "release", second}).status, 0);
  // This resume ran without --wait, so the test itself must watch the queue before asking for the
  // report.
  ASSERT_TRUE(testing::wait_until([&] { return cluster.queue_empty(second); }, std::chrono::seconds(60)));
  r = testing::survey_in(dir.path(), "--report t.par shots.txt out", cluster.environment());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "cheb2d-survey: 4 shots: 4 done, 0 failed, 0 not run\n");
  for (int k = 1; k <= 4; ++k) testing::expect_shot_as_direct_run(outdir, survey::shot_name(k), 8);
  // The marker lasting through the resume shows that the folder of a finished shot was left alone.
  EXPECT_TRUE(fs::exists(outdir / "shot_001/marker.txt"));
}

TEST(SurveyOnSlurm, ShotsOnRanksWriteTheBytesOfOneProcess) {
  // Two shots of a 3 x 2-patch model, each one task of two MPI ranks
  // started by srun: the node's 4 CPUs run both at once.
#ifndef CHEB2D_PROGRAM_ON_RANKS
  GTEST_SKIP() << "the program is built without MPI";
#endif
  // Comes after the skip above, so a build without MPI starts no daemons.
  START_SLURM_CLUSTER(cluster);
  ScratchDir dir;
  ParamFile t;
  t.set("nt", "30").set("icheck", "10").set("ssamp", "10").set("model_type", "2").set("aa", "10.").set("alpha", "70.");
  t.set("ixe", "60").set("irec", "6").set("izrec", "4");
  t.setting("x_breaks", "400 730").setting("z_breaks", "200 300").setting("nx", "24 20 18").setting("nz", "12 6 34");
  write_file(dir / "t.par", t.text());
  write_file(dir / "shots.txt", "300 250\n650 500\n");
  const auto r =
      testing::survey_in(dir.path(), "--slurm --wait --ranks 2 --threads 1 t.par shots.txt out", cluster.environment());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Two shots give tasks 0-1. The ranks are counted within each task and don't lengthen the array.
  EXPECT_NE(r.out.find("(tasks 0-1, 2 ranks of 1 CPUs each)"), std::string::npos) << r.out;
  const std::string job = job_id_in(dir / "out");
  const auto shown = cluster.client({"scontrol", "show", "job", job + "_0"});
  // Asked for one array task, NumTasks counts the MPI ranks of that shot, not the shots: 2 from
  // --ranks 2.
  EXPECT_NE(shown.out.find("NumTasks=2"), std::string::npos) << shown.out;
  for (const char* name : {"shot_001", "shot_002"}) testing::expect_shot_as_direct_run(dir / "out", name, 10, 2);
}

TEST(SurveyOnSlurm, ASurveyStoppedWhileItWaitsCancelsItsArrayAndReports) {
  START_SLURM_CLUSTER(cluster);
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "40").text());
  write_file(dir / "shots.txt", "300 200\n450 250\n");
  const fs::path outdir = dir / "out";
  // The hold keeps both shots from starting, which makes the later count of 0 done and 2 not run
  // certain.
  StartedProcess survey(
      {CHEB2D_SURVEY_EXE, "--slurm", "--wait", "--sbatch-option=--hold", "t.par", "shots.txt", outdir.string()},
      dir.path(), dir / "out.txt", dir / "err.txt", {{"SLURM_CONF", cluster.conf()}});
  // The signal may be sent only once a job exists, or there would be nothing to cancel.
  ASSERT_TRUE(testing::wait_until([&] { return !job_id_in(outdir).empty(); }, std::chrono::seconds(30)))
      << read_file(dir / "err.txt");
  const std::string job = job_id_in(outdir);
  ::kill(survey.pid(), SIGTERM);
  int status = 0;
  ASSERT_TRUE(survey.wait(std::chrono::seconds(60), status)) << read_file(dir / "err.txt");
  ASSERT_TRUE(WIFEXITED(status));
  // 143 is 128 + 15, the shell's convention for SIGTERM. WIFEXITED above matters as much: the
  // survey must catch the signal, cancel and report, then exit by itself, not die of the signal.
  EXPECT_EQ(WEXITSTATUS(status), 143);
  // Checked once, without polling: by the time the survey exits, its job must already have left
  // the queue.
  EXPECT_TRUE(cluster.queue_empty(job));
  const std::string out = read_file(dir / "out.txt"), err = read_file(dir / "err.txt");
  EXPECT_NE(out.find("cheb2d-survey: 2 shots: 0 done, 0 failed, 2 not run\n"), std::string::npos) << out;
  EXPECT_NE(err.find("cheb2d-survey: cancelled Slurm job " + job), std::string::npos) << err;
  EXPECT_NE(err.find("cheb2d-survey: shot_001 did not finish (interrupted or not started); its Slurm task " + job +
                     "_0 left the queue"),
            std::string::npos)
      << err;
}

TEST(SurveyOnSlurm, MoreShotsThanAnArrayHoldsGoInSeveralArraysAndTheReportSaysWhatIsQueued) {
  // Arrays of at most 3 tasks on this cluster.
  START_SLURM_CLUSTER(cluster, "MaxArraySize=3\n");
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "4").text());
  // With at most 3 tasks to an array, 7 shots split into 3 + 3 + 1. Shots 1 to 3 are in ids[0],
  // shots 4 to 6 in ids[1], and shot 7 is alone in ids[2].
  write_file(dir / "shots.txt", "300 200\n350 200\n400 200\n450 200\n500 200\n550 200\n600 200\n");
  const fs::path outdir = dir / "out";
  // A folder where shot 5's first output file belongs makes that run fail.
  fs::create_directories(outdir / "shot_005/shot_005_src/blocker");
  auto r =
      testing::survey_in(dir.path(), "--slurm -j 2 --sbatch-option=--hold t.par shots.txt out", cluster.environment());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> ids = job_ids_in(outdir);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(r.out.find("cheb2d-survey: 7 of 7 shots submitted as 3 Slurm job arrays " + ids[0] + " (tasks 0-2%2), " +
                       ids[1] + " (tasks 0-2%2), " + ids[2] + " (tasks 0%2) (each after the one before, 1 CPUs each)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("squeue -j " + ids[0] + "," + ids[1] + "," + ids[2]), std::string::npos) << r.out;
  // Each array waits for the one before, so that no more than 2 run at once.
  for (std::size_t a = 0; a < 3; ++a) {
    const auto shown = cluster.client({"scontrol", "show", "job", ids[a]});
    // For the last array the text sought is only the beginning of the field, so it matches with or
    // without a %2 after the 0.
    EXPECT_NE(shown.out.find(a < 2 ? "ArrayTaskId=0-2%2" : "ArrayTaskId=0"), std::string::npos) << shown.out;
    // afterany lets an array start once the one before has ended, whatever its result. The failure
    // of shot 5 in the second array therefore doesn't keep shot 7 from running.
    if (a > 0) {
      EXPECT_NE(shown.out.find("Dependency=afterany:" + ids[a - 1]), std::string::npos) << shown.out;
    }
  }

  // While they wait, the report says so, shot by shot, and a resume is refused.
  r = testing::survey_in(dir.path(), "--report t.par shots.txt out", cluster.environment());
  // A report exits with 0 only if all shots are done, so shots still queued give 1, as failed ones
  // do.
  EXPECT_EQ(r.status, 1);
  // Only the first line, the summary, is compared here.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "cheb2d-survey: 7 shots: 0 done, 0 failed, 7 not run (0 running, 7 "
            "queued in Slurm job array " +
                ids[0] + ", " + ids[1] + ", " + ids[2] + ")");
  // Shot 4 is the first shot of the second array, hence task _0 of ids[1].
  EXPECT_NE(r.err.find("cheb2d-survey: shot_004 is queued (Slurm task " + ids[1] + "_0)\n"), std::string::npos)
      << r.err;
  // A queued shot must not be reported as an interrupted one, which also has no results in its
  // folder.
  EXPECT_EQ(r.err.find("did not finish"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(".out"), std::string::npos) << "points to output files that do not exist:\n" << r.err;
  r = testing::survey_in(dir.path(), "--slurm --resume t.par shots.txt out", cluster.environment());
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("has Slurm job " + ids[0] + ", " + ids[1] + ", " + ids[2] + " still queued or running"),
            std::string::npos)
      << r.err;

  // The sbatch option applied to each array, so each has its own hold to release; a dependency
  // being met doesn't lift a hold.
  for (const std::string& id : ids) ASSERT_EQ(cluster.client({"scontrol", "release", id}).status, 0);
  // Watching the last array is enough: it can't start, and so can't leave the queue, until the two
  // before it have ended.
  ASSERT_TRUE(testing::wait_until([&] { return cluster.queue_empty(ids[2]); }, std::chrono::seconds(90)));
  r = testing::survey_in(dir.path(), "--report t.par shots.txt out", cluster.environment());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "cheb2d-survey: 7 shots: 6 done, 1 failed, 0 not run");
  EXPECT_NE(r.err.find("cheb2d-survey: shot_005 failed with exit status 1 (an output could not be written)"),
            std::string::npos)
      << r.err;
  // The second array begins at shot 4, so its task _1 is shot 5. In ExitCode=1:0 the first number
  // is the exit status and the second the signal, so the run ended by itself with status 1.
  const auto failed = cluster.client({"scontrol", "show", "job", ids[1] + "_1"});
  EXPECT_NE(failed.out.find("JobState=FAILED"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("ExitCode=1:0"), std::string::npos) << failed.out;
  // Shot 5 is left out, as it has no complete output to compare. Shots 4 and 6, from the same
  // array, must be unaffected by its failure.
  for (int k : {1, 2, 3, 4, 6, 7}) testing::expect_shot_as_direct_run(outdir, survey::shot_name(k), 8);
}

}  // namespace
}  // namespace cheb2d
