// Shot surveys: shot parameter files, the shots file, the job log, and whole
// surveys on this machine run by GNU parallel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>

#include "parallel_runner.hpp"
#include "shot_files.hpp"
#include "slurm_runner.hpp"
#include "ssh_logins.hpp"
#include "started_process.hpp"
#include "survey_test_support.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

namespace fs = std::filesystem;
using testing::ParamFile;
using testing::read_file;
using testing::ScratchDir;
using testing::shell_quoted;
using testing::survey_in;
using testing::write_file;

// The good words pass through single precision before they become a field: 123456789 has no exact
// float, the nearest is 123456792, so the field reads "123456792.". Plain notation gives way to an
// exponent for large and small values, as 1e10 becomes "1.0E10" and -3e-30 becomes "-3.0E-30".
TEST(Survey, RealFieldsReadBackAsTheShotsFileWroteThem) {
  const struct {
    const char* word;
    const char* field;
  } good[] = {
      {"500", "500."},    {"500.5", "500.5"},          {"+250", "250."},   {"-1e-3", "-0.001"},   {"0.1", "0.1"},
      {"1.5e3", "1500."}, {"123456789", "123456792."}, {"1e10", "1.0E10"}, {"-3e-30", "-3.0E-30"}};
  for (const auto& c : good) EXPECT_EQ(survey::real_field_text(c.word), c.field) << c.word;
  // A refused word is either no finite number or too wide for the ten columns of a field.
  // "-123456789" shows the edge: its positive twin fits exactly as "123456792.", while the sign
  // makes eleven columns, and the exponent form "-1.2345679E8" needs twelve.
  for (const char* bad : {"abc", "-123456789", "1.2345678e-30", "inf", "5,0", ""})
    EXPECT_THROW(survey::real_field_text(bad), std::invalid_argument) << bad;
}

TEST(Survey, ShotFilesReplaceFieldsOnTheLinesTheReaderTakesThem) {
  // A blank line before the second header moves every later parameter one
  // line down; text after a field and a CR LF line end are kept.
  ScratchDir dir;
  write_file(dir / "layers.txt", "0 3000 1500 2000\n");
  // Both the template and the expected text go through this layout, so a difference between them
  // can come only from the replaced fields. The end of the zzs line is looked up after the blank
  // line went in, because that insertion shifts every later offset; the CR then lands just before
  // the LF.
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

  ParamFile expected = tmpl;
  expected.set("seisfile", "shot_007").set("spare_name", "medium.txt");
  // The text after a field must keep its column. "500.0" is followed by five blanks and "250." by
  // six, so the value with its padding fills ten columns both times and the remark starts at the
  // same place.
  expected.set("xxs", "250.      # source x").set("zzs", "-0.001");
  EXPECT_EQ(survey::shot_parameters(t, "shot_007", {"250.", "-0.001"}), layout(expected));
}

// A new survey's names have its width, so that a listing sorts them; a
// survey that outdir holds with names of three digits keeps them.
TEST(Survey, ShotNamesHaveTheSurveysWidthAndAnExistingSurveyKeepsItsOwn) {
  ScratchDir dir;
  write_file(dir / "template.par", ParamFile().text());
  const survey::Template t = survey::read_template(dir / "template.par");
  // 1000 is the smallest number of shots that needs four digits, so it is the first survey whose
  // names are wider than the usual three.
  std::string lines;
  for (int k = 0; k < 1000; ++k) lines += "500 500\n";
  const auto shots = survey::read_shots(lines, "shots.txt");
  const auto names = [&](const fs::path& outdir) { return survey::check_shot_folders(t, shots, outdir).names; };
  fs::create_directories(dir / "new");
  const std::vector<std::string> fresh = names(dir / "new");
  // The ends and one name in between pin the padding: index 98 is shot 99, written shot_0099. With
  // three digits shot_1000 would sort between shot_100 and shot_101, and the sorted check below
  // would fail.
  EXPECT_EQ(fresh.front(), "shot_0001");
  EXPECT_EQ(fresh[98], "shot_0099");
  EXPECT_EQ(fresh.back(), "shot_1000");
  EXPECT_TRUE(std::is_sorted(fresh.begin(), fresh.end()));
  // A survey of 17 shots in the same outdir still gets three digits, not two: three is the least
  // width, and the outdir has no shot folder that would ask for another.
  EXPECT_EQ(survey::check_shot_folders(t, {shots.begin(), shots.begin() + 17}, dir / "new").names.back(), "shot_017");

  fs::create_directories(dir / "old" / "shot_001");
  // The folder must hold the parameter file that shot 1 of this very survey would get, so that it
  // counts as an existing shot of it and sets the width of the names.
  write_file(dir / "old" / "shot_001" / "shot_001.par", survey::shot_parameters(t, "shot_001", shots[0]));
  const survey::ShotFolders old = survey::check_shot_folders(t, shots, dir / "old");
  EXPECT_EQ(old.existing, 1);
  EXPECT_EQ(old.names.front(), "shot_001");
  // The three digits are a least width and no limit: the names start at shot_001, and number 1000
  // is written out in full.
  EXPECT_EQ(old.names.back(), "shot_1000");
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
    try {
      survey::read_shots(c.text, "shots.txt");
      // Accepting the text must be reported here, as no exception would then reach the comparison
      // below. An exception of another type than InputError is not caught and fails the test as
      // well.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Four lines give two shots: the leading remark and the blank line are skipped, a trailing
  // remark is cut off, and blanks or a tab may stand around the numbers. The values come back as
  // field text, so "-4" is stored as "-4.".
  const auto shots = survey::read_shots("# x z\n100 200   # first\n\n 300.5\t-4\n", "shots.txt");
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[1].xxs, "300.5");
  EXPECT_EQ(shots[1].zzs, "-4.");
}

