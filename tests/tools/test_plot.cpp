// cheb2d-plot: resampling and scaling of the pictures, the report of a real
// run, and that report rendered by a real browser.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <regex>
#include <set>

#include "image.hpp"
#include "svg.hpp"
#include "tool_test_support.hpp"

namespace cheb2d::testing {
namespace {

namespace fs = std::filesystem;
using tools::GridView;
using tools::PixelFrame;
using tools::Rgb;

// A stretched Chebyshev grid line by its mapping, in double precision.
std::vector<float> stretched(double extent, double gamma, int intervals = default_grid.nx) {
  // A line of n intervals has n + 1 points, both ends included. At i = 0 the cosine is 1, the two
  // arcsines cancel and the coordinate is 0; at i = intervals the cosine is -1 and the result is
  // extent. Gamma must be above 0, where the division is defined, and at most 1, the limit of
  // asin.
  std::vector<float> co(static_cast<std::size_t>(intervals) + 1);
  for (int i = 0; i <= intervals; ++i)
    co[i] = static_cast<float>(extent / 2 * (1 - std::asin(gamma * std::cos(i * M_PI / intervals)) / std::asin(gamma)));
  return co;
}

TEST(PixelFrame, InterpolatesByTheRealCoordinatesOfTheStretchedGrid) {
  // The two axes differ in length and stretching, so a mix-up of x and z shows up in the values.
  const std::vector<float> xco = stretched(1000, 0.99, default_grid.nx), zco = stretched(600, 0.9, default_grid.nz);
  // A field linear in x and z is reproduced exactly by bilinear
  // interpolation between grid points, wherever they lie; taking the grid
  // as uniform in its indices would miss by up to hundreds of metres.
  std::vector<float> ix_outer(default_grid.npts()), iz_outer(default_grid.npts());
  for (int ix = 0; ix < default_grid.npx(); ++ix)
    for (int iz = 0; iz < default_grid.npz(); ++iz) {
      const float v = static_cast<float>(3.0 * xco[ix] - 2.0 * zco[iz]);
      // The same field is stored in both layouts. Here neighbours in x are npz apart and
      // neighbours in z are adjacent; in iz_outer it is the other way round.
      ix_outer[ix * default_grid.npz() + iz] = v;
      iz_outer[ix + default_grid.npx() * iz] = v;
    }
  const PixelFrame frame(xco, zco, 50, 30);
  // The two numbers in a GridView are the steps through the array for one point in x and one in z.
  // They must match the layout filled above.
  const std::vector<float> a = frame.resample(GridView{ix_outer.data(), default_grid.npz(), 1});
  const std::vector<float> b = frame.resample(GridView{iz_outer.data(), 1, default_grid.npx()});
  ASSERT_EQ(a.size(), 50u * 30u);
  for (int pz = 0; pz < 30; ++pz)
    for (int px = 0; px < 50; ++px) {
      // A pixel stands for the value at its centre, hence the added 0.5. The result is stored row
      // by row, 50 pixels to a row.
      const double expected = 3.0 * frame.x_of(px + 0.5) - 2.0 * frame.z_of(pz + 0.5);
      ASSERT_NEAR(a[pz * 50 + px], expected, 0.01) << px << "," << pz;
      // Exact equality is meant here: both views deliver the same four corner values to the same
      // arithmetic, so the storage order must not change even the last bit.
      ASSERT_EQ(a[pz * 50 + px], b[pz * 50 + px]);
    }
}

TEST(PixelFrame, FindsThePixelOfAPoint) {
  const PixelFrame frame(stretched(1000, 0.99, default_grid.nx), stretched(500, 0.99, default_grid.nz), 100, 50);
  // Pixel centres must map back to their own column, at both edges and in between, although the
  // grid below is strongly stretched.
  for (int px : {0, 37, 99}) EXPECT_EQ(frame.column_of(frame.x_of(px + 0.5)), px);
  EXPECT_EQ(frame.column_of(frame.x_of(100)), 99) << "the right edge belongs to the last column";
  // Points outside the model give -1 instead of being moved to the nearest pixel, so callers have
  // to check before they index.
  EXPECT_EQ(frame.column_of(-1.0), -1);
  EXPECT_EQ(frame.row_of(501.0), -1);
  // 500 m over 50 rows is 10 m a row, so a depth of 250 m is the upper edge of row 25. An inner
  // edge belongs to the row that begins there.
  EXPECT_EQ(frame.row_of(250.0), 25);
}

TEST(ClipLevel, TakesTheHighQuantileOfMagnitudesAndFallsBackToTheLargest) {
  std::vector<float> ramp;
  // Signs alternate, so a quantile taken over signed values instead of magnitudes would give
  // another result.
  for (int i = 1; i <= 101; ++i) ramp.push_back(i % 2 ? static_cast<float>(i) : -static_cast<float>(i));
  // Of 101 sorted magnitudes, the one at index 0.99 * 100 = 99 is 100.
  EXPECT_EQ(tools::clip_level(ramp, 0.99), 100.0f) << "|v| of 1..101: the 99th percentile";

  // Only 2 of 1000 values are not zero, so the 99th percentile is 0 and the largest magnitude, 5,
  // is used instead.
  std::vector<float> spike(1000, 0.0f);
  spike[3] = -5.0f;
  spike[7] = 2.0f;
  EXPECT_EQ(tools::clip_level(spike, 0.99), 5.0f) << "a quantile of 0 would wash out the only waves";

  // For a field of zeros the fallback is 0 too, so code that divides by the level must handle that
  // case.
  EXPECT_EQ(tools::clip_level(std::vector<float>(50, 0.0f)), 0.0f);
  // Once NaN and infinity are dropped the magnitudes 1 and 2 remain, and the quantile 1.0 picks
  // the larger.
  std::vector<float> with_bad = {1.0f, NAN, INFINITY, -2.0f};
  EXPECT_EQ(tools::clip_level(with_bad, 1.0), 2.0f) << "only finite values set the scale";
}

TEST(ColourMaps, DivergingIsSymmetricAndClipped) {
  // This neutral grey is also what the snapshot test below expects for a field at rest.
  EXPECT_EQ(tools::diverging(0.0), (Rgb{247, 247, 247}));
  // Values beyond -1 and 1 take the end colours, so amplitudes above the clip level saturate.
  EXPECT_EQ(tools::diverging(5.0), tools::diverging(1.0));
  EXPECT_EQ(tools::diverging(-5.0), tools::diverging(-1.0));
  // Positive values lean to red and negative ones to blue. The counts of red and blue pixels
  // further down rest on this.
  const Rgb plus = tools::diverging(0.3), minus = tools::diverging(-0.3);
  EXPECT_GT(plus.r, plus.b);
  EXPECT_GT(minus.b, minus.r);
}

TEST(NiceTicks, GivesAtLeastThreeRoundTicksInsideTheRange) {
  struct Case {
    double lo, hi;
    int count;
    std::vector<double> ticks;
  };
  // The count guides the step and is no upper limit: -470 to 470 with 4 gives a step of 200 and
  // five ticks, while 0 to 1000 with 4 gives a step of 500 and three. Ticks are multiples of the
  // step inside the range, so 0.00017 to 0.0511 starts at 0.01. A range of zero width gives no
  // ticks.
  const Case cases[] = {
      {-470, 470, 4, {-400, -200, 0, 200, 400}},
      {0, 1000, 4, {0, 500, 1000}},
      {0.00017, 0.0511, 6, {0.01, 0.02, 0.03, 0.04, 0.05}},
      {3.5, 3.7, 2, {3.5, 3.6, 3.7}},
      {5, 5, 3, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> t = tools::nice_ticks(c.lo, c.hi, c.count);
    // The sizes must agree before the loop indexes both vectors.
    ASSERT_EQ(t.size(), c.ticks.size()) << c.lo << " " << c.hi;
    // Steps such as 0.1 have no exact binary form, so the ticks are compared with a tiny
    // tolerance.
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.ticks[i], 1e-12);
  }
}

TEST(Svg, EscapesTextForThePage) {
  // An ampersand must be replaced once only: escaping it after the other characters would turn
  // "&lt;" into "&amp;lt;".
  EXPECT_EQ(tools::escape("<b a='1'>\"x\" & y</b>"), "&lt;b a=&#39;1&#39;&gt;&quot;x&quot; &amp; y&lt;/b&gt;");
}

// Pixels lie row by row, three bytes each, with no padding between rows. The method at does not
// check its arguments, so callers keep x and y inside the picture.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const {
    // The cast comes before the multiplication so that the offset is computed in std::size_t and
    // not in int.
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// A PNG decoded by libpng; nothing when the file is not a readable PNG.
std::optional<Picture> read_png(const fs::path& path) {
  // libpng's simplified interface wants the structure zeroed and its version set before the first
  // call.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  // The format is set after the header is read and before the buffer is sized: PNG_IMAGE_SIZE
  // depends on it, and libpng converts whatever the file holds to 8-bit RGB.
  png.format = PNG_FORMAT_RGB;
  Picture p;
  p.width = static_cast<int>(png.width);
  p.height = static_cast<int>(png.height);
  p.rgb.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means tightly packed rows, the layout Picture::at counts on.
  if (!png_image_finish_read(&png, nullptr, p.rgb.data(), 0, nullptr)) return std::nullopt;
  return p;
}

// Markers are drawn in pure black and white. The neutral colour of the field is 247 in each
// channel, so a field at rest is not taken for a marker.
bool is_marker(Rgb c) { return c == Rgb{0, 0, 0} || c == Rgb{255, 255, 255}; }

// The files the page points at, by href or src attribute.
std::set<std::string> referenced_files(const std::string& html) {
  std::set<std::string> files;
  // The raw string needs its own delimiter, because the pattern itself contains a closing
  // parenthesis followed by a quote, which would end a plain one.
  const std::regex attr(R"re((?:href|src)="([^"]*)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), attr); it != std::sregex_iterator(); ++it)
    files.insert((*it)[1]);
  return files;
}

// The bundled example's grid and time step, so that waves cross pixels
// between snapshots.
const char* const run_params_note =
    "grid stretched by 0.99, dt 0.17 ms, pulse source firing at steps 24-25, snapshots at 20, 40, 60";

// The suite makes one run and one report, and the tests read them through the static members. A
// test that removes files works on a copy of the directory, because the others still need the
// original.
class ReportTest : public ::testing::Test {
 protected:
  // With 60 steps and ssamp 20 there are snapshots at steps 20, 40 and 60. The first falls before
  // the pulse and the last well after it, and the tests on colours need both.
  static ParamFile params() {
    return ParamFile()
        .set("nt", "60")
        .set("ssamp", "20")
        .set("aa", "0.0")
        .set("istretch", "1")
        .set("dt", "0.17")
        .set("gammax", "0.99")
        .set("gammaz", "0.99");
  }
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    const RunResult r = run_program(params().text(), dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The program's console text is kept so that the numbers on the page can be compared with what
    // the run itself reported.
    console_ = new std::string(r.console);
    write_file(*dir_ / "run.par", params().text());
    // The status of the plot is not checked here; the tests that use the report assert it first
    // and show the tool's message.
    plot_ = new CommandResult(run_command({CHEB2D_PLOT_EXE, "run.par"}, dir_->path()));
  }
  static void TearDownTestSuite() {
    delete plot_;
    delete console_;
    delete dir_;
  }
  static fs::path report() { return *dir_ / "run_report"; }
  static std::string html() { return read_file(report() / "index.html"); }

  static ScratchDir* dir_;
  static std::string* console_;
  static CommandResult* plot_;
};

ScratchDir* ReportTest::dir_ = nullptr;
std::string* ReportTest::console_ = nullptr;
CommandResult* ReportTest::plot_ = nullptr;

TEST_F(ReportTest, PageShowsItsOwnImagesAndNeedsNothingFromOutside) {
  SCOPED_TRACE(run_params_note);
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  EXPECT_EQ(plot_->out, "wrote ./run_report/index.html\n");
  const std::string page = html();
  // Three snapshots with two components each, two sections and one model make nine files. Sets are
  // compared, so an extra reference fails just as a missing one does.
  const std::set<std::string> expected = {"snapshot_001_vx.png", "snapshot_001_vz.png", "snapshot_002_vx.png",
                                          "snapshot_002_vz.png", "snapshot_003_vx.png", "snapshot_003_vz.png",
                                          "section_vx.png",      "section_vz.png",      "vp_model.png"};
  EXPECT_EQ(referenced_files(page), expected);
  for (const std::string& f : expected) EXPECT_TRUE(read_png(report() / f)) << f << " is not a readable PNG";
  // The bare "//" also catches addresses without a scheme. A namespace attribute on the inline SVG
  // would trip "http:" as well.
  for (const char* outside : {"http:", "https:", "//", "<script", "<link", "@import"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  EXPECT_NE(page.find("<title>cheb2d run run: homogeneous, vp 3500 m/s, vs 2000 m/s; two-sample pulse v_x force at "
                      "(500, 500) m; 60 steps of 0.00017 s</title>"),
            std::string::npos);
  // The enclosing brackets make the label match the whole text of an element, not part of a longer
  // one.
  for (const char* label : {"time (s)", "offset (m)", "depth z (m)", "x (m)"})
    EXPECT_NE(page.find(std::string(">") + label + "<"), std::string::npos) << label;
}

TEST_F(ReportTest, SetupNumbersAgreeWithTheRunsOwnReport) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  const std::string page = html();
  // The console's records, e.g. " Max Stability factor (x):    0.1411519    ".
  const auto console_value = [&](const std::string& label) {
    const std::size_t at = console_->find(label);
    EXPECT_NE(at, std::string::npos) << label;
    return std::stof(console_->substr(at + label.size(), 15));
  };
  // Finds a table row by its heading and returns its one or two numbers; the second is 0 when the
  // cell holds no range. The heading goes into the regular expression unescaped, so it must not
  // contain special characters.
  const auto page_values = [&](const std::string& row) {
    const std::regex cell("<th>" + row + "</th><td>([-0-9.e+]+)(?: … ([-0-9.e+]+))?");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(page, m, cell)) << row;
    return std::pair<float, float>{std::stof(m[1]), m[2].matched ? std::stof(m[2]) : 0.0f};
  };
  // EXPECT_FLOAT_EQ allows 4 units in the last place, so the page must print about as many digits
  // as a float carries.
  EXPECT_FLOAT_EQ(page_values("stability factor x").first, console_value(" Max Stability factor (x):  "));
  EXPECT_FLOAT_EQ(page_values("stability factor z").first, console_value(" Max Stability factor (z):  "));
  // Row 40 of the console report: smallest dx, " < dx < ", largest dx.
  const std::size_t dx = console_->find(" < dx < ");
  ASSERT_NE(dx, std::string::npos);
  const auto spacing = page_values("grid spacing x");
  // The marker " < dx < " is 8 characters long, with a 15-character field on either side: the
  // smallest spacing starts at dx - 15 and the largest at dx + 8.
  EXPECT_FLOAT_EQ(spacing.first, std::stof(console_->substr(dx - 15, 15)));
  EXPECT_FLOAT_EQ(spacing.second, std::stof(console_->substr(dx + 8, 15)));
  EXPECT_NE(page.find("<th>nt · dt</th><td>60 × 0.00017 s = 0.0102 s</td>"), std::string::npos);
}

TEST_F(ReportTest, SnapshotsShowBothSignsOfTheWaveAndMarkSourceAndReceivers) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  // Snapshot 1 (step 20) comes before the pulse: a zero field, all neutral.
  const auto quiet = read_png(report() / "snapshot_001_vx.png");
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->width, 320);
  EXPECT_EQ(quiet->height, 320) << "a square model gives a square picture";
  // Markers are drawn over the field even when it is at rest, so their pixels are left out of the
  // comparison.
  for (int y = 0; y < quiet->height; ++y)
    for (int x = 0; x < quiet->width; ++x)
      if (!is_marker(quiet->at(x, y))) {
        ASSERT_EQ(quiet->at(x, y), (Rgb{247, 247, 247})) << x << "," << y;
      }

  const auto wave = read_png(report() / "snapshot_003_vx.png");
  ASSERT_TRUE(wave);
  int reds = 0, blues = 0;
  for (int y = 0; y < wave->height; ++y)
    for (int x = 0; x < wave->width; ++x) {
      const Rgb c = wave->at(x, y);
      if (is_marker(c)) continue;
      // A lead of 60 between red and blue counts only clearly coloured pixels; neutral grey has a
      // difference of 0. The comparison adds 1 or 0.
      reds += c.r > c.b + 60;
      blues += c.b > c.r + 60;
    }
  EXPECT_GT(reds, 100);
  EXPECT_GT(blues, 100);
  // Source (500, 500) m is at the centre of the 1000 m square, the first
  // receiver at xco(ixa), depth zco(izrec): marker centres are black.
  EXPECT_EQ(wave->at(160, 160), (Rgb{0, 0, 0}));
  const std::vector<float> xco = stretched(1000, 0.99, default_grid.nx), zco = stretched(1000, 0.99, default_grid.nz);
  // The cast drops the fraction and so gives the pixel that contains the receiver. The check looks
  // 2 pixels higher because the triangle sits above that point.
  const int rx = static_cast<int>(xco[default_grid.nx / 10] / 1000 * 320),
            rz = static_cast<int>(zco[default_grid.nz / 10] / 1000 * 320);
  EXPECT_EQ(wave->at(rx, rz - 2), (Rgb{0, 0, 0})) << "triangle above receiver 1";
}

// The places of `img` in `page` (top-left corners), matching all but a rim
// of 2 pixels (the browser may place the picture on a pixel boundary
// either way).
std::vector<std::pair<int, int>> find_picture(const Picture& page, const Picture& img) {
  // Both pictures must be larger than 4 pixels each way; otherwise the loops inside the rim would
  // compare nothing and each position would count as a match.
  constexpr int rim = 2, tolerance = 3;
  const auto close = [](Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
  };
  std::vector<std::pair<int, int>> found;
  // The middle row is compared first and rejects most positions cheaply; only where it fits is the
  // whole picture compared. The loop variable y is the page row of this middle row, so the top
  // edge is y - probe. For a height of 320, y runs from 160 to page.height - 160.
  const int probe = img.height / 2;
  for (int y = probe; y + (img.height - probe) <= page.height; ++y)
    for (int x = 0; x + img.width <= page.width; ++x) {
      bool ok = true;
      // Clearing ok ends these loops at the first pixel that differs, and also keeps the full
      // comparison from starting.
      for (int c = rim; ok && c < img.width - rim; ++c) ok = close(page.at(x + c, y), img.at(c, probe));
      for (int r = rim; ok && r < img.height - rim; ++r)
        for (int c = rim; ok && c < img.width - rim; ++c) ok = close(page.at(x + c, y - probe + r), img.at(c, r));
      if (ok) found.emplace_back(x, y - probe);
    }
  return found;
}

TEST_F(ReportTest, ChromiumRendersEverySnapshotAndPlot) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  const auto browser = chromium();
  if (!browser) SKIP_OR_FAIL_WITHOUT_CLIENT("Chromium not found: apt-get install chromium (or set CHEB2D_CHROMIUM)");
  // A fresh profile keeps the browser away from the settings and locks of a user's own session.
  ScratchDir profile;
  const fs::path shot = *dir_ / "screenshot.png";
  // The screenshot covers the window only, so the page has to fit into 1280 by 4200 pixels; a
  // longer report needs a taller window. The scale factor of 1 keeps one picture pixel on one
  // screen pixel, without which find_picture would not match.
  std::vector<std::string> args = {*browser,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.path().string(),
                                   "--hide-scrollbars",
                                   "--force-device-scale-factor=1",
                                   "--window-size=1280,4200",
                                   "--screenshot=" + shot.string()};
  if (::geteuid() == 0) args.push_back("--no-sandbox");  // Chromium's sandbox refuses to run as root
  // A file address needs an absolute path, as it is not resolved against the working directory.
  args.push_back("file://" + fs::absolute(report() / "index.html").string());
  const CommandResult r = run_command(args, dir_->path(), std::chrono::seconds(120));
  // The time limit is checked before the status, so that a browser that hangs is reported as such.
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto page = read_png(shot);
  ASSERT_TRUE(page) << "no screenshot";

  // Every picture is on the rendered page, pixel for pixel: it loaded and
  // was drawn. Pictures alike (the two quiet snapshots) must each have a
  // place of their own.
  std::set<std::pair<int, int>> places;
  std::vector<std::pair<int, int>> first_snapshot, last_snapshot;
  const std::set<std::string> files = referenced_files(html());
  for (const std::string& f : files) {
    const auto img = read_png(report() / f);
    ASSERT_TRUE(img) << f;
    const auto at = find_picture(*page, *img);
    EXPECT_FALSE(at.empty()) << f << " is not on the rendered page";
    // Two identical pictures find the same two places, so the set counts them as two. If one of
    // them were not drawn, both would find a single place and the total would fall below the
    // number of files.
    places.insert(at.begin(), at.end());
    if (f == "snapshot_001_vx.png") first_snapshot = at;
    if (f == "snapshot_003_vx.png") last_snapshot = at;
  }
  EXPECT_GE(places.size(), files.size());
  // The snapshot panel is not blank: the last snapshot's area on the page
  // holds the wave in both colours.
  ASSERT_EQ(last_snapshot.size(), 1u);
  ASSERT_FALSE(first_snapshot.empty());
  // The second member is the row. find_picture scans from the top down, so the front entry is the
  // highest place found.
  EXPECT_LT(first_snapshot.front().second, last_snapshot.front().second) << "snapshots in time order down the page";
  int reds = 0, blues = 0;
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 320; ++x) {
      // Unlike the earlier test this counts pixels of the screenshot, which shows what the browser
      // drew and not what the file contains.
      const Rgb c = page->at(last_snapshot.front().first + x, last_snapshot.front().second + y);
      reds += c.r > c.b + 60;
      blues += c.b > c.r + 60;
    }
  EXPECT_GT(reds, 100);
  EXPECT_GT(blues, 100);
}

TEST_F(ReportTest, MissingRunFileIsNamedAndTheOldReportStays) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  ScratchDir dir;
  // The copy must be recursive because the directory already contains run_report with the finished
  // page.
  for (const auto& e : fs::directory_iterator(dir_->path()))
    fs::copy(e.path(), dir / e.path().filename(), fs::copy_options::recursive);
  // The page is read before the failing run, to be compared byte for byte afterwards.
  const std::string old_page = read_file(dir / "run_report" / "index.html");
  fs::remove(dir / "run_z_snp");
  const CommandResult r = run_command({CHEB2D_PLOT_EXE, "run.par"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cheb2d-plot: './run_z_snp': cannot open (No such file or directory); expected " +
                       std::to_string(3 * default_grid.npts()) + " records of v_z snapshot values (3 snapshots)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(dir / "run_report" / "index.html"), old_page);
  // Only the top level of the run directory is searched, where run_report itself stands.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
}

TEST(ReportOfLayeredRun, ReadsTheMediumFileBesideTheRunAndShowsItsLayers) {
  ScratchDir run_dir, elsewhere;
  // The second column holds the P velocities that the page is expected to show as 3000 … 4000, and
  // the first the depth at which each layer starts.
  write_file(run_dir / "media.txt", "0.0 3000.0 1700.0 2200.0\n500.0 4000.0 2300.0 2500.0\n");
  const ParamFile params =
      ParamFile().set("model_type", "3").set("spare_name", "media.txt").set("nt", "2").set("ssamp", "0");
  write_file(run_dir / "run.par", params.text());
  // The run reads its medium file relative to the directory it runs in.
  const CommandResult run = run_command({CHEB2D_EXE}, run_dir.path(), std::chrono::seconds(60), run_dir / "run.par");
  ASSERT_EQ(run.status, 0) << run.err;

  // The tool starts in an unrelated directory, so it can find media.txt only by resolving the name
  // against the directory given with --dir. With that option the reported path starts with the
  // given directory and not with "./".
  const CommandResult plot = run_command(
      {CHEB2D_PLOT_EXE, "--dir", run_dir.path().string(), (run_dir / "run.par").string()}, elsewhere.path());
  ASSERT_EQ(plot.status, 0) << plot.err;
  EXPECT_EQ(plot.out, "wrote " + (run_dir / "run_report" / "index.html").string() + "\n");
  EXPECT_NE(plot.err.find("cheb2d-plot: the run took no snapshots (ssamp = 0)"), std::string::npos) << plot.err;
  const std::string page = read_file(run_dir / "run_report" / "index.html");
  EXPECT_NE(page.find("P velocity, layered medium from media.txt"), std::string::npos);
  EXPECT_NE(page.find("<th>P velocity</th><td>3000 … 4000 m/s</td>"), std::string::npos);

  // Slow layer above 500 m, fast below: the two ends of the colour map.
  const auto vp = read_png(run_dir / "run_report" / "vp_model.png");
  ASSERT_TRUE(vp);
  // Both pixels lie away from the interface at 500 m. With two velocities in the model, the slower
  // one takes the lower end of the scale and the faster one the upper end.
  EXPECT_EQ(vp->at(300, 100), tools::sequential(0.0)) << "upper layer";
  EXPECT_EQ(vp->at(300, 250), tools::sequential(1.0)) << "lower layer";
}

}  // namespace
}  // namespace cheb2d::testing
