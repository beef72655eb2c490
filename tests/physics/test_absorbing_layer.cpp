// The absorbing layer: the energy it leaves once the direct waves have gone
// and the seismograms beside it against the closed-form full space.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "absorbing_layer.hpp"

namespace cheb2d::physics {
namespace {

struct EnergyCase {
  const char* name;
  LayerRun run;
  int steps;
};

void PrintTo(const EnergyCase& c, std::ostream* os) { *os << c.name; }

class LayerEnergy : public ::testing::TestWithParam<EnergyCase> {};

// A 100 m layer (a tenth of the side) inside the four absorbing edges.
// Without it the energy left at 0.33 s is 2.4e-4 of that when the source
// stops (explosion at the centre); with it, at most 1e-6 once the direct
// waves have left: P and S of a vertical force 150 m from the edge ix = 0
// have crossed the model by 0.55 s (2000 steps).
TEST_P(LayerEnergy, LeavesAtMostAMillionthOnceTheDirectWavesHaveLeft) {
  const EnergyCase& c = GetParam();
  const EnergyLeft e = energy_left(c.run, {c.steps});
  std::printf("%s: energy %.3e when the source stops (step %d), %.3e of that after %d steps\n", c.name, e.at_source_end,
              e.source_end, e.relative[0], c.steps);
  ASSERT_GT(e.at_source_end, 0.0);
  EXPECT_LE(e.relative[0], 1e-6);
}

// The explosion at the centre in patches, each its own part of the layer:
// 3 x 3 equal patches, and breaks inside the layer parallel to its edges.
LayerRun in_patches(std::vector<std::pair<std::string, std::string>> settings) {
  LayerRun r{500.0, 500.0, 3};
  r.patches = std::move(settings);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LayerEnergy,
    ::testing::Values(
        EnergyCase{"ExplosionAtTheCentre", {500.0, 500.0, 3}, 1200},
        EnergyCase{"ForceNearAnEdge", {150.0, 500.0, 2}, 2000},
        EnergyCase{"ExplosionAtTheCentreIn3x3Patches",
                   in_patches({{"x_breaks", "333 667"}, {"z_breaks", "333 667"}, {"nx", "45"}, {"nz", "45"}}), 1200},
        EnergyCase{"ExplosionAtTheCentreBreaksInTheLayer",
                   in_patches({{"x_breaks", "60 940"}, {"z_breaks", "40"}, {"nx", "8 100 8"}, {"nz", "6 100"}}), 1200}),
    [](const auto& info) { return std::string(info.param.name); });

// A vertical force 200 m above the inner edge of the bottom layer; the
// receivers 100 m inside that edge, placed where the wave the layer would
// reflect arrives at 0 to 60 degrees. 1700 steps (0.47 s) carry the
// reflections of the bottom edge, and of the outer edge beneath the layer,
// past every receiver.
TEST(LayerSeismograms, MatchTheFullSpaceUpTo60Degrees) {
  const LayerRun run{250.0, 700.0, 2};
  const auto misfits = layer_misfits(run, {0.0, 15.0, 30.0, 45.0, 60.0}, 1700);
  for (const ReceiverMisfit& m : misfits) {
    std::printf("incidence %.1f degrees, receiver at (%.1f, %.1f): misfit %.3e\n", m.angle, m.x, m.z, m.misfit);
    EXPECT_LE(m.misfit, 1e-3) << m.angle << " degrees";
  }
}

}  // namespace
}  // namespace cheb2d::physics
