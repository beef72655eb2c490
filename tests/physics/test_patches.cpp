// A model made of patches: the homogeneous full space in patches against
// the closed form, and white noise in a closed box of patches.
#include <gtest/gtest.h>

#include <cstdio>

#include "greens_case.hpp"
#include "half_spaces.hpp"
#include "setup/setup_summary.hpp"

namespace cheb2d::physics {
namespace {

// The full space of test_greens.cpp in 2 x 2 patches of 64 intervals, the
// source's bell on the node where the four meet and its waves crossing
// both breaks: the receivers 98 m below it, on both sides of the x break.
// (2 x 2 patches of 50, about the points of the one box of 101, reach
// 1.2e-3: docs/physics.md.)
TEST(PatchesFullSpace, TwoByTwoPatchesMatchTheClosedForm) {
  HomogeneousModel model;
  model.settings = {{"x_breaks", "500"}, {"z_breaks", "500"}, {"nx", "64"}, {"nz", "64"}};
  for (int source_type : {1, 2, 3}) {
    const GreensRun run = run_greens_case(model, source_type, 360, 2, 78, 54, 72, 6, 0.8);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.traces.size(), 8u);
    for (const TraceFigures& t : run.traces) {
      std::printf("source_type %d receiver %d (dx %.1f dz %.1f) v_%c: %s\n", source_type, t.receiver, t.dx, t.dz,
                  t.component, describe(t.figures).c_str());
      EXPECT_LE(t.figures.misfit, 2e-4) << "receiver " << t.receiver << " v_" << t.component;
    }
  }
}

// White noise in all five fields of a closed box (free surfaces, ibound 1)
// of 2 x 2 patches of 80 intervals: at stability factor 0.8 the elastic
// energy stays at or below its start (make verify runs 20,000 steps; a
// single box of 64 intervals grows from its free edges within them, one of
// 80 does not).
TEST(PatchesWhiteNoise, AClosedBoxOfTwoByTwoPatchesKeepsItsEnergyAtOrBelowTheStart) {
  HomogeneousModel model;
  model.settings = {{"x_breaks", "500"}, {"z_breaks", "500"}, {"nx", "80"}, {"nz", "80"}};
  cheb2d::testing::ScratchDir dir;
  const int steps = 1000;
  // dt for factor 0.8 on the smallest spacing, a patch's: 500 m on 80.
  HomogeneousModel patch;
  patch.extent = 500.0;
  patch.intervals = 80;
  ParamFile p = model.params(0.8, steps);
  p.set("ibound", "1").set("source_type", "0").set("izrec", "10").set("dt", patch.dt_ms(0.8));
  Simulation sim(p, dir.path());
  sim.state().threads = 4;
  // The factor of the patches' own smallest spacing (the model's is that of
  // one box of 100).
  const double factor = model.medium.vp * static_cast<double>(sim.state().dt) /
                        std::min(setup_summary(sim.state()).dx.lo, setup_summary(sim.state()).dz.lo);
  fill_with_noise(sim.state(), model.medium.rho * model.medium.vp);
  const double start = elastic_energy(sim.state());
  double largest = 0.0;
  for (int it = 1; it <= steps; ++it) {
    sim.step();
    if (it % 100 == 0) largest = std::max(largest, elastic_energy(sim.state()) / start);
  }
  const double end = elastic_energy(sim.state()) / start;
  std::printf("stability factor %.3f: energy / start largest %.3f, after %d steps %.3f\n", factor, largest, steps, end);
  EXPECT_LE(largest, 1.0);
  EXPECT_GT(end, 0.1);
}

// Two welded half-spaces with the interface on a break (half_spaces.hpp):
// against the layered reference at 2 x 2 patches of 50 and of 100 (201 x
// 201 points), the error falling more than tenfold per doubling.
TEST(PatchesHalfSpaces, WeldedOnABreakMatchTheLayeredReferenceAndConvergeSpectrally) {
  HalfSpaceRun coarse;
  coarse.n = 50;
  HalfSpaceRun fine;
  const HalfSpaceTraces a = run_half_spaces(coarse), b = run_half_spaces(fine);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  const std::vector<LayeredTraces> ref = half_space_reference(fine, b.dt);
  for (std::size_t k = 0; k < ref.size(); ++k)
    std::printf("receiver %zu (%.0f, %.0f): n 50 %.2e, n 100 %.2e\n", k + 1, fine.stations[k].x, fine.stations[k].z,
                receiver_difference(a.traces[k], ref[k]), receiver_difference(b.traces[k], ref[k]));
  const double e50 = worst_difference(a.traces, ref), e100 = worst_difference(b.traces, ref);
  std::printf("worst: n 50 %.2e, n 100 %.2e (ratio %.1f), d(50, 100) %.2e\n", e50, e100, e50 / e100,
              worst_difference(a.traces, b.traces));
  EXPECT_LE(e100, 2e-4);
  EXPECT_GE(e50 / e100, 10.0);
}

// Reciprocity across the interface: a z-force at A (900, 700), above it,
// recorded at B (1350, 1240), below it, against a z-force and an x-force
// at B recorded at A, each source's bell also the receiver (half_spaces.hpp),
// on 2 x 2 patches of 80.
TEST(PatchesHalfSpaces, AForceAtARecordedAtBIsTheForceAtBRecordedAtA) {
  HalfSpaceRun a;
  a.n = 80;
  a.dt = "0.25";
  a.isamp = 4;
  a.xs = 900.0;
  a.zs = 700.0;
  HalfSpaceRun b = a;
  b.xs = 1350.0;
  b.zs = 1240.0;
  HalfSpaceRun x_at_b = b;
  x_at_b.source_type = 1;
  const LayeredTraces ab = recorded_by_bell(a, b, 2000.0), ba = recorded_by_bell(b, a, 2500.0),
                      x_ba = recorded_by_bell(x_at_b, a, 2500.0);
  const double zz = compare(ab.vz, ba.vz).misfit, zx = compare(ab.vx, x_ba.vz).misfit;
  std::printf(
      "z at B from z at A against z at A from z at B: %.2e; x at B from z at A against z at A from x at B: "
      "%.2e\n",
      zz, zx);
  EXPECT_LE(zz, 1e-4);
  EXPECT_LE(zx, 1e-4);
}

}  // namespace
}  // namespace cheb2d::physics
