// Shot surveys: shot parameter files, the shots file, the job log, and whole
// surveys run by GNU parallel.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>

#include "survey.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

namespace fs = std::filesystem;
using testing::ParamFile;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Makes one word for sh out of any text, so spaces, `$HOME` or `{}` in it stay literal. A single
// quote cannot be escaped inside single quotes, so each one closes the string, adds \' and opens
// it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// status is the command's exit status, or -1 if it did not exit by itself; out and err hold the
// whole of its two output streams.
struct CommandResult {
  int status;
  std::string out, err;
};

// Runs cheb2d-survey with `args` (already quoted) in folder `cwd`.
CommandResult survey_in(const fs::path& cwd, const std::string& args) {
  // The redirections belong to the program and are opened after the cd, so survey.out and
  // survey.err land in `cwd`, where relative names in `args` are looked up as well. A second call
  // in the same folder overwrites both files.
  const std::string command =
      "cd " + quoted(cwd.string()) + " && " + quoted(CHEB2D_SURVEY_EXE) + " " + args + " > survey.out 2> survey.err";
  // std::system returns a wait status, not the exit status, so it has to be decoded before a test
  // can compare it with 1 or 2. The command has finished by the time the two files are read.
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(cwd / "survey.out"), read_file(cwd / "survey.err")};
}

// `command -v` exits with a status other than 0 when the shell finds no command of that name. The
// tests that run whole surveys ask this first and skip themselves without it.
bool have_parallel() { return std::system("command -v parallel > /dev/null 2>&1") == 0; }

// The text must give back the single-precision value within the 10 columns of a field. Floats near
// 1.2e8 are 8 apart, so 123456789 becomes 123456792., which just fills the 10 columns.
TEST(Survey, RealFieldsReadBackAsTheShotsFileWroteThem) {
  const struct {
    const char* word;
    const char* field;
  } good[] = {
      {"500", "500."},    {"500.5", "500.5"},          {"+250", "250."},   {"-1e-3", "-0.001"},   {"0.1", "0.1"},
      {"1.5e3", "1500."}, {"123456789", "123456792."}, {"1e10", "1.0E10"}, {"-3e-30", "-3.0E-30"}};
  for (const auto& c : good) EXPECT_EQ(survey::real_field_text(c.word), c.field) << c.word;
  // Two of these are proper numbers that are too wide: -1.2345679E8 takes 12 columns and
  // 1.2345678E-30 takes 13. The others are not finite numbers from their first character to their
  // last.
  for (const char* bad : {"abc", "-123456789", "1.2345678e-30", "inf", "5,0", ""})
    EXPECT_THROW(survey::real_field_text(bad), std::invalid_argument) << bad;
}

// The expected text goes through the same layout function as the template, so comparing the two
// whole strings also shows that every byte outside the replaced fields survives.
TEST(Survey, ShotFilesReplaceFieldsOnTheLinesTheReaderTakesThem) {
  // A blank line before the second header moves every later parameter one
  // line down; text after a field and a CR LF line end are kept.
  ScratchDir dir;
  // read_template runs inside the test process, whose working folder is not `dir`, so the template
  // names this media file by its full path.
  write_file(dir / "layers.txt", "0 3000 1500 2000\n");
  // Works on the finished text because ParamFile has no blank line or CR of its own here. The
  // position of the zzs line end is looked up after the blank line goes in, as that insertion
  // shifts it; the CR put before the line feed makes a CR LF end.
  const auto layout = [](ParamFile p) {
    std::string text = p.text();
    text.insert(text.find("Medium\n"), "\n");
    const std::size_t zzs_end = text.find('\n', text.find("zzs "));
    text.insert(zzs_end, "\r");
    return text;
  };
  ParamFile tmpl;
  tmpl.set("model_type", "3").set("spare_name", (dir / "layers.txt").string());
  tmpl.set("xxs", "500.0     # source x").set("zzs", "500.0");
  write_file(dir / "template.par", layout(tmpl));
  const survey::Template t = survey::read_template(dir / "template.par");
  EXPECT_EQ(t.param_line.at("xxs"), 14);

  // A shot gets its own seisfile and reads its medium from medium.txt in its own folder. The new
  // xxs is padded to the same 10 columns, `250.` and six spaces for `500.0` and five, so the text
  // after the field does not move.
  ParamFile expected = tmpl;
  expected.set("seisfile", "shot_007").set("spare_name", "medium.txt");
  expected.set("xxs", "250.      # source x").set("zzs", "-0.001");
  EXPECT_EQ(survey::shot_parameters(t, "shot_007", {"250.", "-0.001"}), layout(expected));
}

TEST(Survey, ShotsFileRefusalsNameTheLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"100 200 300\n", "shots.txt line 1: expected 2 numbers (xxs zzs), got 3"},
      {"# x z\n\n100 x\n", "shots.txt line 3: zzs 'x' is not a number"},
      {"-123456789 5\n",
       "shots.txt line 1: xxs '-123456789' needs 12 columns as -1.2345679E8, more than the 10 of the field"},
      {"# none\n", "shots.txt: holds no shot"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    try {
      survey::read_shots(in, "shots.txt");
      // Reached only if read_shots did not throw. ADD_FAILURE records that and lets the remaining
      // cases run.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Two shots out of four lines: a comment line, a shot with a comment behind it, a blank line,
  // and a shot with a leading space and a tab between its numbers. The values come back as field
  // text, so -4 reads `-4.`.
  std::istringstream in("# x z\n100 200   # first\n\n 300.5\t-4\n");
  const auto shots = survey::read_shots(in, "shots.txt");
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[1].xxs, "300.5");
  EXPECT_EQ(shots[1].zzs, "-4.");
}

// Entries are keyed by Seq, the shot number. Shot 1 first failed with 2 and then ended with 0, so
// 0 counts. Its command holds a tab, the log's own separator, so the columns must be taken from
// the left. The heading and the malformed line add no entry, which leaves three.
TEST(Survey, LastJoblogEntryOfAShotWins) {
  std::istringstream log(
      "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n"
      "1\t:\t1.0\t0.1\t0\t0\t2\t0\texec a --run-shot '/x\ty'\n"
      "2\t:\t1.0\t0.1\t0\t0\t0\t0\texec a --run-shot b\n"
      "3\t:\t1.0\t0.1\t0\t0\t-1\t15\texec a --run-shot c\n"
      "a line that is no entry\n"
      "1\t:\t2.0\t0.1\t0\t0\t0\t0\texec a --run-shot '/x\ty'\n");
  const auto outcomes = survey::read_joblog(log);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes.at(1).exit_status, 0);
  EXPECT_EQ(outcomes.at(2).exit_status, 0);
  EXPECT_EQ(outcomes.at(3).signal, 15);
}

// The cases share one folder, so an `out` made by any of them would fail its own check and those
// of the cases after it. Exit status 2 stands for bad arguments or inputs, as opposed to 1 for a
// shot that failed.
TEST(Survey, BadArgumentsAndInputsAreRefusedBeforeAnyFolderIsMade) {
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().text());
  write_file(dir / "m3.par", ParamFile().set("model_type", "3").set("spare_name", "missing.txt").text());
  write_file(dir / "shots.txt", "100 200\n");
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"t.par shots.txt", "cheb2d-survey: expected template.par shots.txt outdir"},
      {"-j 0 t.par shots.txt out", "cheb2d-survey: -j needs a whole number of at least 1"},
      {"--bogus t.par shots.txt out", "cheb2d-survey: unknown option --bogus"},
      {"none.par shots.txt out", "cheb2d-survey: none.par: cannot open: No such file or directory"},
      {"m3.par shots.txt out",
       "cheb2d-survey: m3.par: line 3 (spare_name): cannot open media file 'missing.txt': No such file or directory"},
      {"t.par t.par out", "cheb2d-survey: t.par line 1: expected 2 numbers (xxs zzs), got 1"},
  };
  for (const auto& c : cases) {
    const auto r = survey_in(dir.path(), c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    // Only the first line is compared, which leaves room for further lines after the message.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message) << c.args;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.args;
  }
}

// The files a run wrote into a folder, by name, without the survey's own.
std::set<std::string> output_names(const fs::path& folder, const std::string& stem) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    // The underscore keeps out the files next to the outputs, such as shot_001.par, shot_001.log
    // and shot_001.err, and lets shot_001_x in. The set puts the names in order, so two folders
    // can be compared directly.
    if (n.rfind(stem + "_", 0) == 0) names.insert(n);
  }
  return names;
}

// The predicted runtime depends on the machine's speed at that moment, so two runs of the same
// shot differ in that line. Both consoles pass through here before they are compared.
std::string without_timing(const std::string& console) {
  std::string kept;
  for (const std::string& r : testing::records(console))
    if (r.find("Predicted total runtime") == std::string::npos) kept += r + "\n";
  return kept;
}

