// The console log of the set-up and the receiver file.
#include <gtest/gtest.h>

#include "setup/setup_summary.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

// Gives the worked example's parameters with nt = 0, so that a run does the set-up and its report
// but no time step. The line is matched with its exact blanks; if the fixture's spacing or value
// changes, find returns npos and replace throws std::out_of_range instead of leaving 2000 steps in
// place.
std::string worked_example_without_steps() {
  std::string text =
      testing::read_file(std::filesystem::path(CHEB2D_SOURCE_DIR) / "tests/support/fixtures/worked_example.par");
  const std::string nt_line = "nt                 2000";
  text.replace(text.find(nt_line), nt_line.size(), "nt                    0");
  return text;
}

// Finds the first line that equals the given one in full, trailing blanks included. A missing line
// is recorded as a failure without ending the test, and the 0 returned then makes the caller's
// offsets count from the top of the log, so later mismatches may only follow from the first.
std::size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  ADD_FAILURE() << "no line '" << line << "'";
  return 0;
}

TEST(SetUpReport, WorkedExampleWithoutSteps) {
  testing::ScratchDir dir;
  const auto r = testing::run_program(worked_example_without_steps(), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto log = testing::records(r.console);
  const std::vector<std::string> head = {"  ----------------------------------- ",
                                         "  ",
                                         "  ",
                                         "   2D Elastic Chebyshev Method  ",
                                         "  ",
                                         "  ",
                                         "  ----------------------------------- ",
                                         "  Begin input ",
                                         "  End input ",
                                         "  Begin init ",
                                         "  Source delta at :           50          33",
                                         "  0.0000000E+00  < gauss <    1.000000    ",
                                         "  End init ",
                                         "  Begin check "};
  // Must stop the test on a short log: the next line forms log.begin() + head.size(), which would
  // run past the end.
  ASSERT_GE(log.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + head.size()), head);
  // The parts are the 7 banner lines, 2 for the input, 4 for the init, 73 for the check and one
  // for each of the 17 receivers. A line added to the report changes this sum and also the fixed
  // offsets below that point.
  EXPECT_EQ(log.size(), 7u + 2u + 4u + 73u + 17u);
  EXPECT_EQ(log.back(), "  End check ");
  const std::size_t check = index_of(log, "  Begin check ");
  // The name is padded to 50 characters: 5 for run01 and 45 blanks.
  EXPECT_EQ(log[check + 5], "  seisfile    :  run01" + std::string(45, ' '));
  EXPECT_EQ(log[check + 7], "  nx\t\t:           100");
  EXPECT_EQ(log[check + 11], "  dx\t\t:    0.0000000E+00");
  // The digits are those of the single-precision value nearest 0.00025, not of the decimal itself.
  EXPECT_EQ(log[check + 12], "  dt\t\t:    2.5000001E-04");
  EXPECT_EQ(log[check + 29], "  alpha       :    0.0000000E+00");
  EXPECT_EQ(log[check + 30], "  it0         :             0");
  EXPECT_EQ(log[check + 34], "  Max(vp)     :     3500.000    ");
  EXPECT_EQ(log[check + 46], "  ixa           :           10");
  EXPECT_EQ(log[check + 48], "  izrec           :            5");
  EXPECT_EQ(log[check + 61], "  gammax   \t     :   0.0000000E+00");
  const std::size_t receivers = index_of(log, "  Receivers offsets : ");
  // Offsets are measured from the source, at column 50 of 100 and so at x = 500. Receiver 1 is at
  // column 10, where the Chebyshev points give 500 (1 - cos 18°) = 24.47 m, hence -475.53 m.
  // Columns advance by 5, so receiver 9 is at 10 + 8 * 5 = 50, right at the source.
  EXPECT_EQ(log[receivers + 1], "  Receiver            1  :   -475.5283     m");
  EXPECT_EQ(log[receivers + 9], "  Receiver            9  :   0.0000000E+00 m");
  EXPECT_EQ(log[receivers + 19], "  Starting time loop for ...           0  time steps ... ");

  const auto rec = testing::records(testing::read_file(dir / "run01_rec"));
  // One record for the count and one for each of the 17 offsets.
  ASSERT_EQ(rec.size(), 18u);
  EXPECT_EQ(rec[0], "          17");
  EXPECT_EQ(rec[1], "  -475.5283    ");
  // No step ran: no seismogram or snapshot file, an empty source file.
  EXPECT_FALSE(std::filesystem::exists(dir / "run01_x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "run01_x_snp"));
  EXPECT_EQ(std::filesystem::file_size(dir / "run01_src"), 0u);
  // One record for each grid point, so the source distribution is written in full even when no
  // step runs.
  EXPECT_EQ(testing::records(testing::read_file(dir / "run01_gauss")).size(),
            static_cast<std::size_t>(default_grid.npts()));
}

TEST(SetUpReport, LayeredMediumAndStretchedGridValues) {
  testing::ScratchDir dir;
  // The vs0 of 1.0 is a value the report must not show, which tells the model's own figures from
  // the parameter file's. With ixa equal to ixe there is a single receiver.
  const auto r = testing::run_program(testing::ParamFile()
                                          .set("nt", "0")
                                          .set("model_type", "2")
                                          .set("vs0", "1.0")
                                          .set("alpha", "10.0")
                                          .set("istretch", "1")
                                          .set("gammax", "0.9")
                                          .set("gammaz", "0.9")
                                          .set("ixa", "20")
                                          .set("ixe", "20")
                                          .text(),
                                      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto log = testing::records(r.console);
  const std::size_t check = index_of(log, "  Begin check ");
  // The layered model's value, 5000 / sqrt(3), has replaced the 1.0 that was set.
  EXPECT_EQ(log[check + 16], "  vs0         :     2886.751    ");
  EXPECT_EQ(log[check + 17], "  vp0         :     5000.000    ");
  EXPECT_EQ(log[check + 18], "  rho0        :     2500.000    ");
  // A nonzero alpha is reported as the factor in the bell's exponent, 1 / alpha^2: 10 becomes 1 /
  // 100, shown with the digits of the nearest float.
  EXPECT_EQ(log[check + 29], "  alpha       :    9.9999998E-03");
  EXPECT_EQ(log[check + 32], "  Max(vs)     :     2886.751    ");
  // Below the vp0 of 5000 above, since the extremes are taken over the whole medium and not from
  // the reference values.
  EXPECT_EQ(log[check + 35], "  Min(vp)     :     3500.000    ");
  EXPECT_EQ(testing::records(testing::read_file(dir / "run_rec")).size(), 2u);
}

TEST(SetUpReport, ReceiverCountEdgeCases) {
  // The count is (ixe - ixa) / irec + 1 with integer division: 10 to 95 by 10 gives 85 / 10 + 1 =
  // 9, the last step falling short of 95. A negative step works downwards. A span that runs
  // against its step is not clamped: (30 - 50) / 5 + 1 = -3, so a caller must not take the result
  // for a size unchecked.
  const struct {
    int ixa, ixe, irec, count;
  } cases[] = {{10, 90, 10, 9}, {10, 95, 10, 9}, {90, 10, -10, 9}, {50, 30, 5, -3}, {50, 50, 3, 1}};
  for (const auto& c : cases) {
    State s;
    s.ixa = c.ixa;
    s.ixe = c.ixe;
    s.irec = c.irec;
    EXPECT_EQ(receiver_count(s), c.count) << c.ixa << " " << c.ixe << " " << c.irec;
  }
}

TEST(SetUpReport, BlankSeisfileNamesFilesBySuffixAlone) {
  testing::ScratchDir dir;
  // An ixe of 0 leaves no receiver, so the receiver file holds its count alone.
  const auto r =
      testing::run_program(testing::ParamFile().set("nt", "0").set("seisfile", "").set("ixe", "0").text(), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "_rec"));
  EXPECT_TRUE(std::filesystem::exists(dir / "_xco"));
  // Compared as raw bytes, not through records(), so the 12-character width and the CRLF ending
  // are checked too.
  EXPECT_EQ(testing::read_file(dir / "_rec"), "           0\r\n");
}

TEST(SetUpReport, LeadingBlanksOfSeisfileStayInTheReportNotInFileNames) {
  testing::ScratchDir dir;
  const auto r =
      testing::run_program(testing::ParamFile().set("nt", "0").set("seisfile", "   lead").text(), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "lead_rec"));
  EXPECT_TRUE(std::filesystem::exists(dir / "lead_gauss"));
  const auto log = testing::records(r.console);
  // The field is still 50 characters wide: 3 leading blanks, 4 for the name and 43 blanks after
  // it.
  EXPECT_EQ(log[index_of(log, "  Begin check ") + 5], "  seisfile    :     lead" + std::string(43, ' '));
}

// A run of patches reports the union grid's nx and nz, the spacings and
// stability factors over its patches (each patch's own vp_max over its own
// smallest spacing, the largest of them), and a block of two lines a patch.
TEST(SetUpReport, APatchBlockAfterTheStretching) {
  testing::ScratchDir dir;
  testing::ParamFile p;
  p.set("nt", "0").set("model_type", "2").set("zmax", "600.0").set("izrec", "5");
  // One break along each axis cuts the 1000 m by 600 m model into 2 by 2 patches. The counts are
  // given per column and per row, and the report's nx and nz are their sums: 40 + 60 = 100 and 8 +
  // 50 = 58.
  p.setting("x_breaks", "400").setting("z_breaks", "200").setting("nx", "40 60").setting("nz", "8 50");
  const auto r = testing::run_program(p.text(), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto log = testing::records(r.console);
  const std::size_t check = index_of(log, "  Begin check ");
  EXPECT_EQ(log[check + 7], "  nx\t\t:           100");
  EXPECT_EQ(log[check + 8], "  nz\t\t:            58");
  const std::size_t block = index_of(log, "  Patches ");
  // The patch block follows the stretching lines with one line between them, so zmax is two lines
  // above its heading.
  EXPECT_EQ(log[block - 2], "  zmax   \t     :    600.0000    ");
  EXPECT_EQ(log[block + 1], "  columns (x)            :            2");
  EXPECT_EQ(log[block + 2], "  rows (z)               :            2");
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the line open. Patches start at block + 3 and take two lines each, which puts the fourth at
  // 3 + 2 * 3 = 9 and the blank line at 11.
  EXPECT_EQ(log[block + 3].rfind("  Patch           1           1  : x  0.0000000E+00  ..   400.0000      nx", 0), 0u)
      << log[block + 3];
  EXPECT_EQ(log[block + 9].rfind("  Patch           2           2  : x   400.0000      ..   1000.000      nx", 0), 0u)
      << log[block + 9];
  EXPECT_EQ(log[block + 11], "  ");
  // The thin top row (8 intervals over 200 m, vp 3500) and the rows below
  // (vp 4500, then 5000 from z = 300): the factor along z is the largest of
  // each patch's own.
  const SetupSummary m = [&] {
    // Builds the summary in this process, because the log shows rounded decimals and the
    // comparison below is exact. el_input has to come first: el_model works on the settings it
    // stores in the State.
    State s;
    std::istringstream in(p.text());
    std::ostringstream console;
    el_input(s, in, console);
    el_model(s);
    return setup_summary(s);
  }();
  ASSERT_EQ(m.patches.size(), 4u);
  float largest = 0.0f;
  for (const PatchSummary& q : m.patches) largest = std::max(largest, q.stability_z);
  EXPECT_EQ(m.stability_z, largest);
  // Patches are stored with x running fastest, so 0 and 2 are the top and the lower row of the
  // first column. On unstretched Chebyshev points the smallest spacing is 7.6 m for 8 intervals
  // over 200 m but 0.39 m for 50 over 400 m, so the lower row's factor is far larger.
  EXPECT_GT(m.patches[2].stability_z, m.patches[0].stability_z);
  EXPECT_EQ(m.vp.hi, 5000.0f);
}

// The attenuation block after the edge treatment: the band and where it
// comes from, the mechanisms, the reference frequency, each wave's Q.
TEST(SetUpReport, AnAttenuationBlockAfterTheEdgeTreatment) {
  // Three sources of the band are covered: the wavelet's, one given by q_band, and the wavelet's
  // cut by the grid. The first two also leave out one of qp and qs in turn, which must then be
  // reported as elastic.
  const struct {
    std::vector<std::pair<std::string, std::string>> settings;
    const char* aa;
    std::vector<std::string> lines;  // their beginnings, from the band line on
  } cases[] = {
      // The 25 Hz Ricker wavelet's band, where its spectrum is a tenth of
      // its peak or more: 0.19550 to 2.21113 times 25 Hz.
      {{{"qp", "50"}},
       "25.0",
       {"  q_band               :    4.887563       55.28178      Hz (the wavelet's)",
        "  q_mechanisms         :            3",
        "  relaxation times     : ", "  q_reference          :    25.00000      Hz (the wavelet's dominant frequency)",
        "  qp                   :    50.00000      worst deviation over the band ",
        "  qs                   :  none (elastic)"}},
      {{{"qs", "30"}, {"q_band", "10 40"}, {"q_reference", "30"}, {"q_mechanisms", "4"}},
       "25.0",
       {"  q_band               :    10.00000       40.00000      Hz (q_band)", "  q_mechanisms         :            4",
        "  relaxation times     : ", "  q_reference          :    30.00000      Hz (q_reference)",
        "  qp                   :  none (elastic)", "  qs                   :    30.00000      worst deviation"}},
      // 50 Hz: the band would reach 110.6 Hz; the grid carries 2000 m/s
      // over twice the largest spacing, 1000 m / 2 sin(pi / 200) ... 15.7 m.
      {{{"qp", "40"}, {"qs", "20"}},
       "50.0",
       {"  q_band               :    9.775126       63.6", "  q_mechanisms         :            3"}},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    testing::ParamFile p;
    p.set("nt", "0").set("aa", c.aa);
    for (const auto& [key, value] : c.settings) p.setting(key, value);
    const auto r = testing::run_program(p.text(), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto log = testing::records(r.console);
    // The attenuation block has no heading to look for, so it is located by the last line of the
    // edge treatment; its lines follow from edge + 1 in the order of the table.
    const std::size_t edge = index_of(log, "  ibound               :            2");
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(log[edge + 1 + i].rfind(c.lines[i], 0), 0u) << log[edge + 1 + i];
  }
  // The cut band says so.
  testing::ScratchDir dir;
  testing::ParamFile p;
  // The same 50 Hz wavelet as the last case above, whose expected text stops at "63.6" and so
  // never reaches the label. Without a q_band setting the band is the wavelet's, and its upper end
  // is lowered from about 110.6 Hz to what the grid carries.
  p.set("nt", "0").set("aa", "50.0").setting("qp", "40");
  const auto r = testing::run_program(p.text(), dir.path());
  EXPECT_NE(r.console.find("Hz (the wavelet's, cut to what the grid and dt carry)"), std::string::npos);
}

}  // namespace
}  // namespace cheb2d
