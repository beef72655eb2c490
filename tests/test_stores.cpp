// The fixed-size stores that long runs reach: the source time function
// beyond 40000 samples and the seismogram store beyond 1,000,000 positions.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace cheb2d {
namespace {

// The grid of a parameter file without nx and nz settings.
constexpr GridShape g{};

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
  s.gauss[g.at(3, 4)] = 1.0f;
  inject_source(s, 4);
  EXPECT_EQ(s.wavefield(current, v_x, 3, 4), 0.0f);
  inject_source(s, 1);
  EXPECT_EQ(s.wavefield(current, v_x, 3, 4), s.src[2 * nt]);
}

TEST(SourceStore, PulseBranchZeroesTheWholeStore) {
  const int nt = 30000;
  const auto s = source_state(nt, 0.0f);
  ASSERT_GE(s->src.size(), static_cast<std::size_t>(2 * nt + 3));
  for (std::size_t m = 1; m < s->src.size(); ++m)
    ASSERT_EQ(s->src[m], (m == 50 || m == 51) ? 50.0f : 0.0f) << "sample " << m;
}

TEST(SeismogramStore, KeepsTheFirstMillionPositionsAndCountsTheRest) {
  testing::ScratchDir dir;
  auto state = std::make_unique<State>();
  State& s = *state;
  s.outdir = dir.path();
  s.seisfile = "run";
  s.seisfile.resize(50, ' ');
  s.nt = 20000;
  s.isamp = 1;
  s.ssamp = 0;
  s.ixa = 0;
  s.ixe = 100;
  s.irec = 1;
  s.izrec = 7;
  // 101 receivers x 20000 samples = 2,020,000 positions: 50 whole
  // receivers fit, the other 51 are dropped.
  std::ostringstream console;
  for (s.it = 1; s.it <= s.nt; ++s.it) {
    for (int ix = 0; ix <= g.nx; ++ix) {
      s.wavefield(current, v_x, ix, s.izrec) = static_cast<float>(ix);
      s.wavefield(current, v_z, ix, s.izrec) = static_cast<float>(s.it);
    }
    el_output(s, console);
  }
  s.close_files();
  EXPECT_EQ(s.seis_dropped, 2020000 - default_seis_capacity);

  const auto lines = testing::records(console.str());
  ASSERT_EQ(lines.size(), 20001u);
  EXPECT_EQ(lines.front(), "  maxnt*maxnr>nrt*nr ! Change maxnr ! ");
  EXPECT_EQ(lines[19999], lines.front());
  EXPECT_EQ(lines[20000], "  Outputting seismograms ... ");

  // Record p holds sample p % nrt + 1 of receiver p / nrt: nothing invented.
  const auto x = testing::read_reals(dir / "run_x");
  const auto z = testing::read_reals(dir / "run_z");
  ASSERT_EQ(x.size(), static_cast<std::size_t>(default_seis_capacity));
  ASSERT_EQ(z.size(), static_cast<std::size_t>(default_seis_capacity));
  for (std::size_t p = 0; p < x.size(); ++p) {
    ASSERT_EQ(x[p], static_cast<float>(p / 20000)) << "record " << p + 1;
    ASSERT_EQ(z[p], static_cast<float>(p % 20000 + 1)) << "record " << p + 1;
  }
}

}  // namespace
}  // namespace cheb2d
