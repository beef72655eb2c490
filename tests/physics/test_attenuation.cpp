// Runs in a viscoelastic medium (settings qp, qs) against the closed forms
// of the mechanisms' own moduli and of a true constant Q, the Q measured by
// the spectral ratio of two receivers on one ray, and white noise in a
// closed box that attenuation makes lose energy.
#include <gtest/gtest.h>

#include <cstdio>

#include "attenuation_case.hpp"
#include "setup/setup_summary.hpp"

namespace cheb2d::physics {
namespace {

// A vertical force and an explosion in a medium of Qp 30 and Qs 15 (three
// mechanisms over 2 Hz to 90 Hz, the 50 Hz wavelet's band on this grid),
// four receivers about 100 m below the source, in one patch and in two
// joined at the source: within 1e-4 of the closed form of the mechanisms'
// moduli and within 2e-2 of Kjartansson's constant Q, while the elastic
// medium's closed form stands more than 5 % away.
class ViscoelasticFullSpace : public ::testing::TestWithParam<int> {};

TEST_P(ViscoelasticFullSpace, AForceAndAnExplosionMatchTheClosedFormOfTheMechanisms) {
  const std::vector<std::pair<std::string, std::string>> layouts[] = {{}, {{"x_breaks", "500"}, {"nx", "64"}}};
  const auto& layout = layouts[GetParam() - 1];
  for (int source_type : {2, 3}) {
    AttenuationModel a;
    a.model.settings = layout;
    a.qp = 30.0f;
    a.qs = 15.0f;
    a.source_type = source_type;
    const AttenuationTraces t = run_attenuation_case(a);
    ASSERT_EQ(t.status, 0);
    const auto misfit = [&](std::size_t r, const std::vector<LayeredTraces>& ref) {
      return std::max(trace_misfit(t.vx[r], ref[r].vx), trace_misfit(t.vz[r], ref[r].vz));
    };
    for (std::size_t r = 0; r < t.stations.size(); ++r) {
      const double sls = misfit(r, t.mechanisms), kj = misfit(r, t.constant_q), away = misfit(r, t.elastic);
      std::printf("%s, source_type %d, receiver %zu: mechanisms %.2e, constant Q %.2e, elastic %.2e\n",
                  layout.empty() ? "one patch" : "two patches", source_type, r, sls, kj, away);
      EXPECT_LE(sls, 1e-4) << source_type << " receiver " << r;
      EXPECT_LE(kj, 2e-2) << source_type << " receiver " << r;
      EXPECT_GT(away, 5e-2) << source_type << " receiver " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Patches, ViscoelasticFullSpace, ::testing::Values(1, 2));

// The Q of P waves measured from v_z of an explosion at 100 m and 380 m on
// one ray, 15 Hz to 85 Hz, within 5 % of the target (the record ends
// before the first edge reflection reaches the far receiver).
class SpectralRatio : public ::testing::TestWithParam<float> {};

TEST_P(SpectralRatio, MeasuresTheTargetQWithinFivePerCent) {
  const float q = GetParam();
  std::vector<double> f;
  for (double x = 15.0; x <= 85.0; x += 5.0) f.push_back(x);
  const SpectralRatioRun r = run_spectral_ratio_case(q, 100.0, 380.0, 0.5, 740, f);
  ASSERT_EQ(r.status, 0);
  double worst = 0.0, worst_closed = 0.0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    worst = std::max(worst, std::fabs(r.program.q[i] / q - 1.0));
    worst_closed = std::max(worst_closed, std::fabs(r.closed_form.q[i] / q - 1.0));
  }
  std::printf("Q %g: measured within %.2e of the target (the closed form's traces within %.2e)\n", q, worst,
              worst_closed);
  EXPECT_LE(worst, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Q, SpectralRatio, ::testing::Values(20.0f, 50.0f, 200.0f));

// White noise in all five fields of a closed box (free surfaces) with
// Qp 20, Qs 10: over 300 steps the energy of the field stays at or below
// its start and falls below half of that of the same noise in the elastic
// box. (Over thousands of steps a mode grows: docs/physics.md.)
TEST(ViscoelasticWhiteNoise, AClosedBoxLosesEnergyOverItsFirstSteps) {
  const int steps = 300;
  double end[2] = {0.0, 0.0};
  for (int attenuates : {0, 1}) {
    HomogeneousModel model;
    if (attenuates) model.settings = {{"qp", "20"}, {"qs", "10"}, {"q_band", "2 80"}};
    cheb2d::testing::ScratchDir dir;
    ParamFile p = model.params(0.8, steps);
    p.set("ibound", "1").set("source_type", "0");
    Simulation sim(p, dir.path());
    fill_with_noise(sim.state(), model.medium.rho * model.medium.vp);
    const double start = elastic_energy(sim.state());
    double largest = 0.0;
    for (int it = 1; it <= steps; ++it) {
      sim.step();
      if (it % 50 == 0) largest = std::max(largest, elastic_energy(sim.state()) / start);
    }
    end[attenuates] = elastic_energy(sim.state()) / start;
    std::printf("%s: energy / start largest %.3f, after %d steps %.3f\n", attenuates ? "Qp 20, Qs 10" : "elastic",
                largest, steps, end[attenuates]);
    EXPECT_LE(largest, 1.0);
    EXPECT_TRUE(std::isfinite(end[attenuates]));
  }
  EXPECT_LT(end[1], 0.5 * end[0]);
}

}  // namespace
}  // namespace cheb2d::physics
