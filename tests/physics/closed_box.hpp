// Free surfaces on all four edges (ibound 1): an explosion at the centre of
// a closed box, run long after its source has stopped. Nothing leaves the
// box, so its energy must stay bounded and its velocities near the size of
// the direct waves.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "setups.hpp"

namespace cheb2d::physics {

struct BoxFigures {
  int source_end = 0;                  // first step after the wavelet holds its last value
  double energy_at_source_end = 0.0;   // elastic energy then
  double largest_energy = 0.0;         // over the steps from source_end on
  double smallest_energy = 0.0;        // the same
  double final_energy = 0.0;           // at the last step
  double largest_velocity = 0.0;       // largest |v_x|, |v_z| over the grid and every step (a NaN wins)
  int largest_velocity_step = 0;       // the step it was seen at
  double largest_velocity_late = 0.0;  // the same over the last tenth of the run
  std::vector<double> tenths;          // the energy after each tenth of the run
};

// Largest |v_x|, |v_z| over the grid; a NaN wins.
inline double largest_velocity(const State& s) {
  double m = 0.0;
  for (int c : {v_x, v_z})
    for (int q = 0; q < s.grid.npts(); ++q) {
      const double v = std::fabs(s.patches[0].wavefield.plane(current, c)[q]);
      if (!(v <= m)) m = v;
    }
  return m;
}

// The 1000 m square of HomogeneousModel (stretched, gamma 0.99) at the
// given stability factor, nt steps on a team of `threads`; the energy is
// taken every energy_interval steps once the source has stopped, and at the
// last step.
inline BoxFigures free_surface_box(int nt, double factor, int energy_interval, int threads = 2) {
  const HomogeneousModel model;
  cheb2d::testing::ScratchDir dir;
  ParamFile p = model.params(factor, nt);
  p.set("source_type", "3").set("ibound", "1");
  Simulation sim(p, dir.path());
  sim.state().threads = threads;
  const ProgramWavelet wavelet(50.0f, sim.state().dt, std::min(nt, 2000));
  BoxFigures f;
  f.source_end = static_cast<int>(std::ceil(wavelet.hold_time() / sim.state().dt)) + 1;
  f.smallest_energy = 1e300;
  for (int it = 1; it <= nt; ++it) {
    sim.step();
    const double v = largest_velocity(sim.state());
    if (!(v <= f.largest_velocity)) f.largest_velocity = v, f.largest_velocity_step = it;
    if (it > nt - nt / 10 && !(v <= f.largest_velocity_late)) f.largest_velocity_late = v;
    const bool tenth = it % (nt / 10) == 0;
    if (it < f.source_end || ((it - f.source_end) % energy_interval != 0 && it != nt && !tenth)) continue;
    const double e = elastic_energy(sim.state());
    if (tenth) f.tenths.push_back(e);
    if (it == f.source_end) f.energy_at_source_end = e;
    if (!(e <= f.largest_energy)) f.largest_energy = e;
    if (!(e >= f.smallest_energy)) f.smallest_energy = e;
    if (it == nt) f.final_energy = e;
  }
  return f;
}

}  // namespace cheb2d::physics
