// A vertical force just below the free surface of ibound 3, recorded on the
// surface: the arrival times of its largest wave, the Rayleigh wave.
#pragma once

#include <string>
#include <vector>

#include "setups.hpp"

namespace cheb2d::physics {

struct SurfaceFigures {
  int status = -1;
  std::vector<double> offsets;     // receiver distance from the source along the surface
  std::vector<double> peak_times;  // time of the largest |v_z| (the Rayleigh wave)
  double rayleigh_speed = 0.0;     // from the moveout of the peaks
};

// Time of the largest |v| of a trace, refined by a parabola through the
// three largest samples.
inline double peak_time(const std::vector<double>& v, double interval) {
  std::size_t best = 1;
  for (std::size_t m = 1; m + 1 < v.size(); ++m)
    if (std::fabs(v[m]) > std::fabs(v[best])) best = m;
  const double a = std::fabs(v[best - 1]), b = std::fabs(v[best]), c = std::fabs(v[best + 1]);
  const double den = a - 2.0 * b + c;
  const double refine = den < 0.0 ? 0.5 * (a - c) / den : 0.0;
  return (static_cast<double>(best) + 1.0 + refine) * interval;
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
  for (int ix = ixa, r = 0; ix <= ixe; ix += irec, ++r) {
    std::vector<double> trace(sz.begin() + r * samples, sz.begin() + (r + 1) * samples);
    out.offsets.push_back(xco[ix] - model.extent / 2.0);
    out.peak_times.push_back(peak_time(trace, dt));
  }
  out.rayleigh_speed = 1.0 / slope(out.offsets, out.peak_times);
  return out;
}

}  // namespace cheb2d::physics