// The log holds what a reader must cope with: a header, a tab inside a quoted command, which adds
// a column when the line is split at tabs, a line that is no entry, and a job that was run twice.
TEST(Survey, JoblogSaysHowEachJobEndedAndWhere) {
  std::istringstream log(
      "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n"
      "1\t:\t1.0\t0.1\t0\t0\t2\t0\texec a --run-shot '/x\ty'\n"
      "2\t:\t1.0\t0.1\t0\t0\t0\t0\texec a --run-shot b\n"
      "3\t:\t1.0\t0.1\t0\t0\t-1\t15\texec a --run-shot c\n"
      "a line that is no entry\n"
      "1\t:\t2.0\t0.1\t0\t0\t0\t0\texec a --run-shot '/x\ty'\n");
  const auto outcomes = survey::read_joblog(log);
  // Four entries give three outcomes because they are keyed by the Seq number and a later entry
  // replaces an earlier one: job 1 ended with status 2 first and with 0 when it ran again, so 0
  // counts.
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes.at(1).exit_status, 0);
  EXPECT_EQ(outcomes.at(2).exit_status, 0);
  EXPECT_EQ(outcomes.at(3).signal, 15);
  EXPECT_EQ(outcomes.at(3).host, ":");
}

TEST(Survey, SshLoginsAreTakenApartAsParallelTakesThem) {
  // The name drops the processor count, the port and the brackets around an IPv6 address, while
  // the argument keeps the port and the brackets. The argument takes the count it is given, so
  // "4/ws3" asked for 3 becomes "3/ws3", and it doubles each comma, because a single one would
  // part two logins.
  const struct {
    const char* text;
    const char* name;  // parallel's name of it, as in its job log
    int processors;
    const char* argument;  // handed to parallel with 3 processors
  } good[] = {
      {"alice@ws2", "alice@ws2", 0, "3/alice@ws2"},
      {"4/ws3", "ws3", 4, "3/ws3"},
      {" ssh -p 2222 ws3:22 ", "ssh -p 2222 ws3:22", 0, "3/ssh -p 2222 ws3:22"},
      {"ssh -J a,b bob@[2001:db8::1]", "ssh -J a,b bob@2001:db8::1", 0, "3/ssh -J a,,b bob@[2001:db8::1]"},
      {":", ":", 0, "3/:"},
  };
  for (const auto& c : good) {
    const survey::SshLogin l = survey::parse_ssh_login(c.text);
    EXPECT_EQ(l.name, c.name) << c.text;
    EXPECT_EQ(l.processors, c.processors) << c.text;
    EXPECT_EQ(l.argument(3), c.argument) << c.text;
    EXPECT_EQ(l.local, std::string(c.text) == ":") << c.text;
  }
  // Commas part logins, ",," and "\," stand for one; a login given twice counts once.
  const auto logins = survey::read_ssh_logins({"ws1,ssh -J j1,,j2 ws2", "ws1", "ssh -J j1\\,j3 ws4"}, "");
  // The first argument holds two logins, since its doubled comma belongs to the ssh options of the
  // second. The repeated ws1 adds nothing and the last argument adds one, which makes three in the
  // order first given.
  ASSERT_EQ(logins.size(), 3u);
  EXPECT_EQ(logins[1].name, "ssh -J j1,j2 ws2");
  EXPECT_EQ(logins[2].name, "ssh -J j1,j3 ws4");
}

