// The time step done the plain way: the stage inputs, sources, rates,
// stores and the final combination as separate passes over the grid in the
// order they are listed, one thread, with the derivative operator given. The
// tests run it with the single-call derivative to check the threaded step;
// the benchmarks run it with a library product as a yardstick.
#pragma once

#include <algorithm>
#include <functional>
#include <ostream>

#include "steps.hpp"

namespace cheb2d::testing {

using Derivative = std::function<void(State&, float* out, const float* in, char dir)>;

// Each pass reads and writes through plain pointers, so that the compiler
// can carry it in vector lanes: as a yardstick it should not be slow.
inline void plain_stage_input(State& s, const StageRates& k, double h) {
  for (int c = 1; c <= ncomp; ++c) {
    float* __restrict u = s.wavefield.plane(current, c);
    const float* __restrict u0 = s.wavefield.plane(saved, c);
    const float* __restrict kc = k.plane(c);
#pragma omp simd
    for (int p = 0; p < npts; ++p)
      u[p] = static_cast<float>(h * static_cast<double>(kc[p]) + static_cast<double>(u0[p]));
  }
}

// The absorbing layer, point by point over the whole grid: which points
// take the memory variable of derivative j, and their d and alpha.
inline bool plain_layer_point(const State& s, int j, int p, double& d, double& alpha) {
  const AbsorbingLayer& l = s.layer;
  if (!l.active()) return false;
  const int ix = p % npx, iz = p / npx;
  const bool along_x = j % 2 == 0;
  const LayerProfile& f = along_x ? l.x : l.z;
  const int i = along_x ? ix : iz;
  if (!f.inside(i)) return false;
  d = f.d[i];
  alpha = f.alpha[i];
  return true;
}

// Memory-variable stage inputs: psi <- h k + psi0 in the layer.
inline void plain_layer_input(State& s, int stage_of_k, double h) {
  AbsorbingLayer& l = s.layer;
  for (int j = 0; j < layer_derivatives; ++j)
    for (int p = 0; p < npts; ++p) {
      double d, alpha;
      if (plain_layer_point(s, j, p, d, alpha))
        l.psi[j][p] = static_cast<float>(h * static_cast<double>(l.k[stage_of_k - 1][j][p]) + l.psi0[j][p]);
    }
}

// The rates of memory variable j from the raw derivative (into k of the
// stage; none for stage 0).
inline void plain_layer_rates(State& s, int stage, int j, const float* derivative) {
  if (stage < 1) return;
  AbsorbingLayer& l = s.layer;
  for (int p = 0; p < npts; ++p) {
    double d, alpha;
    if (plain_layer_point(s, j, p, d, alpha))
      l.k[stage - 1][j][p] =
          static_cast<float>((-(d + alpha) * static_cast<double>(l.psi[j][p])) - (d * double(derivative[p])));
  }
}

// A derivative as the rates take it: corrected by the memory variable in the layer.
inline double plain_corrected(const State& s, int j, int p, const float* derivative) {
  double d, alpha;
  if (plain_layer_point(s, j, p, d, alpha)) return double(derivative[p]) + static_cast<double>(s.layer.psi[j][p]);
  return derivative[p];
}

inline void plain_source(State& s, int stage) {
  if (stage < 1 || stage > 4) return;
  const double a = s.src[2 * s.it + (stage == 1 ? 0 : stage == 4 ? 2 : 1)];
  const auto add = [&](int c) {
    float* __restrict u = s.wavefield.plane(current, c);
    const float* __restrict g = s.gauss.data();
#pragma omp simd
    for (int p = 0; p < npts; ++p) u[p] = static_cast<float>(static_cast<double>(g[p]) * a + u[p]);
  };
  switch (s.source_type) {
    case 1: add(v_x); break;
    case 2: add(v_z); break;
    case 3:
      add(sigma_xx);
      add(sigma_zz);
      break;
    case 4: add(sigma_xz); break;
    default: break;
  }
}

// The four blocks of the rate evaluation with a given derivative operator;
// in the absorbing layer the derivatives are corrected by the memory
// variables, whose rates go to the stage's store (stage 0: rates alone).
inline void plain_rates(State& s, const Derivative& pder, int stage = 0) {
  Wavefield& w = s.wavefield;
  float* __restrict dx = s.derx.data();
  float* __restrict dz = s.derz.data();
  const float* __restrict rho = s.rho.data();
  const float* __restrict mu = s.mu.data();
  const float* __restrict lam = s.lam.data();
  const float* __restrict xmet = s.xmet.data();
  const float* __restrict zmet = s.zmet.data();
  const auto pass = [&](int comp, auto rate) {
    float* __restrict out = w.plane(rates, comp);
#pragma omp simd
    for (int p = 0; p < npts; ++p) out[p] = static_cast<float>(rate(p));
  };
  if (!s.layer.active()) {
    pder(s, dx, w.plane(current, sigma_xx), 'x');
    pder(s, dz, w.plane(current, sigma_xz), 'z');
    pass(v_x, [&](int p) { return (1.0 / rho[p]) * ((double(dx[p]) * xmet[p]) + (double(dz[p]) * zmet[p])); });
    pder(s, dx, w.plane(current, sigma_xz), 'x');
    pder(s, dz, w.plane(current, sigma_zz), 'z');
    pass(v_z, [&](int p) { return (1.0 / rho[p]) * ((double(dx[p]) * xmet[p]) + (double(dz[p]) * zmet[p])); });
    pder(s, dx, w.plane(current, v_x), 'x');
    pder(s, dz, w.plane(current, v_z), 'z');
    const auto m = [&](int p) { return double(mu[p]) * 2.0 + lam[p]; };
    pass(sigma_xx, [&](int p) { return ((m(p) * dx[p]) * xmet[p]) + ((double(lam[p]) * dz[p]) * zmet[p]); });
    pass(sigma_zz, [&](int p) { return ((m(p) * dz[p]) * zmet[p]) + ((double(lam[p]) * dx[p]) * xmet[p]); });
    pder(s, dx, w.plane(current, v_z), 'x');
    pder(s, dz, w.plane(current, v_x), 'z');
    pass(sigma_xz, [&](int p) { return ((double(dx[p]) * xmet[p]) + (double(dz[p]) * zmet[p])) * mu[p]; });
    return;
  }
  // The same with the layer; block b takes the memory variables 2b (x) and 2b + 1 (z).
  const auto derivatives = [&](int block, int cx, int cz) {
    pder(s, dx, w.plane(current, cx), 'x');
    pder(s, dz, w.plane(current, cz), 'z');
    plain_layer_rates(s, stage, 2 * block, dx);
    plain_layer_rates(s, stage, 2 * block + 1, dz);
  };
  int jx = 0, jz = 1;
  const auto X = [&](int p) { return plain_corrected(s, jx, p, dx); };
  const auto Z = [&](int p) { return plain_corrected(s, jz, p, dz); };
  derivatives(0, sigma_xx, sigma_xz);
  pass(v_x, [&](int p) { return (1.0 / rho[p]) * ((X(p) * xmet[p]) + (Z(p) * zmet[p])); });
  derivatives(1, sigma_xz, sigma_zz);
  jx = 2, jz = 3;
  pass(v_z, [&](int p) { return (1.0 / rho[p]) * ((X(p) * xmet[p]) + (Z(p) * zmet[p])); });
  derivatives(2, v_x, v_z);
  jx = 4, jz = 5;
  const auto m = [&](int p) { return double(mu[p]) * 2.0 + lam[p]; };
  pass(sigma_xx, [&](int p) { return ((m(p) * X(p)) * xmet[p]) + ((double(lam[p]) * Z(p)) * zmet[p]); });
  pass(sigma_zz, [&](int p) { return ((m(p) * Z(p)) * zmet[p]) + ((double(lam[p]) * X(p)) * xmet[p]); });
  derivatives(3, v_z, v_x);
  jx = 6, jz = 7;
  pass(sigma_xz, [&](int p) { return ((X(p) * xmet[p]) + (Z(p) * zmet[p])) * mu[p]; });
}

// The new current field from slot 3 and the stage rates, by tord (other
// orders make no combination).
inline void plain_combine(State& s) {
  Wavefield& w = s.wavefield;
  const double dt = s.dt;
  if (s.tord == 1) plain_stage_input(s, s.k[0], dt);
  if (s.tord == 2) plain_stage_input(s, s.k[1], dt);
  if (s.layer.active() && (s.tord == 1 || s.tord == 2)) plain_layer_input(s, s.tord, dt);
  if (s.tord == 4) {
    const double h = dt * rk4_weight;
    for (int c = 1; c <= ncomp; ++c) {
      const float* __restrict k1 = s.k[0].plane(c);
      const float* __restrict k2 = s.k[1].plane(c);
      const float* __restrict k3 = s.k[2].plane(c);
      const float* __restrict k4 = s.k[3].plane(c);
      const float* __restrict u0 = w.plane(saved, c);
      float* __restrict u = w.plane(current, c);
#pragma omp simd
      for (int p = 0; p < npts; ++p) {
        const double sum = (2.0 * k3[p] + (2.0 * k2[p] + double(k1[p]))) + double(k4[p]);
        u[p] = static_cast<float>(h * sum + u0[p]);
      }
    }
    AbsorbingLayer& l = s.layer;
    for (int j = 0; j < layer_derivatives; ++j)
      for (int p = 0; p < npts; ++p) {
        double d, alpha;
        if (!plain_layer_point(s, j, p, d, alpha)) continue;
        const double sum = (2.0 * l.k[2][j][p] + (2.0 * l.k[1][j][p] + double(l.k[0][j][p]))) + double(l.k[3][j][p]);
        l.psi[j][p] = static_cast<float>(h * sum + l.psi0[j][p]);
      }
  }
}

inline void plain_step(State& s, std::ostream& console, const Derivative& pder) {
  if (s.it % s.icheck == 0) print_ranges(s, console);
  Wavefield& w = s.wavefield;
  for (int c = 1; c <= ncomp; ++c) std::copy_n(w.plane(current, c), npts, w.plane(saved, c));
  if (s.layer.active()) s.layer.psi0 = s.layer.psi;
  const double dt = s.dt;
  for (int stage = 1; stage <= s.tord; ++stage) {
    if (stage == 2) plain_stage_input(s, s.k[0], dt / 2.0);
    if (stage == 3) plain_stage_input(s, s.k[1], dt / 2.0);
    if (stage == 4) plain_stage_input(s, s.k[2], dt);
    if (s.layer.active() && stage >= 2 && stage <= 4) plain_layer_input(s, stage - 1, stage == 4 ? dt : dt / 2.0);
    plain_source(s, stage);
    plain_rates(s, pder, stage <= 4 ? stage : 0);
    if (stage <= 4)
      for (int c = 1; c <= ncomp; ++c) std::copy_n(w.plane(rates, c), npts, s.k[stage - 1].plane(c));
  }
  plain_combine(s);
  apply_boundary(s);
}

}  // namespace cheb2d::testing