// Runs each parameter file the survey wrote once more, directly and in an empty folder, and
// expects the same files byte for byte.
TEST(Survey, LocalShotsMatchDirectRunsOfTheirParameterFiles) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
  ScratchDir dir;
  write_file(dir / "layers.txt", "0 3000 1700 2200\n400 4000 2300 2500\n");
  ParamFile tmpl;
  tmpl.set("model_type", "3").set("spare_name", "layers.txt").set("nt", "20").set("icheck", "10");
  // A point source whose wavelet the grid resolves: the shots warn of nothing.
  tmpl.set("ssamp", "10").set("alpha", "0.0").set("aa", "20.0");
  write_file(dir / "t.par", tmpl.text());
  write_file(dir / "shots.txt", "# xxs zzs\n300 200\n500.5 250\n\n700 -1e-3   # last\n");
  // An outdir name that a shell or parallel would take apart unquoted.
  const std::string outdir = "out dir 'q' {} $HOME";
  const auto r = survey_in(dir.path(), "-j 2 t.par shots.txt " + quoted(outdir));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "cheb2d-survey: 3 shots: 3 done, 0 failed, 0 not run\n");

  // The positions as each shot's log prints them. Without them, shots that all ran at one position
  // would still match the direct runs, since those use the same parameter files.
  const char* const positions[][2] = {{"  xxs         :     300.0000    ", "  zzs         :     200.0000    "},
                                      {"  xxs         :     500.5000    ", "  zzs         :     250.0000    "},
                                      {"  xxs         :     700.0000    ", "  zzs         :   -1.0000000E-03"}};
  for (int k = 1; k <= 3; ++k) {
    const std::string name = survey::shot_name(k);
    const fs::path shot = dir / outdir / name;
    ScratchDir direct;
    // The shot's parameter file names medium.txt without a folder, so the direct run needs its own
    // copy in its working folder.
    fs::copy_file(shot / "medium.txt", direct / "medium.txt");
    const std::string command = "cd " + quoted(direct.path().string()) + " && " + quoted(CHEB2D_EXE) + " < " +
                                quoted((shot / (name + ".par")).string()) + " > console 2> err";
    ASSERT_EQ(std::system(command.c_str()), 0) << name;
    const auto names = output_names(direct.path(), name);
    EXPECT_EQ(names.size(), 10u) << name;  // nine outputs and the run record
    EXPECT_EQ(output_names(shot, name), names) << name;
    for (const std::string& f : names) EXPECT_EQ(read_file(shot / f), read_file(direct / f)) << f;
    EXPECT_EQ(without_timing(read_file(shot / (name + ".log"))), without_timing(read_file(direct / "console")));
    EXPECT_EQ(read_file(shot / (name + ".err")), "");
    const auto log = testing::records(read_file(shot / (name + ".log")));
    for (const char* position : positions[k - 1])
      EXPECT_NE(std::find(log.begin(), log.end(), position), log.end()) << name << ": " << position;
  }
}

// The first survey leaves shot 1 done and shot 2 failed. The second call has the same arguments
// and must complete shot 2 without touching shot 1.
TEST(Survey, FailedShotsAreReportedAndTheSameCommandRunsOnlyThemAgain) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "4").text());
  write_file(dir / "shots.txt", "300 200\n600 300\n");
  // A folder where shot 2's first output file belongs makes that run fail.
  fs::create_directories(dir / "o/shot_002/shot_002_src/blocker");
  auto r = survey_in(dir.path(), "-j 2 t.par shots.txt o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("2 shots: 1 done, 1 failed, 0 not run"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("cheb2d-survey: shot_002 failed with exit status 1: cheb2d: "), std::string::npos) << r.err;

  // No run writes this file, so finding it with the outputs afterwards shows that shot 1's folder
  // was not cleared for a new run.
  write_file(dir / "o/shot_001/shot_001_marker", "kept unless shot 1 runs again");
  fs::remove_all(dir / "o/shot_002/shot_002_src");
  r = survey_in(dir.path(), "-j 2 t.par shots.txt o");
  EXPECT_EQ(r.status, 0) << r.err;
  // The summary covers the whole survey, so the shot done by the first call counts among the 2
  // done.
  EXPECT_EQ(r.out, "cheb2d-survey: 2 shots: 2 done, 0 failed, 0 not run\n");
  EXPECT_TRUE(fs::exists(dir / "o/shot_001/shot_001_marker"));
  EXPECT_TRUE(fs::exists(dir / "o/shot_002/shot_002_x"));

  // Other shots into the same outdir would mix two surveys.
  write_file(dir / "shots2.txt", "300 200\n650 300\n");
  // Shot 2 now has xxs 650 instead of 600 while shot 1 is unchanged, so the message must name shot
  // 2. The marker checked below shows that the refusal left the existing results in place.
  r = survey_in(dir.path(), "-j 2 t.par shots2.txt o");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("holds another survey: shot_002 differs"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir / "o/shot_001/shot_001_marker"));
}

}  // namespace
}  // namespace cheb2d