TEST(Survey, TimeLeftSharesTheShotsLeftAmongThoseRunningAtOnce) {
  // With a known mean run time, the time left is the shots left times the mean, divided by the
  // number running at once, which is at most the shots to run. The first case is 15 * 10 / 8 =
  // 18.75, the second 2 * 6 / 3 = 4. Without a mean or a number at once the pace so far serves: 4
  // shots in 20 s leave 12 * 5 = 60 s. With no shot finished there is no pace, and the result is
  // 0.
  const struct {
    int to_run, finished, at_once;
    double mean, elapsed, left;
  } cases[] = {
      {16, 1, 8, 10.0, 10.0, 18.75},  // 15 shots of 10 s, 8 at a time
      {3, 1, 15, 6.0, 6.0, 4.0},      // fewer shots than slots: all run at once
      {16, 4, 0, 0.0, 20.0, 60.0},    // at once not known: the pace so far
      {16, 4, 8, 0.0, 20.0, 60.0},    // no run time recorded: the same
      {6, 6, 2, 5.0, 15.0, 0.0},      // all finished
      {6, 0, 2, 0.0, 1.0, 0.0},       // none finished yet
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(survey::time_left(c.to_run, c.finished, c.at_once, c.mean, c.elapsed), c.left)
        << c.to_run << " " << c.finished << " " << c.at_once;
}

TEST(Survey, SlurmArraysHoldAtMostMaxArraySizeTasksAndAFailedRunFailsItsTask) {
  // The slices are filled to the limit in turn and the last takes the rest: 2500 shots at 1001
  // give 1001, 1001 and 498. Six shots at 3 give exactly two slices, with no empty one after them.
  const struct {
    std::size_t shots;
    int max;
    std::vector<std::size_t> counts;
  } cases[] = {{2500, 1001, {1001, 1001, 498}}, {3, 1001, {3}}, {7, 3, {3, 3, 1}}, {6, 3, {3, 3}}};
  for (const auto& c : cases) {
    std::vector<std::size_t> counts;
    std::size_t next = 0;
    for (const survey::ArraySlice& s : survey::array_slices(c.shots, c.max)) {
      // Each slice must begin where the one before it ended. The counts alone would not show a
      // shot that is submitted twice or left out between two arrays.
      EXPECT_EQ(s.first, next);
      next += s.count;
      counts.push_back(s.count);
    }
    EXPECT_EQ(counts, c.counts) << c.shots << " shots, " << c.max;
  }
  survey::SlurmPlan plan;
  plan.names = {"shot_001", "shot_002", "shot_003", "shot_004", "shot_005"};
  plan.outdir = "/s/o";
  // The slice {3, 2} starts at index 3, counted from 0, and holds two shots, so its script lists
  // shot_004 and shot_005. The outdir is quoted apart from "$1", which stays in double quotes so
  // that the shell fills in the name and still passes one word.
  const std::string script = survey::batch_script(plan, {3, 2});
  EXPECT_NE(script.find("\nset -- shot_004 shot_005\n"), std::string::npos) << script;
  EXPECT_NE(script.find(" --run-shot --threads 1 --exit-with-run '/s/o'/\"$1\"\n"), std::string::npos) << script;
}

TEST(Survey, BadArgumentsAndInputsAreRefusedBeforeAnyFolderIsMade) {
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().text());
  write_file(dir / "m3.par", ParamFile().set("model_type", "3").set("spare_name", "missing.txt").text());
  write_file(dir / "sources.txt", "300 300 1 0\n600 300 1 0.01\n");
  write_file(dir / "s.par", ParamFile().setting("sources", "sources.txt").text());
  write_file(dir / "shots.txt", "100 200\n");
  // The third shot's source lies off the model: its bell reaches no grid point.
  write_file(dir / "off.txt", "100 200\n300 400\n\n5000 200\n");
  write_file(dir / "layers.txt", "0 3000 1700 2200\n");
  write_file(dir / "m.par", ParamFile().set("model_type", "3").set("spare_name", "layers.txt").text());
  write_file(dir / "p.par", ParamFile().setting("point_source", "yes").text());
  write_file(dir / "outside.txt", "100 200\n100 -1\n");
  write_file(dir / "logins.txt", "# machines\nalice@ws2\n\nbob:secret@ws3\n");
  write_file(dir / "long.txt", "100 200\n300 400 # " + std::string(5000, 'x') + "\n");
  write_file(dir / "afile", "");
  fs::create_directory(dir / "adir");
  // Opening a FIFO for reading blocks until somebody writes to it, so a survey that simply opened
  // this path would hang the test. The refusal has to come from the type of the file.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // Larger than a shots file may be, without writing the bytes.
  write_file(dir / "big.txt", "100 200\n");
  // The new size is 17 * 1048576 = 17825792 bytes, just above the limit of 16777216 that the
  // refusal names.
  fs::resize_file(dir / "big.txt", 17u << 20);
  const std::string here = dir.path().string();
  // The nearest grid point to x = 5000 m is at the edge of the model, 4000 m away. With alpha = 40
  // m the bell there is exp(-(4000 / 40)^2) = exp(-10000), which is 0 in floating point, so the
  // shot would inject nothing.
  const std::string off_model =
      "line 13 (xxs), line 14 (zzs) and line 17 (alpha): a source at x = 5000 m, z = 200 m with alpha = 40 m "
      "injects nothing: its bell exp(-r^2 / alpha^2) is 0 at every grid point of the 1000 m x 1000 m model; put the "
      "source inside the model or widen alpha";
  // The prefix goes before the program on the shell's command line, so a variable set there holds
  // for the survey alone. It is empty for the cases that need no change of environment.
  struct Case {
    std::string args, message, prefix = "";
  };
  const Case cases[] = {
      {"t.par shots.txt", "expected template.par shots.txt outdir"},
      {"-j 0 t.par shots.txt out", "-j needs a whole number from 1 to 100000, got '0'"},
      {"-j 99999999999 t.par shots.txt out", "-j 99999999999 is more than the 100000 it may be"},
      {"--threads 2x t.par shots.txt out", "--threads needs a whole number from 1 to 4096, got '2x'"},
      {"--bogus t.par shots.txt out", "unknown option --bogus"},
      {"--wait t.par shots.txt out", "--wait goes with --slurm"},
      {"--slurm --sshlogin h t.par shots.txt out", "--slurm runs the shots on the cluster: it takes no ssh logins"},
      {"none.par shots.txt out", "none.par: cannot open: No such file or directory"},
      {"fifo shots.txt out", "fifo: is a FIFO (named pipe), not a regular file"},
      {"adir shots.txt out", "adir: is a folder, not a regular file"},
      {"t.par fifo out", "fifo: is a FIFO (named pipe), not a regular file"},
      {"t.par adir out", "adir: is a folder, not a regular file"},
      {"t.par big.txt out", "big.txt: holds more than 16777216 bytes, more than such a file may"},
      {"t.par long.txt out", "long.txt line 2: longer than 4096 bytes"},
      {"m3.par shots.txt out",
       "m3.par: line 3 (spare_name): cannot open media file 'missing.txt': No such file or directory"},
      {"s.par shots.txt out",
       "s.par: line 33 (sources): a sources file places every source of the run, so the shots of the shots file "
       "would all run alike; a survey moves the source of lines 13-14"},
      {"t.par t.par out", "t.par line 1: expected 2 numbers (xxs zzs), got 1"},
      {"t.par off.txt out", "off.txt line 4: " + off_model},
      {"m.par off.txt out", "off.txt line 4: " + off_model},
      {"p.par outside.txt out",
       "outside.txt line 2: line 33 (point_source): the point source must lie in the model, but line 14 (zzs) puts "
       "it outside 0 <= z <= zmax"},
      {"--sshlogin 'ho$t' t.par shots.txt out",
       "--sshlogin 'ho$t': GNU parallel cannot read the login 'ho$t': '$t' is not part of a host name"},
      {"--sshlogin ws1,alice@ t.par shots.txt out",
       "--sshlogin 'ws1,alice@': GNU parallel cannot read the login 'alice@': it names no host"},
      {"--sshlogin 0/ws1 t.par shots.txt out",
       "--sshlogin '0/ws1': the login '0/ws1' gives 0 processors; the N of N/login is a whole number from 1 to "
       "100000"},
      {"--sshlogin @grp/ws1 t.par shots.txt out",
       "--sshlogin '@grp/ws1': the login '@grp/ws1' names a host group, which a survey does not use"},
      {"--sshlogin - t.par shots.txt out",
       "--sshlogin '-': the login '-' stands for a file of logins; give the file with --sshloginfile"},
      {"--sshloginfile logins.txt t.par shots.txt out",
       "logins.txt line 4: the login 'bob:secret@ws3' holds a password; a survey logs in with a key, without one"},
      {"--sshloginfile adir t.par shots.txt out", "adir: is a folder, not a regular file"},
      {"t.par shots.txt afile/out",
       "'" + here + "/afile' is not a folder, so '" + here + "/afile/out' cannot be made in it"},
      {"t.par shots.txt afile", "'" + here + "/afile' exists and is not a folder"},
      {"--report t.par shots.txt out", "'" + here + "/out' holds no shot of this survey"},
      {"--slurm t.par shots.txt out",
       "--slurm needs Slurm's sbatch, which is not on PATH (Debian package slurm-client)", "PATH=/nonexistent"},
      {"t.par shots.txt out", "GNU parallel is not on PATH (Debian package parallel)", "PATH=/nonexistent"},
      {"t.par shots.txt out",
       "TMPDIR is '/nonexistent', which is not a folder this user can write; GNU parallel keeps its temporary files "
       "there: set TMPDIR to such a folder, or unset it",
       testing::have_parallel() ? "TMPDIR=/nonexistent" : "TMPDIR=/nonexistent PATH=/nonexistent"},
  };
  for (const auto& c : cases) {
    // The TMPDIR case needs an installed parallel and is passed over without one. The cases that
    // set only PATH hide the programs from the survey themselves, so they run either way.
    if (c.prefix.rfind("TMPDIR", 0) == 0 && !testing::have_parallel()) continue;
    const auto r = survey_in(dir.path(), c.args, c.prefix);
    EXPECT_EQ(r.status, 2) << c.args;
    // Only the first line of standard error is compared, but in full. Whatever the survey prints
    // after it is left open.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "cheb2d-survey: " + c.message) << c.args;
    // The outdir is looked for after each case, and no case removes it. So the first arguments
    // that leave a folder behind are named here, and the later cases fail too.
    EXPECT_FALSE(fs::exists(dir / "out")) << c.args;
  }
}

