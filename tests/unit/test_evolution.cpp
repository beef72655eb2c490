// The Runge-Kutta step, the rate operator, the source injection and the
// velocity range print.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "solver/step_reference.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

// The grid of a parameter file without nx and nz settings.
constexpr GridShape g{};

// A set-up state: grid, operators, a homogeneous medium, no files kept.
struct PreparedRun {
  // Members are destroyed in reverse order, so the state and the console go before the directory
  // that s.outdir points into.
  testing::ScratchDir dir;
  std::unique_ptr<State> state = std::make_unique<State>();
  std::ostringstream console;

  // The order matters: el_input fills the settings that el_init and el_model then work from, and
  // outdir is set before any of them runs.
  explicit PreparedRun(const testing::ParamFile& p) {
    State& s = *state;
    s.outdir = dir.path();
    std::istringstream in(p.text());
    std::ostringstream input_log;
    el_input(s, in, input_log);
    el_init(s, console);
    el_model(s);
    // Drops the set-up text, so that what a test finds in the console was written by the steps it
    // ran itself.
    console.str("");
  }
  State& s() { return *state; }
};

// NaN counts as nonzero here because NaN != 0 is true, while a negative zero passes.
bool all_zero(const State& s) {
  for (int slot = 1; slot <= 3; ++slot)
    for (int c = 1; c <= ncomp; ++c)
      for (int p = 0; p < g.npts(); ++p)
        if (s.patches[0].wavefield.plane(slot, c)[p] != 0.0f) return false;
  return true;
}

// The plain combination, which the threaded step must match bit for bit.
TEST(TimeStep, FinalCombinationByOrder) {
  PreparedRun su(testing::ParamFile().set("source_type", "0").set("ibound", "0"));
  State& s = su.s();
  s.dt = 0.01f;
  // Each stage store holds one constant over the whole plane, so a single node is enough to check
  // the combination.
  const auto fill_stages = [&](float a, float b, float c, float d) {
    const float v[4] = {a, b, c, d};
    for (int stage = 0; stage < 4; ++stage)
      for (int comp = 1; comp <= ncomp; ++comp) std::fill_n(s.patches[0].k[stage].plane(comp), g.npts(), v[stage]);
  };
  const auto result = [&](int tord) {
    s.tord = tord;
    reference_combine(s);
    return static_cast<double>(s.patches[0].wavefield(current, sigma_xz, 3, 4));
  };
  // By hand for order 4: (1 + 2*2 + 2*3 + 4) / 6 = 2.5, times dt = 0.01 gives 0.025. The saved
  // field is still zero and adds nothing.
  fill_stages(1.0f, 2.0f, 3.0f, 4.0f);
  // Weights of single-precision sixths, not exact sixths (0.02499999850988388).
  EXPECT_EQ(result(4), 0.02500000037252903);
  EXPECT_EQ(result(1), static_cast<double>(static_cast<float>(0.01f * 1.0)));
  // Order 2 takes the second stage alone, hence the factor 2. The product is formed in double and
  // rounded to float once, which an exact comparison depends on.
  EXPECT_EQ(result(2), static_cast<double>(static_cast<float>(static_cast<double>(0.01f) * 2.0)));
  fill_stages(1.0f, 1.0f, 1.0f, 1.0f);
  // Six times the single-precision sixth is 1.0000000298023224, so the weights do not sum to
  // exactly 1.
  EXPECT_EQ(result(4), static_cast<double>(static_cast<float>(static_cast<double>(0.01f) * 1.0000000298023224)));
  // An order without a combination leaves slot 1 as it is.
  s.patches[0].wavefield(current, v_x, 1, 1) = 9.0f;
  // Set on the state directly, since the reader accepts only 1, 2 and 4.
  s.tord = 3;
  reference_combine(s);
  EXPECT_EQ(s.patches[0].wavefield(current, v_x, 1, 1), 9.0f);
}

