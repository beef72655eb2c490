// The built program run as a process on parameter files it must refuse,
// parameter files it must accept, and output files it cannot write: exit
// status, the one-line message on standard error, and what is left in the
// working directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/run_record.hpp"
#include "reading/parameter_file.hpp"
#include "solver/derivative_fast.hpp"
#include "test_support.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__, so
// the memory tests below check both names. The two #if lines stay nested because a preprocessor
// without __has_feature could not parse the call if it stood in the same condition as the
// defined() test.
#define CHEB2D_UNDER_ASAN 1
#endif
#endif

namespace cheb2d {
namespace {

namespace fs = std::filesystem;
using testing::ParamFile;
using testing::records;
using testing::ScratchDir;

using testing::ProcessResult;

// The program in dir, fed params on standard input.
ProcessResult run_process(const std::string& params, const fs::path& dir, const char* stdout_path = nullptr,
                          rlim_t address_space = 0, const std::vector<std::string>& args = {}) {
  // Fields not set here keep the defaults of ProcessOptions. A test that needs environment
  // variables as well, such as the one on thread teams, fills in its own ProcessOptions and calls
  // testing::run_process directly.
  testing::ProcessOptions o;
  o.stdout_path = stdout_path;
  o.address_space = address_space;
  o.args = args;
  return testing::run_process(params, dir, o);
}

// Every entry of a directory with its contents (the target, for a link,
// which is not followed).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // The map sorts by name. A directory is listed in no particular order, so two snapshots of an
  // unchanged directory compare equal only because the order of listing does not enter.
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The link test comes first because is_directory() follows links: a link to a directory would
    // otherwise be recorded as a directory. It also keeps read_file away from links to /dev/full,
    // which the output tests create and which yields zero bytes without end.
    if (e.is_symlink())
      m[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      m[name] = "<dir>";
    else
      m[name] = testing::read_file(e.path());
  }
  return m;
}

// A directory as an earlier run with seisfile "run" may have left it: two
// old outputs that must keep their contents, the rest absent.
void leave_earlier_outputs(const ScratchDir& dir) {
  // Opening one of these names for writing would truncate it, so the old text shows whether the
  // program touched the file. The names left absent show the opposite case, an output that was
  // created.
  testing::write_file(dir / "run_src", "old source\r\n");
  testing::write_file(dir / "run_x", "old seismogram\r\n");
}

// Physical line numbers of the default parameter file.
const std::map<std::string, int> line_of = {
    {"seisfile", 2}, {"nt", 4},    {"dt", 5},    {"tord", 6},    {"model_type", 8}, {"vs0", 9},    {"vp0", 10},
    {"rho0", 11},    {"aa", 16},   {"ixa", 19},  {"ixe", 20},    {"irec", 21},      {"izrec", 22}, {"isamp", 23},
    {"icheck", 27},  {"xmax", 28}, {"zmax", 29}, {"gammax", 31}, {"gammaz", 32}};

// One row of the table of refusals: the changes to the default parameter file and the three parts
// of the expected message, which are checked as "line N (name): " at its start and the detail at
// its end.
struct Refusal {
  std::vector<std::pair<std::string, std::string>> set;
  int line;
  std::string name;    // the parameter the message names
  // Matched at the end of the message only, so a short text such as "got 0" for model_type leaves
  // the wording in between open.
  std::string detail;  // how the message ends
};

// Labels a row in failure output. The pairs ixa = 101 and ixe = 101 give "ixa=101 ixe=101 " with a
// blank at the end; a row without parameter changes gives an empty string.
std::string describe(const std::vector<std::pair<std::string, std::string>>& set) {
  std::string d;
  for (const auto& [k, v] : set) d += k + "=" + v + " ";
  return d;
}

// Runs a parameter file that must be refused and checks what every refusal
// shares: status 2, one line on standard error, the console stopped at the
// given record, no file created or changed. Returns the message without
// "cheb2d: " and the newline.
std::string refused_message(const std::string& params, const std::string& context,
                            const char* last_console_record = "  Begin input ") {
  // The order matters: the old outputs are in place before the first snapshot, and the program
  // starts after it, so a difference between the two snapshots comes from the program.
  ScratchDir dir;
  leave_earlier_outputs(dir);
  const auto before = snapshot(dir.path());
  const ProcessResult r = run_process(params, dir.path());
  // The checks here are EXPECT and not ASSERT because GoogleTest's ASSERT macros return without a
  // value and cannot stand in a function that returns a string. A failed check therefore goes on,
  // and the code below has to cope with output of any shape.
  EXPECT_EQ(r.status, 2) << context;
  const auto console = records(r.out);
  EXPECT_FALSE(console.empty()) << context;
  // back() on an empty vector is undefined, and the failed expectation above does not stop the
  // function.
  if (!console.empty()) {
    EXPECT_EQ(console.back(), last_console_record) << context;
  }
  EXPECT_EQ(snapshot(dir.path()), before) << context;
  const std::string lead = "cheb2d: ";
  // rfind with position 0 tries the start of the string alone, so the result is 0 for a message
  // that begins with the lead and npos otherwise. The same idiom tests prefixes throughout these
  // tests.
  EXPECT_EQ(r.err.rfind(lead, 0), 0u) << context << ": " << r.err;
  // The first newline must also be the last character, which makes the output exactly one line.
  // For empty output both sides are npos, since size() - 1 wraps round, so it is the check of the
  // lead above that reports silence.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << context << ": " << r.err;
  // Output shorter than the lead and a newline is returned whole, because the length computed
  // below would wrap round. With the lead of 8 characters, "cheb2d: x\n" has 10 and gives
  // substr(8, 1), which is "x".
  if (r.err.size() < lead.size() + 1) return r.err;
  return r.err.substr(lead.size(), r.err.size() - lead.size() - 1);
}

TEST(BadParameters, AreRefusedBeforeAnyFileIsTouched) {
  // Rows change the default line of receivers, ix = 10 to 90 in steps of 10. With ixe = 110 the
  // last one is receiver 11 at 10 + 10 * 10 = 110. The row with ixa = 101 raises ixe too, since a
  // line that starts past its end holds no receivers and would not be refused. Times are given in
  // milliseconds and reported in seconds, so dt = -0.5 reads back as -0.0005 s.
  const std::vector<Refusal> cases = {
      {{{"icheck", "0"}}, 27, "icheck", "must be at least 1, got 0"},
      {{{"icheck", "-5"}}, 27, "icheck", "must be at least 1, got -5"},
      {{{"isamp", "0"}}, 23, "isamp", "must be at least 1, got 0"},
      {{{"irec", "0"}}, 21, "irec", "must not be 0"},
      {{{"ixa", "-10"}}, 19, "ixa", "first receiver at ix = -10 is outside the grid 0..100"},
      {{{"ixa", "101"}, {"ixe", "101"}}, 19, "ixa", "first receiver at ix = 101 is outside the grid 0..100"},
      {{{"ixe", "110"}}, 20, "ixe", "receiver 11 at ix = 110 is outside the grid 0..100"},
      // A line running towards ix = 0 that passes it.
      {{{"ixa", "50"}, {"ixe", "-10"}, {"irec", "-20"}},
       20,
       "ixe",
       "receiver 4 at ix = -10 is outside the grid 0..100"},
      {{{"izrec", "101"}}, 22, "izrec", "receivers at iz = 101 are outside the grid 0..100"},
      {{{"izrec", "-1"}}, 22, "izrec", "receivers at iz = -1 are outside the grid 0..100"},
      {{{"tord", "3"}}, 6, "tord", "must be 1, 2 or 4, got 3"},
      {{{"tord", "0"}}, 6, "tord", "must be 1, 2 or 4, got 0"},
      {{{"tord", "5"}}, 6, "tord", "must be 1, 2 or 4, got 5"},
      {{{"model_type", "0"}}, 8, "model_type", "got 0"},
      {{{"model_type", "-1"}}, 8, "model_type", "got -1"},
      {{{"rho0", "0.0"}}, 11, "rho0", "must be positive, got 0"},
      {{{"rho0", "-2500.0"}}, 11, "rho0", "must be positive, got -2500"},
      {{{"vp0", "0.0"}}, 10, "vp0", "must not be 0"},
      {{{"dt", "0.0"}}, 5, "dt", "must be positive, got 0 s"},
      {{{"dt", "-0.5"}}, 5, "dt", "must be positive, got -0.0005 s"},
      // Positive in the file, but zero once converted to seconds.
      {{{"dt", "1.0E-44"}}, 5, "dt", "must be positive, got 0 s"},
      {{{"xmax", "0.0"}}, 28, "xmax", "must be positive, got 0"},
      {{{"zmax", "-1.0"}}, 29, "zmax", "must be positive, got -1"},
      {{{"istretch", "1"}, {"gammax", "0.0"}, {"gammaz", "0.9"}}, 31, "gammax", "got 0"},
      {{{"istretch", "1"}, {"gammax", "0.9"}, {"gammaz", "1.0000001"}}, 32, "gammaz", "got 1.0000001"},
      {{{"istretch", "1"}, {"gammax", "-1.5"}, {"gammaz", "0.9"}}, 31, "gammax", "got -1.5"},
      // Fields the reader cannot take.
      {{{"nt", "12a"}}, 4, "nt", "not an integer: '     12a'"},
      {{{"irec", "+"}}, 21, "irec", "not an integer: '       +'"},
      {{{"vp0", "3500..0"}}, 10, "vp0", "not a real number: '3500..0   '"},
      {{{"aa", "2.5E"}}, 16, "aa", "not a real number: '2.5E      '"},
      {{{"rho0", "1.0E39"}}, 11, "rho0", "too large for single precision: '1.0E39    '"},
  };
  for (const Refusal& c : cases) {
    ParamFile p;
    for (const auto& [k, v] : c.set) p.set(k, v);
    const std::string context = describe(c.set);
    const std::string message = refused_message(p.text(), context);
    const std::string prefix = "line " + std::to_string(c.line) + " (" + c.name + "): ";
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << context << ": " << message;
    // The size is compared first because the start position would wrap round for a message shorter
    // than the detail, and compare() throws when the position lies past the end.
    EXPECT_TRUE(message.size() >= c.detail.size() &&
                message.compare(message.size() - c.detail.size(), c.detail.size(), c.detail) == 0)
        << context << ": " << message;
  }
}

// Here the numbers can be read, but what is computed from them fails. lam + mu is rho * (vp^2 -
// vs^2), so vp0 = 1990 against vs0 = 2000 gives 2500 * (3960100 - 4000000), which is below 0. A
// density of 1e38 times 2000^2 is 4e44, and 1 / alpha^2 for alpha = 1e-20 is 1e40; both exceed the
// single-precision limit of about 3.4e38.
TEST(BadParameters, ValuesThatWouldGiveNotANumberAreRefusedFromWhatTheRunComputes) {
  const struct {
    std::vector<std::pair<std::string, std::string>> set;
    std::string message;
  } cases[] = {
      {{{"vp0", "1.0E-30"}},
       "line 10 (vp0), line 9 (vs0) and line 11 (rho0): vp0 = 1e-30, vs0 = 2000 and rho0 = 2500 give lam + mu <= 0: "
       "vp must be larger than vs"},
      {{{"vp0", "1990.0"}}, "vp0 = 1990, vs0 = 2000 and rho0 = 2500 give lam + mu <= 0: vp must be larger than vs"},
      {{{"rho0", "1.0E38"}}, "rho0 = 1e+38 give moduli beyond single precision (rho * vs^2 = inf"},
      {{{"alpha", "1.0E-20"}}, "line 17 (alpha): of 1e-20 m makes 1 / alpha^2 overflow single precision"},
      {{{"istretch", "1"}, {"gammax", "1.0E-44"}, {"gammaz", "0.9"}},
       "line 31 (gammax): puts grid lines 0 and 1 at the same single-precision coordinate 0"},
  };
  for (const auto& c : cases) {
    ParamFile p;
    for (const auto& [k, v] : c.set) p.set(k, v);
    const std::string message = refused_message(p.text(), describe(c.set));
    // The text may stand anywhere in the message, because some rows leave out the list of lines in
    // front of it.
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // A grid finer than single precision separates at its edges.
  const std::string fine = refused_message(ParamFile().setting("nx", "9000").text(), "nx = 9000");
  EXPECT_EQ(fine.rfind("line 33 (nx): puts grid lines 8999 and 9000 at the same single-precision coordinate 1000", 0),
            0u)
      << fine;
  // The same values near the limits run.
  ScratchDir dir;
  // vs0 = 1.0E-18 is tiny but still usable: rho * vs^2 = 2500 * 1e-36 = 2.5e-33 is far above the
  // smallest normal single-precision number, about 1.2e-38. So a very small shear velocity must
  // not be refused as if it overflowed or vanished.
  EXPECT_EQ(run_process(ParamFile().set("nt", "2").set("vp0", "2010.0").set("vs0", "1.0E-18").set("ibound", "0").text(),
                        dir.path())
                .status,
            0);
}

TEST(BadParameters, AFileThatEndsEarlyNamesTheMissingLine) {
  const std::string full = ParamFile().text();
  const auto first_lines = [&](int n) {
    std::size_t pos = 0;
    // Each turn moves pos just past the next newline, so after n turns the prefix holds n whole
    // lines and line n + 1 is the first one not there. n must not exceed the number of newlines:
    // npos + 1 wraps to 0 and the search would start again at the top.
    for (int i = 0; i < n; ++i) pos = full.find('\n', pos) + 1;
    return full.substr(0, pos);
  };
  // An empty file is reported at its first header line, which has no parameter name, so the
  // message gives the header's number instead.
  EXPECT_EQ(refused_message("", "empty"), "line 1 (header 1): the parameter file ends before this line");
  EXPECT_EQ(refused_message(first_lines(20), "20 lines"), "line 21 (irec): the parameter file ends before this line");
  EXPECT_EQ(refused_message(first_lines(31), "31 lines"), "line 32 (gammaz): the parameter file ends before this line");
  // Without its last newline the file is still complete.
  ScratchDir dir;
  EXPECT_EQ(run_process(full.substr(0, full.size() - 1), dir.path()).status, 0);
}

TEST(BadParameters, LineNumbersCountThePhysicalLines) {
  // A blank line before a header line is passed over; every later line is
  // one further down, and so is the number in the message.
  std::string text = ParamFile().set("icheck", "0").text();
  text.insert(text.find("Control"), "\n");
  EXPECT_EQ(refused_message(text, "blank line"), "line 28 (icheck): must be at least 1, got 0");
  // A blank line among the value lines shifts the rest: the refusal that
  // follows is reported at the blank line.
  std::string shifted = ParamFile().text();
  shifted.insert(shifted.find("tord"), "\n");
  const std::string message = refused_message(shifted, "blank value line");
  EXPECT_EQ(message.rfind("line 6 (tord): the line is blank, so tord reads as an empty field and every later line is "
                          "one line off",
                          0),
            0u)
      << message;
  // The refusal that came out of the shifted lines is kept at the end of the message. Its text is
  // left open here, since it depends on which later value first fails to fit its new line.
  EXPECT_NE(message.find("; that gave: line "), std::string::npos) << message;
}

// This refusal comes after "Begin init", because the wavelet has to be computed before it can be
// judged, yet refused_message still demands an untouched directory. In the second case 1.0E-42 ms
// becomes about 1e-45 s, the smallest single-precision number above 0, so half of it has nothing
// left to round to but 0.
TEST(BadParameters, AWaveletWithoutFiniteSamplesIsRefusedBeforeTheSourceFile) {
  // A frequency so high that the wavelet's width underflows: every sample
  // is zero or not a number.
  EXPECT_EQ(
      refused_message(ParamFile().set("aa", "1.0E30").text(), "aa=1e30", "  Begin init "),
      "line 16 (aa) and line 5 (dt): with aa = 1e+30 Hz and dt = 1.0000001e-05 s the source wavelet has no finite "
      "nonzero sample");
  // A time step whose half rounds to zero.
  EXPECT_EQ(refused_message(ParamFile().set("dt", "1.0E-42").text(), "dt=1e-42", "  Begin init "),
            "line 16 (aa) and line 5 (dt): with aa = 25 Hz and dt = 1e-45 s the source wavelet has no finite "
            "nonzero sample");
}

// Water (vs0 = 0) holds no shear stress: a moment with a shear part whose
// bell reaches it is refused, with the point and the key; the pressure part
// alone (an explosion, Mxx = Mzz) runs, and so does a shear moment in rock
// under water.
TEST(BadParameters, AShearMomentInWaterIsRefusedAndAnExplosionRuns) {
  // The text stops before the coordinates, so the rows do not depend on which grid point of the
  // fluid is reported first.
  const std::string detail =
      "the source has a shear part (Mxz, or Mxx and Mzz apart) and reaches the fluid (vs = 0) at x = ";
  const struct {
    std::vector<std::pair<std::string, std::string>> set, settings;
    std::string start;  // the message's start; empty: the run goes through
  } cases[] = {
      {{{"vs0", "0.0"}, {"source_type", "4"}}, {}, "line 15 (source_type): " + detail},
      {{{"vs0", "0.0"}, {"source_type", "3"}}, {{"moment_tensor", "1 2 0"}}, "line 33 (moment_tensor): " + detail},
      {{{"vs0", "0.0"}, {"source_type", "3"}}, {{"moment_tensor", "0 0 1"}}, "line 33 (moment_tensor): " + detail},
      {{{"vs0", "0.0"}, {"source_type", "3"}}, {{"moment_tensor", "2 2 0"}}, ""},
      {{{"vs0", "0.0"}, {"source_type", "3"}}, {}, ""},
      {{{"vs0", "0.0"}, {"source_type", "1"}}, {}, ""},
  };
  for (const auto& c : cases) {
    ParamFile p;
    // Four steps keep the accepted runs short. It is set before the row's own changes, so a row
    // could still override it.
    p.set("nt", "4");
    for (const auto& [k, v] : c.set) p.set(k, v);
    for (const auto& [k, v] : c.settings) p.setting(k, v);
    const std::string context = describe(c.set);
    if (c.start.empty()) {
      ScratchDir dir;
      const ProcessResult r = run_process(p.text(), dir.path());
      EXPECT_EQ(r.status, 0) << context << ": " << r.err;
      continue;
    }
    // The expected console ends one stage later than for a bad value: whether the source reaches
    // fluid is known once the medium and the source have been set up. Output files must still be
    // untouched at that point.
    const std::string message = refused_message(p.text(), context, "  End init ");
    EXPECT_EQ(message.rfind(c.start, 0), 0u) << context << ": " << message;
  }
  // A shear moment in the rock under a water layer.
  ScratchDir media;
  // A layer per line: its top, vp, vs and density. The water ends at z = 300 m and the source
  // stays at its default depth of 500 m, so it lies 200 m inside the rock, five times the default
  // alpha of 40 m. The file sits in a directory of its own, apart from the run's outputs.
  testing::write_file(media / "water.txt", "0 1500 0 1000\n300 3000 1700 2200\n");
  ParamFile rock;
  rock.set("nt", "4").set("model_type", "3").set("spare_name", (media / "water.txt").string()).set("source_type", "4");
  ScratchDir dir;
  const ProcessResult r = run_process(rock.text(), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(BadParameters, ASourceThatInjectsNothingOnTheGridIsRefused) {
  const std::string lines = "line 13 (xxs), line 14 (zzs) and line 17 (alpha): ";
  // How far out the bell is 0: the source at x = 5000 m is at least 4000 m from the model, so the
  // exponent is -(4000 / 40)^2 = -10000 and the exponential underflows. At x = 503 m with alpha =
  // 0.01 m the nearest grid line is x = 500 m, which gives -(3 / 0.01)^2 = -90000, so a source
  // inside the model can fail in the same way.
  const struct {
    std::vector<std::pair<std::string, std::string>> set;
    std::string start;  // of the message after the lines
  } cases[] = {
      {{{"xxs", "5000.0"}},
       "a source at x = 5000 m, z = 500 m with alpha = 40 m injects nothing: its bell exp(-r^2 / alpha^2) is 0 at "
       "every grid point of the 1000 m x 1000 m model; put the source inside the model or widen alpha"},
      {{{"zzs", "-3000.0"}, {"source_type", "3"}}, "a source at x = 500 m, z = -3000 m with alpha = 40 m injects"},
      // Inside the model, but far narrower than the spacing around it.
      {{{"xxs", "503.0"}, {"alpha", "0.01"}, {"source_type", "4"}},
       "a source at x = 503 m, z = 500 m with alpha = 0.01 m injects"},
  };
  for (const auto& c : cases) {
    ParamFile p;
    for (const auto& [k, v] : c.set) p.set(k, v);
    const std::string message = refused_message(p.text(), describe(c.set));
    // The three lines are named together because the position and the width decide jointly whether
    // anything is injected; the test does not single one out.
    EXPECT_EQ(message.rfind(lines + c.start, 0), 0u) << message;
  }
}

TEST(Settings, AreRefusedWithTheirLineAndKeyBeforeAnyFileIsTouched) {
  const struct {
    std::vector<std::string> lines;  // after the 32 parameter lines
    std::string message;
  } cases[] = {
      {{"nxx = 64"},
       "line 33 (nxx): unknown setting; did you mean nx? The known settings are nx, nz, x_breaks, z_breaks, "
       "seismogram_capacity, absorbing_layer, receivers, source_time_function, force_angle, moment_tensor, "
       "point_source, sources, pressure, patch_ranks, "
       "arithmetic, snapshot_fields, qp, qs, q_band, q_mechanisms, q_reference (keys are lower-case words with "
       "underscores)"},
      {{"NX = 64"}, "line 33 (NX): unknown setting; did you mean nx?"},
      {{"colour = red"}, "line 33 (colour): unknown setting The known settings are"},
      {{"nx = 64", "", "# a comment", "nx = 80"}, "line 36 (nx): given twice (first on line 33)"},
      {{"nx = sixty"}, "line 33 (nx): must be a whole number from 2 to 10000, got 'sixty'"},
      {{"nx = 64.5"}, "line 33 (nx): must be a whole number from 2 to 10000, got '64.5'"},
      {{"nz = 1"}, "line 33 (nz): must be a whole number from 2 to 10000, got 1"},
      {{"nz = 99999999999999999999"}, "line 33 (nz): must be a whole number from 2 to 10000, got 9999"},
      {{"seismogram_capacity = 0"}, "line 33 (seismogram_capacity): must be a whole number from 1 to"},
      {{"nx ="}, "line 33 (nx): must be a whole number from 2 to 10000, got ''"},
      {{"arithmetic = quick"}, "line 33 (arithmetic): must be exact or fast, got 'quick'"},
      {{"arithmetic = Fast"}, "line 33 (arithmetic): must be exact or fast, got 'Fast'"},
      {{"   ", "a stray comment without its mark"},
       "line 34: 'a stray comment without its mark' is not a setting: after the 32 parameter lines, settings are "
       "`key = value` lines ('#' starts a comment)"},
      // The receivers are checked against the grid the settings give.
      {{"nx = 50"}, "line 20 (ixe): receiver 9 at ix = 90 is outside the grid 0..50"},
      {{"absorbing_layer = wide"}, "line 33 (absorbing_layer): must be a length in metres, 0 or more, got 'wide'"},
      {{"absorbing_layer = -5"}, "line 33 (absorbing_layer): must be a length in metres from 0 to 1e30, got -5"},
      {{"absorbing_layer = 500"}, "line 33 (absorbing_layer): 500 m leaves no interior: 2 layers across xmax = 1000 m"},
  };
  for (const auto& c : cases) {
    ParamFile p;
    for (const std::string& l : c.lines) p.after(l);
    const std::string message = refused_message(p.text(), c.lines.front());
    // Comparing a prefix with EXPECT_EQ prints both texts on failure. A message shorter than the
    // expected one is taken whole by substr, so it fails the comparison without an exception. Rows
    // can therefore stop early, as "got 9999" does for a longer number.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
}

// The attenuation settings: their values as read, then the band against
// what the grid and dt carry (in el_model, once the medium is known).
TEST(Settings, AttenuationSettingsAreRefusedWithTheirLineBeforeAnyFileIsTouched) {
  const struct {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> set;
    std::string message;
    // Tells the two stages apart. A value that is wrong by itself is refused while the input is
    // read; a band or a number of mechanisms that does not suit the run is refused at the end of
    // set-up, when velocities, spacings and dt are known. The grid limit is 2000 / (2 * 15.7),
    // about 63.6 Hz, and the band from 10 to 11 Hz spans log10(1.1) = 0.0414 decades.
    const char* last_record;
  } cases[] = {
      {{"qp = 0"}, {}, "line 33 (qp): must be a positive quality factor, got 0", "  Begin input "},
      {{"qs = -3"}, {}, "line 33 (qs): must be a positive quality factor, got -3", "  Begin input "},
      {{"qp = 4.5"},
       {},
       "line 33 (qp): must be at least 5, got 4.5: below it standard linear solids hold no nearly constant Q",
       "  Begin input "},
      {{"qs = lots"}, {}, "line 33 (qs): must be a quality factor: 'lots' is not a number", "  Begin input "},
      {{"qp = 50", "q_band = 50 10"},
       {},
       "line 34 (q_band): FMIN must be below FMAX, got FMIN 50 and FMAX 10",
       "  Begin input "},
      {{"qp = 50", "q_band = 10 10"},
       {},
       "line 34 (q_band): FMIN must be below FMAX, got FMIN 10 and FMAX 10",
       "  Begin input "},
      {{"q_band = 10"}, {}, "line 33 (q_band): must be two frequencies in Hz (FMIN FMAX), got 1", "  Begin input "},
      {{"q_band = 0 10"},
       {},
       "line 33 (q_band): must be two frequencies in Hz (FMIN FMAX): '0' is not a frequency above 0 Hz",
       "  Begin input "},
      {{"q_mechanisms = 9"}, {}, "line 33 (q_mechanisms): must be a whole number from 1 to 8, got 9", "  Begin input "},
      {{"q_reference = -1"},
       {},
       "line 33 (q_reference): must be a frequency in Hz: '-1' is not a frequency above 0 Hz",
       "  Begin input "},
      // 2000 m/s over the largest spacing of 101 points on 1000 m, 15.7 m.
      {{"qp = 50", "q_band = 1 100"},
       {},
       "line 34 (q_band): FMAX = 100 Hz is above what the run carries: the grid carries up to 63.6",
       "  End init "},
      {{"qs = 50", "q_band = 1 50"},
       {{"dt", "5.0"}},
       "line 34 (q_band): FMAX = 50 Hz is above what the run carries: the grid carries up to 63.6",
       "  End init "},
      {{"qs = 50", "q_band = 10 11", "q_mechanisms = 8"},
       {},
       "line 35 (q_mechanisms): 8 mechanisms are too many for the band of 0.0413927 decades",
       "  End init "},
  };
  for (const auto& c : cases) {
    ParamFile p;
    for (const auto& [key, value] : c.set) p.set(key, value);
    for (const std::string& l : c.lines) p.after(l);
    const std::string message = refused_message(p.text(), c.lines.back(), c.last_record);
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
    // The row that changes dt also checks the limit set by the time step. For dt = 5 ms it is 1 /
    // (2 * pi * 0.005) = 31.83 Hz, lower than the limit of the grid, and the message has to give
    // both.
    if (!c.set.empty()) {
      EXPECT_NE(message.find("dt up to 31.83"), std::string::npos) << message;
    }
  }
}

TEST(Settings, LayoutsOfPatchesThatCannotRunAreRefused) {
  ScratchDir media;
  // The second layer starts at z = 1500 m. With zmax = 1400 no layer top lies inside the model, so
  // "layers" has nothing to break at; with zmax = 2000 there is one, which makes two rows, and
  // three values of nz are one too many.
  testing::write_file(media / "flat.txt", "0 3000 1700 2200\n1500 4000 2300 2500\n");
  // Kept as a string because the expected message quotes the path exactly as the parameter file
  // gave it, and the path differs from run to run.
  const std::string flat = (media / "flat.txt").string();
  const struct {
    std::vector<std::pair<std::string, std::string>> set;  // parameter lines
    std::vector<std::string> lines;                        // after the 32 parameter lines
    std::string message;
  } cases[] = {
      {{}, {"x_breaks = 1200"}, "line 33 (x_breaks): 1200 m is not inside the model 0 < x < xmax = 1000"},
      {{}, {"z_breaks = 0"}, "line 33 (z_breaks): 0 m is not inside the model 0 < z < zmax = 1000"},
      {{}, {"x_breaks = 600 300"}, "line 33 (x_breaks): 300 m follows 600 m: the breaks must increase"},
      {{}, {"z_breaks = 300 300"}, "line 33 (z_breaks): 300 m is given twice"},
      {{}, {"x_breaks = 300 m"}, "line 33 (x_breaks): must be positions in metres: 'm' is not a number"},
      {{}, {"z_breaks = deep"}, "line 33 (z_breaks): must be positions in metres: 'deep' is not a number, or layers"},
      {{},
       {"x_breaks = 500", "nx = 40 50 60"},
       "line 34 (nx): 3 values, but x_breaks makes 2 patch columns: give one value, or one per column"},
      {{}, {"nz = 40 50"}, "line 33 (nz): 2 values, but z_breaks makes 1 patch row: give one value, or one per row"},
      {{}, {"z_breaks = 500", "nz = 3"}, "line 34 (nz): every row gets 3 intervals; a patch needs at least 4"},
      {{}, {"x_breaks = 500", "nx = 40 3"}, "line 34 (nx): column 2 gets 3 intervals; a patch needs at least 4"},
      {{{"ibound", "4"}},
       {"z_breaks = 500"},
       "line 33 (z_breaks): cuts the model into patches, and ibound = 4 (circular (opposite edges joined)) joins "
       "opposite edges of one grid: use ibound 1, 2 or 3 with breaks"},
      {{},
       {"z_breaks = layers"},
       "line 33 (z_breaks): layers puts the breaks on the interfaces of a layered media file (model_type 3), but "
       "line 8 (model_type) gives model_type = 1"},
      {{{"model_type", "3"}, {"spare_name", flat}, {"zmax", "1400.0"}},
       {"z_breaks = layers"},
       "line 33 (z_breaks): layers, but the media file '" + flat +
           "' has no layer top inside the model 0 < z < zmax = 1400"},
      {{{"model_type", "3"}, {"spare_name", flat}, {"zmax", "2000.0"}},
       {"z_breaks = layers", "nz = 40 50 60"},
       "line 34 (nz): 3 values, but z_breaks = layers makes 2 patch rows: give one value, or one per row"},
      // The receivers of lines 19-22 on the union grid: 30 + 30 intervals.
      {{}, {"x_breaks = 500", "nx = 30"}, "line 20 (ixe): receiver 9 at ix = 90 is outside the grid 0..60"},
  };
  for (const auto& c : cases) {
    ParamFile p;
    for (const auto& [k, v] : c.set) p.set(k, v);
    for (const std::string& l : c.lines) p.after(l);
    const std::string message = refused_message(p.text(), c.lines.front());
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
}

// The largest difference between two seismogram files, relative to the
// largest value of the first; 1 when they do not have the same records.
double seismogram_difference(const std::string& a, const std::string& b) {
  const std::vector<std::string> ra = records(a), rb = records(b);
  // A different number of records, or none, returns 1, far above the limit of the caller, so an
  // empty or cut-off file cannot count as agreement.
  if (ra.size() != rb.size() || ra.empty()) return 1.0;
  double largest = 0.0, worst = 0.0;
  for (std::size_t i = 0; i < ra.size(); ++i) {
    const double x = std::stod(ra[i]), y = std::stod(rb[i]);
    // The scale comes from the first file alone, so the order of the arguments matters. For a = 2,
    // -4 and b = 2, -3.9 the largest value is 4 and the worst difference 0.1, which gives 0.025.
    largest = std::max(largest, std::fabs(x));
    worst = std::max(worst, std::fabs(x - y));
  }
  // If the first file is 0 throughout there is no scale to divide by. Returning 1 also makes a run
  // without any signal fail, where comparing zeros with zeros would prove nothing.
  return largest > 0.0 ? worst / largest : 1.0;
}

TEST(Settings, FastArithmeticRunsWithEverySettingThatExactArithmeticRunsWith) {
  // One run per setting of the table, with what the setting needs: a
  // setting added to the table needs its row here, so that it is run in
  // both arithmetics from its first day.
  ScratchDir files;
  testing::write_file(files / "receivers.txt", "480 30\n515.5 40.25\n");
  testing::write_file(files / "wavelet.txt", "interval = 0.00001\n0\n0.5\n1\n0.5\n0\n-0.5\n-1\n-0.5\n0\n");
  testing::write_file(files / "sources.txt", "480 30 1 0\n530 35 -0.5 0.00003\n");
  const struct {
    std::string key, value;
    // Changes without which the setting would be refused or have no place to act: moment_tensor,
    // for one, is accepted with source_type 3 or 4 but not with the default 1.
    std::vector<std::pair<std::string, std::string>> set;  // parameter lines the setting needs
  } samples[] = {
      {"nx", "110", {}},
      {"nz", "120", {}},
      {"x_breaks", "500", {}},
      {"z_breaks", "500", {}},
      {"seismogram_capacity", "400", {}},
      {"absorbing_layer", "100", {{"xxs", "150.0"}}},
      {"receivers", (files / "receivers.txt").string(), {}},
      {"source_time_function", (files / "wavelet.txt").string(), {}},
      {"force_angle", "30", {}},
      {"moment_tensor", "1 -0.5 0.25", {{"source_type", "3"}}},
      {"point_source", "yes", {}},
      {"sources", (files / "sources.txt").string(), {}},
      {"pressure", "yes", {}},
      {"snapshot_fields", "vx div curl p", {}},
      {"patch_ranks", "0", {}},
      {"qp", "40", {}},
      {"qs", "20", {}},
      {"q_band", "2 50", {}},
      {"q_mechanisms", "2", {}},
      {"q_reference", "30", {}},
  };
  // The loop runs over the program's own table of settings and not over the samples, so it is a
  // key without a sample that is noticed.
  for (const SettingKey& key : setting_keys()) {
    // This setting is the one the inner loop varies; giving it a sample as well would set the key
    // twice, which the program refuses.
    if (std::string(key.key) == "arithmetic") continue;
    const auto sample =
        std::find_if(std::begin(samples), std::end(samples), [&](const auto& x) { return x.key == key.key; });
    // ASSERT and not EXPECT: sample is dereferenced below, and the end of the array is not a row.
    ASSERT_NE(sample, std::end(samples)) << key.key << " has no sample run here";
    std::map<std::string, std::string> seismograms;
    for (const char* arithmetic : {"exact", "fast"}) {
      // The source among the receivers of lines 19-22, so that the
      // seismograms hold its field.
      ParamFile p;
      p.set("nt", "40").set("dt", "0.05").set("zzs", "30.0");
      // Applied after the common values, so that a row can replace them. The settings follow in
      // their own lines, with the arithmetic last.
      for (const auto& [name, value] : sample->set) p.set(name, value);
      p.setting(sample->key, sample->value).setting("arithmetic", arithmetic);
      ScratchDir dir;
      const ProcessResult r = run_process(p.text(), dir.path());
      ASSERT_EQ(r.status, 0) << key.key << ", " << arithmetic << ": " << r.err;
      // The console has to name the arithmetic in use. Otherwise a run that ignored the setting
      // would give two equal seismograms and pass the comparison below.
      EXPECT_NE(r.out.find(std::string(" arithmetic  :  ") + arithmetic), std::string::npos) << key.key;
      seismograms[arithmetic] = testing::read_file(dir / "run_x");
    }
    // Fast arithmetic runs the setting itself, not the run without it.
    EXPECT_LT(seismogram_difference(seismograms["exact"], seismograms["fast"]), 1e-4) << key.key;
  }
}

// The source and receiver settings and the files they name: refused with the
// setting's line, the file, its line and the reason, before any output
// file is touched.
TEST(Settings, SourceAndReceiverSettingsAndTheirFilesAreRefusedBeforeAnyFileIsTouched) {
  // The fifo has no writer, so opening it for reading in the usual way would block the run; the
  // expected refusal names the kind of file instead of waiting for data.
  ScratchDir files;
  ::mkfifo((files / "fifo").c_str(), 0600);
  testing::write_file(files / "outside.txt", "10 10\n# x beyond xmax\n1000.5 10\n");
  testing::write_file(files / "three.txt", "10 10\n20 20\n30 30\n");
  testing::write_file(files / "no_interval.txt", "0.0\n1.0\n");
  testing::write_file(files / "late.txt", "500 500 1 -0.001\n");
  // The literal is split because a hexadecimal escape takes as many digits as follow it: "\xbf500"
  // in one piece would be read as a single escape too large for a char.
  testing::write_file(files / "bom.txt",
                      "\xef\xbb\xbf"
                      "500 500\n");
  testing::write_file(files / "escape.txt", "500 500 1 0 # \x1b in a comment is left alone\n600 \x1b[31m500 1 0\n");
  const auto file = [&](const char* name) { return (files / name).string(); };
  const struct {
    std::vector<std::pair<std::string, std::string>> set;  // parameters
    std::vector<std::pair<std::string, std::string>> settings;
    std::string message;
  } cases[] = {
      {{},
       {{"receivers", file("missing.txt")}},
       "line 33 (receivers): cannot open receivers file '" + file("missing.txt") + "': No such file or directory"},
      {{},
       {{"receivers", files.path().string()}},
       "line 33 (receivers): receivers file '" + files.path().string() + "' is a directory"},
      {{}, {{"sources", file("fifo")}}, "line 33 (sources): sources file '" + file("fifo") + "' is not a regular file"},
      {{},
       {{"receivers", file("outside.txt")}},
       "line 33 (receivers): receivers file '" + file("outside.txt") +
           "' line 3: x = 1000.5 is outside the model: x must be at most xmax = 1000"},
      // nt / isamp = 10 samples a receiver: a store of 20 values holds two.
      {{},
       {{"seismogram_capacity", "20"}, {"receivers", file("three.txt")}},
       "line 34 (receivers): receivers file '" + file("three.txt") +
           "' line 3: receiver 3 is one too many: the seismogram store (seismogram_capacity = 20) holds 2 receivers"},
      {{},
       {{"source_time_function", file("no_interval.txt")}},
       "line 33 (source_time_function): source time function file '" + file("no_interval.txt") +
           "' line 1: the first line must be `interval = SECONDS`, got '0.0'"},
      {{},
       {{"sources", file("late.txt")}},
       "line 33 (sources): sources file '" + file("late.txt") + "' line 1: delay must not be negative, got -0.001"},
      {{}, {{"receivers", ""}}, "line 33 (receivers): must name a file"},
      // Bytes no number holds, quoted as the messages quote input.
      {{},
       {{"receivers", file("bom.txt")}},
       "line 33 (receivers): receivers file '" + file("bom.txt") +
           "' line 1: holds a byte order mark (\\xef\\xbb\\xbf), which no number holds (save the file without it): "
           "'\\xef\\xbb\\xbf500 500'"},
      {{},
       {{"sources", file("escape.txt")}},
       "line 33 (sources): sources file '" + file("escape.txt") +
           "' line 2: holds the control character \\x1b, which no number holds: '600 \\x1b[31m500 1 0'"},
      {{{"source_type", "3"}},
       {{"force_angle", "30"}},
       "line 33 (force_angle): turns the force of source_type 1 or 2, but the file gives source_type = 3"},
      {{},
       {{"moment_tensor", "1 1 0"}},
       "line 33 (moment_tensor): sets the stresses of source_type 3 or 4, but the file gives source_type = 1"},
      {{},
       {{"force_angle", "10"}, {"moment_tensor", "1 1 0"}},
       "line 34 (moment_tensor): cannot be given with force_angle"},
      {{}, {{"force_angle", "north"}}, "line 33 (force_angle): must be an angle in degrees: 'north' is not a number"},
      {{}, {{"force_angle", "400"}}, "line 33 (force_angle): must be an angle from -360 to 360 degrees, got 400"},
      {{{"source_type", "4"}},
       {{"moment_tensor", "1 2"}},
       "line 33 (moment_tensor): must be three numbers (Mxx Mzz Mxz), got 2"},
      {{{"source_type", "4"}}, {{"moment_tensor", "0 0 0"}}, "line 33 (moment_tensor): must not be all zero"},
      {{}, {{"point_source", "maybe"}}, "line 33 (point_source): must be yes or no, got 'maybe'"},
      {{{"zzs", "1200.0"}},
       {{"point_source", "yes"}},
       "line 33 (point_source): the point source must lie in the model, but line 14 (zzs) puts it outside"},
  };
  for (const auto& c : cases) {
    ParamFile p;
    for (const auto& [k, v] : c.set) p.set(k, v);
    for (const auto& [k, v] : c.settings) p.setting(k, v);
    const std::string message = refused_message(p.text(), c.settings.back().first);
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
}

TEST(Settings, AnAbsorbingLayerNeedsAbsorbingEdgesAndAnInterior) {
  const struct {
    const char* ibound;
    const char* zmax;
    const char* width;
    // The check counts the layers across the model: 2 * 250 m equals zmax = 500 m and is refused,
    // so an interior of width 0 is not enough. With ibound 3 a single layer of 300 m has to fill
    // zmax = 300 m to be refused.
    std::string message;
  } cases[] = {
      {"1", "1000.0", "100", "line 33 (absorbing_layer): lines the absorbing edges of ibound 2 and 3, but ibound = 1"},
      {"4", "1000.0", "100", "line 33 (absorbing_layer): lines the absorbing edges of ibound 2 and 3, but ibound = 4"},
      // ibound 3 has one absorbing edge across z, ibound 2 two.
      {"3", "300.0", "300", "line 33 (absorbing_layer): 300 m leaves no interior: 1 layer across zmax = 300 m"},
      {"2", "500.0", "250", "line 33 (absorbing_layer): 250 m leaves no interior: 2 layers across zmax = 500 m"},
  };
  for (const auto& c : cases) {
    ParamFile p;
    p.set("ibound", c.ibound).set("zmax", c.zmax).setting("absorbing_layer", c.width);
    const std::string message = refused_message(p.text(), c.message);
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
  // Just inside: the interior of ibound 3 across z is 1 m.
  ParamFile p;
  // One step is enough, since the refusal would come before the first. The default xmax of 1000 m
  // leaves plenty of room across x, so the limit tested is the one across z.
  p.set("ibound", "3").set("zmax", "300.0").set("nt", "1").setting("absorbing_layer", "299");
  ScratchDir dir;
  EXPECT_EQ(run_process(p.text(), dir.path()).status, 0);
}

TEST(Settings, ARunTheMachineCannotHoldIsRefusedNamingWhatTakesTheMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(CHEB2D_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the cap leaves";
#else
  // Each needs far more than the 1 GiB cap leaves (or than this machine has).
  const struct {
    const char* what;
    ParamFile params;
    std::string starts;
  } cases[] = {
      // 10001 x 10001 points take about 31 GiB.
      {"a large grid",
       ParamFile()
           .set("istretch", "1")
           .set("gammax", "0.99")
           .set("gammaz", "0.99")
           .setting("nx", "10000")
           .setting("nz", "10000"),
       "cheb2d: line 33 (nx): this run needs about 31."},
      // 21 receivers x 99999999 samples: 16 GB of stores on a 21 x 21 grid.
      {"a large store",
       ParamFile()
           .set("nt", "99999999")
           .set("ixa", "0")
           .set("ixe", "20")
           .set("irec", "1")
           .set("izrec", "1")
           .setting("nx", "20")
           .setting("nz", "20")
           .setting("seismogram_capacity", "100000000000"),
       "cheb2d: line 35 (seismogram_capacity): "},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // The 1 has the type rlim_t so that the shift is done in the type of the limit. The cap makes
    // the outcome independent of how much memory the machine has.
    const ProcessResult r = run_process(c.params.text(), dir.path(), nullptr, rlim_t{1} << 30);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err.rfind(c.starts, 0), 0u) << c.what << ": " << r.err;
    // The directory started empty, so this also excludes a run that created its outputs before it
    // counted its memory.
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.what;
  }
#endif
}

TEST(Settings, TheSeismogramCapacityIsACapNotAnAllocation) {
#if defined(__SANITIZE_ADDRESS__) || defined(CHEB2D_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the cap leaves";
#else
  // 9 receivers x 10 samples within a 1 GiB cap, though a store of the
  // capacity would take 16 GB.
  ScratchDir dir;
  const ParamFile p = ParamFile().setting("seismogram_capacity", "2000000000");
  const ProcessResult r = run_process(p.text(), dir.path(), nullptr, rlim_t{1} << 30);
  EXPECT_EQ(r.status, 0) << r.err;
  // 9 receivers times 10 samples, so the file too is sized by what is recorded and not by the
  // capacity.
  EXPECT_EQ(testing::read_reals(dir / "run_x").size(), 90u);
#endif
}

TEST(CommandLine, TakesAFileOrStandardInputAndRefusesWhatItCannotUse) {
  ScratchDir files;
  testing::write_file(files / "run.par", ParamFile().set("nt", "1").text());
  ::mkfifo((files / "fifo").c_str(), 0600);
  // An absolute path, because the program runs in a fresh directory for each row and a relative
  // name would be looked up there.
  const std::string par = (files / "run.par").string();
  const struct {
    std::vector<std::string> args;
    // The row with an empty file name gets a valid parameter file here. If the program fell back
    // to standard input it would run and end with 0, and the expected status of 2 would show it.
    std::string stdin_text;
    int status;
    std::string err_start;
  } cases[] = {
      {{par}, "", 0, ""},
      {{"--quiet", par}, "", 0, ""},
      {{}, ParamFile().set("nt", "1").text(), 0, ""},
      {{"--bogus"}, "", 2, "cheb2d: unknown option '--bogus'\nusage: cheb2d"},
      {{par, par}, "", 2, "cheb2d: one parameter file at most"},
      // An empty name names no file: standard input is not read instead.
      {{""}, ParamFile().set("nt", "1").text(), 2, "cheb2d: the parameter file's name is empty\nusage: cheb2d"},
      // After "--" a name that starts with '-' is a file.
      {{"--", "-dash.par"}, "", 0, ""},
      {{"--quiet", "--", par}, "", 0, ""},
      {{"--", "--quiet"}, "", 2, "cheb2d: --quiet: No such file"},
      {{(files / "missing.par").string()}, "", 2, "cheb2d: " + (files / "missing.par").string() + ": No such file"},
      {{files.path().string()}, "", 2, "cheb2d: " + files.path().string() + ": a directory, not a parameter file"},
      {{(files / "fifo").string()}, "", 2, "cheb2d: " + (files / "fifo").string() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // This file has to lie in the run's own directory: a full path starts with "/" and would not
    // test a name that starts with "-". It is there for every row, which the others do not mind.
    testing::write_file(dir / "-dash.par", ParamFile().set("nt", "1").text());
    const ProcessResult r = run_process(c.stdin_text, dir.path(), nullptr, 0, c.args);
    std::string context = "standard input";
    for (const std::string& a : c.args) context += " '" + a + "'";
    EXPECT_EQ(r.status, c.status) << context << ": " << r.err;
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << context;
    // Exit status 0 alone could also come from a run that did nothing, so an accepted command line
    // must leave a seismogram file.
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(dir / "run_x")) << context;
    }
  }
  // These two options are answered without reading parameters: standard input is empty, which
  // would otherwise be refused with status 2, and the text goes to standard output with no file
  // created.
  for (const char* info : {"--help", "--version"}) {
    ScratchDir dir;
    const ProcessResult r = run_process("", dir.path(), nullptr, 0, {info});
    EXPECT_EQ(r.status, 0) << info;
    EXPECT_EQ(r.err, "") << info;
    EXPECT_TRUE(fs::is_empty(dir.path())) << info;
    // Just the major number of the version is compared, so a new minor version does not break the
    // test.
    const std::string want = std::string(info) == "--help" ? "usage: cheb2d" : "cheb2d 1.";
    EXPECT_EQ(r.out.substr(0, want.size()), want) << info;
  }
}

TEST(GoodParameters, EdgeValuesRunToTheEnd) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"nt", "0"}},
      {{"nt", "-5"}},
      {{"ssamp", "-1"}},
      {{"ssamp", "1"}},
      // No receivers: izrec is never used.
      {{"ixa", "50"}, {"ixe", "10"}, {"irec", "10"}, {"izrec", "500"}},
      // A line of receivers towards ix = 0.
      {{"ixa", "90"}, {"ixe", "10"}, {"irec", "-10"}},
      // ixe past the grid, the last receiver on it.
      {{"ixa", "10"}, {"ixe", "105"}, {"irec", "10"}},
      {{"ixa", "0"}, {"ixe", "100"}, {"irec", "1"}, {"izrec", "100"}},
      {{"source_type", "0"}},
      {{"source_type", "9"}},
      {{"ibound", "0"}, {"vs0", "0.0"}},
      {{"ibound", "4"}, {"vs0", "0.0"}},
      {{"ibound", "9"}},
      // The built-in layers, their boundaries on breaks (settings, below).
      {{"model_type", "2"}, {"vp0", "0.0"}, {"rho0", "0.0"}},
      {{"xxs", "-5000.0"}, {"alpha", "0.0"}},
      // A bell that is 0 on the whole grid, but no source to inject.
      {{"xxs", "-5000.0"}, {"source_type", "0"}},
      {{"aa", "0.0"}},
      {{"seisfile", ""}},
      {{"istretch", "1"}, {"gammax", "1.0"}, {"gammaz", "-1.0"}},
      {{"istretch", "1"}, {"gammax", "0.001"}, {"gammaz", "0.5"}},
      {{"tord", "1"}},
      {{"tord", "2"}},
  };
  for (const auto& c : cases) {
    ParamFile p;
    // Set before the row's values, so that the rows with nt = 0 and nt = -5 replace them. icheck =
    // 1 asks for a check at every step, which a run of one step needs to reach one.
    p.set("nt", "1").set("icheck", "1");
    for (const auto& [k, v] : c) p.set(k, v);
    // The built-in layers need breaks on their boundaries. The three rows get 20 + 10 + 70 = 100
    // intervals, so the union grid still has iz = 0..100 and the default receivers fit.
    for (const auto& [k, v] : c)
      if (k == "model_type" && v == "2") p.setting("z_breaks", "200 300").setting("nz", "20 10 70");
    ScratchDir dir;
    const ProcessResult r = run_process(p.text(), dir.path());
    EXPECT_EQ(r.status, 0) << describe(c) << r.err;
    EXPECT_EQ(r.err, "") << describe(c);
    // Searched in the raw output, line end included, so the console has to keep its carriage
    // returns as well as reach this record.
    EXPECT_NE(r.out.find("  End check \r\n"), std::string::npos) << describe(c);
  }
}

struct FileCase {
  std::string what;
  // Called on the fresh directory before the program starts, to put links, directories or plain
  // files where the outputs would go.
  std::function<void(const ScratchDir&)> prepare;
  std::vector<std::pair<std::string, std::string>> set;
  int status;
  // Compared whole, newline included, so a second message or a wrong file name fails the row. An
  // accepted run has an empty text here.
  std::string err;
};

TEST(OutputFiles, ThatCannotBeWrittenEndTheRunWithTheirName) {
  const auto link_to = [](const char* name, const char* target) {
    // The inner function captures by copy because it is called long after link_to has returned; a
    // reference to name or target would then dangle. The target need not exist, since a symbolic
    // link just stores its text.
    return [=](const ScratchDir& d) { fs::create_symlink(target, d / name); };
  };
  // Two kinds of failure stand side by side. A name that cannot be opened is found before any
  // output changes; /dev/full opens normally and fails when data is written, so such a run has
  // already started. In the row with a NUL the string is built with its length, 4, as a plain
  // literal would end at the NUL, and the message pads the field to 4 + 46 = 50 characters.
  const std::vector<FileCase> cases = {
      {"missing directory",
       [](const ScratchDir&) {},
       {{"seisfile", "missing/run"}},
       1,
       "cheb2d: cannot open missing/run_src: No such file or directory\n"},
      {"path under a file",
       [](const ScratchDir& d) { testing::write_file(d / "plain", "x"); },
       {{"seisfile", "plain/run"}},
       1,
       "cheb2d: cannot open plain/run_src: Not a directory\n"},
      {"output name is a directory",
       [](const ScratchDir& d) { fs::create_directory(d / "run_src"); },
       {},
       1,
       "cheb2d: cannot open run_src: Is a directory\n"},
      {"name with a NUL",
       [](const ScratchDir&) {},
       {{"seisfile", std::string("ru\0n", 4)}},
       2,
       "cheb2d: line 2 (seisfile): holds a NUL character: 'ru\\0n" + std::string(46, ' ') + "'\n"},
      // Written and closed during set-up.
      {"disk full, source file",
       link_to("run_src", "/dev/full"),
       {},
       1,
       "cheb2d: cannot write run_src: No space left on device\n"},
      {"disk full, receiver file",
       link_to("run_rec", "/dev/full"),
       {},
       1,
       "cheb2d: cannot write run_rec: No space left on device\n"},
      // Files that stay open: their records reach the disk at the final flush.
      {"disk full, source distribution",
       link_to("run_gauss", "/dev/full"),
       {},
       1,
       "cheb2d: cannot write run_gauss: No space left on device\n"},
      {"disk full, seismograms",
       link_to("run_z", "/dev/full"),
       {},
       1,
       "cheb2d: cannot write run_z: No space left on device\n"},
      {"disk full, snapshots",
       link_to("run_x_snp", "/dev/full"),
       {{"ssamp", "1"}},
       1,
       "cheb2d: cannot write run_x_snp: No space left on device\n"},
      // A device that takes everything is written like a file.
      {"link to /dev/null", link_to("run_x", "/dev/null"), {{"ssamp", "1"}}, 0, ""},
      // A link to nothing: the run would create its target.
      {"link into a missing folder",
       link_to("run_x", "nowhere/run_x"),
       {},
       1,
       "cheb2d: cannot open run_x: No such file or directory\n"},
      {"links to a file in a missing folder",
       [](const ScratchDir& d) {
         fs::create_symlink("second", d / "run_src");
         // Both links are relative, so run_src leads to second in the same directory and from
         // there to a folder that does not exist. Following one link alone would find an entry and
         // miss the problem.
         fs::create_symlink("nowhere/run_src", d / "second");
       },
       {},
       1,
       "cheb2d: cannot open run_src: No such file or directory\n"},
      {"link to a new file", link_to("run_x", "elsewhere_x"), {}, 0, ""},
  };
  for (const FileCase& c : cases) {
    ParamFile p;
    p.set("nt", "2");
    for (const auto& [k, v] : c.set) p.set(k, v);
    ScratchDir dir;
    c.prepare(dir);
    // An earlier complete run's record, which a refusal leaves whole.
    std::istringstream text(p.text());
    // The record is derived from the same parameter text the program will read, so it looks like
    // the result of an earlier run of this very file.
    RunRecord earlier = run_record_of(read_parameter_file(text));
    earlier.status = RunStatus::complete;
    testing::write_file(dir / "run_run", run_record_text(earlier));
    // Taken after prepare and after the record is written, so both belong to the state that a
    // refusal has to leave alone.
    const auto before = snapshot(dir.path());
    const ProcessResult r = run_process(p.text(), dir.path());
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // Rows that fail on opening, or on a bad parameter with status 2, must change nothing, the
    // record of the earlier run included. Rows that fail on writing come to the other branch,
    // where the outputs and the record have been replaced and the status must read failed.
    if (c.err.find("cannot open") != std::string::npos || c.status == 2) {
      EXPECT_EQ(snapshot(dir.path()), before) << c.what;
    } else if (c.status != 0) {
      // The run's record says how it ended.
      EXPECT_EQ(read_run_record(dir / "run_run").status, RunStatus::failed) << c.what;
    }
    // The target of the link exists only if the program created it. It is read back through run_x:
    // 9 receivers with 2 samples each make 18 values.
    if (fs::exists(dir / "elsewhere_x")) {
      EXPECT_EQ(testing::read_reals(dir / "run_x").size(), 18u) << c.what;
    }
  }
}

TEST(OutputFiles, AFailedFinalFlushStillCompletesTheOtherFilesAndTheLog) {
  ScratchDir dir;
  // run_gauss stays open until the end of the run, so its failure is noticed at the final flush,
  // while other outputs still wait to be closed. An early return at that point would lose their
  // last records.
  fs::create_symlink("/dev/full", dir / "run_gauss");
  const ProcessResult r = run_process(ParamFile().set("nt", "2").set("icheck", "1").text(), dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cheb2d: cannot write run_gauss: No space left on device\n");
  // Every console record of the run came out before the message.
  const auto console = records(r.out);
  ASSERT_FALSE(console.empty());
  // The text after the colon is a time that varies, so only the start of the record is compared.
  EXPECT_EQ(console.back().rfind("  Predicted total runtime : ", 0), 0u) << console.back();
  // 9 receivers x 2 samples each, closed after the failing file.
  EXPECT_EQ(testing::read_reals(dir / "run_x").size(), 18u);
  EXPECT_EQ(testing::read_reals(dir / "run_z").size(), 18u);
}

TEST(OutputFiles, AConsoleThatCannotBeWrittenFailsTheRunBeforeAnyFileIsTouched) {
  // The failure has to be noticed both for a run without steps and for one that would go on for 50
  // of them. In both the old outputs must survive, so the console has to be tested by writing to
  // it before the files are opened.
  for (const char* nt : {"0", "50"}) {
    ScratchDir dir;
    leave_earlier_outputs(dir);
    const auto before = snapshot(dir.path());
    const ProcessResult r = run_process(ParamFile().set("nt", nt).text(), dir.path(), "/dev/full");
    EXPECT_EQ(r.status, 1) << nt;
    EXPECT_EQ(r.err, "cheb2d: cannot write standard output\n") << nt;
    EXPECT_EQ(snapshot(dir.path()), before) << nt;
  }
}

TEST(Threads, ATeamTheSystemCannotGiveFailsTheRunBeforeAnyFileIsTouched) {
#if defined(__SANITIZE_ADDRESS__) || defined(CHEB2D_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the cap leaves";
#else
  // Thread stacks of 512 MiB within 2 GiB of address space: a few threads
  // start, eight do not; two do, and the run goes.
  const auto run_with = [](const char* threads, const fs::path& dir) {
    testing::ProcessOptions o;
    // Eight threads need seven more stacks, 3.5 GiB against the cap of 2 GiB, while two threads
    // need one more, 512 MiB. OMP_DYNAMIC=false keeps the runtime from choosing a smaller team by
    // itself, which would hide the shortage.
    o.env = {std::string("OMP_NUM_THREADS=") + threads, "OMP_STACKSIZE=512M", "OMP_DYNAMIC=false"};
    o.address_space = rlim_t{2} << 30;
    return testing::run_process(ParamFile().set("nt", "20").text(), dir, o);
  };
  ScratchDir dir;
  leave_earlier_outputs(dir);
  const auto before = snapshot(dir.path());
  const ProcessResult r = run_with("8", dir.path());
  EXPECT_EQ(r.status, 1);
  // How many threads the system did give depends on the machine and its libraries, so the message
  // is checked up to that number and again after it.
  EXPECT_EQ(r.err.rfind("cheb2d: cannot start a team of 8 threads: the system gave ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("; run with at most "), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(dir.path()), before);
  // The run that fits gets its own directory, because it writes outputs and would overwrite the
  // old ones the first run had to leave alone.
  ScratchDir fits;
  EXPECT_EQ(run_with("2", fits.path()).status, 0);
#endif
}

TEST(Memory, ARunTooLargeForTheMachineEndsWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(CHEB2D_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the cap leaves";
#else
  // 99999999 steps need a source store of 800 MB; the cap leaves 256 MB.
  ScratchDir dir;
  // The store takes 99999999 * 8 bytes, about 800 MB, against a cap of 256 MiB. No settings are
  // given here, so the message names nt and no setting's line, and the status is 1 and not the 2
  // of a refused parameter file.
  const ProcessResult r = run_process(ParamFile().set("nt", "99999999").text(), dir.path(), nullptr, rlim_t{256} << 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cheb2d: not enough memory for this run (nt = 99999999)\n");
  EXPECT_TRUE(fs::is_empty(dir.path()));
#endif
}

}  // namespace
}  // namespace cheb2d