// This is a macro because gtest leaves a test by returning from the function the check stands in:
// from a helper function the test body would go on without parallel.
#define REQUIRE_PARALLEL()                             \
  if (!testing::have_parallel())                       \
  SKIP_OR_FAIL_WITHOUT_CLIENT(                         \
      "GNU parallel is not installed (Debian package " \
      "parallel)")

// The progress lines of a survey's standard error.
std::vector<std::string> progress_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  // Both marks are needed to tell a progress line from other messages: "holds this survey already
  // (1 of 2 shots done)" has the first one but no elapsed time.
  for (std::string line; std::getline(in, line);)
    if (line.find(" of ") != std::string::npos && line.find(", elapsed ") != std::string::npos) lines.push_back(line);
  return lines;
}

TEST(Survey, LocalShotsMatchDirectRunsOfTheirParameterFiles) {
  REQUIRE_PARALLEL();
  ScratchDir dir;
  write_file(dir / "layers.txt", "0 3000 1700 2200\n400 4000 2300 2500\n");
  ParamFile tmpl;
  tmpl.set("model_type", "3").set("spare_name", "layers.txt").set("nt", "20").set("icheck", "10");
  // A point source whose wavelet the grid resolves, a break on the layer
  // top: the shots warn of nothing.
  tmpl.set("ssamp", "10").set("alpha", "0.0").set("aa", "15.0").setting("z_breaks", "layers").setting("nz", "32 48");
  // A receivers file named relative to the folder the survey starts in: each
  // shot runs in its own folder, on a copy.
  write_file(dir / "stations.txt", "100.5 20\n900 333.3\n");
  tmpl.setting("receivers", "stations.txt");
  write_file(dir / "t.par", tmpl.text());
  write_file(dir / "shots.txt", "# xxs zzs\n300 200\n500.5 250\n\n700 -1e-3   # last\n");
  // An outdir name that a shell or parallel would take apart unquoted.
  const std::string outdir = "out dir 'q' {} $HOME";
  const auto r = survey_in(dir.path(), "-j 2 t.par shots.txt " + shell_quoted(outdir));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "cheb2d-survey: 3 shots: 3 done, 0 failed, 0 not run\n");
  // A progress line per shot, in the order they finished.
  const auto lines = progress_lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  // Two shots run at once, so which one finishes first is not fixed. The check therefore leaves
  // the last digit of the name open and asks only that the count goes 1, 2, 3.
  for (int n = 1; n <= 3; ++n) {
    const std::string& line = lines[n - 1];
    EXPECT_EQ(line.rfind("cheb2d-survey: shot_00", 0), 0u) << line;
    EXPECT_NE(line.find(" done, " + std::to_string(n) + " of 3 done, elapsed "), std::string::npos) << line;
  }
  EXPECT_NE(lines[2].find(", left 0:00"), std::string::npos) << lines[2];

  // These are the source lines as the console log prints them, one pair for each shot. They show
  // that each shot got its own position, which comparing it with a direct run of the same
  // parameter file could not: a wrong position would be the same in both.
  const char* const positions[][2] = {{"  xxs         :     300.0000    ", "  zzs         :     200.0000    "},
                                      {"  xxs         :     500.5000    ", "  zzs         :     250.0000    "},
                                      {"  xxs         :     700.0000    ", "  zzs         :   -1.0000000E-03"}};
  for (int k = 1; k <= 3; ++k) {
    const std::string name = survey::shot_name(k);
    testing::expect_shot_as_direct_run(dir / outdir, name, 11);  // ten outputs and the run record
    EXPECT_EQ(read_file(dir / outdir / name / "receivers.txt"), read_file(dir / "stations.txt"));
    // The shot's parameter file must name the copy beside it. The name from the template,
    // stations.txt, is relative to the folder the survey started in and would not be found from
    // the shot's folder.
    EXPECT_NE(read_file(dir / outdir / name / (name + ".par")).find("\nreceivers = receivers.txt"), std::string::npos);
    const auto log = testing::records(read_file(dir / outdir / name / (name + ".log")));
    for (const char* position : positions[k - 1])
      EXPECT_NE(std::find(log.begin(), log.end(), position), log.end()) << name << ": " << position;
  }
}

