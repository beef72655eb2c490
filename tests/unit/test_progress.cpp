// The progress line: its text and pacing, and the real program under a
// pseudo-terminal, whose standard output and files must be byte for byte
// those of a run without a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "run/progress.hpp"
#include "test_support.hpp"

namespace cheb2d::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = ProgressLine::Clock;

TEST(ProgressText, ShowsStepPercentElapsedAndTimeLeft) {
  struct Case {
    int it, nt;
    double elapsed;
    int columns;
    const char* text;
  };
  const Case cases[] = {
      {1, 1800, 0.014, 0, "step    1/1800   0.1%  elapsed 0:00  left 0:25"},
      {900, 1800, 3600.0, 0, "step  900/1800  50.0%  elapsed 1:00:00  left 1:00:00"},
      {1800, 1800, 61.4, 0, "step 1800/1800 100.0%  elapsed 1:01  left 0:00"},
      {7, 9, 59.6, 0, "step 7/9  77.8%  elapsed 1:00  left 0:17"},
      // The last column stays free so that the terminal does not wrap.
      {1, 1800, 0.014, 20, "step    1/1800   0."},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_text(c.it, c.nt, c.elapsed, c.columns), c.text);
}

TEST(ProgressLine, RedrawsAtMostOncePerIntervalAndClearsOnlyWhatItShows) {
  std::string out;
  const Clock::time_point t0{};
  ProgressLine line([&](std::string_view s) { out += s; }, 0, t0, 250ms);
  line.clear();
  EXPECT_EQ(out, "") << "nothing shown, nothing to erase";

  ASSERT_TRUE(line.due(t0 + 10ms)) << "the first draw is always due";
  line.draw(1, 100, t0 + 10ms);
  EXPECT_EQ(out, "\rstep   1/100   1.0%  elapsed 0:00  left 0:01\x1b[K");
  EXPECT_FALSE(line.due(t0 + 200ms));
  EXPECT_TRUE(line.due(t0 + 260ms));

  out.clear();
  line.clear();
  line.clear();
  EXPECT_EQ(out, "\r\x1b[K") << "erased once";
  EXPECT_FALSE(line.shown());
}

TEST(ClearingBuffer, PassesTextUnchangedAndErasesTheLineBeforeIt) {
  std::string events;
  ProgressLine line([&](std::string_view s) { events += s == "\r\x1b[K" ? "<clear>" : "<draw>"; }, 0,
                    Clock::time_point{});
  std::ostringstream target;
  ClearingBuffer buf(target.rdbuf(), line);
  std::ostream console(&buf);

  console << "  Begin init \r\n";
  EXPECT_EQ(events, "") << "no line shown yet";
  line.draw(1, 10, Clock::time_point{});
  console << ' ' << "x" << 42 << "\r\n";
  console.put('y');
  console.flush();
  EXPECT_EQ(events, "<draw><clear>");
  EXPECT_EQ(target.str(), "  Begin init \r\n x42\r\ny");
}

// The program run in dir with the parameter file on standard input.
struct TerminalRun {
  std::string terminal;  // everything the pseudo-terminal received
  std::string stdout_file;
  int status = -1;
};

// Runs the program with standard error on a pseudo-terminal (in raw mode,
// so that it passes bytes through untranslated), and standard output on
// the terminal too or in the file "stdout".
TerminalRun run_on_terminal(const fs::path& dir, bool stdout_on_terminal) {
  termios raw{};
  cfmakeraw(&raw);
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 40;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, &ws);
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int in = ::open("params", O_RDONLY);
    if (in < 0) ::_exit(127);
    ::dup2(in, 0);
    if (!stdout_on_terminal) {
      const int out = ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) ::_exit(127);
      ::dup2(out, 1);
    }
    ::execl(CHEB2D_EXE, CHEB2D_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      run.terminal.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the program has exited and closed the terminal
  }
  ::close(master);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (!stdout_on_terminal) run.stdout_file = read_file(dir / "stdout");
  return run;
}

