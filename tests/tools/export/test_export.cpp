// cheb2d-export on real runs: the files it writes are read back by segyio
// and NumPy (not by our own code) and compared with the run's text files;
// damaged runs, unexportable parameters and inputs that are not files are
// refused without leaving anything behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "doc_tables.hpp"
#include "export_formats.hpp"
#include "files/text.hpp"
#include "run_files.hpp"
#include "segy_writer.hpp"
#include "tool_test_support.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHEB2D_UNDER_ASAN 1
#endif
#endif

namespace cheb2d::testing {
namespace {

namespace fs = std::filesystem;

// A short run on a stretched grid: 9 receivers, 15 samples each, 3 snapshots.
const std::string three_snapshots = std::to_string(3 * default_grid.npts()),
                  one_more = std::to_string(3 * default_grid.npts() + 1);
// The base of most tests here. nt / isamp = 30 / 2 gives the 15 samples and nt / ssamp = 30 / 10
// the 3 snapshots, so a seismogram file has 9 x 15 = 135 records, the number the messages below
// quote. Changing a value here changes those texts too.
ParamFile export_params() {
  ParamFile p;
  p.set("nt", "30").set("isamp", "2").set("ssamp", "10").set("istretch", "1").set("gammax", "0.9").set("gammaz", "0.9");
  return p;
}

// Files in dir that the export writes, or would leave half-written.
std::vector<std::string> export_outputs(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Names with .partial or .old- count as well, so a test that compares the list exactly also
    // shows that no temporary file and no output moved aside was left in the folder.
    if (e.path().extension() == ".sgy" || e.path().extension() == ".npy" ||
        name.find(".partial") != std::string::npos || name.find(".old-") != std::string::npos)
      found.push_back(name);
  }
  // A directory is listed in no particular order; sorting lets the tests compare with a fixed
  // list.
  std::sort(found.begin(), found.end());
  return found;
}

constexpr const char* no_python =
    "Python with NumPy and segyio not found: apt-get install python3-numpy python3-segyio";

// The checker's arguments for the receivers of ParamFile's defaults.
std::vector<std::string> check_args(const std::string& python, const fs::path& dir, int interval_us, int samples) {
  // `interval_us` is the whole number of microseconds the headers should hold, and `samples`
  // counts only the run's own samples, without the one the export adds at t = 0. Callers append
  // what differs from test to test: source position, snapshots, grid points, traces or survey.
  return {python,       CHEB2D_CHECK_EXPORT_PY,
          "--dir",      dir.string(),
          "--interval", std::to_string(interval_us),
          "--samples",  std::to_string(samples),
          "--ixa",      "10",
          "--irec",     "10",
          "--izrec",    "10"};
}

// The tool runs with `dir` as its working folder and by default gets the bare name run.par, which
// is why the expected messages name the files as ./run_x and so on.
CommandResult run_export(const fs::path& dir, std::vector<std::string> args = {"run.par"}) {
  args.insert(args.begin(), CHEB2D_EXPORT_EXE);
  return run_command(args, dir);
}

// The textual header as segyio-cath prints it, as lines of text without
// their card numbers, a card that continues the one before joined to it.
std::vector<std::string> header_lines(const std::string& cath_output) {
  std::vector<std::string> lines;
  std::istringstream in(cath_output);
  std::string card;
  while (std::getline(in, card)) {
    if (card.size() < 4) continue;
    const std::string text = without_trailing_blanks(card.substr(4));
    if (text.rfind("  ", 0) == 0 && !lines.empty()) {
      lines.back() += ' ';
      lines.back() += text.substr(2);
    } else if (!text.empty())
      lines.push_back(text);
  }
  return lines;
}

// One simulation serves all tests of this fixture. It is made once, before the first of them, and
// each test that needs it changes only a copy, so the order of the tests does not matter.
class ExportTest : public ::testing::Test {
 protected:
  // The folder is created before the run is checked, so TearDownTestSuite has it to delete even if
  // the assertion ends this function early.
  static void SetUpTestSuite() {
    pristine_ = new ScratchDir;
    const RunResult r = run_program(export_params().text(), pristine_->path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete pristine_;
    pristine_ = nullptr;
  }

  // A private copy of the run, with its parameter file as run.par.
  void copy_run(const fs::path& to, const ParamFile& params = export_params()) {
    // fs::copy without options throws if the target file exists, so `to` must not hold the run's
    // files yet. run.par is written separately because the run got its parameters as text, and so
    // that a test can pass others than those the run was made with.
    for (const auto& e : fs::directory_iterator(pristine_->path())) fs::copy(e.path(), to / e.path().filename());
    write_file(to / "run.par", params.text());
  }

  // Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite. Tests may read
  // from it but must not write there.
  static ScratchDir* pristine_;
};

ScratchDir* ExportTest::pristine_ = nullptr;

TEST_F(ExportTest, SegyioAndNumpyReadBackEveryValueBitForBitFromTimeZero) {
  const auto python = python_with_clients();
  if (!python) SKIP_OR_FAIL_WITHOUT_CLIENT(no_python);
  ScratchDir dir;
  copy_run(dir.path());
  const CommandResult r = run_export(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "wrote ./run_x.sgy\nwrote ./run_z.sgy\nwrote ./run_x.su\nwrote ./run_z.su\nwrote ./run_sac\nwrote "
            "./run_snapshots.npy\nwrote ./run_grid.npy\nwrote ./run.h5\n");
  EXPECT_EQ(export_outputs(dir.path()),
            (std::vector<std::string>{"run_grid.npy", "run_snapshots.npy", "run_x.sgy", "run_z.sgy"}));
  const CommandResult traces = run_command({*python,      CHEB2D_CHECK_TRACES_PY,
                                            "--dir",      dir.path().string(),
                                            "--samples",  "15",
                                            "--isamp",    "2",
                                            "--dt-ms",    "0.01",
                                            "--interval", "20",
                                            "--xxs",      "500",
                                            "--zzs",      "500",
                                            "--ixa",      "10",
                                            "--irec",     "10",
                                            "--izrec",    "10"},
                                           dir.path());
  EXPECT_EQ(traces.status, 0) << traces.out << traces.err;
  EXPECT_EQ(traces.out, "checked " + std::to_string(2 * 2 * 9 * 16) + " values\n");
  const CommandResult h5 = run_command(
      {*python, CHEB2D_CHECK_HDF5_PY, "--dir", dir.path().string(), "--params", (dir / "run.par").string(), "--samples",
       "15", "--snapshots", "3", "--points", "101", "101", "--ixa", "10", "--irec", "10", "--izrec", "10"},
      dir.path());
  if (h5.status == 77) SKIP_OR_FAIL_WITHOUT_CLIENT(h5.out);
  EXPECT_EQ(h5.status, 0) << h5.out << h5.err;
  EXPECT_EQ(h5.out,
            "checked " + std::to_string(2 * 101 + 3 * 9 + 2 * 9 * 15 + 2 * 3 * default_grid.npts()) + " values\n");

  // isamp * dt = 2 * 0.01 ms = 20 microseconds; 15 samples and the one at t = 0.
  std::vector<std::string> args = check_args(*python, dir.path(), 20, 15);
  for (const char* a : {"--xxs", "500", "--zzs", "500", "--snapshots", "3", "--points", "101", "101"})
    args.push_back(a);
  const CommandResult check = run_command(args, dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // 2 x 9 x 16 trace samples, 2 grids of coordinates, 3 x 2 snapshot grids.
  EXPECT_EQ(check.out,
            "checked " + std::to_string(2 * 9 * 16 + 2 * default_grid.npts() + 6 * default_grid.npts()) + " values\n")
      << check.err;
}

// Needs a simulation of its own, as the shared one has another time step and does write snapshots.
// The interval is 1 x 0.0173 ms = 17.3 microseconds, which the integer header fields can hold only
// as 17.
TEST_F(ExportTest, RoundsAnIntervalOfFractionalMicrosecondsAndSkipsMissingSnapshots) {
  const auto python = python_with_clients();
  if (!python) SKIP_OR_FAIL_WITHOUT_CLIENT(no_python);
  ScratchDir dir;
  ParamFile p = export_params();
  p.set("nt", "4").set("isamp", "1").set("ssamp", "0").set("dt", "0.0173");
  ASSERT_EQ(run_program(p.text(), dir.path()).status, 0);
  write_file(dir / "run.par", p.text());

  const CommandResult r = run_export(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Rounding is reported but is not an error: the status is still 0 and the files are written.
  EXPECT_NE(r.err.find("cheb2d-export: isamp*dt = 17.3 microseconds is not a whole number of microseconds; the SEG-Y "
                       "headers say 17\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("cheb2d-export: ssamp <= 0: the run wrote no snapshots"), std::string::npos) << r.err;
  // ssamp = 0 means no snapshots, so run_snapshots.npy is not made at all, rather than made empty.
  // The checker is therefore called without --snapshots.
  EXPECT_EQ(export_outputs(dir.path()), (std::vector<std::string>{"run_grid.npy", "run_x.sgy", "run_z.sgy"}));
  std::vector<std::string> args = check_args(*python, dir.path(), 17, 4);
  for (const char* a : {"--xxs", "500", "--zzs", "500", "--points", "101", "101"}) args.push_back(a);
  const CommandResult check = run_command(args, dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  // The textual header says so too, read with segyio's own command-line tool.
  const auto cath = find_on_path({"segyio-cath"});
  if (!cath) SKIP_OR_FAIL_WITHOUT_CLIENT("segyio-cath not found: apt-get install segyio-bin");
  const CommandResult text = run_command({*cath, "run_x.sgy"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  // The integer headers cannot show that the interval was rounded, so the textual header has to
  // carry the exact value along with the file.
  EXPECT_NE(text.out.find("SAMPLE INTERVAL 17.3 US, ROUNDED TO 17 US IN THE BINARY AND TRACE HEADERS"),
            std::string::npos)
      << text.out;
}

TEST(ExportTextHeader, LongLinesGoOnTheNextCardsWithNothingCut) {
  const auto cath = find_on_path({"segyio-cath"});
  if (!cath) SKIP_OR_FAIL_WITHOUT_CLIENT("segyio-cath not found: apt-get install segyio-bin");
  // An explosion of 15 Hz, a seisfile of the full 50 columns: the lines
  // naming the run and the source are longer than a card.
  const std::string name(50, 'r');
  ScratchDir dir;
  // source_type 3 and aa 15 give the explosive source and the 15 Hz that the textual header must
  // name. nt = 4 keeps the run short and gives the 4 + 1 = 5 samples a trace.
  const ParamFile p = ParamFile().set("seisfile", name).set("source_type", "3").set("aa", "15.0").set("nt", "4");
  ASSERT_EQ(run_program(p.text(), dir.path()).status, 0);
  write_file(dir / "long_name_of_the_parameter_file.par", p.text());
  const CommandResult r = run_export(dir.path(), {"long_name_of_the_parameter_file.par"});
  ASSERT_EQ(r.status, 0) << r.err;
  const CommandResult text = run_command({*cath, name + "_x.sgy"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> lines = header_lines(text.out);
  // Compares complete joined lines, not parts of them, so a single character lost where a line
  // passes to the next card fails the test.
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  const std::string run_line = "RUN " + name + ", PARAMETER FILE long_name_of_the_parameter_file.par, SHOT 1";
  EXPECT_TRUE(has(run_line)) << text.out;
  EXPECT_TRUE(has("SOURCE EXPLOSIVE (SIGMA_XX + SIGMA_ZZ), RICKER 15 HZ, GAUSSIAN WIDTH 40 M")) << text.out;
  // One step is 0.01 ms, or 1E-05 s, and isamp is 1, so that is also the sample interval. The text
  // has to say that sample 1 comes from the export and not from the run, or a reader would be one
  // sample off.
  EXPECT_TRUE(
      has("5 SAMPLES A TRACE, ONE EVERY 1 STEPS = 1E-05 S. SAMPLE 1 IS T = 0 (THE MEDIUM AT REST, ADDED BY "
          "THE EXPORT); SAMPLE M IS T = (M-1)*1E-05 S"))
      << text.out;
  // The closing line must still be there after the long lines have taken up additional cards.
  EXPECT_EQ(lines.back(), "END TEXTUAL HEADER");
}

// One way to spoil a finished run. `apply` may change files in `dir`, the parameters, or both; a
// change to the parameters takes effect only if the caller writes run.par afterwards, as
// expect_refused does.
struct Damage {
  const char* what;
  std::function<void(const fs::path& dir, ParamFile& params)> apply;
  std::vector<std::string> message;  // parts the message must hold
};

// Returns the shortened text and leaves the file as it is; the caller writes it back. `bytes` must
// not exceed the file's size, or the subtraction wraps and nothing is cut. A record of reals is 15
// columns and CR LF, 17 bytes, so cutting 5 ends inside a record and cutting 17 removes exactly
// one.
std::string cut_by(const fs::path& p, std::size_t bytes) {
  const std::string text = read_file(p);
  return text.substr(0, text.size() - bytes);
}

// Each case on a copy of the run, with or without its run record.
void expect_refused(const std::vector<Damage>& cases, const std::function<void(const fs::path&)>& copy_run,
                    bool with_record) {
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ParamFile params = export_params();
    copy_run(dir.path());
    // Removing run_run turns off the comparison with the record, which would otherwise report the
    // damage before the checks of the files' contents are reached.
    if (!with_record) fs::remove(dir / "run_run");
    c.apply(dir.path(), params);
    // Written after the damage, so parameters changed by `apply` replace the run.par that copy_run
    // made.
    write_file(dir / "run.par", params.text());
    const CommandResult r = run_export(dir.path());
    // An export that waited on the FIFO of some cases would hang. The time limit turns that into a
    // failure instead of a stuck test.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    // Nothing may be reported as written, and the list below shows that nothing was, not even a
    // temporary file.
    EXPECT_EQ(r.out, "");
    for (const std::string& part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(export_outputs(dir.path()), std::vector<std::string>{});
  }
}

// mkfifo fails if the name exists, so the run's file is removed first. Opening a FIFO to read
// normally blocks until something opens it to write, and no test does, so the export has to look
// at the file type before it opens the file.
void make_fifo(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
}

// The run record names the first difference between the folder and the run
// that made it: an edited parameter file, a file changed, cut, missing or
// not a regular file, a run that did not finish, a file it did not write.
TEST_F(ExportTest, FilesThatAreNotThoseOfTheRunAreRefusedByTheRunRecord) {
  const std::vector<Damage> cases = {
      {"parameter file edited after the run",
       [](const fs::path&, ParamFile& p) { p.set("dt", "0.02"); },
       {"cheb2d-export: 'run.par': is not the parameter file the run was made with ('./run_run'): line 5 (dt): the "
        "run was made with 0.01, the parameter file gives 0.02\n"}},
      {"seismogram file missing",
       [](const fs::path& d, ParamFile&) { fs::remove(d / "run_x"); },
       {"cheb2d-export: './run_run': run_x: cannot be read (No such file or directory)"}},
      {"seismogram file a FIFO that nothing writes to",
       [](const fs::path& d, ParamFile&) { make_fifo(d / "run_z"); },
       {"cheb2d-export: './run_z': is a FIFO (named pipe), not the file the run wrote\n"}},
      // Refused by name: opening a FIFO for reading would wait for a writer.
      {"run record a FIFO that nothing writes to",
       [](const fs::path& d, ParamFile&) { make_fifo(d / "run_run"); },
       {"cheb2d-export: ./run_run: is a FIFO (named pipe), not a run record\n"}},
      // Its size tells at once: reading 64 GiB of it for the digest would not.
      {"seismogram file of another size, sparse and huge",
       [](const fs::path& d, ParamFile&) { fs::resize_file(d / "run_x", std::uintmax_t{1} << 36); },
       {"cheb2d-export: './run_run': run_x: holds 68719476736 bytes, the run wrote "}},
      {"seismogram file of another run",
       [](const fs::path& d, ParamFile&) { write_file(d / "run_x", read_file(d / "run_z")); },
       {"cheb2d-export: './run_run': run_x: changed since the run"}},
      {"snapshot file cut inside a record",
       [](const fs::path& d, ParamFile&) { write_file(d / "run_z_snp", cut_by(d / "run_z_snp", 5)); },
       {"cheb2d-export: './run_run': run_z_snp: holds ", "it is not this run's file"}},
      {"run interrupted",
       [](const fs::path& d, ParamFile&) {
         std::string r = read_file(d / "run_run");
         r.replace(r.find("status = complete"), 17, "status = interrupted");
         write_file(d / "run_run", r);
       },
       {"cheb2d-export: './run_run': the run was interrupted"}},
      {"a file the record does not list",
       [](const fs::path& d, ParamFile&) {
         std::string r = read_file(d / "run_run");
         const std::size_t line = r.find("file run_x ");
         r.erase(line, r.find('\n', line) + 1 - line);
         write_file(d / "run_run", r);
       },
       {"cheb2d-export: './run_x': the run record './run_run' does not list it: it is not this run's file"}},
  };
  expect_refused(
      cases, [this](const fs::path& to) { copy_run(to); }, true);
}

// A folder without a run record (the run of a cheb2d version that wrote
// none): the files are still checked by their records and the grid.
TEST_F(ExportTest, ARunWithoutItsRecordIsCheckedByItsFilesAlone) {
  // Without the record the expected sizes come from the parameters: 135 records in a seismogram
  // file and 3 x 10201 = 30603 in a snapshot file. At 17 bytes a record, 135 records take 2295
  // bytes, so a file of 200000 is refused for its size alone.
  const std::vector<Damage> cases = {
      {"seismogram file missing",
       [](const fs::path& d, ParamFile&) { fs::remove(d / "run_x"); },
       {"'./run_x': cannot open (No such file or directory); expected 135 records of v_x seismogram samples"}},
      {"seismogram file a FIFO that nothing writes to",
       [](const fs::path& d, ParamFile&) { make_fifo(d / "run_z"); },
       {"'./run_z': is a FIFO (named pipe); expected 135 records of v_z seismogram samples"}},
      {"snapshot file cut inside a record",
       [](const fs::path& d, ParamFile&) { write_file(d / "run_z_snp", cut_by(d / "run_z_snp", 5)); },
       {"'./run_z_snp': ends inside record " + three_snapshots + ": the file is truncated"}},
      {"seismogram file one record short",
       [](const fs::path& d, ParamFile&) { write_file(d / "run_z", cut_by(d / "run_z", 17)); },
       {"'./run_z': holds 134 records; expected 135 records of v_z seismogram samples", "truncated"}},
      {"snapshot file of a longer run",
       [](const fs::path& d, ParamFile&) {
         // Adds one well-formed record, so the file has no fault but its length: 30604 records
         // where 30603 are expected.
         write_file(d / "run_x_snp", read_file(d / "run_x_snp") + "   1.000000    \r\n");
       },
       {"'./run_x_snp': holds " + one_more + " records", "another parameter file"}},
      {"seismogram file far too large",
       [](const fs::path& d, ParamFile&) { write_file(d / "run_x", std::string(200000, '1')); },
       {"'./run_x': holds 200000 bytes, far more than 135 records take"}},
      {"value that is not a number",
       [](const fs::path& d, ParamFile&) {
         std::string t = read_file(d / "run_x");
         // At 17 bytes a record, record 5 starts at byte 17 x 4 = 68. Only its 15 columns are
         // replaced; the line end stays, so the records after it keep their places.
         t.replace(17 * 4, 15, "   garbage     ");
         write_file(d / "run_x", t);
       },
       {"'./run_x': record 5 is not a real number: '   garbage     '"}},
      {"receiver file of other receivers",
       [](const fs::path& d, ParamFile&) {
         std::string t = read_file(d / "run_rec");
         // The receiver count takes the first 12 columns. It now says 8, while the 9 offsets
         // behind it are unchanged.
         t.replace(0, 12, "           8");
         write_file(d / "run_rec", t);
       },
       {"'./run_rec': expected the receiver count 9 and 9 receiver offsets"}},
      {"parameter file of another grid",
       [](const fs::path&, ParamFile& p) { p.set("xmax", "1200.0"); },
       {"'./run_xco': record 2 is", "the run was made with other grid parameters"}},
  };
  expect_refused(
      cases, [this](const fs::path& to) { copy_run(to); }, false);
}

// The checks above use the default grid of 101 x 101 points. Here the shape comes from the nx and
// nz settings, and the two directions differ, so swapped axes would show.
TEST(ExportOfAGridSetByTheRun, HasTheRunsShapesAndTraceLengths) {
  // 201 x 121 points over 2000 m x 1200 m, nine receivers at ix 20 ... 180.
  const auto python = python_with_clients();
  if (!python) SKIP_OR_FAIL_WITHOUT_CLIENT(no_python);
  ScratchDir dir;
  const ParamFile p = ParamFile()
                          .set("nt", "20")
                          .set("isamp", "2")
                          .set("ssamp", "10")
                          .set("xmax", "2000.0")
                          .set("zmax", "1200.0")
                          .set("xxs", "1000.0")
                          .set("zzs", "600.0")
                          .set("ixa", "20")
                          .set("ixe", "180")
                          .set("irec", "20")
                          .set("izrec", "12")
                          .setting("nx", "200")
                          .setting("nz", "120");
  write_file(dir / "run.par", p.text());
  // The run gets the same text that was saved as run.par, which the export later compares with the
  // run record.
  ASSERT_EQ(run_program(p.text(), dir.path()).status, 0);
  const CommandResult r = run_export(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const CommandResult check = run_command({*python,       CHEB2D_CHECK_EXPORT_PY,
                                           "--dir",       dir.path().string(),
                                           "--interval",  "20",
                                           "--samples",   "10",
                                           "--ixa",       "20",
                                           "--irec",      "20",
                                           "--izrec",     "12",
                                           "--xxs",       "1000",
                                           "--zzs",       "600",
                                           "--snapshots", "2",
                                           "--points",    "201",
                                           "121"},
                                          dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // Nine receivers with 20 / 2 + 1 = 11 samples in two components, two coordinate grids, and two
  // snapshots of two components: 198 + 48642 + 97284 = 146124 values.
  EXPECT_EQ(check.out, "checked " + std::to_string(2 * 9 * 11 + 2 * 201 * 121 + 2 * 2 * 201 * 121) + " values\n");
}

// A run that blew up can still be exported, since its files are complete; the user is warned and
// the values are passed on unchanged.
TEST(ExportOfUnstableRun, SaysSoOnStandardErrorAndWritesTheFilesAsTheyAre) {
  // dt = 0.3 ms is far beyond the stable step of this grid: the field
  // blows up within the first 50 steps.
  ScratchDir dir;
  const ParamFile p = ParamFile().set("dt", "0.3").set("nt", "100").set("isamp", "2").set("ssamp", "50");
  write_file(dir / "run.par", p.text());
  run_program(p.text(), dir.path());  // its exit status says it became unstable
  const CommandResult r = run_export(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The time at which the first bad sample appears is left out of the comparison. The snapshot is
  // certain: the first one is taken at step 50, when the field has already blown up.
  EXPECT_NE(r.err.find("cheb2d-export: the run became unstable: the seismograms from t = "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(", the snapshots from snapshot 1 (step 50) hold values that are not finite (NaN or infinite)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(export_outputs(dir.path()),
            (std::vector<std::string>{"run_grid.npy", "run_snapshots.npy", "run_x.sgy", "run_z.sgy"}));
}

// Only whole traces go into the SEG-Y files, and the message must list the receivers that are left
// out.
TEST(ExportOfOverflowedStore, WritesTheWholeTracesAndNamesTheCutOnes) {
  // A store of 40 values a component holds two whole traces of 15 samples
  // and 10 samples of the third; the other six receivers are not recorded.
  ScratchDir dir;
  // ssamp = 0 leaves the snapshots out, so the store of seismograms is the only thing unusual
  // about this run.
  const ParamFile p = export_params().set("ssamp", "0").setting("seismogram_capacity", "40");
  write_file(dir / "run.par", p.text());
  ASSERT_EQ(run_program(p.text(), dir.path()).status, 0);
  const CommandResult r = run_export(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cheb2d-export: the run's seismogram store (40 values a component) overflowed: receivers 3-9 "
                       "of 9 are cut (receiver 3 after 10 of 15 samples, the rest not recorded); only receivers 1, 2 "
                       "are whole: the SEG-Y files hold the whole ones\n"),
            std::string::npos)
      << r.err;
  // The message was checked first, so that part is tested even on a machine without the Python
  // clients.
  const auto python = python_with_clients();
  if (!python) SKIP_OR_FAIL_WITHOUT_CLIENT(no_python);
  std::vector<std::string> args = check_args(*python, dir.path(), 20, 15);
  // --traces tells the checker to expect 2 traces in place of the 9 that the parameters describe.
  for (const char* a : {"--traces", "2", "--xxs", "500", "--zzs", "500", "--points", "101", "101"}) args.push_back(a);
  const CommandResult check = run_command(args, dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // Two components of 2 traces with 16 samples and the two coordinate grids: 64 + 20402 = 20466
  // values.
  EXPECT_EQ(check.out, "checked " + std::to_string(2 * 2 * 16 + 2 * default_grid.npts()) + " values\n");
  const auto cath = find_on_path({"segyio-cath"});
  if (!cath) SKIP_OR_FAIL_WITHOUT_CLIENT("segyio-cath not found: apt-get install segyio-bin");
  const CommandResult text = run_command({*cath, "run_x.sgy"}, dir.path());
  // Index 3 is the fourth line after continued cards have been joined, which need not be card 4.
  EXPECT_NE(header_lines(text.out)[3].find("2 TRACES, ONE PER RECEIVER, IN RECEIVER ORDER; RECEIVERS 3-9 LEFT OUT, CUT "
                                           "BY THE RUN'S SEISMOGRAM STORE"),
            std::string::npos)
      << text.out;
}

// The outputs are replaced all together or not at all, so a folder does not end up with a new
// run_x.sgy next to an old run_z.sgy.
TEST_F(ExportTest, AnOutputNameHeldByADirectoryReplacesNothing) {
  // run_z.sgy is a directory with a file in it: the new run_z.sgy does not
  // take its place, and run_x.sgy, already moved aside, goes back.
  ScratchDir dir;
  copy_run(dir.path());
  write_file(dir / "run_x.sgy", "old x");
  fs::create_directory(dir / "run_z.sgy");
  write_file(dir / "run_z.sgy" / "keep", "old z");
  const CommandResult r = run_export(dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cheb2d-export: cannot replace './run_z.sgy': it is a directory"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; nothing was replaced"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "run_x.sgy"), "old x");
  EXPECT_EQ(read_file(dir / "run_z.sgy" / "keep"), "old z");
  // The list goes by name only, so the directory run_z.sgy is in it too. No .partial or .old- name
  // may remain, and the .npy files, which had no earlier version, must not appear.
  EXPECT_EQ(export_outputs(dir.path()), (std::vector<std::string>{"run_x.sgy", "run_z.sgy"}));
}

// A write the system refuses (here a file-size limit, as a full disk
// would) names the file and the system's cause, and leaves nothing.
TEST_F(ExportTest, AFailedWriteNamesItsCauseAndLeavesNothing) {
  struct Case {
    const char* limit_blocks;  // of 512 bytes
    const char* message;
  };
  // The SEG-Y files hold about 6 kB, the NumPy snapshots 245 kB.
  const Case cases[] = {
      {"4", "cheb2d-export: './run_x.sgy.partial-"},
      {"100", "cheb2d-export: './run_snapshots.npy.partial-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit_blocks);
    ScratchDir dir;
    copy_run(dir.path());
    const std::string script = std::string("trap '' XFSZ; ulimit -f ") + c.limit_blocks + "; exec \"$0\" run.par";
    const CommandResult r = run_command({"/bin/sh", "-c", script, CHEB2D_EXPORT_EXE}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": cannot write"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" (File too large)\n"), std::string::npos) << r.err;
    EXPECT_EQ(export_outputs(dir.path()), std::vector<std::string>{});
  }
}

// Exports of one run side by side all succeed: each waits for the one
// that is putting its files in place, and the files are whole. (Without
// the wait, some of 160 exports in rounds of 40 fail to move a file aside
// that another has just moved.)
TEST_F(ExportTest, ExportsOfOneRunSideBySideAllSucceed) {
  ScratchDir dir;
  copy_run(dir.path());
  ASSERT_EQ(run_export(dir.path()).status, 0);
  const std::string first = read_file(dir / "run_snapshots.npy");
  const std::string script =
      "for r in 1 2 3 4; do for i in $(seq 40); do "
      "(\"$0\" run.par > out.$r.$i 2>&1 || cat out.$r.$i >> failures) & done; wait; done; touch failures";
  const CommandResult r = run_command({"/bin/sh", "-c", script, CHEB2D_EXPORT_EXE}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "failures"), "");
  EXPECT_EQ(read_file(dir / "run_snapshots.npy"), first);
  EXPECT_EQ(export_outputs(dir.path()),
            (std::vector<std::string>{"run_grid.npy", "run_snapshots.npy", "run_x.sgy", "run_z.sgy"}));
}

// A file too large for the memory the tool is given is named, with what
// it should hold, instead of a bare std::bad_alloc.
TEST(ExportUnderAMemoryLimit, NamesTheFileItCouldNotRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(CHEB2D_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  // 400 snapshots of 51 x 51 points: 17.7 MB of text a component, read
  // within an 80 MB limit that a run of three snapshots fits in.
  ScratchDir dir;
  const ParamFile p =
      export_params().set("nt", "400").set("ssamp", "1").set("ixe", "40").setting("nx", "50").setting("nz", "50");
  write_file(dir / "run.par", p.text());
  ASSERT_EQ(run_program(p.text(), dir.path()).status, 0);
  const CommandResult r =
      run_command({"/bin/sh", "-c", "ulimit -v 80000; exec \"$0\" run.par", CHEB2D_EXPORT_EXE}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "cheb2d-export: './run_x_snp': not enough memory to read it (17686800 bytes) for its 1040400 records of "
            "v_x snapshot values (400 snapshots): the machine, or a limit set on this process, gave no more\n");
  EXPECT_EQ(export_outputs(dir.path()), std::vector<std::string>{});
#endif
}

TEST_F(ExportTest, ParametersSegyCannotHoldAreRefusedBeforeAnyFileIsRead) {
  struct Case {
    const char* what;
    ParamFile params;
    const char* message;
  };
  // Three limits of the 16-bit header fields. 32767 samples would fit, but the added one makes
  // 32768. A step of 40 ms is 40000 microseconds, above 32767. A step of 0.0004 ms is 0.4
  // microseconds, which would round to 0.
  const std::vector<Case> cases = {
      {"trace one sample too long with the one at t = 0", ParamFile().set("nt", "32767").set("isamp", "1"),
       "traces of 32767 samples (nt / isamp) and the one at t = 0 do not fit SEG-Y, which stores at most 32767"},
      {"interval above 32767 microseconds", ParamFile().set("dt", "40.0").set("isamp", "1"),
       "the sample interval isamp*dt = 40000 microseconds does not fit SEG-Y"},
      {"interval below half a microsecond", ParamFile().set("dt", "0.0004").set("isamp", "1"),
       "the sample interval isamp*dt = 0.4 microseconds does not fit SEG-Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;  // no run files at all: the refusal comes first
    write_file(dir / "run.par", c.params.text());
    const CommandResult r = run_export(dir.path());
    // Status 2 is for parameters that cannot be exported, where the tests of damaged run files
    // expect 1. The missing run files would have given 1, so this also shows which check comes
    // first.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(export_outputs(dir.path()), std::vector<std::string>{});
  }
}

// Wrapped to 32 bits, -2.4e9 would be stored as 1894967296, a positive offset that looks plausible
// and puts the receiver on the wrong side of the source.
TEST(ExportHeaders, AnOffsetBeyondThirtyTwoBitsIsRefusedNotWrapped) {
  // A model of 4e9 m: receiver 1 lies 2.4e9 m left of the source, more
  // than a 32-bit offset field holds.
  ScratchDir dir;
  const ParamFile p =
      ParamFile().set("xmax", "4.0E9").set("xxs", "2.5E9").set("alpha", "0.0").set("nt", "2").set("ibound", "4");
  const RunResult run = run_program(p.text(), dir.path());
  // The simulation itself accepts a model of this size, so the refusal below comes from the limits
  // of SEG-Y and not from a failed run.
  ASSERT_EQ(run.status, 0) << run.err;
  write_file(dir / "run.par", p.text());
  const CommandResult r = run_export(dir.path());
  EXPECT_EQ(r.status, 2);
  // Only the first digits are compared, as the exact offset depends on where the grid places the
  // receiver.
  EXPECT_NE(r.err.find("cheb2d-export: trace 1 (shot 1, receiver 1): offset in whole metres (bytes 37-40) would be "
                       "-24"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("beyond the 32-bit field of SEG-Y (-2147483648 to 2147483647)"), std::string::npos) << r.err;
  EXPECT_EQ(export_outputs(dir.path()), std::vector<std::string>{});
}

// Calls the writer directly, without the tool around it. The layout is consistent with the data,
// one trace of two samples and two values, so the missing folder is the only reason to fail.
TEST(SegyWriter, ACreateFailureGivesTheSystemsReason) {
  ScratchDir dir;
  tools::SegyLayout layout;
  layout.samples = 2;
  layout.interval_us = 10;
  layout.traces_per_record = 1;
  layout.traces = {tools::SegyTrace{}};
  try {
    tools::write_segy(dir / "no such folder" / "a.sgy", layout, {0.0f, 1.0f});
    // Reached only if write_segy returns; FAIL then ends the test, while a ToolError goes to the
    // handler below.
    FAIL() << "no refusal";
  } catch (const tools::ToolError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(std::string(e.what()).find("no such folder/a.sgy': cannot create the SEG-Y file (No such file or "
                                         "directory)"),
              std::string::npos)
        << e.what();
  }
}

// The tool must pass on the simulation's own explanation, so the expected text is taken from a
// real run of the program and not written out here.
TEST(ExportCommandLine, UnreadableParameterFileGivesTheReadersMessage) {
  ScratchDir dir;
  const std::string short_file = "Output\nseisfile       run\n";
  write_file(dir / "short.par", short_file);
  // The program's own reader says what is wrong; the tool says the same.
  const RunResult program = run_program(short_file, dir.path());
  ASSERT_EQ(program.status, 2);
  // `cheb2d: ` is 8 characters long. Checking for it first makes sure that substr(8) below removes
  // the prefix and nothing of the message.
  ASSERT_EQ(program.err.rfind("cheb2d: ", 0), 0u) << program.err;
  const CommandResult r = run_command({CHEB2D_EXPORT_EXE, "short.par"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "cheb2d-export: 'short.par': " + program.err.substr(8));
  const CommandResult missing = run_command({CHEB2D_EXPORT_EXE, "absent.par"}, dir.path());
  // A file that cannot be opened gives status 1, while one that opens but does not parse gives 2.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("'absent.par': cannot open the parameter file"), std::string::npos) << missing.err;
}

// None of these may make the tool wait for data or read on without limit. The FIFO has no writer,
// and the two large files break the reader's bounds of 4096 bytes a line and 20000 lines.
TEST(ExportCommandLine, AParameterFileThatIsNoFileOrHasNoLineEndsIsRefusedAtOnce) {
  ScratchDir dir;
  fs::create_directory(dir / "folder.par");
  ASSERT_EQ(::mkfifo((dir / "fifo.par").c_str(), 0644), 0);
  write_file(dir / "endless.par", std::string(3 << 20, 'x'));  // no line end in 3 MB
  write_file(dir / "huge.par", std::string(2 << 20, '\n'));
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"folder.par", "cheb2d-export: 'folder.par': is a directory, not a parameter file\n"},
      {"fifo.par", "cheb2d-export: 'fifo.par': is a FIFO (named pipe), not a parameter file\n"},
      // The program's own reader bounds the lines and their count.
      {"endless.par",
       "cheb2d-export: 'endless.par': line 1 (header 1): longer than 4096 bytes; is this a parameter file?\n"},
      {"huge.par",
       "cheb2d-export: 'huge.par': line 20001 (header 1): the parameter file holds more than 20000 lines\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Twenty seconds is a limit for a tool that hangs; a refusal is expected at once.
    const CommandResult r = run_command({CHEB2D_EXPORT_EXE, c.file}, dir.path(), std::chrono::seconds(20));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.message);
  }
}

// A survey's outdir made by hand as cheb2d-survey makes it: shot_NNN/
// holding shot_NNN.par, the run made there with seisfile shot_NNN.
class SurveyExport : public ::testing::Test {
 protected:
  static constexpr int shots = 3;
  // Each shot has its own source position, (200, 150), (400, 200) and (600, 250), so traces given
  // the source of another shot are noticed. The same text goes into the parameter file and to the
  // checker.
  static std::string xxs(int k) { return std::to_string(200 * k) + ".0"; }
  static std::string zzs(int k) { return std::to_string(100 + 50 * k) + ".0"; }
  static ParamFile shot_params(int k) {
    char name[24];
    // %03d pads to three digits, so shot 2 is shot_002. The seisfile must equal the name that
    // shot_name gives the folder and the parameter file.
    std::snprintf(name, sizeof name, "shot_%03d", k);
    return ParamFile().set("seisfile", name).set("nt", "20").set("isamp", "2").set("xxs", xxs(k)).set("zzs", zzs(k));
  }
  // Runs the three shots anew for each test, since the tests delete and rename shot folders. nt =
  // 20 and isamp = 2 give 10 samples a trace.
  void SetUp() override {
    for (int k = 1; k <= shots; ++k) {
      const fs::path folder = dir_ / shot_name(k);
      fs::create_directory(folder);
      write_file(folder / (shot_name(k) + ".par"), shot_params(k).text());
      ASSERT_EQ(run_program(shot_params(k).text(), folder).status, 0);
    }
  }
  static std::string shot_name(int k) {
    char name[24];
    std::snprintf(name, sizeof name, "shot_%03d", k);
    return name;
  }
  ScratchDir dir_;
};

// All shots go into one file per component in the order of their numbers, and every trace must
// carry the source position of its own shot.
TEST_F(SurveyExport, OneFilePerComponentShotAfterShotWithEachShotsSource) {
  const CommandResult r = run_export(dir_.path(), {"--survey", dir_.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + (dir_ / "survey_x.sgy").string() + "\nwrote " + (dir_ / "survey_z.sgy").string() + "\n");
  const auto python = python_with_clients();
  if (!python) SKIP_OR_FAIL_WITHOUT_CLIENT(no_python);
  std::vector<std::string> args = check_args(*python, dir_.path(), 20, 10);
  args.insert(args.end(), {"--survey", std::to_string(shots)});
  // One pair of source coordinates per shot, in shot order, because the checker takes them in the
  // order given.
  for (int k = 1; k <= shots; ++k) args.insert(args.end(), {"--xxs", xxs(k), "--zzs", zzs(k)});
  const CommandResult check = run_command(args, dir_.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // Two components, 3 shots, 9 receivers and 10 + 1 samples make 594 values. Grids and snapshots
  // are not part of a survey export, so they add nothing.
  EXPECT_EQ(check.out, "checked " + std::to_string(2 * shots * 9 * 11) + " values\n");

  // One shot exported on its own keeps its shot number as field record.
  const fs::path two = dir_ / "shot_002";
  const CommandResult single = run_export(two, {"shot_002.par"});
  ASSERT_EQ(single.status, 0) << single.err;
  std::vector<std::string> one = check_args(*python, two, 20, 10);
  // A single shot is exported with its grid, so --points is back. --shot 2 is the field record
  // expected from the number in the name shot_002, where an ordinary run has shot 1.
  one.insert(one.end(),
             {"--stem", "shot_002", "--shot", "2", "--xxs", xxs(2), "--zzs", zzs(2), "--points", "101", "101"});
  const CommandResult check_one = run_command(one, two);
  EXPECT_EQ(check_one.status, 0) << check_one.out << check_one.err;
}

// A survey is exported whole or not at all; one unreadable shot is enough to stop it.
TEST_F(SurveyExport, AShotThatIsMissingOrUnfinishedIsNamedAndNothingIsWritten) {
  // Two kinds of loss. With all of shot_003 gone, two shot folders remain, hence `1 of 2`;
  // shot_002 is still there but lacks a file that its run record lists.
  fs::remove(dir_ / "shot_002" / "shot_002_z");
  fs::remove_all(dir_ / "shot_003");
  CommandResult r = run_export(dir_.path(), {"--survey", dir_.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot export the survey in '" + dir_.path().string() +
                       "': 1 of 2 shots cannot be read (run or rerun them first):\n  shot_002: '" +
                       (dir_ / "shot_002" / "shot_002_run").string() +
                       "': shot_002_z: cannot be read (No such file or directory)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(export_outputs(dir_.path()), std::vector<std::string>{});

  // A gap in the shot numbers is a missing shot.
  fs::rename(dir_ / "shot_002", dir_ / "shot_003");
  // The folders are now shot_001 and shot_003, and this time the numbers themselves give the gap
  // away, so the message names the shot that has no folder.
  r = run_export(dir_.path(), {"--survey", dir_.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("shot 2 has no folder, though shot 3 has one: the survey is incomplete"), std::string::npos)
      << r.err;
  // --survey finds the parameter files by itself, so naming one as well is a mistake in the
  // command line and gives status 2.
  const CommandResult both = run_export(dir_.path(), {"--survey", dir_.path().string(), "shot_001/shot_001.par"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("give no PARAMS with it"), std::string::npos) << both.err;
}

// Receivers anywhere: each trace header holds its receiver's x and depth
// from the run's _receivers file (which holds the receivers file's
// positions), traces in file order; _receivers.npy holds them too; the
// textual header names the receivers and sources files and the turned force.
TEST(ExportOfReceiversAnywhere, TraceHeadersHoldEachReceiversPositionInFileOrder) {
  const auto python = python_with_clients();
  if (!python) SKIP_OR_FAIL_WITHOUT_CLIENT(no_python);
  ScratchDir dir;
  ASSERT_EQ(make_file_geometry_run(dir.path()), 0);
  std::vector<float> expected = {static_cast<float>(file_receivers.size())};
  for (const ModelPosition& r : file_receivers) expected.insert(expected.end(), {r.x, r.z});
  ASSERT_EQ(read_reals(dir / "run_receivers"), expected);
  const CommandResult r = run_export(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "wrote ./run_x.sgy\nwrote ./run_z.sgy\nwrote ./run_x.su\nwrote ./run_z.su\nwrote ./run_sac\nwrote "
            "./run_snapshots.npy\nwrote ./run_grid.npy\nwrote ./run_receivers.npy\nwrote ./run.h5\n");
  // 6 * 0.1 ms = 600 microseconds; 200 samples and the one at t = 0.
  const CommandResult check =
      run_command({*python, CHEB2D_CHECK_EXPORT_PY, "--dir", dir.path().string(), "--interval", "600", "--samples",
                   "200", "--receivers", "--xxs", "500", "--zzs", "500", "--snapshots", "2", "--points", "41", "31"},
                  dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "checked " + std::to_string(2 * 3 * 201 + 2 * 41 * 31 + 2 * 2 * 41 * 31 + 6) + " values\n");

  const auto cath = find_on_path({"segyio-cath"});
  if (!cath) SKIP_OR_FAIL_WITHOUT_CLIENT("segyio-cath not found: apt-get install segyio-bin");
  const CommandResult text = run_command({*cath, "run_z.sgy"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> lines = header_lines(text.out);
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(
      has("RECEIVERS FROM THE FILE OF SETTING RECEIVERS = rec.txt: 3 RECEIVERS IN FILE ORDER, EACH "
          "INTERPOLATED FROM THE GRID AT ITS X AND DEPTH, WHICH ITS TRACE HEADER HOLDS"))
      << text.out;
  EXPECT_TRUE(
      has("2 SOURCES OF SOURCES = src.txt (X, DEPTH, AMPLITUDE, DELAY): (300 M, 400 M, 1, 0 S) (700 M, 600 "
          "M, -0.5, 0.0001 S); SOURCE X, DEPTH AND OFFSETS OF THE TRACE HEADERS FROM LINES 13-14 (X 500 M, "
          "DEPTH 500 M)"))
      << text.out;
  EXPECT_TRUE(has("SOURCE V_X FORCE TURNED BY FORCE_ANGLE = 30, RICKER 100 HZ, GAUSSIAN WIDTH 40 M")) << text.out;
}

// A receivers file that names its stations: the names label the SU and
// SAC traces (read back by segyio's SU reader and a SAC reader of the
// test's own) and fill the SEG-Y textual header's station table.
TEST(ExportOfNamedStations, TheNamesLabelTheTracesOfEveryFormat) {
  const auto python = python_with_clients();
  if (!python) SKIP_OR_FAIL_WITHOUT_CLIENT(no_python);
  ScratchDir dir;
  ASSERT_EQ(make_file_geometry_run(dir.path(), file_geometry_params().set("nt", "120").set("ssamp", "0"),
                                   "737.5 560.0 FAR\n150.0 150.0 ST-01\n420.0 333.25 mid_3\n"),
            0);
  const CommandResult r = run_export(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const CommandResult check = run_command(
      {*python, CHEB2D_CHECK_TRACES_PY, "--dir", dir.path().string(), "--samples", "20", "--isamp", "6", "--dt-ms",
       "0.1", "--interval", "600", "--xxs", "500", "--zzs", "500", "--receivers", "--names", "FAR,ST-01,mid_3"},
      dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "checked " + std::to_string(2 * 2 * 3 * 21) + " values\n");

  const auto cath = find_on_path({"segyio-cath"});
  if (!cath) SKIP_OR_FAIL_WITHOUT_CLIENT("segyio-cath not found: apt-get install segyio-bin");
  const CommandResult text = run_command({*cath, "run_x.sgy"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> lines = header_lines(text.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "STATIONS (CHANNEL NAME): 1 FAR, 2 ST-01, 3 mid_3"), lines.end())
      << text.out;
}

// More stations than the textual header holds: the table fills the cards
// the rest leaves, lists the first stations whole and says how many there
// are; the key of the trace headers stays.
TEST(ExportOfNamedStations, ATableTooLongForTheHeaderSaysHowManyItLeavesOut) {
  const auto cath = find_on_path({"segyio-cath"});
  if (!cath) SKIP_OR_FAIL_WITHOUT_CLIENT("segyio-cath not found: apt-get install segyio-bin");
  ScratchDir dir;
  std::string stations;
  for (int k = 1; k <= 300; ++k) stations += std::to_string(100 + k * 2) + " 10.0 STA" + std::to_string(k) + "\n";
  ASSERT_EQ(make_file_geometry_run(dir.path(), file_geometry_params().set("nt", "12").set("ssamp", "0"), stations), 0);
  ASSERT_EQ(run_export(dir.path()).status, 0);
  const CommandResult text = run_command({*cath, "run_x.sgy"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> lines = header_lines(text.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4].rfind("TRACE HEADERS: SOURCE AND GROUP X IN M", 0), 0u) << text.out;
  const std::string& table = lines[lines.size() - 3];
  EXPECT_EQ(table.rfind("STATIONS (CHANNEL NAME): 1 STA1, 2 STA2, ", 0), 0u) << text.out;
  const std::string tail = ", ... (300 STATIONS; THE SU AND SAC FILES NAME EVERY ONE)";
  ASSERT_GT(table.size(), tail.size());
  EXPECT_EQ(table.substr(table.size() - tail.size()), tail) << text.out;
  // The last one listed is whole: "N STAN" with the same N twice.
  const std::string listed = table.substr(0, table.size() - tail.size());
  const std::string last = listed.substr(listed.rfind(", ") + 2);
  const std::string number = last.substr(0, last.find(' '));
  EXPECT_EQ(last, number + " STA" + number) << text.out;
  EXPECT_EQ(lines[lines.size() - 2], "SEG Y REV1");
}

// The _receivers file must hold the receivers of the receivers file the
// parameters name, as many as the seismograms have traces and where the
// file puts them; else the run is refused (exit 1) and nothing is written.
TEST(ExportOfReceiversAnywhere, AReceiversFileThatIsNotTheRunsIsRefused) {
  ScratchDir pristine;
  ASSERT_EQ(make_file_geometry_run(pristine.path()), 0);
  // The first two cases change only rec.txt, so the run's own files still agree with its record
  // and the positions have to be compared. The last two spoil run_receivers itself and first
  // remove the record, which would otherwise report the change before the contents are looked at.
  const std::vector<Damage> cases = {
      {"a receiver added to the receivers file after the run",
       [](const fs::path& d, ParamFile&) { write_file(d / "rec.txt", read_file(d / "rec.txt") + "10.0 20.0\n"); },
       {"cheb2d-export: './run_receivers': holds 7 records for 3 receivers, where 'run.par' gives 4 receivers "
        "(receivers = rec.txt) and 4 seismogram traces: the run was made with another receivers file"}},
      {"a receiver moved in the receivers file after the run",
       [](const fs::path& d, ParamFile&) {
         std::string t = read_file(d / "rec.txt");
         // 11 is the length of `150.0 150.0`. Record 1 is the count and records 2 and 3 are
         // receiver 1, so the changed depth of receiver 2 is record 5, the one the message names.
         t.replace(t.find("150.0 150.0"), 11, "150.0 150.5");
         write_file(d / "rec.txt", t);
       },
       {"cheb2d-export: './run_receivers': record 5 is '   150.0000    ' where the receivers file of 'run.par' "
        "gives z '   150.5000    ' for receiver 2: the run was made with another receivers file"}},
      {"the count edited, without a run record",
       [](const fs::path& d, ParamFile&) {
         fs::remove(d / "run_run");
         std::string t = read_file(d / "run_receivers");
         // Only the count in the first 12 columns changes; all 7 records stay, so the file no
         // longer agrees with itself or with the 3 receivers of rec.txt.
         t.replace(0, 12, "           2");
         write_file(d / "run_receivers", t);
       },
       {"'./run_receivers': holds 7 records for 2 receivers, where 'run.par' gives 3"}},
      {"the file missing, without a run record",
       [](const fs::path& d, ParamFile&) {
         fs::remove(d / "run_run");
         fs::remove(d / "run_receivers");
       },
       {"'./run_receivers': cannot open (No such file or directory); expected the receiver count 3 and x and z of "
        "each receiver (7 records)"}},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const auto& e : fs::directory_iterator(pristine.path())) fs::copy(e.path(), dir / e.path().filename());
    // Needed only because `apply` takes one. These cases do not touch it, and run.par is the copy
    // from the finished run.
    ParamFile params = file_geometry_params();
    c.apply(dir.path(), params);
    const CommandResult r = run_export(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    for (const std::string& part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(export_outputs(dir.path()), std::vector<std::string>{});
  }
}

// The shots of a survey with a receivers file: every trace of the survey
// files at its receiver's position.
TEST(ExportOfReceiversAnywhere, ASurveysTracesHoldTheReceiversPositions) {
  const auto python = python_with_clients();
  if (!python) SKIP_OR_FAIL_WITHOUT_CLIENT(no_python);
  ScratchDir dir;
  // Builds a survey folder by hand, as in SurveyExport, but with receivers from a file. 60 / 6
  // gives 10 samples, one every 6 x 0.1 ms = 600 microseconds, and the sources lie at x = 300 and
  // 600.
  for (int k = 1; k <= 2; ++k) {
    const std::string name = "shot_00" + std::to_string(k);
    const fs::path folder = dir / name;
    fs::create_directory(folder);
    const ParamFile p = ParamFile()
                            .set("seisfile", name)
                            .set("nt", "60")
                            .set("dt", "0.1")
                            .set("isamp", "6")
                            .set("xxs", std::to_string(300 * k) + ".0")
                            .setting("nx", "40")
                            .setting("nz", "30")
                            .setting("receivers", "rec.txt");
    ASSERT_EQ(make_file_geometry_run(folder, p), 0);
    // The run leaves its parameters as run.par, while a survey folder is expected to hold them
    // under the name of the shot.
    fs::rename(folder / "run.par", folder / (name + ".par"));
  }
  const CommandResult r = run_export(dir.path(), {"--survey", dir.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const CommandResult check = run_command(
      {*python, CHEB2D_CHECK_EXPORT_PY, "--dir", dir.path().string(), "--interval", "600", "--samples", "10",
       "--receivers", "--survey", "2", "--xxs", "300", "--zzs", "500", "--xxs", "600", "--zzs", "500"},
      dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // Two components, 2 shots, 3 receivers and 10 + 1 samples: 132 values.
  EXPECT_EQ(check.out, "checked " + std::to_string(2 * 2 * 3 * 11) + " values\n");
}

// docs/tools.md lists the files of every format, in the rows' order, and
// no other.
TEST(ExportFormats, TheDocsListTheFilesOfEveryFormat) {
  std::vector<std::pair<std::string, std::string>> documented, formats;
  for (const auto& row : doc_table("docs/tools.md", "| format | file | contents |"))
    for (const std::string& suffix : code_spans(row.at(1))) documented.emplace_back(row.at(0), suffix);
  for (const tools::ExportFormat& f : tools::export_formats())
    for (const std::string& suffix : f.run_suffixes) formats.emplace_back(f.name, suffix);
  EXPECT_EQ(documented, formats);
}

}  // namespace
}  // namespace cheb2d::testing