TEST(Survey, FailedShotsAreReportedAndResumeRunsOnlyTheShotsNotDone) {
  REQUIRE_PARALLEL();
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "4").text());
  write_file(dir / "shots.txt", "300 200\n600 300\n");
  // A folder where shot 2's first output file belongs makes that run fail.
  fs::create_directories(dir / "o/shot_002/shot_002_src/blocker");
  auto r = survey_in(dir.path(), "-j 2 t.par shots.txt o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("2 shots: 1 done, 1 failed, 0 not run"), std::string::npos) << r.out;
  // A failed shot appears twice on standard error: here in the closing report, with the meaning of
  // the status and the run's own message, and below as the progress line written when it ended.
  EXPECT_NE(r.err.find("cheb2d-survey: shot_002 failed with exit status 1 (an output could not be written): cheb2d: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("cheb2d-survey: shot_002 failed (exit status 1), "), std::string::npos) << r.err;

  // The outdir holds the survey now: running it again needs --resume.
  r = survey_in(dir.path(), "-j 2 t.par shots.txt o");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("holds this survey already (1 of 2 shots done); --resume runs the shots not done"),
            std::string::npos)
      << r.err;

  // The marker's name starts like an output of shot 1. As long as it is there, shot 1 has not been
  // run again, which the counts in the report could not tell.
  write_file(dir / "o/shot_001/shot_001_marker", "kept unless shot 1 runs again");
  fs::remove_all(dir / "o/shot_002/shot_002_src");
  r = survey_in(dir.path(), "-j 2 --resume t.par shots.txt o");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "cheb2d-survey: 2 shots: 2 done, 0 failed, 0 not run\n");
  EXPECT_TRUE(fs::exists(dir / "o/shot_001/shot_001_marker"));
  EXPECT_TRUE(fs::exists(dir / "o/shot_002/shot_002_x"));

  // A job log that says shot 1 succeeded and then failed (two surveys at
  // once would write that) changes nothing: the folders are the record.
  std::ofstream(dir / "o/survey.joblog", std::ios::app) << "1\t:\t1.0\t0.1\t0\t0\t0\t0\texec a\n"
                                                        << "1\t:\t2.0\t0.1\t0\t0\t1\t0\texec a\n";
  // The stream that appended the two entries was a temporary, closed at the end of its statement,
  // so they are on disk before this survey starts. With both folders complete it has nothing to
  // run and still ends with 0.
  r = survey_in(dir.path(), "--resume t.par shots.txt o");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "cheb2d-survey: 2 shots: 2 done, 0 failed, 0 not run\n");
  EXPECT_TRUE(fs::exists(dir / "o/shot_001/shot_001_marker"));

  // A shot whose files are not the ones its run record lists is not done,
  // whatever its job said; nor is one whose folder was deleted.
  fs::remove(dir / "o/shot_002/shot_002_x");
  r = survey_in(dir.path(), "--report t.par shots.txt o");
  // A report runs nothing, yet it gives status 1 as long as a shot is not done, so a script can
  // ask whether the survey is complete.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("2 shots: 1 done, 0 failed, 1 not run"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("cheb2d-survey: shot_002 did not finish (interrupted or not started): its files are not the "
                       "run's: shot_002_x: cannot be read"),
            std::string::npos)
      << r.err;
  r = survey_in(dir.path(), "--resume t.par shots.txt o");
  EXPECT_EQ(r.status, 0) << r.err;
  // One progress line means that one shot ran: shot 2, whose output was missing. Shot 1 was left
  // alone.
  EXPECT_EQ(progress_lines(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(fs::exists(dir / "o/shot_002/shot_002_x"));
  fs::remove_all(dir / "o/shot_002");
  r = survey_in(dir.path(), "--report t.par shots.txt o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("2 shots: 1 done, 0 failed, 1 not run"), std::string::npos) << r.out;
  r = survey_in(dir.path(), "--resume t.par shots.txt o");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(progress_lines(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(fs::exists(dir / "o/shot_001/shot_001_marker"));

  // Other shots into the same outdir would mix two surveys.
  write_file(dir / "shots2.txt", "300 200\n650 300\n");
  // The first shot is the same in both files and the second has x = 650 instead of 600, so the
  // comparison must go beyond the first folder. It is refused even with --resume, which only
  // continues the same survey.
  r = survey_in(dir.path(), "-j 2 --resume t.par shots2.txt o");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("holds another survey: shot_002 differs"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir / "o/shot_001/shot_001_marker"));
}

TEST(Survey, AShotWhoseRunBecameUnstableFailed) {
  REQUIRE_PARALLEL();
  ScratchDir dir;
  // A time step far beyond the stable one: the field overflows in a few steps.
  write_file(dir / "t.par", ParamFile().set("nt", "40").set("dt", "2.0").text());
  write_file(dir / "shots.txt", "300 200\n");
  const auto r = survey_in(dir.path(), "t.par shots.txt o");
  // The run ends with its own status 4, and the survey turns that into 1, as for a shot that
  // failed in another way. The reason is kept in the message.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("1 shots: 0 done, 1 failed, 0 not run"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("cheb2d-survey: shot_001 failed with exit status 4 (the run became unstable): cheb2d: the run "
                       "became unstable at step "),
            std::string::npos)
      << r.err;
  // Its files are whole (the run went on to its last step), and still not done.
  EXPECT_NE(read_file(dir / "o/shot_001/shot_001_run").find("status = unstable"), std::string::npos);
}

// The cheb2d processes working in a folder (or below it).
std::vector<pid_t> runs_in(const fs::path& folder) {
  std::vector<pid_t> runs;
  // The parents are not used here; the map serves as the list of process ids.
  for (const auto& [pid, parent] : testing::parents_of_all()) {
    std::error_code ec;
    // A process may end between the listing and this call, and the working folder of another
    // user's process may not be readable. The error code turns both into a process that is skipped
    // instead of an exception.
    const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    if (!ec && testing::command_of(pid) == "cheb2d" && cwd.string().rfind(folder.string(), 0) == 0) runs.push_back(pid);
  }
  return runs;
}

TEST(Survey, StopSignalsEndTheJobsAndTheReportFollowsAndTheOutdirIsLockedMeanwhile) {
  REQUIRE_PARALLEL();
  ScratchDir dir;
  // Shots of several seconds, stopped well before they end.
  write_file(dir / "t.par", ParamFile().set("nt", "4000").set("icheck", "1000").text());
  write_file(dir / "shots.txt", "300 200\n600 300\n");
  // Each signal has an outdir of its own, named after its number, so that no round finds the shots
  // of the one before.
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path outdir = dir / ("o" + std::to_string(sig));
    testing::StartedProcess survey({CHEB2D_SURVEY_EXE, "-j", "2", "t.par", "shots.txt", outdir.string()}, dir.path(),
                                   dir / "out", dir / "err");
    // The signal must come while both shots are running. Were it sent earlier, a shot might not
    // have started and would have no run record to say "interrupted".
    ASSERT_TRUE(testing::wait_until([&] { return runs_in(outdir).size() == 2; }, std::chrono::seconds(20)));

    const auto second = survey_in(dir.path(), "--resume t.par shots.txt " + shell_quoted(outdir.string()));
    // Status 3 is kept for an outdir in use, apart from 2 for a refused input, so a caller can
    // tell that waiting may help.
    EXPECT_EQ(second.status, 3);
    EXPECT_NE(second.err.find("is in use by another cheb2d-survey (process " + std::to_string(survey.pid()) + " on "),
              std::string::npos)
        << second.err;

    // The report of the folders says which shots run now.
    const auto report = survey_in(dir.path(), "--report t.par shots.txt " + shell_quoted(outdir.string()));
    // A report is given although the outdir is locked. The running shots are counted among those
    // not run, because they have no result yet, and are named again in the brackets.
    EXPECT_EQ(report.out.substr(0, report.out.find('\n')),
              "cheb2d-survey: 2 shots: 0 done, 0 failed, 2 not run (2 running)");
    EXPECT_NE(report.err.find("cheb2d-survey: shot_002 is running (on "), std::string::npos) << report.err;

    ::kill(survey.pid(), sig);
    // The signal went to the survey alone and not to the processes below it, so it is the survey
    // that has to end parallel and the runs.
    int status = 0;
    ASSERT_TRUE(survey.wait(std::chrono::seconds(20), status));
    ASSERT_TRUE(WIFEXITED(status));
    // The survey catches the signal, writes its report and exits by itself with the status a shell
    // would show: 128 + 15 = 143 for SIGTERM, 129 for SIGHUP and 130 for SIGINT.
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(read_file(dir / "out"),
              "cheb2d-survey: 2 shots: 0 done, 0 failed, 2 not run\n"
              "cheb2d-survey: the same command with --resume runs the failed and missing shots and keeps the done "
              "ones\n");
    const std::string err = read_file(dir / "err");
    for (const char* name : {"shot_001", "shot_002"}) {
      EXPECT_NE(err.find(std::string(name) + " did not finish (interrupted)\n"), std::string::npos) << err;
      // The record is written by the run itself, so it shows that the run was given the time to
      // end in order and was not simply killed.
      EXPECT_NE(read_file(outdir / name / (std::string(name) + "_run")).find("status = interrupted"),
                std::string::npos);
    }
    EXPECT_NE(err.find("cheb2d-survey: stopped by signal " + std::to_string(sig)), std::string::npos) << err;
    EXPECT_TRUE(runs_in(outdir).empty()) << "runs left running";
  }
}

