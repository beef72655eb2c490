// One Runge-Kutta step of the velocity-stress system: range print, stage
// inputs, source injection, rates, final combination, edge treatment.
#include <algorithm>

#include "steps.hpp"

namespace cheb2d {

namespace {

struct Range {
  float lo, hi;
};

// Visits iz outer, ix inner; only strictly smaller or larger values replace
// the running extremes, so a NaN shows only where it stands first.
Range field_range(const float* f) {
  Range r{f[0], f[0]};
  for (int p = 1; p < npts; ++p)
    if (f[p] < r.lo) r.lo = f[p];
  for (int p = 1; p < npts; ++p)
    if (f[p] > r.hi) r.hi = f[p];
  return r;
}

void print_range(std::ostream& console, const float* f, const char* middle) {
  const Range r = field_range(f);
  Record line;
  line.real(r.lo).text(middle).real(r.hi);
  write(console, line);
}

// slot 1 <- h * k + slot 3, for every component.
void stage_input(State& s, const StageRates& k, double h) {
  for (int c = 1; c <= ncomp; ++c) {
    float* __restrict u = s.wavefield.plane(current, c);
    const float* __restrict u0 = s.wavefield.plane(saved, c);
    const float* __restrict kc = k.plane(c);
    for (int p = 0; p < npts; ++p)
      u[p] = static_cast<float>(h * static_cast<double>(kc[p]) + static_cast<double>(u0[p]));
  }
}

void combine_rk4(State& s) {
  const double h = static_cast<double>(s.dt) * rk4_weight;
  for (int c = 1; c <= ncomp; ++c) {
    float* __restrict u = s.wavefield.plane(current, c);
    const float* __restrict u0 = s.wavefield.plane(saved, c);
    const float* __restrict k1 = s.k[0].plane(c);
    const float* __restrict k2 = s.k[1].plane(c);
    const float* __restrict k3 = s.k[2].plane(c);
    const float* __restrict k4 = s.k[3].plane(c);
    for (int p = 0; p < npts; ++p) {
      const double sum = (2.0 * k3[p] + (2.0 * k2[p] + static_cast<double>(k1[p]))) + static_cast<double>(k4[p]);
      u[p] = static_cast<float>(h * sum + static_cast<double>(u0[p]));
    }
  }
}

void copy_slot(State& s, int to, int from) {
  for (int c = 1; c <= ncomp; ++c) std::copy_n(s.wavefield.plane(from, c), npts, s.wavefield.plane(to, c));
}

void store_rates(State& s, StageRates& k) {
  for (int c = 1; c <= ncomp; ++c) std::copy_n(s.wavefield.plane(rates, c), npts, k.plane(c));
}

void apply_boundary(State& s) {
  switch (s.ibound) {
    case 1: free_surfaces(s); break;
    case 2: absorbing_boundaries(s); break;
    case 3: free_surface_and_absorbing(s); break;
    case 4: circular(s); break;
    default: break;
  }
}

}  // namespace

void print_ranges(const State& s, std::ostream& console) {
  Record head;
  head.text(" Values at it = ").integer(s.it);
  write(console, head);
  print_range(console, s.wavefield.plane(current, v_x), " < v_x < ");
  print_range(console, s.wavefield.plane(current, v_z), " < v_z < ");
}

void inject_source(State& s, int stage) {
  if (stage < 1 || stage > 4) return;
  const long long sample = 2LL * s.it + (stage == 1 ? 0 : stage == 4 ? 2 : 1);
  const double a = s.src[static_cast<std::size_t>(sample)];
  const auto add = [&](int comp) {
    float* __restrict u = s.wavefield.plane(current, comp);
    const float* __restrict g = s.gauss.data();
    for (int p = 0; p < npts; ++p) u[p] = static_cast<float>(static_cast<double>(g[p]) * a + static_cast<double>(u[p]));
  };
  switch (s.source_type) {
    case 1: add(v_x); break;
    case 2: add(v_z); break;
    case 3: add(sigma_xx); add(sigma_zz); break;
    case 4: add(sigma_xz); break;
    default: break;
  }
}

void evaluate_rates(State& s) {
  Wavefield& w = s.wavefield;
  float* derx = s.derx.data();
  float* derz = s.derz.data();
  const float* xmet = s.xmet.data();
  const float* zmet = s.zmet.data();
  const float* mu = s.mu.data();
  const float* lam = s.lam.data();
  const float* rho = s.rho.data();

  pder(s, derx, w.plane(current, sigma_xx), 'x');
  pder(s, derz, w.plane(current, sigma_xz), 'z');
  {
    float* r = w.plane(rates, v_x);
    for (int p = 0; p < npts; ++p)
      r[p] = static_cast<float>((1.0 / rho[p]) * ((static_cast<double>(derx[p]) * xmet[p]) +
                                                  (static_cast<double>(derz[p]) * zmet[p])));
  }
  pder(s, derx, w.plane(current, sigma_xz), 'x');
  pder(s, derz, w.plane(current, sigma_zz), 'z');
  {
    float* r = w.plane(rates, v_z);
    for (int p = 0; p < npts; ++p)
      r[p] = static_cast<float>((1.0 / rho[p]) * ((static_cast<double>(derx[p]) * xmet[p]) +
                                                  (static_cast<double>(derz[p]) * zmet[p])));
  }
  pder(s, derx, w.plane(current, v_x), 'x');
  pder(s, derz, w.plane(current, v_z), 'z');
  {
    float* rxx = w.plane(rates, sigma_xx);
    for (int p = 0; p < npts; ++p) {
      const double m = static_cast<double>(mu[p]) * 2.0 + lam[p];
      rxx[p] = static_cast<float>(((m * derx[p]) * xmet[p]) + ((static_cast<double>(lam[p]) * derz[p]) * zmet[p]));
    }
    float* rzz = w.plane(rates, sigma_zz);
    for (int p = 0; p < npts; ++p) {
      const double m = static_cast<double>(mu[p]) * 2.0 + lam[p];
      rzz[p] = static_cast<float>(((m * derz[p]) * zmet[p]) + ((static_cast<double>(lam[p]) * derx[p]) * xmet[p]));
    }
  }
  pder(s, derx, w.plane(current, v_z), 'x');
  pder(s, derz, w.plane(current, v_x), 'z');
  {
    float* r = w.plane(rates, sigma_xz);
    for (int p = 0; p < npts; ++p)
      r[p] = static_cast<float>(((static_cast<double>(derx[p]) * xmet[p]) + (static_cast<double>(derz[p]) * zmet[p])) *
                                mu[p]);
  }
}

void el_evolution(State& s, std::ostream& console) {
  if (s.it % s.icheck == 0) print_ranges(s, console);
  copy_slot(s, saved, current);
  const double dt = s.dt;
  for (int stage = 1; stage <= s.tord; ++stage) {
    if (stage == 2) stage_input(s, s.k[0], dt / 2.0);
    if (stage == 3) stage_input(s, s.k[1], dt / 2.0);
    if (stage == 4) stage_input(s, s.k[2], dt);
    inject_source(s, stage);
    evaluate_rates(s);
    if (stage <= 4) store_rates(s, s.k[stage - 1]);
  }
  combine_stages(s);
  apply_boundary(s);
}

void combine_stages(State& s) {
  const double dt = s.dt;
  switch (s.tord) {
    case 1: stage_input(s, s.k[0], dt); break;
    case 2: stage_input(s, s.k[1], dt); break;
    case 4: combine_rk4(s); break;
    default: break;
  }
}

}  // namespace cheb2d