// The console log with the minutes of each run-time prediction blanked:
// they are processor time measured during the run, different in every run.
std::string without_timings(const std::string& log) {
  static const std::regex prediction("( Predicted total runtime : )[^\r]*(mins\\.)");
  return std::regex_replace(log, prediction, "$1<minutes> $2");
}

// Every output file of a run directory, by name.
std::map<std::string, std::string> output_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("run", 0) == 0) files[name] = read_file(e.path());
  }
  return files;
}

const std::regex draw_or_erase("\r(step [^\x1b]*)?\x1b\\[K");

// Every draw is followed by its erasure or by the next draw: text never
// lands right after the line.
void expect_each_draw_erased(const std::string& terminal) {
  std::size_t at = 0, draws = 0;
  while ((at = terminal.find("\rstep ", at)) != std::string::npos) {
    const std::size_t end = terminal.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos);
    at = end + 3;
    ++draws;
    EXPECT_EQ(terminal.compare(at, 1, "\r"), 0) << "text after draw " << draws << ": " << terminal.substr(at, 40);
  }
  EXPECT_GE(draws, 1u);
}

class ProgressOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Long enough for a redraw or two, with snapshots and seismograms.
    params_ = ParamFile().set("nt", "40").set("ssamp", "20").set("icheck", "10").text();
    write_file(plain_ / "params", params_);
    const CommandResult plain = run_plain();
    ASSERT_EQ(plain.status, 0) << plain.err;
    plain_stdout_ = plain.out;
    EXPECT_EQ(plain.err, "") << "no terminal, nothing extra on standard error";
  }

  struct CommandResult {
    int status;
    std::string out, err;
  };
  // Standard output and standard error both to files: no terminal at all.
  CommandResult run_plain() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(plain_.path().c_str()) != 0) ::_exit(127);
      const int in = ::open("params", O_RDONLY);
      const int out = ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execl(CHEB2D_EXE, CHEB2D_EXE, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    CommandResult r{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, read_file(plain_ / "stdout"),
                    read_file(plain_ / "stderr")};
    fs::remove(plain_ / "stdout");
    fs::remove(plain_ / "stderr");
    return r;
  }

  std::string params_, plain_stdout_;
  ScratchDir plain_;
};

TEST_F(ProgressOnTerminal, StandardOutputAndFilesAreByteIdentical) {
  ScratchDir dir;
  write_file(dir / "params", params_);
  const TerminalRun run = run_on_terminal(dir.path(), false);
  ASSERT_EQ(run.status, 0) << run.terminal;
  ASSERT_NE(plain_stdout_.find(" Predicted total runtime : "), std::string::npos);
  EXPECT_EQ(without_timings(run.stdout_file), without_timings(plain_stdout_));
  fs::remove(dir / "stdout");
  const auto files = output_files(dir.path());
  EXPECT_EQ(files.size(), 10u);  // nine outputs and the run record
  EXPECT_EQ(files, output_files(plain_.path()));

  // The terminal saw the line (the first step is always drawn) and its
  // erasure at the end, nothing else.
  EXPECT_EQ(run.terminal.rfind("\rstep  1/40   2.5%  elapsed ", 0), 0u) << run.terminal;
  ASSERT_GE(run.terminal.size(), 4u);
  EXPECT_EQ(run.terminal.substr(run.terminal.size() - 4), "\r\x1b[K");
  EXPECT_EQ(std::regex_replace(run.terminal, draw_or_erase, ""), "") << "only draws and erasures";
  expect_each_draw_erased(run.terminal);
}

TEST_F(ProgressOnTerminal, ConsoleTextSharingTheTerminalArrivesWholeAndInOrder) {
  ScratchDir dir;
  write_file(dir / "params", params_);
  const TerminalRun run = run_on_terminal(dir.path(), true);
  ASSERT_EQ(run.status, 0) << run.terminal;
  // Taking out the progress line's draws and erasures leaves exactly the
  // console log of a run without a terminal.
  EXPECT_EQ(without_timings(std::regex_replace(run.terminal, draw_or_erase, "")), without_timings(plain_stdout_));
  expect_each_draw_erased(run.terminal);
  EXPECT_EQ(output_files(dir.path()), output_files(plain_.path()));
}

}  // namespace
}  // namespace cheb2d::testing