TEST(TimeStep, NoSourceKeepsTheFieldExactlyZero) {
  for (const char* tord : {"1", "2", "4"})
    for (const char* ibound : {"0", "1", "2", "3", "4"}) {
      // A fresh state for each of the 15 pairs, so no run can inherit a field from the one before.
      PreparedRun su(
          testing::ParamFile().set("source_type", "0").set("tord", tord).set("ibound", ibound).set("icheck", "1"));
      State& s = su.s();
      s.it = 1;
      time_loop(s, su.console, 3, {});
      EXPECT_TRUE(all_zero(s)) << "tord " << tord << " ibound " << ibound;
      EXPECT_NE(su.console.str().find("  0.0000000E+00  < v_x <   0.0000000E+00\r\n"), std::string::npos);
    }
}

TEST(TimeStep, SourceActsOnlyThroughTheRates) {
  PreparedRun su(testing::ParamFile().set("source_type", "1").set("tord", "1").set("ibound", "0"));
  State& s = su.s();
  s.it = 30;
  // Stage 1 reads sample 2 * it, here 2 * 30 = 60; a value at another index would not reach this
  // single-stage step.
  s.src[60] = 1.0f;
  time_loop(s, su.console, 1, {});
  // Stage 1 injected into v_x of a zero field: only the stress rates differ
  // from zero, and the new v_x is dt times a zero rate.
  for (int p = 0; p < g.npts(); ++p) {
    ASSERT_EQ(s.patches[0].wavefield.plane(current, v_x)[p], 0.0f);
    // The saved slot must stay zero too: a source value left there would be carried into the next
    // field.
    ASSERT_EQ(s.patches[0].wavefield.plane(saved, v_x)[p], 0.0f);
  }
  bool stress_moved = false;
  for (int p = 0; p < g.npts(); ++p)
    stress_moved = stress_moved || s.patches[0].wavefield.plane(current, sigma_xx)[p] != 0.0f;
  EXPECT_TRUE(stress_moved);
}

// The source is sampled at half steps: with it = 7, stage 1 reads sample 14, stages 2 and 3 read
// 15 and stage 4 reads 16. Type 5 has no component to inject into, so its planes must stay as
// filled.
TEST(TimeStep, InjectionSamplesAndComponents) {
  // An alpha of 0.0 makes a point source, so just one node may change.
  PreparedRun su(testing::ParamFile().set("alpha", "0.0").set("ibound", "0"));
  State& s = su.s();
  s.it = 7;
  const int point = g.at(s.isx, s.isz);
  const struct {
    int source_type, stage;
    std::vector<int> comps;
    long sample;
  } cases[] = {
      {1, 1, {v_x}, 14}, {2, 2, {v_z}, 15}, {3, 3, {sigma_xx, sigma_zz}, 15}, {4, 4, {sigma_xz}, 16}, {5, 1, {}, 0}};
  for (const auto& c : cases) {
    // Refilled for each case because injection adds to the field. 0.25 plus a small whole number
    // is exact in float, which allows EXPECT_EQ.
    for (int comp = 1; comp <= ncomp; ++comp) std::fill_n(s.patches[0].wavefield.plane(current, comp), g.npts(), 0.25f);
    // Each sample holds its own index, so the sum at the source node tells which one was read:
    // 14.25 means sample 14.
    for (long m = 1; m < 40; ++m) s.src[m] = static_cast<float>(m);
    s.source_type = c.source_type;
    inject_source(s, c.stage);
    for (int comp = 1; comp <= ncomp; ++comp) {
      const bool receives = std::find(c.comps.begin(), c.comps.end(), comp) != c.comps.end();
      const float* u = s.patches[0].wavefield.plane(current, comp);
      EXPECT_EQ(u[point], receives ? static_cast<float>(c.sample) + 0.25f : 0.25f) << c.source_type << " " << comp;
      // Checks a node away from the source: node 0, or node 1 should the source sit on node 0.
      EXPECT_EQ(u[g.at(0, 0) == point ? 1 : 0], 0.25f);
    }
  }
}

