// The Ricker wavelet, the source time function and its store, and the
// source distribution.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "test_support.hpp"

namespace cheb2d {
namespace {

// The grid of a parameter file without nx and nz settings.
constexpr GridShape g{};

TEST(Ricker, CheckSeries) {
  std::vector<float> s(1001, 7.0f);
  ricker(0.0005f, 1000, 10.0f, s.data());
  EXPECT_EQ(s[0], 7.0f);  // index 0 is not a sample
  EXPECT_TRUE(testing::shows_as(s[1], "1.6444133E-04"));
  EXPECT_TRUE(testing::shows_as(s[219], "-0.99925995"));
  EXPECT_EQ(s[220], -1.0f);
  EXPECT_TRUE(testing::shows_as(s[439], "1.6444076E-04"));
  // Past 2 t0 the last computed sample is held, not reset to zero.
  for (int i = 440; i <= 1000; ++i) ASSERT_EQ(s[i], s[439]) << i;

  std::vector<float> h(401, 7.0f);
  ricker(0.0005f, 400, 25.0f, h.data());
  EXPECT_EQ(h[1], 0.0f);
  EXPECT_EQ(h[100], -1.0f);
  for (int i = 200; i <= 400; ++i) ASSERT_EQ(h[i], 0.0f) << i;

  std::vector<float> none(3, 7.0f);
  ricker(0.0005f, 0, 10.0f, none.data());
  EXPECT_EQ(none, std::vector<float>(3, 7.0f));
}

struct SourceRun {
  testing::ScratchDir dir;
  testing::RunResult result;
  std::vector<std::string> src;
};

SourceRun source_file(const std::string& aa, const std::string& dt_ms, const std::string& nt) {
  SourceRun r;
  // icheck beyond nt keeps the log short; nt steps are not run (ssamp 0, few
  // receivers), only the set-up matters here.
  r.result = testing::run_program(
      testing::ParamFile().set("aa", aa).set("dt", dt_ms).set("nt", nt).set("tord", "1").set("icheck", "100000").text(),
      r.dir.path());
  r.src = testing::records(testing::read_file(r.dir / "run_src"));
  return r;
}

TEST(SourceTimeFunction, NormalisedWaveletFile) {
  State s;
  s.aa = 10.0f;
  s.dt = 0.001f;
  s.nt = 1000;
  build_source_time_function(s);
  char field[real_width];
  const auto shown = [&](int m) {
    format_real(s.src[m], field);
    return std::string(field, real_width);
  };
  EXPECT_EQ(shown(220), "  -50.00000    ");
  EXPECT_EQ(shown(1), "  8.2220668E-03");
  EXPECT_EQ(shown(219), "  -49.96300    ");
  for (int m = 439; m <= 2000; ++m) ASSERT_EQ(shown(m), "  8.2220379E-03") << m;
  for (int m = 2001; m < static_cast<int>(s.src.size()); ++m) ASSERT_EQ(s.src[m], 0.0f);
  EXPECT_EQ(s.src.size(), 40001u);
}

// The built-in wavelet of a point source starts below 1e-6 of its peak,
// where its cut ends too, and is centred 1.5 periods (and
// 18 half steps) after t = 0; the parameter file's wavelet starts at about
// 4e-4 to 1e-3 of its peak.
TEST(SourceTimeFunction, APointSourcesWaveletStartsWithoutAStep) {
  for (const auto& [aa, dt] : {std::pair{15.0f, 0.0004f}, std::pair{25.0f, 0.0001f}, std::pair{50.0f, 0.00002f}}) {
    State s;
    s.aa = aa;
    s.dt = dt;
    s.nt = static_cast<int>(4.0 / (aa * dt));
    s.settings.point_source = true;
    build_source_time_function(s);
    const int centre = static_cast<int>(std::lround((1.5 / aa) / (dt / 2.0) + 20.0));
    EXPECT_EQ(s.src[centre], -50.0f) << aa << " Hz";
    EXPECT_LT(std::fabs(s.src[2]), 50.0f * 1e-6) << aa << " Hz";
    for (int m = 3; m < centre; ++m) {
      if (s.src[m - 1] == 0.0f) {
        ASSERT_LT(std::fabs(s.src[m]), 50.0f * 1e-6) << aa << " Hz, m " << m;
      }
    }
    State plain;
    plain.aa = aa;
    plain.dt = dt;
    plain.nt = s.nt;
    build_source_time_function(plain);
    EXPECT_GT(std::fabs(plain.src[2]), 50.0f * 1e-4) << aa << " Hz";
  }
}

TEST(SourceTimeFunction, PulseFiles) {
  const SourceRun hundred = source_file("0.0", "0.01", "5");
  ASSERT_EQ(hundred.result.status, 0) << hundred.result.err;
  ASSERT_EQ(hundred.src.size(), 10u);
  for (const std::string& r : hundred.src) EXPECT_EQ(r, "  0.0000000E+00");
  State s;
  s.nt = 100;
  build_source_time_function(s);
  EXPECT_EQ(s.it0, 50);
  for (int m = 1; m <= 200; ++m) ASSERT_EQ(s.src[m], (m == 50 || m == 51) ? 50.0f : 0.0f) << m;
  State t;
  t.nt = 25;
  build_source_time_function(t);
  for (int m = 1; m <= 50; ++m) ASSERT_EQ(t.src[m], m == 50 ? 50.0f : 0.0f) << m;
}

TEST(SourceTimeFunction, StoreGrowsForLongRuns) {
  State s;
  s.aa = 25.0f;
  s.dt = 0.0001f;
  s.nt = 30000;
  build_source_time_function(s);
  EXPECT_EQ(s.src.size(), 60003u);
  EXPECT_EQ(s.src[60002], 0.0f);
  EXPECT_EQ(s.src[60001], 0.0f);
}

TEST(SourceDistribution, GaussianBellReplacesAlpha) {
  testing::ScratchDir dir;
  State s;
  s.outdir = dir.path();
  s.xmax = s.zmax = 100.0f;
  build_grid(s);
  s.alpha = 2.0f;
  s.xxs = s.xco[50];
  s.zzs = s.zco[30];
  std::ostringstream console;
  place_source(s, console);
  EXPECT_EQ(s.alpha, 0.25f);
  EXPECT_EQ(s.patches[0].gauss[g.at(50, 30)], 1.0f);
  EXPECT_EQ(console.str(), "");
  const double d = static_cast<double>(s.xco[51]) - s.xxs;
  EXPECT_EQ(s.patches[0].gauss[g.at(51, 30)], static_cast<float>(std::exp(-((d * d + 0.0) * 0.25))));
}

TEST(SourceDistribution, PointSourceOnTheNearestLine) {
  testing::ScratchDir dir;
  State s;
  s.outdir = dir.path();
  s.xmax = s.zmax = 100.0f;
  build_grid(s);
  const struct {
    float xxs, zzs;
    int isx, isz;
  } cases[] = {
      {50.0f, 0.0f, g.nx / 2, 0},
      {1000.0f, -5.0f, g.nx, 0},                // off the grid: the edge line
      {s.xco[1] / 2.0f, s.zco[g.nz], 0, g.nz},  // a tie keeps the smaller index
  };
  for (const auto& c : cases) {
    s.alpha = 0.0f;
    s.xxs = c.xxs;
    s.zzs = c.zzs;
    std::ostringstream console;
    place_source(s, console);
    EXPECT_EQ(s.isx, c.isx);
    EXPECT_EQ(s.isz, c.isz);
    Record where;
    where.text(" Source delta at : ").integer(c.isx).integer(c.isz);
    EXPECT_EQ(console.str(), std::string(where.line()) + "  0.0000000E+00  < gauss <    1.000000    \r\n");
    float sum = 0.0f;
    for (float g : s.patches[0].gauss) sum += g;
    EXPECT_EQ(sum, 1.0f);
    EXPECT_EQ(s.patches[0].gauss[g.at(c.isx, c.isz)], 1.0f);
  }
}

std::unique_ptr<State> source_state(int nt, float aa) {
  auto s = std::make_unique<State>();
  s->nt = nt;
  s->aa = aa;
  s->dt = 0.001f;  // dt / 2 = 0.0005 s: the wavelet's centre at sample 220 for 10 Hz
  build_source_time_function(*s);
  return s;
}

TEST(SourceStore, GrowsPastFortyThousandSamplesWithZerosAfterTwoNt) {
  const int nt = 20001;  // a fourth-order step at nt reads sample 2 nt + 2 = 40004
  const auto long_run = source_state(nt, 10.0f);
  ASSERT_GE(long_run->src.size(), static_cast<std::size_t>(2 * nt + 3));
  // Samples past the wavelet's end hold its last value up to 2 nt, then 0.
  EXPECT_NE(long_run->src[2 * nt], 0.0f);
  EXPECT_EQ(long_run->src[2 * nt + 1], 0.0f);
  EXPECT_EQ(long_run->src[2 * nt + 2], 0.0f);
  // A run that fits in 40000 samples gets the same samples to the bit.
  const auto short_run = source_state(1000, 10.0f);
  ASSERT_GE(short_run->src.size(), 40001u);
  for (int m = 1; m <= 2000; ++m) ASSERT_EQ(short_run->src[m], long_run->src[m]) << "sample " << m;
  EXPECT_EQ(short_run->src[220], -50.0f);
  EXPECT_EQ(short_run->src[2001], 0.0f);

  // The last step's stages read samples 2 nt, 2 nt + 1 and 2 nt + 2.
  State& s = *long_run;
  s.source_type = 1;
  s.it = nt;
  s.patches[0].gauss[g.at(3, 4)] = 1.0f;
  inject_source(s, 4);
  EXPECT_EQ(s.patches[0].wavefield(current, v_x, 3, 4), 0.0f);
  inject_source(s, 1);
  EXPECT_EQ(s.patches[0].wavefield(current, v_x, 3, 4), s.src[2 * nt]);
}

TEST(SourceStore, PulseBranchZeroesTheWholeStore) {
  const int nt = 30000;
  const auto s = source_state(nt, 0.0f);
  ASSERT_GE(s->src.size(), static_cast<std::size_t>(2 * nt + 3));
  for (std::size_t m = 1; m < s->src.size(); ++m)
    ASSERT_EQ(s->src[m], (m == 50 || m == 51) ? 50.0f : 0.0f) << "sample " << m;
}

// A state whose source time function comes from a file (as read).
std::unique_ptr<State> file_source_state(int nt, float interval, std::vector<float> samples) {
  auto s = std::make_unique<State>();
  s->nt = nt;
  s->dt = 0.001f;
  s->settings.time_function_file = "read";
  s->time_function = {interval, std::move(samples)};
  build_source_time_function(*s);
  return s;
}

TEST(SourceTimeFunctionFile, TheBuiltInSamplesAtHalfStepsGiveTheBuiltInStoreBitForBit) {
  const auto builtin = source_state(1000, 10.0f);
  // The file's first sample is t = 0, sample 2 of the store.
  const std::vector<float> samples(builtin->src.begin() + 2, builtin->src.begin() + 2003);
  // dt / 2 exactly, and a decimal a part in ten million off it.
  for (float interval : {0.0005f, 0.00050000005f}) {
    const auto s = file_source_state(1000, interval, samples);
    ASSERT_EQ(s->src.size(), builtin->src.size());
    EXPECT_EQ(s->src[1], 0.0f) << "before t = 0";
    for (std::size_t m = 2; m < s->src.size(); ++m) ASSERT_EQ(s->src[m], builtin->src[m]) << interval << " " << m;
    EXPECT_EQ(s->it0, 0);
  }
}

TEST(SourceTimeFunctionFile, IsResampledOntoTheHalfStepsZeroBeforeTheFirstAndAfterTheLastSample) {
  // A quadratic sampled every 1.5 ms: cubic convolution gives it back
  // between samples whose four neighbours lie in the file.
  const auto q = [](double t) { return 2.0 - 300.0 * t + 4.0e4 * t * t; };
  std::vector<float> samples;
  for (int n = 0; n < 40; ++n) samples.push_back(static_cast<float>(q(n * 0.0015)));
  const auto s = file_source_state(100, 0.0015f, samples);
  const double half = static_cast<double>(0.001f) / 2.0;
  const double last = 39 * static_cast<double>(0.0015f);
  EXPECT_EQ(s->src[1], 0.0f);
  EXPECT_EQ(s->src[2], samples[0]);
  EXPECT_EQ(s->src[8], samples[2]);  // t = 3 ms
  for (int m = 2; m < static_cast<int>(s->src.size()); ++m) {
    const double t = (m - 2) * half;
    if (t > last + 1e-12) {
      ASSERT_EQ(s->src[m], 0.0f) << "after the last sample, m = " << m;
    } else if (t >= 0.0015 && t <= last - 0.0015) {
      ASSERT_NEAR(s->src[m], q(t), 2e-6 * std::fabs(q(t))) << "m = " << m;
    }
  }
}

// A state with a grid and a source time function, ready for place_source.
std::unique_ptr<State> sources_state(std::vector<PointSourceLine> sources, bool point = false) {
  auto s = std::make_unique<State>();
  std::istringstream in(
      testing::ParamFile().set("dt", "1.0").set("istretch", "1").set("gammax", "0.9").set("gammaz", "0.9").text());
  std::ostringstream console;
  el_input(*s, in, console);
  s->point_sources = std::move(sources);
  s->settings.point_source = point;
  build_source_time_function(*s);
  build_grid(*s);
  place_source(*s, console);
  return s;
}

TEST(SeveralSources, GaussIsTheWeightedSumAndSourcesOfOneDelayShareATerm) {
  const PointSourceLine a{300.0f, 400.0f, 1.0f, 0.0f}, b{620.0f, 410.5f, -0.5f, 0.0025f}, c{500.0f, 700.0f, 2.0f, 0.0f};
  const auto all = sources_state({a, b, c});
  std::vector<std::unique_ptr<State>> one;
  for (PointSourceLine l : {a, b, c}) {
    l.amplitude = 1.0f;
    l.delay = 0.0f;
    one.push_back(sources_state({l}));
    // A single source without delay needs no term of its own.
    EXPECT_EQ(one.back()->patches[0].source_terms.count, 0);
  }
  const SourceTerms& t = all->patches[0].source_terms;
  ASSERT_EQ(t.count, 2);  // delays 0 (a and c) and 2.5 ms (b), in file order
  for (std::size_t p = 0; p < all->patches[0].gauss.size(); ++p) {
    const double da = one[0]->patches[0].gauss[p], db = one[1]->patches[0].gauss[p], dc = one[2]->patches[0].gauss[p];
    ASSERT_EQ(all->patches[0].gauss[p], static_cast<float>((da - 0.5 * db) + 2.0 * dc)) << p;
    ASSERT_EQ(t.plane(0)[p], static_cast<float>(da + 2.0 * dc)) << p;
    ASSERT_EQ(t.plane(1)[p], static_cast<float>(-0.5 * db)) << p;
  }
  // The first term keeps the time function, the second has it 2.5 ms (five
  // half steps) later.
  for (std::size_t m = 2; m + 5 < t.length; ++m) {
    ASSERT_EQ(t.samples(0)[m], all->src[m]) << m;
    ASSERT_EQ(t.samples(1)[m + 5], all->src[m]) << m;
  }
  for (std::size_t m = 1; m < 7; ++m) EXPECT_EQ(t.samples(1)[m], 0.0f) << m;
}

TEST(SeveralSources, OneSourceAtTheParametersPositionIsTheBuiltInSource) {
  for (const char* alpha : {"40.0", "0.0"}) {
    State plain;
    std::istringstream in(testing::ParamFile().set("alpha", alpha).set("xxs", "431.5").text());
    std::ostringstream console;
    el_input(plain, in, console);
    build_source_time_function(plain);
    build_grid(plain);
    place_source(plain, console);
    State file;
    std::istringstream again(testing::ParamFile().set("alpha", alpha).set("xxs", "431.5").text());
    el_input(file, again, console);
    file.point_sources = {{431.5f, 500.0f, 1.0f, 0.0f}};
    build_source_time_function(file);
    build_grid(file);
    place_source(file, console);
    EXPECT_EQ(file.patches[0].gauss, plain.patches[0].gauss) << alpha;
    EXPECT_EQ(file.alpha, plain.alpha) << alpha;
    EXPECT_EQ(file.patches[0].source_terms.count, 0) << alpha;
  }
}

}  // namespace
}  // namespace cheb2d
