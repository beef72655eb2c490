// The seismograms of a homogeneous full space against the closed-form 2D
// elastic solution of a line force (source types 1, 2) and of a line
// explosion (source type 3), convolved with the wavelet the program injects.
#include <gtest/gtest.h>

#include <cstdio>

#include "greens_case.hpp"

namespace cheb2d::physics {
namespace {

struct SourceCase {
  int source_type;
  const char* name;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << "source_type " << c.source_type; }

class FullSpaceGreensFunction : public ::testing::TestWithParam<SourceCase> {};

// Four receivers 98 m below the source, 76 m left to 87 m right of it, off
// both symmetry axes so that every trace is large; 360 steps at stability
// factor 0.8 carry the S wave past them.
TEST_P(FullSpaceGreensFunction, EveryTraceMatchesTheClosedForm) {
  const HomogeneousModel model;
  const GreensRun run = run_greens_case(model, GetParam().source_type, 360, 2, 59, 43, 58, 5, 0.8);
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.traces.size(), 8u);
  for (const TraceFigures& t : run.traces) {
    std::printf("source_type %d receiver %d (dx %.1f dz %.1f) v_%c: %s\n", GetParam().source_type, t.receiver, t.dx,
                t.dz, t.component, describe(t.figures).c_str());
    EXPECT_LE(t.figures.misfit, 1e-3) << "receiver " << t.receiver << " v_" << t.component;
    EXPECT_LE(std::fabs(t.figures.shift), 0.05) << "receiver " << t.receiver << " v_" << t.component;
    if (GetParam().source_type == 3) {
      std::printf("  residual in the S window: %.3e of the trace norm\n", t.s_window_residual);
      EXPECT_LE(t.s_window_residual, 1e-3) << "receiver " << t.receiver << " v_" << t.component;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SourceTypes, FullSpaceGreensFunction,
                         ::testing::Values(SourceCase{1, "ForceAlongX"}, SourceCase{2, "ForceAlongZ"},
                                           SourceCase{3, "Explosion"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cheb2d::physics