TEST(RateOperator, ZeroStressesOrVelocitiesGiveZeroRates) {
  PreparedRun su{testing::ParamFile()};
  State& s = su.s();
  // Only the velocities are filled. The stresses keep their zeros from the set-up, and the
  // velocity rates depend on stresses alone.
  for (int p = 0; p < g.npts(); ++p) {
    s.patches[0].wavefield.plane(current, v_x)[p] = std::sin(0.001f * p);
    s.patches[0].wavefield.plane(current, v_z)[p] = std::cos(0.002f * p);
  }
  evaluate_rates(s);
  for (int p = 0; p < g.npts(); ++p) {
    ASSERT_EQ(s.patches[0].wavefield.plane(rates, v_x)[p], 0.0f);
    ASSERT_EQ(s.patches[0].wavefield.plane(rates, v_z)[p], 0.0f);
  }
  // Slot 1 is unchanged and a second evaluation gives the same bits.
  std::vector<float> first(s.patches[0].wavefield.plane(rates, sigma_xz),
                           s.patches[0].wavefield.plane(rates, sigma_xz) + g.npts());
  evaluate_rates(s);
  EXPECT_EQ(first, std::vector<float>(s.patches[0].wavefield.plane(rates, sigma_xz),
                                      s.patches[0].wavefield.plane(rates, sigma_xz) + g.npts()));
  EXPECT_EQ(s.patches[0].wavefield.plane(current, v_x)[5], std::sin(0.001f * 5));

  // Only v_x nonzero: the shear-stress rate is zmet * (z derivative of v_x) * mu.
  std::fill_n(s.patches[0].wavefield.plane(current, v_z), g.npts(), 0.0f);
  evaluate_rates(s);
  Plane dz(g.npts());
  pder(s.patches[0], dz.data(), s.patches[0].wavefield.plane(current, v_x), 'z');
  // The factors are multiplied in double in this order and rounded to float once; another grouping
  // could change the last bit. The 0.0 stands for the v_z term, which vanishes.
  for (int p = 0; p < g.npts(); ++p)
    ASSERT_EQ(s.patches[0].wavefield.plane(rates, sigma_xz)[p],
              static_cast<float>((0.0 + static_cast<double>(dz[p]) * s.patches[0].zmet[p]) * s.patches[0].mu[p]));
}

TEST(RangePrint, RecordsAndNaNPlacement) {
  PreparedRun su(testing::ParamFile().set("icheck", "10"));
  State& s = su.s();
  s.it = 10;
  // Nodes 3, 10, 17 and so on hold 1, the rest 0, so the expected range runs from 0 to 1 while v_x
  // is still zero.
  for (int p = 0; p < g.npts(); ++p) s.patches[0].wavefield.plane(current, v_z)[p] = (p % 7 == 3) ? 1.0f : 0.0f;
  std::ostringstream out;
  print_ranges(s, out);
  EXPECT_EQ(out.str(),
            "  Values at it =           10\r\n"
            "  0.0000000E+00  < v_x <   0.0000000E+00\r\n"
            "  0.0000000E+00  < v_z <    1.000000    \r\n");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN at the first node takes over both ends of the printed range.
  s.patches[0].wavefield.plane(current, v_x)[0] = nan;
  // A NaN further in is passed over. The -2 sits on the very next node, so finding it as the
  // minimum shows that the scan goes on after the NaN.
  s.patches[0].wavefield.plane(current, v_z)[g.at(40, 40)] = nan;
  s.patches[0].wavefield.plane(current, v_z)[g.at(41, 40)] = -2.0f;
  std::ostringstream out2;
  print_ranges(s, out2);
  // Record 0 is the heading with the step number, so records 1 and 2 are the v_x and v_z ranges.
  const auto lines = testing::records(out2.str());
  EXPECT_EQ(lines[1], " NaN             < v_x <  NaN           ");
  EXPECT_EQ(lines[2], "  -2.000000      < v_z <    1.000000    ");
}

}  // namespace
}  // namespace cheb2d
