// The built program on runs that would pass for good ones but are not: a
// field that became unstable, files of an earlier run, a second run on the
// same files, a run stopped by a signal. Each case says what the program
// must print on standard error, its exit status and what it leaves in its
// folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/run_record.hpp"
#include "reading/parameter_file.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

namespace fs = std::filesystem;
using testing::ParamFile;
using testing::ProcessResult;
using testing::read_file;
using testing::records;
using testing::ScratchDir;
using testing::write_file;

// Every entry of a directory with its contents.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // A std::map sorts by file name, so two snapshots compare equal whatever order the directory
  // iterator yields. The listing does not descend: a subdirectory counts as the fixed text
  // "<dir>", and a change inside it goes unnoticed.
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir))
    m[e.path().filename().string()] = e.is_directory() ? "<dir>" : read_file(e.path());
  return m;
}

// `stem` is the seisfile of the run, "run" unless a test sets another; with it the record is the
// file the messages call run_run.
RunRecord record_in(const fs::path& dir, const std::string& stem = "run") {
  return read_run_record(dir / (stem + run_record_suffix));
}

// The program started in `dir` and left running: standard input from a
// file (or a pipe that stays open, when stdin_text is null), standard
// output and error into files of their own.
class RunningProgram {
 public:
  // Starts the program with fork and exec and returns at once; wait() collects the result later.
  // The initialisers of out_ and err_ use io_, which works because io_ is declared before them and
  // so is constructed first.
  RunningProgram(const fs::path& dir, const char* stdin_text, const std::vector<std::string>& env = {})
      : out_(io_ / "stdout"), err_(io_ / "stderr") {
    // -1 marks "no pipe": the child tests pipe_fds[1] against it before closing that end.
    int pipe_fds[2] = {-1, -1};
    if (stdin_text) {
      write_file(io_ / "stdin", stdin_text);
    } else {
      // EXPECT rather than ASSERT, because a fatal assertion returns from the function, which a
      // constructor does not allow.
      EXPECT_EQ(::pipe(pipe_fds), 0);
    }
    // The path strings are built before the fork, so that the child has nothing to do but open,
    // redirect and exec.
    const std::string in = (io_ / "stdin").string(), out = out_.string(), err = err_.string(), cwd = dir.string();
    pid_ = ::fork();
    // The child leaves this block through execl or _exit and never returns into the test. _exit
    // also skips the exit handlers and stream buffers copied from the test program, whose pending
    // output would otherwise appear twice.
    if (pid_ == 0) {
      const int fd_in = stdin_text ? ::open(in.c_str(), O_RDONLY) : pipe_fds[0];
      const int fd_out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fd_err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // The three files are opened before chdir, so a relative path would still be resolved
      // against the test's own folder. Status 126 means that this set-up failed and 127 below that
      // execl did, which keeps both apart from the statuses the tests expect.
      if (fd_in < 0 || fd_out < 0 || fd_err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::dup2(fd_in, 0);
      ::dup2(fd_out, 1);
      ::dup2(fd_err, 2);
      // The child must not keep the writing end of its own standard input: as long as a writer is
      // open a read waits, so the program would see no end of input even after the parent closed
      // its end.
      if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
      // putenv stores the pointer and not a copy, so the strings must stay alive until execl, as
      // they do here. Entries have the form NAME=value, for example OMP_NUM_THREADS=1.
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      ::execl(CHEB2D_EXE, CHEB2D_EXE, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The parent gives up the reading end and keeps the writing end. While stdin_writer_ stays
    // open and nothing is written, the program blocks in its read instead of meeting the end of
    // the file.
    if (!stdin_text) {
      ::close(pipe_fds[0]);
      stdin_writer_ = pipe_fds[1];
    }
  }
  // Covers a test that leaves early through a failed ASSERT: the program is killed and reaped, so
  // that it does not go on writing into a folder whose test has ended.
  ~RunningProgram() {
    // The guard matters: kill with process id -1 would signal every process this user may signal,
    // and -1 is what pid_ holds before a start and after wait().
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      // Reaps the killed child, which would otherwise remain as a zombie. This happens in the
      // destructor's body, so io_, destroyed after it, still exists when wait() reads the two
      // output files.
      wait();
    }
    // Closed after the child is gone, so the program does not see an end of input before that.
    if (stdin_writer_ >= 0) ::close(stdin_writer_);
  }

  // Valid until wait() returns, which sets it to -1; a test that needs the number must read it
  // before.
  pid_t pid() const { return pid_; }

  // Waits (at most a minute) until `file` exists.
  bool wait_for(const fs::path& file) const {
    // 6000 polls with 10 ms between them make the minute. The loop watches the file and not the
    // process, so a program that ends without creating the file costs the full minute before the
    // result is false.
    for (int i = 0; i < 6000; ++i) {
      if (fs::exists(file)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The exit status, or 128 + the signal that ended the process; with the
  // standard output and error it wrote.
  ProcessResult wait() {
    // To be called once for a process: it blocks until the program ends, however long that takes,
    // and no process is left to wait for afterwards.
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    // Tells the destructor that there is nothing left to kill. The system may give a reaped
    // process id to another process, which a late SIGKILL would then hit.
    pid_ = -1;
    // The shell's convention: a process ended by SIGINT (2) gives 130. A program that catches the
    // signal and itself exits with 130 gives the same number, so the status alone does not tell
    // the two apart.
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // Keeps the difference the status loses: true if the signal itself ended the process, false if
    // the process called exit.
    signalled_ = WIFSIGNALED(wstatus);
    // Read after the process has ended, so the files hold whatever it managed to write out, and
    // nothing is still on its way.
    return {status, read_file(out_), read_file(err_)};
  }
  bool signalled() const { return signalled_; }

 private:
  // A folder apart from the run's own, so that `dir` holds just what the program puts there; the
  // test that expects an empty folder relies on this. It must stay declared before out_ and err_,
  // which are built from it.
  ScratchDir io_;
  fs::path out_, err_;
  pid_t pid_ = -1;
  // The writing end of the program's standard input, owned by this object; -1 when standard input
  // is a file.
  int stdin_writer_ = -1;
  bool signalled_ = false;
};

// A run long enough to be caught while it steps.
ParamFile long_run() { return ParamFile().set("nt", "100000").set("isamp", "10").set("ssamp", "50000"); }

// The parameter text with its physical line `number` (1-based) replaced.
std::string with_line(const std::string& text, int number, const std::string& line) {
  // `start` becomes the offset just after newline number - 1. In "a\nb\nc\n" with number 2 it is
  // 2, so the result is "a\n", then `line`, then "\nc\n". The old newline is kept, so `line` must
  // come without one, and the number of lines does not change. The text must have that many lines,
  // each ended by a newline.
  std::size_t start = 0;
  for (int i = 1; i < number; ++i) start = text.find('\n', start) + 1;
  return text.substr(0, start) + line + text.substr(text.find('\n', start));
}

// One row of the table below: a parameter file and the whole of what the program must print on
// standard error for it. An empty `warnings` with an empty `last_err` asks for silence.
struct WarningCase {
  const char* what;
  // A function and not a text, so that the parameters are built when the case runs; the helpers
  // `file` and `line` below return such functions.
  std::function<std::string()> params;
  std::vector<std::string> warnings;  // the lines after "cheb2d: warning: "
  // The exit status. Warnings alone leave it at 0; the tab case has 2 because the value read, 0,
  // is then refused as an error.
  int status = 0;
  std::string last_err;  // a message after the warnings, without "cheb2d: "
};

// Runs the program on each row of a table and compares standard error as a whole, so a missing
// warning, an extra one or a changed order fails. The rows without warnings guard the other side:
// set-ups close to a limit that must stay quiet.
TEST(Warnings, SayWhatWasReadAndWhatWasProbablyMeant) {
  // Makes a case from edits to the default parameters. nt is set to 2 before the edit to keep the
  // run short, so an edit may still override it, as the seismogram store case does with 10.
  const auto file = [](std::function<void(ParamFile&)> edit) {
    return [edit] {
      ParamFile p;
      p.set("nt", "2");
      edit(p);
      return p.text();
    };
  };
  // Makes a case by replacing one physical line with raw text, which the setters are not used for
  // because the column positions and tabs themselves are under test. The edit comes first and the
  // replacement last, so the raw line is what the program reads.
  const auto line = [](
                        int number, std::string text, std::function<void(ParamFile&)> edit = [](ParamFile&) {}) {
    return [=] {
      ParamFile p;
      p.set("nt", "2");
      edit(p);
      return with_line(p.text(), number, text);
    };
  };
  const std::vector<WarningCase> cases = {
      {"tab",
       line(23, "isamp\t\t\t2"),
       {"line 23 (isamp): the line holds a tab, which counts as one column: the value field (columns 16-23) is "
        "blank and isamp reads as 0; values start in column 16, write blanks instead of tabs"},
       2,
       "line 23 (isamp): must be at least 1, got 0"},
      {"tab before the field",
       line(21, "irec\t          5"),
       {"line 21 (irec): the line holds a tab, which counts as one column: the value field (columns 16-23) holds '5' "
        "and irec reads as 5; values start in column 16, write blanks instead of tabs"},
       0,
       ""},
      {"value inside the label",
       line(22, "izrec        10"),
       {"line 22 (izrec): the value field (columns 16-23) is blank, so izrec reads as 0, while '10' stands in "
        "columns 14-15, inside the 15-column label; values start in column 16"},
       0,
       ""},
      {"value after the field",
       line(22, "izrec                  10"),
       {"line 22 (izrec): the value field (columns 16-23) is blank, so izrec reads as 0, while '10' stands in "
        "columns 24-25 after it; values start in column 16"},
       0,
       ""},
      {"value starting in column 15",
       line(24, "ssamp         200"),
       {"line 24 (ssamp): the value starts before column 16: '2' in column 15 belongs to the label, so only '00' is "
        "read and ssamp reads as 0; values start in column 16"},
       0,
       ""},
      {"value running past its field",
       line(27, "icheck                10"),
       {"line 27 (icheck): the value runs past column 23: '0' in column 24 is not read, so icheck reads as 1; the "
        "field is columns 16-23"},
       0,
       ""},
      {"reals without a decimal point",
       file([](ParamFile& p) { p.set("gammax", "99").set("gammaz", "1E3").set("zzs", "25+4"); }),
       {"line 14 (zzs): '25+4' has no decimal point, so it reads with six implied decimals as 0.25; write 25.0+4 if "
        "250000 is meant",
        "line 31 (gammax): '99' has no decimal point, so it reads with six implied decimals as 9.9e-05; write 99.0 "
        "if 99 is meant",
        "line 32 (gammaz): '1E3' has no decimal point, so it reads with six implied decimals as 0.001; write 1.0E3 "
        "if 1000 is meant"},
       0,
       ""},
      {"swapped lines",
       [] {
         const std::string t = ParamFile().set("nt", "2").set("xxs", "400.0").text();
         return with_line(with_line(t, 13, "zzs            400.0"), 14, "xxs            500.0");
       },
       {"line 13 (xxs): the label names zzs, but this line sets xxs (the lines are read in a fixed order, and zzs is "
        "line 14): are lines swapped?",
        "line 14 (zzs): the label names xxs, but this line sets zzs (the lines are read in a fixed order, and xxs is "
        "line 13): are lines swapped?"},
       0,
       ""},
      {"time step above the stable limit",
       file([](ParamFile& p) { p.set("dt", "0.2"); }),
       {"line 5 (dt): the stability factor 2.84 is above 1.016, the largest stable factor for tord 4 and ibound 2 on "
        "an unstretched grid (README, Choosing dt): the run will grow without bound; dt = 0.0573 ms gives 0.8 of "
        "that limit"},
       0,
       ""},
      {"stretched grid, circular edges",
       file([](ParamFile& p) {
         // The advised step is the present one scaled to 0.8 of the limit: 0.2 ms x 0.8 x 0.444 /
         // 0.585 = 0.121 ms.
         p.set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.99").set("ibound", "4").set("dt", "0.2");
       }),
       {"line 5 (dt): the stability factor 0.585 is above 0.444, the largest stable factor for tord 4 and ibound 4 "
        "on a stretched grid (README, Choosing dt): the run will grow without bound; dt = 0.121 ms gives 0.8 of "
        "that limit"},
       0,
       ""},
      {"free surfaces all round",
       file([](ParamFile& p) { p.set("dt", "0.2").set("ibound", "1"); }),
       {"line 5 (dt): the stability factor 2.84 is above 0.957, the largest stable factor for tord 4 and ibound 1 on "
        "an unstretched grid (README, Choosing dt): the run will grow without bound; dt = 0.054 ms gives 0.8 of "
        "that limit"},
       0,
       ""},
      {"absorbing layer",
       file([](ParamFile& p) {
         // Same grid as the case above with circular edges, but with ibound 3 and a layer, whose
         // limit is 1.333: 0.5 ms x 0.8 x 1.333 / 1.46 = 0.365 ms is the advised step.
         p.set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.99").set("ibound", "3").set("dt", "0.5");
         p.setting("absorbing_layer", "100");
       }),
       {"line 5 (dt): the stability factor 1.46 is above 1.333, the largest stable factor for tord 4 and ibound 3 "
        "with an absorbing layer on a stretched grid (README, Choosing dt): the run will grow without bound; dt = "
        "0.365 ms gives 0.8 of that limit"},
       0,
       ""},
      // Above the figure without a layer, below the one with it.
      {"absorbing layer, stable",
       file([](ParamFile& p) {
         // The factor grows in proportion to dt: 1.46 at 0.5 ms becomes about 1.17 at 0.4 ms,
         // below the 1.333 that holds with a layer.
         p.set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.99").set("ibound", "3").set("dt", "0.4");
         p.setting("absorbing_layer", "100");
       }),
       {},
       0,
       ""},
      {"grid too coarse for the wavelet of a point source",
       file([](ParamFile& p) { p.set("aa", "60.0").set("alpha", "0.0"); }),
       {"line 16 (aa): the grid is too coarse for a 60 Hz wavelet from a point source: its shortest S wavelength, "
        "2000 m/s / (2.5 x 60 Hz) = 13.3 m, is 0.849 times the largest grid spacing (15.7 m), less than the 2 it "
        "needs: the field rings ahead of its waves; this grid resolves aa up to 25.5 Hz, or a bell of alpha = 31.4 "
        "m (two spacings at the source) smooths what it cannot carry"},
       0,
       ""},
      // A bell of two spacings carries to the grid only what the grid resolves.
      {"the same wavelet from a bell", file([](ParamFile& p) { p.set("aa", "60.0").set("alpha", "32.0"); }), {}, 0, ""},
      {"bell narrower than two spacings",
       file([](ParamFile& p) { p.set("alpha", "20.0"); }),
       {"line 17 (alpha): alpha = 20 m is less than two grid spacings at the source (15.7 m): the bell falls "
        "between grid points and the field rings ahead of its waves; use alpha of at least 31.4 m"},
       0,
       ""},
      {"bell narrower than two spacings, and the wavelet too short for the grid",
       file([](ParamFile& p) { p.set("alpha", "20.0").set("aa", "60.0"); }),
       {"line 17 (alpha): alpha = 20 m is less than two grid spacings at the source (15.7 m): the bell falls "
        "between grid points and the field rings ahead of its waves; use alpha of at least 31.4 m",
        "line 16 (aa): the grid is too coarse for a 60 Hz wavelet from so narrow a bell: its shortest S wavelength, "
        "2000 m/s / (2.5 x 60 Hz) = 13.3 m, is 0.849 times the largest grid spacing (15.7 m), less than the 2 it "
        "needs: the field rings ahead of its waves; this grid resolves aa up to 25.5 Hz, or a bell of alpha = 31.4 "
        "m (two spacings at the source) smooths what it cannot carry"},
       0,
       ""},
      {"negative Lame parameter",
       file([](ParamFile& p) { p.set("vp0", "2500.0"); }),
       {"line 10 (vp0): vp / vs = 1.25 is below sqrt(2), which gives a negative Lame parameter lam = rho (vp^2 - "
        "2 vs^2); are vp and vs swapped, or is vs too large?"},
       0,
       ""},
      {"velocities and extents in km",
       file([](ParamFile& p) {
         // Velocities and lengths shrink by the same factor of 1000, so their ratio, and with it
         // the stability factor, stays as it was. alpha must shrink too: two spacings are now
         // 0.0314, and 0.04 stays above them, so no warning about the bell joins the one expected.
         p.set("vs0", "2.0").set("vp0", "3.5").set("xmax", "1.0").set("zmax", "1.0").set("xxs", "0.5");
         p.set("zzs", "0.5").set("alpha", "0.04");
       }),
       {"line 10 (vp0): velocities of at most 3.5 m/s, and xmax = 1, zmax = 1 look like km/s and km: the program "
        "takes m/s and m (3.5 km/s is 3500.0)"},
       0,
       ""},
      // 0.00005 s is 0.05 ms, a factor of 0.709.
      {"dt in seconds",
       file([](ParamFile& p) { p.set("dt", "0.00005"); }),
       {"line 5 (dt): dt = 0.00005 ms gives a stability factor of only 0.000709, which looks like dt in seconds: the "
        "line takes milliseconds (0.00005 s is 0.05 ms, a factor of 0.709)"},
       0,
       ""},
      // d0 + alpha = 3500 m/s x 20.27 / 0.3 m, times dt = 1e-5 s.
      {"an absorbing layer too narrow for dt",
       file([](ParamFile& p) { p.setting("absorbing_layer", "0.3"); }),
       {"line 33 (absorbing_layer): a layer of 0.3 m is too narrow for dt = 0.01 ms: its damping at the grid edge, "
        "(d0 + alpha) dt = 2.36, is above 1.67, the most tord 4 takes with a margin, and the run may grow without "
        "bound; absorbing_layer = 0.425 is the narrowest that keeps the margin at this dt"},
       0,
       ""},
      {"an absorbing layer as narrow as the warning asks",
       file([](ParamFile& p) { p.setting("absorbing_layer", "0.425"); }),
       {},
       0,
       ""},
      {"a small dt, in milliseconds", file([](ParamFile& p) { p.set("dt", "0.001"); }), {}, 0, ""},
      // The built-in layers' boundaries at 200 m and 300 m: inside the one
      // patch, then one inside a patch row and one on a break, then both on
      // breaks.
      {"built-in layers inside the grid",
       file([](ParamFile& p) { p.set("model_type", "2").set("vp0", "5000.0").set("vs0", "2886.8"); }),
       {"line 8 (model_type): the boundary of the built-in layers at z = 200 m lies inside the grid (z 0 .. 1000 "
        "m): a jump of the medium inside a patch makes the seismograms converge at first order, not spectrally; "
        "z_breaks = 200 300 puts a break on every interface, with nz one value or one per patch row",
        "line 8 (model_type): the boundary of the built-in layers at z = 300 m lies inside the grid (z 0 .. 1000 "
        "m): a jump of the medium inside a patch makes the seismograms converge at first order, not spectrally; "
        "z_breaks = 200 300 puts a break on every interface, with nz one value or one per patch row"},
       0,
       ""},
      {"built-in layers, one boundary on a break",
       file([](ParamFile& p) {
         // vp0 / vs0 is 1.73, above sqrt(2), so the warning about a negative Lame parameter stays
         // away.
         p.set("model_type", "2").set("vp0", "5000.0").set("vs0", "2886.8");
         // One break makes two patch rows, hence two values of nz, 30 + 70. The boundary at 300 m
         // now falls on the break and goes unreported, while the one at 200 m lies inside the
         // first row, z 0 to 300.
         p.setting("z_breaks", "300").setting("nz", "30 70");
       }),
       {"line 8 (model_type): the boundary of the built-in layers at z = 200 m lies inside patch row 1 (z 0 .. 300 "
        "m): a jump of the medium inside a patch makes the seismograms converge at first order, not spectrally; "
        "z_breaks = 200 300 puts a break on every interface, with nz one value or one per patch row"},
       0,
       ""},
      {"built-in layers on breaks",
       file([](ParamFile& p) {
         p.set("model_type", "2").set("vp0", "5000.0").set("vs0", "2886.8");
         // Two breaks make three patch rows and need three values of nz, 20 + 10 + 70. Both
         // boundaries lie on breaks, so the advice given in the two cases above is shown to
         // silence the warning.
         p.setting("z_breaks", "200 300").setting("nz", "20 10 70");
       }),
       {},
       0,
       ""},
      {"seismogram store too small",
       file([](ParamFile& p) { p.set("nt", "10").setting("seismogram_capacity", "50"); }),
       {"line 23 (isamp): 9 receivers x 10 samples = 90 values overflow the seismogram store of 50 per component, "
        "and the samples beyond it will be dropped; isamp = 2 or the setting seismogram_capacity = 90 would hold "
        "them"},
       0,
       "the seismogram store holds 50 samples per component; 40 samples per component were dropped"},
  };
  // Two runs per case, one plain and one with --quiet, in folders of their own, so that neither
  // finds files of the other or of an earlier case.
  for (const WarningCase& c : cases) {
    ScratchDir dir;
    const ProcessResult r = testing::run_process(c.params(), dir.path());
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    // The expected text is the warnings in order and then the final message, which carries the
    // prefix "cheb2d: " without "warning: ".
    std::string want;
    for (const std::string& w : c.warnings) want += "cheb2d: warning: " + w + "\n";
    if (!c.last_err.empty()) want += "cheb2d: " + c.last_err + "\n";
    EXPECT_EQ(r.err, want) << c.what;
    // The warnings change nothing else: --quiet gives the same run without them.
    ScratchDir quiet_dir;
    testing::ProcessOptions quiet;
    quiet.args = {"--quiet"};
    const ProcessResult q = testing::run_process(c.params(), quiet_dir.path(), quiet);
    EXPECT_EQ(q.status, c.status) << c.what;
    // --quiet silences the warnings and not the final message: in the tab case the refusal of
    // isamp = 0 must still be printed.
    EXPECT_EQ(q.err, c.last_err.empty() ? "" : "cheb2d: " + c.last_err + "\n") << c.what;
    EXPECT_EQ(testing::masked_log(q.out), testing::masked_log(r.out)) << c.what;
    // Compares the names and contents of the files of both runs, the record included, so nothing
    // in them may depend on the folder, the time or the --quiet option.
    EXPECT_EQ(snapshot(quiet_dir.path()), snapshot(dir.path())) << c.what;
  }
}

// A Ricker wavelet of f0 Hz, 1.5 periods late, as a source time function
// file of 0.2 s sampled every 0.1 ms.
fs::path ricker_file(const fs::path& dir, double f0) {
  // The file starts with the sampling interval in seconds, followed by one value per line: n = 0
  // to 2000 gives 2001 values over 2000 x 1e-4 s = 0.2 s.
  std::string text = "interval = 1e-4\n";
  for (int n = 0; n <= 2000; ++n) {
    // `a` is zero at t = 1.5 / f0, where the wavelet has its extreme value of -1: at 0.025 s (n =
    // 250) for 60 Hz and at 0.15 s for 10 Hz. Below 7.5 Hz that moment would lie past the end of
    // the file.
    const double a = std::pow(M_PI * f0 * (n * 1e-4 - 1.5 / f0), 2.0);
    // std::to_string writes six decimals, so the tails become zeros: at t = 0, a = (1.5 pi)^2 =
    // 22.2 and the value, about 1e-8, is written as 0.000000. The wavelet therefore starts from
    // rest.
    text += std::to_string(-(1.0 - 2.0 * a) * std::exp(-a)) + "\n";
  }
  // The frequency is cut to a whole number in the name, so frequencies in one folder must differ
  // in their whole part, as 60 and 10 do.
  const fs::path path = dir / ("ricker_" + std::to_string(static_cast<int>(f0)) + ".txt");
  testing::write_file(path, text);
  return path;
}

// The coarse-grid warning judges the wavelet the run injects (a file's, by
// its root-mean-square frequency, instead of line 16's) and says what the
// point source does with what the grid cannot carry (it does not ring),
// whose alpha it does not use.
TEST(Warnings, TheCoarseGridWarningJudgesTheWaveletAndTheSourceOfTheRun) {
  // Holds the two wavelet files for the whole test, since the parameters of several cases name
  // them by path; the runs themselves get folders of their own.
  ScratchDir files;
  const std::string fast = ricker_file(files.path(), 60.0).string(), slow = ricker_file(files.path(), 10.0).string();
  struct Case {
    const char* what;
    ParamFile params;
    std::string warning;  // empty: none
  };
  const std::string coarse = ": the grid is too coarse for ";
  const std::vector<Case> cases = {
      {"a 60 Hz file, 10 Hz on line 16",
       ParamFile().set("aa", "10.0").set("alpha", "0.0").setting("source_time_function", fast),
       "line 33 (source_time_function)" + coarse + "the source time function of '" + fast +
           "' (whose root-mean-square frequency is that of a Ricker wavelet of 60 Hz) from a point source: its "
           "shortest S wavelength, 2000 m/s / (2.5 x 60 Hz) = 13.3 m, is 0.849 times the largest grid spacing (15.7 "
           "m), less than the 2 it needs: the field rings ahead of its waves; this grid resolves aa up to 25.5 Hz, or "
           "a bell of alpha = 31.4 m (two spacings at the source) smooths what it cannot carry"},
      {"a 10 Hz file, 60 Hz on line 16",
       ParamFile().set("aa", "60.0").set("alpha", "0.0").setting("source_time_function", slow), ""},
      {"the point source", ParamFile().set("aa", "60.0").setting("point_source", "yes"),
       "line 16 (aa)" + coarse +
           "a 60 Hz wavelet from the point source: its shortest S wavelength, 2000 m/s / (2.5 "
           "x 60 Hz) = 13.3 m, is 0.849 times the largest grid spacing (15.7 m), less than the 2 it needs: the point "
           "source passes on only the wavenumbers the grid carries, and the seismograms lose the wavelet's shortest "
           "waves (8 % off the point solution at 2 points per wavelength, docs/physics.md); this grid carries a Ricker "
           "wavelet up to 25.5 Hz"},
      {"the point source with a narrow alpha", ParamFile().set("alpha", "5.0").setting("point_source", "yes"), ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // The parameters are copied because the case is const and set() changes the object it is
    // called on.
    const testing::RunResult r = testing::run_program(ParamFile(c.params).set("nt", "2").text(), dir.path());
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.warning.empty() ? "" : "cheb2d: warning: " + c.warning + "\n") << c.what;
  }
}

// The counterpart of the cases above: a set of warnings that fired on sound parameters would be
// ignored, so standard error must be empty for the bundled examples.
TEST(Warnings, AWellSetUpRunHasNone) {
  // The bundled examples, cut short; they run from the examples folder,
  // which holds their media files.
  for (const char* name : {"homogeneous", "layered", "gridded", "oblong", "scale"}) {
    // The examples folder is only read from. The run takes place in a scratch folder with copies
    // of the media files, so its outputs do not end up among the sources.
    const fs::path examples = fs::path(CHEB2D_SOURCE_DIR) / "examples";
    std::string text = read_file(examples / (std::string(name) + ".par"));
    std::istringstream in(text);
    // Parsed just to learn on which physical line each parameter stands; the program is given the
    // edited text.
    const Parameters p = read_parameter_file(in);
    // with_line keeps the number of lines, so the position of seisfile taken from `p` before this
    // edit is still right for the next one.
    text = with_line(text, p.lines.at("nt"), "nt                    2");
    text = with_line(text, p.lines.at("seisfile"), "seisfile       " + std::string(name));
    ScratchDir dir;
    // The example files name their media files relative to the folder of the run, so the copies
    // must be in place before the program starts.
    for (const auto& e : fs::directory_iterator(examples))
      if (e.path().extension() == ".txt") fs::copy_file(e.path(), dir / e.path().filename());
    const ProcessResult r = testing::run_process(text, dir.path());
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, "") << name;
  }
}

// Drives the run past its stable time step and checks that it stops early and still leaves
// complete files, with NaN in place of what was not computed.
TEST(Unstable, TheFirstNonFiniteStepIsReportedAndTheRunEndsWithStatusFour) {
  ScratchDir dir;
  ParamFile p = ParamFile().set("nt", "100").set("dt", "0.25").set("ibound", "0").set("aa", "0.0");
  // With nt = 100 this asks for 100 / 2 = 50 samples per receiver and 100 / 25 = 4 snapshots. The
  // end at step 66 then falls within both, so each output has a computed part and a filled part.
  p.set("isamp", "2").set("ssamp", "25");
  const ProcessResult r = testing::run_process(p.set("alpha", "0.0").set("zzs", "250.0").text(), dir.path());
  EXPECT_EQ(r.status, 4);
  // The growth ahead of it is warned about first.
  EXPECT_EQ(r.err,
            "cheb2d: warning: the elastic energy grows after the sources ended: 1 of its largest at step 40, 6.1e+14 "
            "times its lowest since then (1.6e-15 at step 30); the step amplifies a mode of this run: take a smaller "
            "dt (README, Choosing dt)\n"
            "cheb2d: the run became unstable at step 66 (t = 0.0165 s): v_x is NaN at ix = 0, iz = 0 (x = 0 m, z = 0 "
            "m); the run ends after this step with exit status 4, its files holding NaN for every sample and snapshot "
            "after it\n");
  // It ended there, its files whole: every sample and snapshot after step
  // 66 is NaN, in the layout of a whole run.
  EXPECT_NE(r.out.find("  Values at it =           60"), std::string::npos);
  // The log reports step 60 and not step 70, which brackets the end at step 66.
  EXPECT_EQ(r.out.find("  Values at it =           70"), std::string::npos);
  EXPECT_NE(r.out.find("  Outputting seismograms ... \r\n"), std::string::npos);
  const RunRecord record = record_in(dir.path());
  EXPECT_EQ(record.status, RunStatus::unstable);
  // An empty result means that the files agree with what the record says of them; an unstable run
  // must meet this like a finished one.
  EXPECT_EQ(files_difference(record, dir.path()), "");
  // The last step, 66, is even, so 66 / 2 = 33 samples were recorded out of 50. A snapshot holds
  // 101 x 101 grid points.
  const std::size_t receivers = 9, samples = 50, recorded = 33, points = 101 * 101;
  for (const char* name : {"run_x", "run_z"}) {
    const std::vector<std::string> x = records(read_file(dir / name));
    ASSERT_EQ(x.size(), receivers * samples) << name;
    for (std::size_t k = 0; k < x.size(); ++k) {
      // The file runs receiver by receiver, so k % samples is the sample's index within its trace:
      // index 32 is step 66 and index 33 is step 68, the first that must be NaN. Earlier samples
      // are skipped rather than tested for being finite, because the one at step 66 may already be
      // NaN.
      if (k % samples < recorded) continue;
      ASSERT_EQ(x[k], " NaN           ") << name << " record " << k + 1;
    }
  }
  // Snapshots at steps 25 and 50 taken, at 75 and 100 not.
  const std::vector<std::string> snap = records(read_file(dir / "run_x_snp"));
  // Four snapshots of `points` records each: the file keeps the length of a whole run, and the two
  // counts below look at its first and second half.
  ASSERT_EQ(snap.size(), 4 * points);
  EXPECT_EQ(std::count(snap.begin(), snap.begin() + 2 * points, " NaN           "), 0);
  EXPECT_EQ(std::count(snap.begin() + 2 * points, snap.end(), " NaN           "), 2 * points);
}

// Follows runs of 4000 steps to see that growth of the energy is reported one time, with advice
// that fits its cause, and that a stable run stays silent.
TEST(EnergyWatch, SaysOnceWhenTheEnergyGrowsAfterTheSourcesEnded) {
  // An explosion at the centre of a 31 x 31 stretched grid, its wavelet
  // over by step 112.
  const auto run = [](const char* ibound, const char* tord, const char* dt) {
    // The cases differ in edges, time order and dt alone; the rest is shared, so a different
    // outcome comes from those three.
    return ParamFile()
        .set("nt", "4000")
        .set("dt", dt)
        .set("tord", tord)
        .set("ibound", ibound)
        .set("source_type", "3")
        .set("aa", "8.0")
        .set("alpha", "80.0")
        .set("ixa", "1")
        .set("ixe", "5")
        .set("irec", "1")
        .set("izrec", "1")
        .set("icheck", "4000")
        .set("istretch", "1")
        .set("gammax", "0.99")
        .set("gammaz", "0.99")
        .setting("nx", "30")
        .setting("nz", "30");
  };
  // The first case grows but stays finite and ends with status 0, the second grows until it
  // becomes unstable and ends with 4, and the third has no growth to report.
  const struct {
    const char* what;
    ParamFile params;
    int status;
    std::string advice;  // how the warning ends; empty: no warning
  } cases[] = {
      {"absorbing edges without a layer", run("3", "4", "2.70991"), 0,
       "the absorbing edges of ibound 3 grow from round-off in long runs; the setting absorbing_layer (a tenth of "
       "the model side) keeps them bounded (README, Stability)\n"},
      {"second order", run("1", "2", "2.70991"), 4,
       "tord 2 amplifies every oscillation a little at every step: take tord 4 for long runs (README, Stability)\n"},
      {"a closed box at factor 0.44", run("1", "4", "1.5"), 0, ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const ProcessResult r = testing::run_process(c.params.text(), dir.path());
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    const std::string warning = "cheb2d: warning: the elastic energy grows after the sources ended: ";
    // Searched for instead of compared whole, since standard error may hold more: the second case
    // also ends with the message of an unstable run.
    const std::size_t at = r.err.find(warning);
    if (c.advice.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.what << ": " << r.err;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << c.what << ": " << r.err;
    // Cuts out the warning's line with its newline, which is why the advice texts end in "\n" as
    // well.
    const std::string line = r.err.substr(at, r.err.find('\n', at) + 1 - at);
    // Step and ratio are matched by pattern and not by value: the growth starts from round-off, so
    // its figures can differ between machines.
    EXPECT_TRUE(std::regex_search(line, std::regex("at step [0-9]+, [0-9.e+]+ times its lowest since then"))) << line;
    EXPECT_EQ(line.substr(line.size() - c.advice.size()), c.advice) << c.what;
    // Starting at at + 1 skips the occurrence already found, so any hit is a second warning.
    EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << c.what << ": said once";
  }
}

// Each case gives one kind of output nothing to hold. What an earlier run left there must be gone,
// or it would pass for a result of this run.
TEST(EarlierRuns, AFileTheRunOpensHoldsOnlyItsRecords) {
  const struct {
    const char* what;
    // Applied after nt = 2, so a case may replace it. ixa = 50 beyond ixe = 10 leaves no receiver,
    // nt = 0 no step, and ssamp = 5 no snapshot within two steps.
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> empty;  // files this run opens without a record
  } cases[] = {
      {"no receivers", {{"ixa", "50"}, {"ixe", "10"}}, {"run_x", "run_z"}},
      {"no step", {{"nt", "0"}}, {"run_src"}},
      {"fewer steps than ssamp", {{"ssamp", "5"}}, {"run_x_snp", "run_z_snp"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // The old content has the form of a valid record, so a leftover could not be told from real
    // output by its format.
    for (const char* old : {"run_src", "run_x", "run_z", "run_x_snp", "run_z_snp"})
      write_file(dir / old, "   7.000000    \r\n");
    ParamFile p;
    p.set("nt", "2");
    for (const auto& [k, v] : c.set) p.set(k, v);
    const ProcessResult r = testing::run_process(p.text(), dir.path());
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    for (const std::string& f : c.empty) EXPECT_EQ(read_file(dir / f), "") << c.what << ": " << f;
    // The record lists what the run wrote and nothing else: a file it did
    // not open is not its file.
    const RunRecord record = record_in(dir.path());
    EXPECT_EQ(files_difference(record, dir.path()), "") << c.what;
    // Whether the run opens these two depends on the case. One that still holds the old text was
    // not opened, as the snapshots are when none are asked for, and must then be absent from the
    // record.
    for (const char* old : {"run_x", "run_x_snp"}) {
      if (fs::exists(dir / old) && read_file(dir / old) == "   7.000000    \r\n") {
        EXPECT_EQ(record.file(old), nullptr) << c.what << ": " << old;
      }
    }
  }
}

// A directory under an output's name makes opening it fail whatever the user's rights, which
// removing write permission would not do for root. The names tried include a temporary one
// (run_z.partial) and the record itself (run_run).
TEST(Outputs, ThatCannotBeWrittenAreFoundBeforeAnyFileIsTouched) {
  const struct {
    const char* blocked;  // made a directory
    // run_x_snp blocks a run only if it takes snapshots, so that case sets ssamp to 1.
    std::vector<std::pair<std::string, std::string>> set;
  } cases[] = {
      {"run_x", {}},   {"run_z", {}},   {"run_z.partial", {}}, {"run_x_snp", {{"ssamp", "1"}}},
      {"run_rec", {}}, {"run_run", {}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    fs::create_directory(dir / c.blocked);
    // An output that is not blocked and could be opened. If the program truncated it before
    // finding the blocked one, the comparison with `before` would show it.
    write_file(dir / "run_src", "old\r\n");
    const auto before = snapshot(dir.path());
    ParamFile p;
    p.set("nt", "2");
    for (const auto& [k, v] : c.set) p.set(k, v);
    const ProcessResult r = testing::run_process(p.text(), dir.path());
    EXPECT_EQ(r.status, 1) << c.blocked;
    EXPECT_EQ(r.err, std::string("cheb2d: cannot open ") + c.blocked + ": Is a directory\n");
    // Covers leftovers too: a lock or a temporary file that stayed behind would be an additional
    // entry.
    EXPECT_EQ(snapshot(dir.path()), before) << c.blocked;
    EXPECT_EQ(r.out.find("Begin check"), std::string::npos) << c.blocked;
  }
  // A directory where snapshots would go does not matter to a run without them.
  ScratchDir dir;
  fs::create_directory(dir / "run_x_snp");
  EXPECT_EQ(testing::run_process(ParamFile().set("nt", "2").text(), dir.path()).status, 0);
}

// Seismograms are written under temporary names and renamed at the end. With one rename refused,
// the folder holds a mix of names, and both the message and the record must say which is which.
TEST(Outputs, ARenameThatFailsPartWaySaysWhichOutputsAreThisRuns) {
  ScratchDir dir;
  write_file(dir / "run_x", "old\r\n");
  // Calls run() inside the test program, because the on_step hook that creates the obstacle in the
  // middle of the run cannot be reached from outside the process.
  std::istringstream in(ParamFile().set("nt", "4").text());
  std::ostringstream console, err;
  RunOptions options;
  options.outdir = dir.path();
  // The v_z seismograms' name is taken by a directory while the run steps.
  options.on_step = [&](int it, int) {
    // Step 1 comes after the check for outputs that cannot be opened, which would have stopped the
    // run, and before the renames at its end.
    if (it == 1) fs::create_directory(dir / "run_z");
  };
  EXPECT_EQ(run(in, console, err, options), exit_file_error);
  const std::string d = dir.path().string();
  EXPECT_EQ(err.str(), "cheb2d: cannot rename " + d + "/run_z.partial to " + d +
                           "/run_z: Is a directory; every other output is this run's, " + d +
                           "/run_z not (this run's: " + d + "/run_z.partial); the record " + d +
                           "/run_run says failed\n");
  const RunRecord record = record_in(dir.path());
  EXPECT_EQ(record.status, RunStatus::failed);
  // run_x was replaced; this run's v_z seismograms are kept under their
  // temporary name, and the record holds them.
  ASSERT_NE(record.file("run_x"), nullptr);
  // Filled anew by each digest_file call below, first for run_x and then for run_z.partial.
  RecordedFile now;
  ASSERT_TRUE(digest_file(dir / "run_x", now));
  EXPECT_EQ(now.digest, record.file("run_x")->digest);
  // The record lists the data under its final name, run_z, although the bytes are in
  // run_z.partial; the digests tie the two together.
  ASSERT_NE(record.file("run_z"), nullptr);
  ASSERT_TRUE(digest_file(dir / "run_z.partial", now));
  EXPECT_EQ(now.digest, record.file("run_z")->digest);
  // 9 receivers x 4 samples x 17 bytes, a record being 15 characters and its CR LF: 612 bytes.
  EXPECT_EQ(now.bytes, 9u * 4u * 17u);
  EXPECT_FALSE(fs::exists(dir / "run_lock"));
}

// Shows that the lock is the flock held on the file and not the file's existence: the same
// run_lock turns a run away while it is held and lets one start once it is let go.
TEST(Lock, ASecondRunOnTheSameFilesRefusesToStartAndNamesTheFirst) {
  ScratchDir dir;
  // Another run's lock, held by this process.
  const int fd = ::open((dir / "run_lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // flock ties the lock to this opening of the file, so the program, which opens run_lock itself,
  // meets it as a conflict. LOCK_NB makes the test fail at once instead of hanging if the lock
  // cannot be had.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::string pid = std::to_string(::getpid());
  // The message takes the process id from the text in the file, so the test has to write what a
  // real run would leave there.
  ASSERT_EQ(::write(fd, (pid + "\n").data(), pid.size() + 1), static_cast<ssize_t>(pid.size() + 1));
  write_file(dir / "run_x", "old\r\n");
  const auto before = snapshot(dir.path());
  const ProcessResult r = testing::run_process(ParamFile().set("nt", "2").text(), dir.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "cheb2d: another run, process " + pid +
                       ", is writing the files of seisfile 'run' here (its lock is run_lock); wait for it to end, or "
                       "give this run another seisfile\n");
  // The lock file is in the snapshot as well, so the refused run must leave the holder's process
  // id in it untouched.
  EXPECT_EQ(snapshot(dir.path()), before);
  // Another seisfile in the same folder runs.
  EXPECT_EQ(testing::run_process(ParamFile().set("nt", "2").set("seisfile", "other").text(), dir.path()).status, 0);
  ::close(fd);
  // With the lock let go (the file of a killed run stays behind, with its
  // process id), the run starts, and removes the lock at its end.
  ASSERT_TRUE(fs::exists(dir / "run_lock"));
  // The old process id is still in the file at this point and does not prevent the start.
  EXPECT_EQ(testing::run_process(ParamFile().set("nt", "2").text(), dir.path()).status, 0);
  EXPECT_FALSE(fs::exists(dir / "run_lock"));
}

TEST(Lock, ALockHoldingControlCharactersIsShownEscaped) {
  ScratchDir dir;
  const int fd = ::open((dir / "run_lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // A sequence that many terminals take as an order to change the window title. Printed raw, the
  // message would act on the user's terminal instead of showing what the file holds.
  const std::string text = "\x1b]0;title\x07\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  const ProcessResult r = testing::run_process(ParamFile().set("nt", "2").text(), dir.path());
  ::close(fd);
  EXPECT_EQ(r.status, 3);
  // rfind with position 0 tests whether the text starts with the pattern. The doubled backslashes
  // stand for the characters \x1b as the user sees them, and the newline that ends the lock's text
  // is not shown.
  EXPECT_EQ(r.err.rfind("cheb2d: another run, process \\x1b]0;title\\x07, is writing", 0), 0u) << r.err;
}

// Knows just the three signals used below; any other number would come out as SIGHUP.
std::string signal_name(int sig) { return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP"; }

// For each signal: start a long run, check that a second run is refused meanwhile, send the
// signal, then check that the program closed its log and record in order and left no lock or
// temporary seismograms.
TEST(Signals, StopTheRunWithItsLogFlushedAndItsRecordMarkedInterrupted) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ScratchDir dir;
    write_file(dir / "run_x", "an earlier run's seismograms\r\n");
    // The temporary string lives until the end of this statement, which is enough: the constructor
    // writes it to a file before it forks.
    RunningProgram first(dir.path(), long_run().text().c_str());
    // run_rec serves as the sign that the run has started; a signal sent sooner could reach the
    // program while it still reads its parameters, which is the case of the last test.
    ASSERT_TRUE(first.wait_for(dir / "run_rec")) << "the run did not get going";
    // A second run on the same files while the first holds them.
    const ProcessResult second = testing::run_process(long_run().text(), dir.path());
    EXPECT_EQ(second.status, 3);
    // The comma after the number makes the match exact: without it, process 123 would also match
    // 1234.
    EXPECT_NE(second.err.find("another run, process " + std::to_string(first.pid()) + ","), std::string::npos)
        << second.err;

    ASSERT_EQ(::kill(first.pid(), sig), 0);
    const ProcessResult r = first.wait();
    // The program must catch the signal and exit by itself with 128 + sig. Had the signal killed
    // it, the status would be the same, so this line is what tells them apart.
    EXPECT_FALSE(first.signalled());
    EXPECT_EQ(r.status, 128 + sig);
    const std::string name = signal_name(sig);
    // The step reached depends on the machine's speed, so it is matched as a number; the rest of
    // standard error has to agree exactly.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("cheb2d: interrupted by " + name +
                                                   " after step [0-9]+ of 100000; the record run_run says "
                                                   "interrupted\n")))
        << r.err;
    // The log written so far reached its file whole.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
    EXPECT_NE(r.out.find("  End check \r\n"), std::string::npos);
    const RunRecord record = record_in(dir.path());
    EXPECT_EQ(record.status, RunStatus::interrupted);
    // The interruption is the first thing reported, so nobody can take the files of such a run for
    // those of a finished one.
    EXPECT_EQ(files_difference(record, dir.path()).rfind("the run was interrupted", 0), 0u);
    EXPECT_FALSE(fs::exists(dir / "run_lock"));
    // The seismograms are replaced whole or not at all.
    EXPECT_EQ(read_file(dir / "run_x"), "an earlier run's seismograms\r\n");
    EXPECT_FALSE(fs::exists(dir / "run_x.partial"));
    // The run_x in the folder belongs to an earlier run, so this run's record must not claim it.
    EXPECT_EQ(record.file("run_x"), nullptr);
  }
}

TEST(Signals, CutAStepShortOnALargeGrid) {
  // One step of this grid takes seconds on one thread: the request is
  // heard between the jobs of the first step.
  ScratchDir dir;
  // The finer grid needs a much smaller dt. Standard error is compared whole below, so a warning
  // about the time step would fail the test.
  const ParamFile p = ParamFile().set("nt", "3").set("dt", "0.0009").setting("nx", "800").setting("nz", "800");
  // More threads would shorten the step and with it the time in which the signal can arrive.
  RunningProgram run(dir.path(), p.text().c_str(), {"OMP_NUM_THREADS=1"});
  ASSERT_TRUE(run.wait_for(dir / "run_rec")) << "the run did not get going";
  // Lets the run get from creating run_rec into its first step before the signal is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  const ProcessResult r = run.wait();
  EXPECT_EQ(r.status, 128 + SIGTERM);
  // "after step 0" is the point of the test: the run gave up within step 1 and did not finish it
  // first.
  EXPECT_EQ(r.err, "cheb2d: interrupted by SIGTERM after step 0 of 3; the record run_run says interrupted\n");
  EXPECT_EQ(record_in(dir.path()).status, RunStatus::interrupted);
  EXPECT_FALSE(fs::exists(dir / "run_lock"));
}

// Before the run begins there is no log or record to save, so the signal keeps its usual effect
// and ends the process directly.
TEST(Signals, EndTheProgramAsBeforeWhileItStillReadsItsParameters) {
  ScratchDir dir;
  RunningProgram waiting(dir.path(), nullptr);  // standard input stays open and empty
  // Time for the program to start and block in its read. No file can be waited for here, since
  // none is created before the parameters are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(waiting.pid(), SIGINT), 0);
  const ProcessResult r = waiting.wait();
  // The opposite of the test with the long run: here the signal itself must end the process, and
  // the status is 128 + 2 = 130 by way of wait().
  EXPECT_TRUE(waiting.signalled());
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace cheb2d
