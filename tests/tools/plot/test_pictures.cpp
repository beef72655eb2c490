// The pieces of cheb2d-plot's pictures: resampling by the real grid
// coordinates, colour scales and maps, axis ticks, text for the page, and
// the source function drawn from a run's samples.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "image.hpp"
#include "page.hpp"
#include "plot_test_support.hpp"
#include "svg.hpp"

namespace cheb2d::testing {
namespace {

namespace fs = std::filesystem;
using tools::GridView;
using tools::PixelFrame;

// A stretched Chebyshev grid line by its mapping, in double precision.
std::vector<float> stretched(double extent, double gamma, int intervals = default_grid.nx) {
  std::vector<float> co(static_cast<std::size_t>(intervals) + 1);
  for (int i = 0; i <= intervals; ++i)
    co[i] = static_cast<float>(extent / 2 * (1 - std::asin(gamma * std::cos(i * M_PI / intervals)) / std::asin(gamma)));
  return co;
}

TEST(PixelFrame, InterpolatesByTheRealCoordinatesOfTheStretchedGrid) {
  const std::vector<float> xco = stretched(1000, 0.99, default_grid.nx), zco = stretched(600, 0.9, default_grid.nz);
  // A field linear in x and z is reproduced exactly by bilinear
  // interpolation between grid points, wherever they lie; taking the grid
  // as uniform in its indices would miss by up to hundreds of metres.
  std::vector<float> ix_outer(default_grid.npts()), iz_outer(default_grid.npts());
  for (int ix = 0; ix < default_grid.npx(); ++ix)
    for (int iz = 0; iz < default_grid.npz(); ++iz) {
      const float v = static_cast<float>(3.0 * xco[ix] - 2.0 * zco[iz]);
      ix_outer[ix * default_grid.npz() + iz] = v;
      iz_outer[ix + default_grid.npx() * iz] = v;
    }
  const PixelFrame frame(xco, zco, 50, 30);
  const std::vector<float> a = frame.resample(GridView{ix_outer.data(), default_grid.npz(), 1});
  const std::vector<float> b = frame.resample(GridView{iz_outer.data(), 1, default_grid.npx()});
  ASSERT_EQ(a.size(), 50u * 30u);
  for (int pz = 0; pz < 30; ++pz)
    for (int px = 0; px < 50; ++px) {
      const double expected = 3.0 * frame.x_of(px + 0.5) - 2.0 * frame.z_of(pz + 0.5);
      ASSERT_NEAR(a[pz * 50 + px], expected, 0.01) << px << "," << pz;
      ASSERT_EQ(a[pz * 50 + px], b[pz * 50 + px]);
    }
}

TEST(PixelFrame, FindsThePixelOfAPoint) {
  const PixelFrame frame(stretched(1000, 0.99, default_grid.nx), stretched(500, 0.99, default_grid.nz), 100, 50);
  for (int px : {0, 37, 99}) EXPECT_EQ(frame.column_of(frame.x_of(px + 0.5)), px);
  EXPECT_EQ(frame.column_of(frame.x_of(100)), 99) << "the right edge belongs to the last column";
  EXPECT_EQ(frame.column_of(-1.0), -1);
  EXPECT_EQ(frame.row_of(501.0), -1);
  EXPECT_EQ(frame.row_of(250.0), 25);
}

TEST(ClipLevel, TakesTheHighQuantileOfMagnitudesAndFallsBackToTheLargest) {
  std::vector<float> ramp;
  for (int i = 1; i <= 101; ++i) ramp.push_back(i % 2 ? static_cast<float>(i) : -static_cast<float>(i));
  EXPECT_EQ(tools::clip_level(ramp, 0.99), 100.0f) << "|v| of 1..101: the 99th percentile";

  std::vector<float> spike(1000, 0.0f);
  spike[3] = -5.0f;
  spike[7] = 2.0f;
  EXPECT_EQ(tools::clip_level(spike, 0.99), 5.0f) << "a quantile of 0 would wash out the only waves";

  EXPECT_EQ(tools::clip_level(std::vector<float>(50, 0.0f)), 0.0f);
  std::vector<float> with_bad = {1.0f, NAN, INFINITY, -2.0f};
  EXPECT_EQ(tools::clip_level(with_bad, 1.0), 2.0f) << "only finite values set the scale";
}

TEST(ColourMaps, DivergingIsSymmetricAndClippedAndBothFitAPalette) {
  EXPECT_EQ(tools::diverging(0.0), (Rgb{247, 247, 247}));
  EXPECT_EQ(tools::diverging(5.0), tools::diverging(1.0));
  EXPECT_EQ(tools::diverging(-5.0), tools::diverging(-1.0));
  const Rgb plus = tools::diverging(0.3), minus = tools::diverging(-0.3);
  EXPECT_GT(plus.r, plus.b);
  EXPECT_GT(minus.b, minus.r);
  // A continuum of values takes few enough colours for a palette PNG,
  // markers and the grey of not-a-number included.
  std::set<std::uint32_t> seen;
  const auto key = [](Rgb c) { return static_cast<std::uint32_t>(c.r) << 16 | c.g << 8 | c.b; };
  for (int i = -100000; i <= 100000; ++i) seen.insert(key(tools::diverging(i / 100000.0)));
  EXPECT_LE(seen.size(), static_cast<std::size_t>(tools::colour_levels + 1));
  seen.clear();
  for (int i = 0; i <= 100000; ++i) seen.insert(key(tools::sequential(i / 100000.0)));
  EXPECT_LE(seen.size(), static_cast<std::size_t>(tools::colour_levels + 1));
  EXPECT_GT(seen.size(), 200u) << "still a smooth map";
}

TEST(NiceTicks, GivesAtLeastThreeRoundTicksInsideTheRange) {
  struct Case {
    double lo, hi;
    int count;
    std::vector<double> ticks;
  };
  const Case cases[] = {
      {-470, 470, 4, {-400, -200, 0, 200, 400}},
      {0, 1000, 4, {0, 500, 1000}},
      {0.00017, 0.0511, 6, {0.01, 0.02, 0.03, 0.04, 0.05}},
      {3.5, 3.7, 2, {3.5, 3.6, 3.7}},
      {5, 5, 3, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> t = tools::nice_ticks(c.lo, c.hi, c.count);
    ASSERT_EQ(t.size(), c.ticks.size()) << c.lo << " " << c.hi;
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.ticks[i], 1e-12);
  }
}

TEST(Svg, EscapesTextForThePage) {
  EXPECT_EQ(tools::escape("<b a='1'>\"x\" & y</b>"), "&lt;b a=&#39;1&#39;&gt;&quot;x&quot; &amp; y&lt;/b&gt;");
}

TEST(ActingSource, AForceActsAsDensityTimesTheRateOfTheSourceFunctionOnTheHalfSteps) {
  ScratchDir dir;
  const ParamFile p = ParamFile().set("nt", "8").set("dt", "0.5").set("rho0", "2000.0");
  write_file(dir / "run.par", p.text());
  ASSERT_EQ(run_program(p.text(), dir.path()).status, 0);
  const tools::RunFiles run(dir / "run.par", dir.path());
  // A made-up function: the points must follow it whatever it is.
  std::vector<float> src(16);
  for (std::size_t j = 0; j < src.size(); ++j) src[j] = static_cast<float>(j * j);
  const tools::ActingSource force = tools::acting_source(run.state(), src);
  ASSERT_EQ(force.curve.size(), src.size() - 2);
  for (std::size_t i = 0; i < force.curve.size(); ++i) {
    const std::size_t j = i + 1;
    // src[j] is the run's sample j + 1, at t = (j - 1) dt / 2, dt = 0.5 ms.
    // dt is the float nearest 0.5 ms: agreement to its rounding.
    const double t = (static_cast<double>(j) - 1) * 0.00025, value = 2000.0 * (src[j + 1] - src[j - 1]) / 0.0005;
    EXPECT_NEAR(force.curve[i].first, t, 1e-7 * t);
    EXPECT_NEAR(force.curve[i].second, value, 1e-7 * value);
  }
  EXPECT_EQ(force.unit, "N/m³");

  ScratchDir other;
  const ParamFile explosion = ParamFile(p).set("source_type", "3");
  write_file(other / "run.par", explosion.text());
  ASSERT_EQ(run_program(explosion.text(), other.path()).status, 0);
  const tools::ActingSource moment =
      tools::acting_source(tools::RunFiles(other / "run.par", other.path()).state(), src);
  ASSERT_EQ(moment.curve.size(), src.size());
  EXPECT_NEAR(moment.curve[3].first, 2 * 0.00025, 1e-10);
  EXPECT_EQ(moment.curve[3].second, 9.0);
  EXPECT_EQ(moment.unit, "Pa");
}

}  // namespace
}  // namespace cheb2d::testing
