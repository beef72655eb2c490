// A vertical force just below the free surface of ibound 3, recorded on the
// surface: the arrival times of its largest wave, the Rayleigh wave.
#pragma once

#include <string>
#include <vector>

#include "setups.hpp"

namespace cheb2d::physics {

struct SurfaceFigures {
  int status = -1;
  std::vector<double> offsets;        // receiver distance from the source along the surface
  std::vector<double> arrival_times;  // of the Rayleigh wave, relative to the first receiver
  double rayleigh_speed = 0.0;        // from the moveout of the arrivals
};

// Lag (in samples, sub-sample by a parabola) by which b trails a at the
// cross-correlation maximum, searched over 0..max_lag.
inline double trailing_lag(const std::vector<double>& a, const std::vector<double>& b, int max_lag) {
  std::vector<double> c(max_lag + 2, 0.0);
  for (int lag = 0; lag <= max_lag + 1; ++lag) c[lag] = dot(b, a, lag);
  int best = 1;
  for (int lag = 1; lag <= max_lag; ++lag)
    if (c[lag] > c[best]) best = lag;
  const double den = c[best - 1] - 2.0 * c[best] + c[best + 1];
  return best + (den < 0.0 ? 0.5 * (c[best - 1] - c[best + 1]) / den : 0.0);
}

// The source sits at depth `depth` below the surface z = 0 at x = 500 m;
// receivers on the surface from ixa to ixe.
inline SurfaceFigures free_surface_run(int nt, double depth, double aa, double alpha, int ixa, int ixe, int irec) {
  using cheb2d::testing::read_reals;
  const HomogeneousModel model;
  cheb2d::testing::ScratchDir dir;
  ParamFile p = model.params(0.8, nt);
  p.set("source_type", "2")
      .set("ibound", "3")
      .set("zzs", real_text(depth))
      .set("aa", real_text(aa))
      .set("alpha", real_text(alpha))
      .set("izrec", "0")
      .set("ixa", std::to_string(ixa))
      .set("ixe", std::to_string(ixe))
      .set("irec", std::to_string(irec));
  SurfaceFigures out;
  const auto result = cheb2d::testing::run_program(p.text(), dir.path());
  out.status = result.status;
  if (result.status != 0) return out;
  const float dt = program_dt(model.dt_ms(0.8));
  const auto xco = read_reals(dir / "run_xco");
  const auto sz = read_reals(dir / "run_z");
  const int samples = nt;
  // The Rayleigh wave dominates v_z on the surface, so the correlation lag of
  // neighbouring traces is its differential arrival time; summed, the lags
  // give its arrival times (a peak pick would skip cycles as the wave
  // separates from the S wave).
  std::vector<double> previous;
  for (int ix = ixa, r = 0; ix <= ixe; ix += irec, ++r) {
    std::vector<double> trace(sz.begin() + r * samples, sz.begin() + (r + 1) * samples);
    out.offsets.push_back(xco[ix] - model.extent / 2.0);
    if (r == 0) {
      out.arrival_times.push_back(0.0);
    } else {
      const double gap = out.offsets[r] - out.offsets[r - 1];
      const int max_lag = static_cast<int>(2.0 * gap / model.medium.vs / dt) + 2;
      out.arrival_times.push_back(out.arrival_times.back() + trailing_lag(previous, trace, max_lag) * dt);
    }
    previous = trace;
  }
  out.rayleigh_speed = 1.0 / slope(out.offsets, out.arrival_times);
  return out;
}

}  // namespace cheb2d::physics
