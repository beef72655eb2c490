// cheb2d-export on real runs: the files it writes are read back by segyio
// and NumPy (not by our own code) and compared with the run's text files;
// damaged runs and unexportable parameters are refused without leaving
// anything behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tool_test_support.hpp"

namespace cheb2d::testing {
namespace {

namespace fs = std::filesystem;

// A short run on a stretched grid: 9 receivers, 15 samples each, 3 snapshots.
const std::string three_snapshots = std::to_string(3 * default_grid.npts()),
                  one_more = std::to_string(3 * default_grid.npts() + 1);
// With nt 30, isamp 2 and ssamp 10 a trace has 30 / 2 = 15 samples and the run takes 30 / 10 = 3
// snapshots. Nine receivers then give 9 * 15 = 135 records in a seismogram file. The tests below
// spell out 135, 134 and the 20 microsecond interval, so a change here has to be carried into
// them.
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
    // The search for ".partial" looks anywhere in the name, so a temporary file counts whatever
    // stands before or after that part.
    if (e.path().extension() == ".sgy" || e.path().extension() == ".npy" || name.find(".partial") != std::string::npos)
      found.push_back(name);
  }
  // Directory iteration has no defined order, and the callers compare with lists written in
  // alphabetical order.
  std::sort(found.begin(), found.end());
  return found;
}

// One simulation is run for the whole suite and kept in pristine_. A test that exports or damages
// it first takes a copy into its own ScratchDir with copy_run, so that tests stay independent of
// each other and of their order.
class ExportTest : public ::testing::Test {
 protected:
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
    // fs::copy without options throws when the target file exists, so the destination must not yet
    // hold files of the run.
    for (const auto& e : fs::directory_iterator(pristine_->path())) fs::copy(e.path(), to / e.path().filename());
    // The parameters written here need not be those of the run, which lets a test pair good run
    // files with a foreign parameter file.
    write_file(to / "run.par", params.text());
  }

  // The parameter file is given relative to dir, the working directory, which is why the tests
  // expect paths such as "./run_x.sgy" in the tool's output.
  static CommandResult run_export(const fs::path& dir) { return run_command({CHEB2D_EXPORT_EXE, "run.par"}, dir); }

  // The expectations go to the Python script as arguments, computed from the default grid and not
  // taken from the exported files. The interval is the whole number of microseconds stored in the
  // headers: 17, not 17.3, for the rounded case. A run without snapshots passes 0.
  static CommandResult check_with_clients(const std::string& python, const fs::path& dir, int interval_us,
                                          int snapshots) {
    return run_command({python,
                        CHEB2D_CHECK_EXPORT_PY,
                        "--dir",
                        dir.string(),
                        "--stem",
                        "run",
                        "--interval",
                        std::to_string(interval_us),
                        "--ixa",
                        std::to_string(default_grid.nx / 10),
                        "--irec",
                        std::to_string(default_grid.nx / 10),
                        "--izrec",
                        std::to_string(default_grid.nz / 10),
                        "--xxs",
                        "500",
                        "--zzs",
                        "500",
                        "--snapshots",
                        std::to_string(snapshots),
                        "--points",
                        std::to_string(default_grid.npx()),
                        std::to_string(default_grid.npz())},
                       dir);
  }

  static ScratchDir* pristine_;
};

ScratchDir* ExportTest::pristine_ = nullptr;