TEST(Survey, AKilledSurveysJobsKeepItsOutdirUntilTheyHaveEnded) {
  REQUIRE_PARALLEL();
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "300").set("icheck", "100").text());
  write_file(dir / "shots.txt", "300 200\n600 300\n");
  const fs::path outdir = dir / "o";
  testing::StartedProcess survey({CHEB2D_SURVEY_EXE, "-j", "2", "t.par", "shots.txt", outdir.string()}, dir.path(),
                                 dir / "out", dir / "err");
  ASSERT_TRUE(testing::wait_until([&] { return runs_in(outdir).size() == 2; }, std::chrono::seconds(20)));
  // Its parallel is held still, so that it outlives the survey for as long
  // as the test needs.
  pid_t parallel = 0;
  // Parallel is the direct child of the survey; the shot jobs are further down in the tree. A
  // process that ended in between is missing from the fresh map, which then yields parent 0 and no
  // match.
  for (pid_t p : testing::process_tree(survey.pid()))
    if (p != survey.pid() && testing::parents_of_all()[p] == survey.pid()) parallel = p;
  // This has to be fatal: with 0 as the process id, kill would send SIGSTOP to the test's own
  // process group.
  ASSERT_GT(parallel, 0);
  ::kill(parallel, SIGSTOP);
  ::kill(survey.pid(), SIGKILL);
  int status = 0;
  // Once the survey is waited for, its StartedProcess holds no process any more and stops nothing
  // at the end of the test. What the survey left behind must end by itself, as checked below.
  ASSERT_TRUE(survey.wait(std::chrono::seconds(5), status));
  auto r = survey_in(dir.path(), "--resume t.par shots.txt o");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("or by the GNU parallel and the shot jobs it started; wait for them to end"), std::string::npos)
      << r.err;
  // The refused survey must not have touched the runs that still hold the outdir.
  EXPECT_EQ(runs_in(outdir).size(), 2u);
  // Let go, parallel stops its runs, as the end of the survey told it to,
  // and the outdir is free.
  ::kill(parallel, SIGCONT);
  EXPECT_TRUE(testing::wait_until([&] { return runs_in(outdir).empty(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        // Each try is a real survey: it is refused at once with status 3 while the outdir is held,
        // and the first one let in runs the shots to their end. The timeout is looked at between
        // tries only, so it does not cut that run short. The result stays in r for the check after
        // the loop.
        r = survey_in(dir.path(), "--resume t.par shots.txt o");
        return r.status != 3;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(r.status, 0) << r.err;
  for (int k = 1; k <= 2; ++k) testing::expect_shot_as_direct_run(outdir, survey::shot_name(k), 8);
}

TEST(Survey, AShotFolderThatIsNoFolderIsRefusedBeforeAnyShotFileIsWritten) {
  REQUIRE_PARALLEL();
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "4").text());
  write_file(dir / "shots.txt", "300 200\n600 300\n700 300\n");
  ASSERT_EQ(survey_in(dir.path(), "t.par shots.txt o").status, 0);
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a symbolic link to nowhere" : "a regular file");
    // Shot 1 is taken away so that the resumed survey has something to write before it comes to
    // shot 2. In the second round shot_002 is the file of the first, which remove_all deletes as
    // well.
    fs::remove_all(dir / "o/shot_001");
    fs::remove_all(dir / "o/shot_002");
    // A link to nowhere is the harder case: a test that follows links says that nothing exists
    // there, and yet no folder can be made under that name.
    if (link)
      fs::create_symlink(dir / "nowhere", dir / "o/shot_002");
    else
      write_file(dir / "o/shot_002", "");
    const auto r = survey_in(dir.path(), "--resume t.par shots.txt o");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "cheb2d-survey: '" + (dir / "o/shot_002").string() +
                         "', the folder of shot 2, is not a folder; move it away or use a new outdir\n");
    // The folders must be checked for the whole survey before the first one is made, or shot_001
    // would be there again by now.
    EXPECT_FALSE(fs::exists(dir / "o/shot_001")) << "a shot folder was written before the refusal";
  }
}

