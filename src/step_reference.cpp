/*
 * Advances the wavefield by one Runge-Kutta step in plain loops, with the derivative passed in by
 * the caller. The planes move between slots: current is copied to saved, each stage turns current
 * into rates, the rates are kept in k, and the combination writes current again from saved and k.
 * derx and derz are scratch that each pair of derivative calls overwrites. Sums are formed in
 * double and rounded to float when stored.
 */
#include "step_reference.hpp"

#include <algorithm>

#include "steps.hpp"

namespace cheb2d {

// Each pass reads and writes through plain pointers, so that the compiler
// can carry it in vector lanes: as a yardstick it should not be slow.
void reference_stage_input(State& s, const StageRates& k, double h) {
  const int npts = s.grid.npts();
  for (int c = 1; c <= ncomp; ++c) {
    // Each value of current is replaced by saved + h * k, so nothing an earlier stage added to
    // current carries over.
    float* __restrict u = s.wavefield.plane(current, c);
    const float* __restrict u0 = s.wavefield.plane(saved, c);
    const float* __restrict kc = k.plane(c);
#pragma omp simd
    for (int p = 0; p < npts; ++p)
      u[p] = static_cast<float>(h * static_cast<double>(kc[p]) + static_cast<double>(u0[p]));
  }
}

void reference_source(State& s, int stage) {
  if (stage < 1 || stage > 4) return;
  // src holds two samples per step: at it = 3 the stages 1 to 4 read samples 6, 7, 7 and 8, the
  // start, the middle twice and the end of the step.
  const double a = s.src[2 * s.it + (stage == 1 ? 0 : stage == 4 ? 2 : 1)];
  const int npts = s.grid.npts();
  const auto add = [&](int c) {
    float* __restrict u = s.wavefield.plane(current, c);
    const float* __restrict g = s.gauss.data();
#pragma omp simd
    for (int p = 0; p < npts; ++p) u[p] = static_cast<float>(static_cast<double>(g[p]) * a + u[p]);
  };
  if (const SourceType* t = source_type_row(s.source_type))
    for (int c : t->components)
      if (c != 0) add(c);
}

void reference_rates(State& s, const Derivative& pder) {
  Wavefield& w = s.wavefield;
  float* __restrict dx = s.derx.data();
  float* __restrict dz = s.derz.data();
  const float* __restrict rho = s.rho.data();
  const float* __restrict mu = s.mu.data();
  const float* __restrict lam = s.lam.data();
  const float* __restrict xmet = s.xmet.data();
  const float* __restrict zmet = s.zmet.data();
  const int npts = s.grid.npts();
  // Results go to the rates slot, so current stays unchanged for the derivatives still to come.
  const auto pass = [&](int comp, auto rate) {
    float* __restrict out = w.plane(rates, comp);
#pragma omp simd
    for (int p = 0; p < npts; ++p) out[p] = static_cast<float>(rate(p));
  };
  pder(s, dx, w.plane(current, sigma_xx), 'x');
  pder(s, dz, w.plane(current, sigma_xz), 'z');
  pass(v_x, [&](int p) { return (1.0 / rho[p]) * ((double(dx[p]) * xmet[p]) + (double(dz[p]) * zmet[p])); });
  pder(s, dx, w.plane(current, sigma_xz), 'x');
  pder(s, dz, w.plane(current, sigma_zz), 'z');
  pass(v_z, [&](int p) { return (1.0 / rho[p]) * ((double(dx[p]) * xmet[p]) + (double(dz[p]) * zmet[p])); });
  // These two derivatives serve both normal stresses, so both passes must run before dx and dz are
  // filled again.
  pder(s, dx, w.plane(current, v_x), 'x');
  pder(s, dz, w.plane(current, v_z), 'z');
  const auto m = [&](int p) { return double(mu[p]) * 2.0 + lam[p]; };
  pass(sigma_xx, [&](int p) { return ((m(p) * dx[p]) * xmet[p]) + ((double(lam[p]) * dz[p]) * zmet[p]); });
  pass(sigma_zz, [&](int p) { return ((m(p) * dz[p]) * zmet[p]) + ((double(lam[p]) * dx[p]) * xmet[p]); });
  pder(s, dx, w.plane(current, v_z), 'x');
  pder(s, dz, w.plane(current, v_x), 'z');
  pass(sigma_xz, [&](int p) { return ((double(dx[p]) * xmet[p]) + (double(dz[p]) * zmet[p])) * mu[p]; });
}

void reference_combine(State& s) {
  Wavefield& w = s.wavefield;
  const double dt = s.dt;
  // Orders 1 and 2 end with the same formula as a stage input: a full dt along the first rate, or
  // along the midpoint rate.
  if (s.tord == 1) reference_stage_input(s, s.k[0], dt);
  if (s.tord == 2) reference_stage_input(s, s.k[1], dt);
  if (s.tord == 4) {
    const double h = dt * rk4_weight;
    const int npts = s.grid.npts();
    for (int c = 1; c <= ncomp; ++c) {
      const float* __restrict k1 = s.k[0].plane(c);
      const float* __restrict k2 = s.k[1].plane(c);
      const float* __restrict k3 = s.k[2].plane(c);
      const float* __restrict k4 = s.k[3].plane(c);
      const float* __restrict u0 = w.plane(saved, c);
      float* __restrict u = w.plane(current, c);
#pragma omp simd
      for (int p = 0; p < npts; ++p) {
        // The stages weigh 1, 2, 2, 1, so four equal rates r sum to 6r. The grouping fixes the
        // rounding; another order of additions could change the last bits.
        const double sum = (2.0 * k3[p] + (2.0 * k2[p] + double(k1[p]))) + double(k4[p]);
        u[p] = static_cast<float>(h * sum + u0[p]);
      }
    }
  }
}

void reference_step(State& s, std::ostream& console, const Derivative& pder) {
  if (s.it % s.icheck == 0) print_ranges(s, console);
  Wavefield& w = s.wavefield;
  const int npts = s.grid.npts();
  // Stage 1 runs on current as it stands; the later stages and the combination start from this
  // copy.
  for (int c = 1; c <= ncomp; ++c) std::copy_n(w.plane(current, c), npts, w.plane(saved, c));
  const double dt = s.dt;
  for (int stage = 1; stage <= s.tord; ++stage) {
    if (stage == 2) reference_stage_input(s, s.k[0], dt / 2.0);
    if (stage == 3) reference_stage_input(s, s.k[1], dt / 2.0);
    if (stage == 4) reference_stage_input(s, s.k[2], dt);
    reference_source(s, stage);
    reference_rates(s, pder);
    // The next stage overwrites the rates slot, so its planes are copied out first.
    if (stage <= 4)
      for (int c = 1; c <= ncomp; ++c) std::copy_n(w.plane(rates, c), npts, s.k[stage - 1].plane(c));
  }
  reference_combine(s);
  // The edges are treated once per step, on the combined field, not between stages.
  apply_boundary(s);
}

}  // namespace cheb2d