TEST_F(ExportTest, SegyioAndNumpyReadBackEveryValueBitForBit) {
  const auto python = python_with_clients();
  // The dereference of python further down relies on the macro leaving the test when no
  // interpreter is found.
  if (!python)
    SKIP_OR_FAIL_WITHOUT_CLIENT("Python with NumPy and segyio not found: apt-get install python3-numpy python3-segyio");
  ScratchDir dir;
  copy_run(dir.path());
  const CommandResult r = run_export(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole output is compared, so the order in which the files are written and the absence of
  // further lines are part of the contract.
  EXPECT_EQ(r.out, "wrote ./run_x.sgy\nwrote ./run_z.sgy\nwrote ./run_snapshots.npy\nwrote ./run_grid.npy\n");
  EXPECT_EQ(export_outputs(dir.path()),
            (std::vector<std::string>{"run_grid.npy", "run_snapshots.npy", "run_x.sgy", "run_z.sgy"}));

  // isamp * dt = 2 * 0.01 ms = 20 microseconds.
  const CommandResult check = check_with_clients(*python, dir.path(), 20, 3);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // 2 x 135 trace samples, 2 grids of coordinates, 3 x 2 snapshot grids.
  EXPECT_EQ(check.out,
            "checked " + std::to_string(2 * 135 + 2 * default_grid.npts() + 6 * default_grid.npts()) + " values\n")
      << check.err;
}

TEST_F(ExportTest, RoundsAnIntervalOfFractionalMicrosecondsAndSkipsMissingSnapshots) {
  const auto python = python_with_clients();
  if (!python)
    SKIP_OR_FAIL_WITHOUT_CLIENT("Python with NumPy and segyio not found: apt-get install python3-numpy python3-segyio");
  ScratchDir dir;
  ParamFile p = export_params();
  // This run has its own parameters and does not use the shared one: 1 * 0.0173 ms is 17.3
  // microseconds, which rounds to 17, and ssamp 0 turns snapshots off.
  p.set("nt", "4").set("isamp", "1").set("ssamp", "0").set("dt", "0.0173");
  ASSERT_EQ(run_program(p.text(), dir.path()).status, 0);
  write_file(dir / "run.par", p.text());

  const CommandResult r = run_export(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cheb2d-export: isamp*dt = 17.3 microseconds is not a whole number of microseconds; the SEG-Y "
                       "headers say 17\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("cheb2d-export: ssamp <= 0: the run wrote no snapshots"), std::string::npos) << r.err;
  // The grid file is still written without snapshots; only run_snapshots.npy is left out.
  EXPECT_EQ(export_outputs(dir.path()), (std::vector<std::string>{"run_grid.npy", "run_x.sgy", "run_z.sgy"}));
  const CommandResult check = check_with_clients(*python, dir.path(), 17, 0);
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  // The textual header says so too, read with segyio's own command-line tool.
  const auto cath = find_on_path({"segyio-cath"});
  if (!cath) SKIP_OR_FAIL_WITHOUT_CLIENT("segyio-cath not found: apt-get install segyio-bin");
  const CommandResult text = run_command({*cath, "run_x.sgy"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("SAMPLE INTERVAL 17.3 US, ROUNDED TO 17 US IN THE BINARY AND TRACE HEADERS"),
            std::string::npos)
      << text.out;
}

struct Damage {
  const char* what;
  // A case changes the run's files through dir or the parameter file through params. The test
  // writes run.par after this call, so changes to params take effect.
  std::function<void(const fs::path& dir, ParamFile& params)> apply;
  std::vector<std::string> message;  // parts the message must hold
};

TEST_F(ExportTest, DamagedRunIsRefusedNamingTheFileAndNothingIsLeftBehind) {
  // Drops the last bytes of a file. The count must not exceed the file's size: the unsigned
  // difference would wrap around and substr would then keep the whole text.
  const auto cut = [](const fs::path& p, std::size_t bytes) {
    std::string text = read_file(p);
    write_file(p, text.substr(0, text.size() - bytes));
  };
  // A record is 15 characters and a line end of two, 17 bytes in all. Cutting 5 bytes therefore
  // breaks the last record, while cutting 17 removes exactly one and leaves 134 of 135. For xmax
  // 1200 the files stay intact; the first coordinate is 0 on either grid, so record 2 is the first
  // that differs.
  const std::vector<Damage> cases = {
      {"seismogram file missing",
       [](const fs::path& d, ParamFile&) { fs::remove(d / "run_x"); },
       {"'./run_x': cannot open (No such file or directory); expected 135 records of v_x seismogram samples"}},
      {"snapshot file cut inside a record",
       [&](const fs::path& d, ParamFile&) { cut(d / "run_z_snp", 5); },
       {"'./run_z_snp': ends inside record " + three_snapshots + ": the file is truncated"}},
      {"seismogram file one record short",
       [&](const fs::path& d, ParamFile&) { cut(d / "run_z", 17); },
       {"'./run_z': holds 134 records; expected 135 records of v_z seismogram samples", "truncated"}},
      {"snapshot file of a longer run",
       [](const fs::path& d, ParamFile&) {
         write_file(d / "run_x_snp", read_file(d / "run_x_snp") + "   1.000000    \r\n");
       },
       {"'./run_x_snp': holds " + one_more + " records", "another parameter file"}},
      {"value that is not a number",
       [](const fs::path& d, ParamFile&) {
         std::string t = read_file(d / "run_x");
         // Offset 17 * 4 = 68 is the start of record 5. The replacement is 15 characters long as
         // well, so the line ends stay in place and only the value is bad.
         t.replace(17 * 4, 15, "   garbage     ");
         write_file(d / "run_x", t);
       },
       {"'./run_x': record 5 is not a real number: '   garbage     '"}},
      {"receiver file of other receivers",
       [](const fs::path& d, ParamFile&) {
         std::string t = read_file(d / "run_rec");
         // Overwrites the 12 characters of the count with 8 and keeps the offsets, so the file's
         // length is unchanged.
         t.replace(0, 12, "           8");
         write_file(d / "run_rec", t);
       },
       {"'./run_rec': expected the receiver count 9 and 9 receiver offsets"}},
      {"parameter file of another grid",
       [](const fs::path&, ParamFile& p) { p.set("xmax", "1200.0"); },
       {"'./run_xco': record 2 is", "the run was made with other grid parameters"}},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ParamFile params = export_params();
    copy_run(dir.path());
    c.apply(dir.path(), params);
    // Replaces the run.par from copy_run, since the case may have altered params.
    write_file(dir / "run.par", params.text());
    const CommandResult r = run_export(dir.path());
    // Status 1 stands for trouble with the run's files; parameters that are refused give 2 in the
    // next test.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    for (const std::string& part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(export_outputs(dir.path()), std::vector<std::string>{});
  }
}

TEST_F(ExportTest, ParametersSegyCannotHoldAreRefusedBeforeAnyFileIsRead) {
  struct Case {
    const char* what;
    ParamFile params;
    const char* message;
  };
  // Each value lies just past or well past a limit: 32768 / 1 samples is one more than 32767, 40.0
  // ms is 40000 microseconds, and 0.0004 ms is 0.4 microseconds, which would round to an interval
  // of 0.
  const std::vector<Case> cases = {
      {"trace one sample too long", ParamFile().set("nt", "32768").set("isamp", "1"),
       "traces of 32768 samples (nt / isamp) do not fit SEG-Y, which stores at most 32767 samples a trace"},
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
    // Had the tool looked for the run first, the missing files would have given status 1 and
    // another message.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(export_outputs(dir.path()), std::vector<std::string>{});
  }
}

TEST(ExportCommandLine, UnreadableParameterFileGivesTheReadersMessage) {
  ScratchDir dir;
  const std::string short_file = "Output\nseisfile       run\n";
  write_file(dir / "short.par", short_file);
  // The program's own reader says what is wrong; the tool says the same.
  const RunResult program = run_program(short_file, dir.path());
  ASSERT_EQ(program.status, 2);
  // The prefix must be confirmed first, because its 8 characters are cut off below with substr(8)
  // before the two messages are compared.
  ASSERT_EQ(program.err.rfind("cheb2d: ", 0), 0u) << program.err;
  const CommandResult r = run_command({CHEB2D_EXPORT_EXE, "short.par"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "cheb2d-export: 'short.par': " + program.err.substr(8));
  const CommandResult missing = run_command({CHEB2D_EXPORT_EXE, "absent.par"}, dir.path());
  // A parameter file that cannot be opened gives 1, whereas one that opens but is malformed gives
  // 2.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("'absent.par': cannot open the parameter file"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace cheb2d::testing