// Runs a survey with standard error on a pseudo-terminal (raw, so that its
// bytes pass untranslated) and standard output into the file "report".
std::string survey_on_terminal(const fs::path& dir, const std::vector<std::string>& args, int& status) {
  termios raw{};
  // Without raw mode the terminal would turn each LF into CR LF, and the CR that starts a redrawn
  // line could not be told from one the terminal added.
  cfmakeraw(&raw);
  winsize ws{};
  ws.ws_col = 120;
  ws.ws_row = 40;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, &ws);
  if (pid == 0) {
    // In the child the three standard streams are the terminal. Standard output is led to the
    // file, so that what the parent reads is standard error alone.
    const int out = ::open((dir / "report").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(out, 1);
    std::vector<char*> argv = {const_cast<char*>(CHEB2D_SURVEY_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(CHEB2D_SURVEY_EXE, argv.data());
    ::_exit(127);
  }
  std::string terminal;
  char buf[4096];
  // The terminal is read to its end before the child is waited for. Its buffer is small, and a
  // survey that filled it would block in its write while the test waited for it to end.
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      terminal.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the survey has ended and closed the terminal
  }
  ::close(master);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A survey ended by a signal has no exit status and gives -1, as survey_in does.
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return terminal;
}

TEST(Survey, OnATerminalTheProgressIsOneRedrawnLineAndAFailedShotsLineStays) {
  REQUIRE_PARALLEL();
  ScratchDir dir;
  write_file(dir / "t.par", ParamFile().set("nt", "4").text());
  write_file(dir / "shots.txt", "300 200\n600 300\n700 300\n");
  fs::create_directories(dir / "o/shot_002/shot_002_src/blocker");
  int status = -1;
  // One job at a time fixes the order: shot 1 is done, shot 2 fails on the folder that stands
  // where its output belongs, and shot 3 is done.
  const std::string terminal = survey_on_terminal(dir.path(), {"-j", "1", "t.par", "shots.txt", "o"}, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(dir / "report").rfind("cheb2d-survey: 3 shots: 2 done, 1 failed, 0 not run\n", 0), 0u);
  // Each draw starts at the line's start and erases what an earlier, longer
  // one left; the next text on the terminal is the next draw or an erasure.
  std::size_t at = 0, draws = 0;
  // A draw has its text right after the CR. The lines that stay have an erasure between the two,
  // so they do not match and are not counted.
  while ((at = terminal.find("\rcheb2d-survey: shot_", at)) != std::string::npos) {
    const std::size_t end = terminal.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(terminal.substr(at, end - at).find('\n'), std::string::npos);
    // The erasure is three bytes long, ESC, "[" and "K", so the position is now just behind the
    // draw. The next byte must be a CR; should the output end here, the comparison fails too.
    at = end + 3;
    ++draws;
    EXPECT_EQ(terminal.compare(at, 1, "\r"), 0) << "text after draw " << draws << ": " << terminal.substr(at, 60);
  }
  EXPECT_EQ(draws, 3u) << terminal;
  // The third shot to end shows 2 of 3, because the count is of the shots done and leaves out the
  // failed one.
  EXPECT_NE(terminal.find("\rcheb2d-survey: shot_003 done, 2 of 3 done, elapsed "), std::string::npos) << terminal;
  // The failed shot's line stays, on a line of its own, and so do the
  // report's lines after the progress line is gone.
  EXPECT_NE(terminal.find("\r\x1b[Kcheb2d-survey: shot_002 failed (exit status 1), 1 of 3 done, elapsed "),
            std::string::npos)
      << terminal;
  EXPECT_NE(
      terminal.find("\r\x1b[Kcheb2d-survey: shot_002 failed with exit status 1 (an output could not be written): "),
      std::string::npos)
      << terminal;
}

}  // namespace
}  // namespace cheb2d
