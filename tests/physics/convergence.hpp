// Observed order of the time integration: the same model and source run
// with dt, dt/2, dt/4 and dt/8 to the same final time.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "setups.hpp"

namespace cheb2d::physics {

struct ConvergenceFigures {
  double factor = 0.0;                    // stability factor of the coarsest run
  std::array<double, 3> vs_finest{};      // |u_k - u_3| / |u_3|, k = 0..2
  std::array<double, 2> orders{};         // log2 |u_k - u_k+1| / |u_k+1 - u_k+2|
  std::array<double, 2> finest_orders{};  // log2 of the ratios of vs_finest
};

// The field v_x, v_z on the whole grid after `steps` steps of dt.
//
// Every run injects one continuous wavelet, sampled at t = (k - 2) dt/2 as the
// program's own source array is, so that the runs differ only in the time
// integration (the program's Ricker delay is one period plus ten steps and
// so moves with dt). The wavelet is sharp (500 Hz on a 8 m bell) so that the
// time error stands well above float rounding at a stable dt.
inline std::vector<double> final_field(const HomogeneousModel& model, int tord, int ibound, double alpha, double f0,
                                       const std::string& dt_ms, int steps, double duration) {
  cheb2d::testing::ScratchDir dir;
  ParamFile p = model.params(0.8, steps);
  p.set("dt", dt_ms)
      .set("tord", std::to_string(tord))
      .set("ibound", std::to_string(ibound))
      .set("alpha", real_text(alpha));
  Simulation sim(p, dir.path());
  State& s = sim.state();
  const double dts = s.dt / 2.0, centre = duration / 2.0;
  for (std::size_t k = 1; k < s.src.size(); ++k) {
    const double t = (static_cast<double>(k) - 2.0) * dts;
    const double a = std::pow(M_PI * f0 * (t - centre), 2);
    s.src[k] = static_cast<float>(-50.0 * std::exp(-a) * (1.0 - 2.0 * a));
  }
  sim.run_to(steps);
  std::vector<double> f;
  for (int c : {v_x, v_z})
    for (int q = 0; q < default_grid.npts(); ++q) f.push_back(s.patches[0].wavefield.plane(current, c)[q]);
  return f;
}

inline double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(d);
}

// dt0_ms is a power of two, so that every halving is exact in the parameter
// text and in the program's float dt, and all runs end at the same time.
inline ConvergenceFigures convergence(int tord, int ibound, double alpha, double f0, double dt0_ms, int steps) {
  const HomogeneousModel model;
  const double dt0 = dt0_ms;
  const double factor = dt0 * 1e-3 * model.medium.vp / model.smallest_spacing();
  const double duration = steps * dt0 * 1e-3;
  std::array<std::vector<double>, 4> u;
  for (int level = 0; level < 4; ++level)
    u[level] = final_field(model, tord, ibound, alpha, f0, real_text(dt0 / (1 << level)), steps << level, duration);
  ConvergenceFigures out;
  out.factor = factor;
  const std::vector<double> zero(u[3].size(), 0.0);
  const double norm = distance(u[3], zero);
  for (int k = 0; k < 3; ++k) out.vs_finest[k] = distance(u[k], u[3]) / norm;
  for (int k = 0; k < 2; ++k) {
    out.orders[k] = std::log2(distance(u[k], u[k + 1]) / distance(u[k + 1], u[k + 2]));
    out.finest_orders[k] = std::log2(out.vs_finest[k] / out.vs_finest[k + 1]);
  }
  return out;
}

}  // namespace cheb2d::physics
