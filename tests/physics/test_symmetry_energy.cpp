// Mirror symmetry and energy of an explosion at the grid centre, and the
// orientation of the edge physics: a force near each edge in turn.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "setups.hpp"

namespace cheb2d::physics {
namespace {

using cheb2d::testing::read_reals;
using cheb2d::testing::ScratchDir;

// Largest |a(ix, iz) - sign * a(mirror)| over the grid, relative to max |a|.
double asymmetry(const State& s, int comp, int sign, bool mirror_x) {
  double worst = 0.0, peak = 0.0;
  for (int iz = 0; iz <= default_grid.nz; ++iz)
    for (int ix = 0; ix <= default_grid.nx; ++ix) {
      const double a = s.patches[0].wavefield(current, comp, ix, iz);
      const double b = mirror_x ? s.patches[0].wavefield(current, comp, default_grid.nx - ix, iz)
                                : s.patches[0].wavefield(current, comp, ix, default_grid.nz - iz);
      worst = std::max(worst, std::fabs(a - sign * b));
      peak = std::max(peak, std::fabs(a));
    }
  return worst / peak;
}

// The explosion radiates a field that is odd in x for v_x, even in z for v_x,
// and the reverse for v_z. The grid is symmetric only to float rounding of
// its points, so the field is too. After the wavelet has been injected
// (held constant after 165 steps) the energy must not grow: the interior
// operator conserves it and the absorbing edges only take it away.
TEST(ExplosionAtTheCentre, FieldIsMirrorSymmetricAndEnergyDoesNotGrowOnceTheSourceStops) {
  const HomogeneousModel model;
  ScratchDir dir;
  ParamFile p = model.params(0.8, 300);
  p.set("source_type", "3");
  Simulation sim(p, dir.path());
  const ProgramWavelet wavelet(50.0f, sim.state().dt, 300);
  const int source_end = static_cast<int>(std::ceil(wavelet.hold_time() / sim.state().dt)) + 1;
  double energy_at_source_end = 0.0, largest_after = 0.0, smallest_after = 1e300;
  for (int it = 1; it <= 300; ++it) {
    sim.step();
    if (it < source_end) continue;
    const double e = elastic_energy(sim.state());
    if (it == source_end) energy_at_source_end = e;
    largest_after = std::max(largest_after, e);
    smallest_after = std::min(smallest_after, e);
    if (it % 50 == 0) {
      const State& s = sim.state();
      const double figures[4] = {asymmetry(s, v_x, -1, true), asymmetry(s, v_x, +1, false), asymmetry(s, v_z, +1, true),
                                 asymmetry(s, v_z, -1, false)};
      std::printf("step %d: energy %.9e, asymmetry v_x %.2e (x) %.2e (z), v_z %.2e (x) %.2e (z)\n", it, e, figures[0],
                  figures[1], figures[2], figures[3]);
      for (double f : figures) EXPECT_LE(f, 1e-5) << "step " << it;
    }
  }
  std::printf("energy after the source stopped (step %d): %.9e, range %.3e relative\n", source_end,
              energy_at_source_end, (largest_after - smallest_after) / energy_at_source_end);
  EXPECT_LE(largest_after, energy_at_source_end * (1.0 + 1e-5));
  EXPECT_GT(smallest_after, 0.0);
}

struct EdgeCase {
  const char* edge;
  int source_type;
  double xs, zs;
};

// v_x and v_z snapshots of the last step.
struct Snapshot {
  std::vector<float> vx, vz;  // ix outer, iz inner
  float vx_at(int ix, int iz) const { return vx[ix * default_grid.npz() + iz]; }
  float vz_at(int ix, int iz) const { return vz[ix * default_grid.npz() + iz]; }
};

Snapshot edge_run(const HomogeneousModel& model, const EdgeCase& c, int nt) {
  ScratchDir dir;
  ParamFile p = model.params(0.8, nt);
  p.set("source_type", std::to_string(c.source_type))
      .set("xxs", real_text(c.xs))
      .set("zzs", real_text(c.zs))
      .set("ssamp", std::to_string(nt));
  const auto result = cheb2d::testing::run_program(p.text(), dir.path());
  if (result.status != 0) return {};
  return {read_reals(dir / "run_x_snp"), read_reals(dir / "run_z_snp")};
}

// A force normal to each edge, 60 m inside it, after its waves have reflected
// from that edge. Mirroring z (x) and flipping the force maps the top (left)
// case onto the bottom (right) one; the transpose maps top onto left.
TEST(ForceNearEachEdge, RecordsMapOntoEachOtherByTheGridSymmetries) {
  const HomogeneousModel model;
  const double d = 60.0, mid = model.extent / 2.0, far = model.extent - d;
  const EdgeCase cases[4] = {{"top", 2, mid, d}, {"bottom", 2, mid, far}, {"left", 1, d, mid}, {"right", 1, far, mid}};
  const int nt = 200;
  std::future<Snapshot> runs[4];
  for (int i = 0; i < 4; ++i) runs[i] = std::async(std::launch::async, edge_run, model, cases[i], nt);
  Snapshot snap[4];
  for (int i = 0; i < 4; ++i) {
    snap[i] = runs[i].get();
    ASSERT_EQ(snap[i].vx.size(), static_cast<std::size_t>(default_grid.npts())) << cases[i].edge;
  }
  const Snapshot& top = snap[0];
  double peak = 0.0;
  for (float v : top.vx) peak = std::max(peak, double(std::fabs(v)));
  for (float v : top.vz) peak = std::max(peak, double(std::fabs(v)));
  // Each mapping gives the expected (vx, vz) of a case at (ix, iz) from the top run.
  using Map = std::function<std::pair<double, double>(int, int)>;
  const Map expected[4] = {
      [&](int ix, int iz) { return std::pair<double, double>(top.vx_at(ix, iz), top.vz_at(ix, iz)); },
      [&](int ix, int iz) {
        return std::pair<double, double>(-top.vx_at(ix, default_grid.nz - iz), top.vz_at(ix, default_grid.nz - iz));
      },
      [&](int ix, int iz) { return std::pair<double, double>(top.vz_at(iz, ix), top.vx_at(iz, ix)); },
      [&](int ix, int iz) {
        return std::pair<double, double>(top.vz_at(iz, default_grid.nx - ix), -top.vx_at(iz, default_grid.nx - ix));
      },
  };
  for (int i = 1; i < 4; ++i) {
    double worst = 0.0;
    for (int ix = 0; ix <= default_grid.nx; ++ix)
      for (int iz = 0; iz <= default_grid.nz; ++iz) {
        const auto [ex, ez] = expected[i](ix, iz);
        worst = std::max({worst, std::fabs(snap[i].vx_at(ix, iz) - ex), std::fabs(snap[i].vz_at(ix, iz) - ez)});
      }
    std::printf("%s against the mapped top run: largest difference %.3e of the peak\n", cases[i].edge, worst / peak);
    EXPECT_LE(worst / peak, 1e-5) << cases[i].edge;
  }
}

}  // namespace
}  // namespace cheb2d::physics
