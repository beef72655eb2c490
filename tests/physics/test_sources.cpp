// The mechanisms and spreadings of the source settings against the
// closed-form full-space solution, at receivers off the grid points.
#include <gtest/gtest.h>

#include <cstdio>

#include "sources_case.hpp"

namespace cheb2d::physics {
namespace {

// Four receivers about 100 m from the source, between grid points.
const std::vector<ModelPoint> near_receivers = {{430.3f, 597.1f}, {467.9f, 610.4f}, {521.7f, 588.8f}, {566.2f, 603.9f}};

void report(const char* name, const SourcesRun& run, double misfit_bound, double shift_bound = 0.05) {
  ASSERT_EQ(run.status, 0) << run.err;
  for (const SourceTrace& t : run.traces) {
    std::printf("%s receiver %d (dx %.1f dz %.1f) v_%c: %s\n", name, t.receiver, t.dx, t.dz, t.component,
                describe(t.figures).c_str());
    EXPECT_LE(t.figures.misfit, misfit_bound) << name << " receiver " << t.receiver << " v_" << t.component;
    EXPECT_LE(std::fabs(t.figures.shift), shift_bound) << name << " receiver " << t.receiver << " v_" << t.component;
  }
}

TEST(SourceSettings, AForceAt30DegreesMatchesTheClosedForm) {
  SourcesCase c;
  c.source_type = 1;
  c.settings = {{"force_angle", "30"}};
  c.mechanism = Mechanism::force(30.0);
  c.receivers = near_receivers;
  report("force at 30 degrees", run_sources_case(c), 1e-3);
}

TEST(SourceSettings, ADoubleCoupleMatchesTheClosedForm) {
  SourcesCase c;
  c.source_type = 4;
  c.settings = {{"moment_tensor", "0 0 1"}};
  c.mechanism = Mechanism::tensor(0.0, 0.0, 1.0);
  c.receivers = near_receivers;
  report("double couple", run_sources_case(c), 1e-3);
}

// The point source (point_source = yes) against the Green's functions of a
// point force and a point explosion of unit integral, 200 m away (two and a
// half S wavelengths of the 25 Hz wavelet, 7.4 grid spacings each at the
// centre of the grid), with the source between grid points. A model of
// 1100 m on 111 x 111 points keeps the edge reflections out of the 0.2 s
// record.
TEST(SourceSettings, PointSourcesMatchThePointGreensFunctionsInTheFarField) {
  for (int type : {1, 3}) {
    SourcesCase c = far_field_case(type, 25.0, 1.1, 200.0, 0.2);
    const SourcesRun run = run_sources_case(c);
    char name[96];
    std::snprintf(name, sizeof name, "point %s, %.1f points per S wavelength", type == 1 ? "force" : "explosion",
                  run.points_per_s_wavelength);
    report(name, run, type == 1 ? 4e-3 : 2e-5, 0.01);
  }
}

// The problem of peers_case on 110 and 111 intervals a side: the source on
// a grid point and between grid points, the receiver under it on the
// source's grid column or between columns. Each mechanism is within its
// figure on both grids (the convergence tables of docs/physics.md), and
// the two grids' misfits are within 2x of each other.
struct PeersCase {
  int source_type;
  const char* name;
  double misfit_bound;
};

void PrintTo(const PeersCase& c, std::ostream* os) { *os << c.name; }

class PointSourceOnPeersProblem : public ::testing::TestWithParam<PeersCase> {};

TEST_P(PointSourceOnPeersProblem, IsWithinItsFigureOnEvenAndOddGrids) {
  double worst[2];
  for (int n : {110, 111}) {
    const SourcesRun run = run_sources_case(peers_case(GetParam().source_type, n));
    ASSERT_EQ(run.status, 0) << run.err;
    for (std::size_t r = 0; r < run.receiver_misfits.size(); ++r)
      std::printf("%s, %d intervals, receiver %zu (dx %+.0f m): misfit %.3e\n", GetParam().name, n, r + 1,
                  run.traces[2 * r].dx, run.receiver_misfits[r]);
    worst[n - 110] = run.worst_misfit();
    EXPECT_LE(worst[n - 110], GetParam().misfit_bound) << n << " intervals";
  }
  EXPECT_LE(std::max(worst[0], worst[1]), 2.0 * std::min(worst[0], worst[1]));
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, PointSourceOnPeersProblem,
                         ::testing::Values(PeersCase{2, "VerticalForce", 5e-3}, PeersCase{3, "Explosion", 2e-4},
                                           PeersCase{4, "DoubleCouple", 1.5e-2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cheb2d::physics
