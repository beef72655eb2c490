#include "solver/step_reference.hpp"

#include <algorithm>

#include "run/steps.hpp"

namespace cheb2d {

// Each pass reads and writes through plain pointers, so that the compiler
// can carry it in vector lanes: as a yardstick it should not be slow.
void reference_stage_input(Patch& patch, const StageRates& k, double h) {
  const int npts = patch.grid.npts();
  for (int c = 1; c <= ncomp; ++c) {
    float* __restrict u = patch.wavefield.plane(current, c);
    const float* __restrict u0 = patch.wavefield.plane(saved, c);
    const float* __restrict kc = k.plane(c);
#pragma omp simd
    for (int p = 0; p < npts; ++p)
      u[p] = static_cast<float>(h * static_cast<double>(kc[p]) + static_cast<double>(u0[p]));
  }
}

namespace {

// The absorbing layer, point by point over the whole grid: whether point p
// takes the memory variable of derivative j (even j: along x, odd: along
// z), and its d and alpha.
bool layer_point(const Patch& patch, int j, int p, double& d, double& alpha) {
  const AbsorbingLayer& l = patch.layer;
  if (!l.active()) return false;
  const bool along_x = j % 2 == 0;
  const LayerProfile& f = along_x ? l.x : l.z;
  const int i = along_x ? p % patch.grid.npx() : p / patch.grid.npx();
  if (!f.inside(i)) return false;
  d = f.d[i];
  alpha = f.alpha[i];
  return true;
}

// The memory variables' stage inputs: psi <- h k + psi0 in the layer, k
// the rates of stage `stage_of_k`.
void layer_stage_input(Patch& patch, int stage_of_k, double h) {
  AbsorbingLayer& l = patch.layer;
  double d, alpha;
  for (int j = 0; j < layer_derivatives; ++j)
    for (int p = 0; p < patch.grid.npts(); ++p)
      if (layer_point(patch, j, p, d, alpha))
        l.psi[j][p] = static_cast<float>(h * static_cast<double>(l.k[stage_of_k - 1][j][p]) + l.psi0[j][p]);
}

// The rates of memory variable j, from the derivative as the product gave
// it, into the store of the stage (none for stage 0).
void layer_rates(Patch& patch, int stage, int j, const float* derivative) {
  if (stage < 1 || stage > 4) return;
  AbsorbingLayer& l = patch.layer;
  double d, alpha;
  for (int p = 0; p < patch.grid.npts(); ++p)
    if (layer_point(patch, j, p, d, alpha))
      l.k[stage - 1][j][p] =
          static_cast<float>((-(d + alpha) * static_cast<double>(l.psi[j][p])) - (d * double(derivative[p])));
}

// A derivative as the rates take it: corrected by its memory variable in the layer.
double corrected(const Patch& patch, int j, int p, const float* derivative) {
  double d, alpha;
  if (layer_point(patch, j, p, d, alpha)) return double(derivative[p]) + static_cast<double>(patch.layer.psi[j][p]);
  return derivative[p];
}

// The memory variables of the standard linear solids, point by point
// (memory_variables.hpp): their stage inputs r <- h k + r0, k the rates of
// stage `stage_of_k`.
void memory_stage_input(Patch& patch, int stage_of_k, double h) {
  MemoryVariables& q = patch.memory;
  for (std::size_t j = 0; j < q.r.size(); ++j)
    for (int p = 0; p < patch.grid.npts(); ++p)
      q.r[j][p] = static_cast<float>(h * static_cast<double>(q.k[stage_of_k - 1][j][p]) + q.r0[j][p]);
}

// The sum of the memory variables of a stress at point p, added to the
// elastic rate in mechanism order.
double with_memory(const Patch& patch, int stress, int p, double rate) {
  const MemoryVariables& q = patch.memory;
  for (int l = 0; l < q.mechanisms; ++l) rate = rate + static_cast<double>(q.r[MemoryVariables::plane(l, stress)][p]);
  return rate;
}

// Their rates at point p from the strain rates, into the store of the
// stage (none for stage 0).
void memory_normal_rates(Patch& patch, int stage, int p, double exx, double ezz) {
  MemoryVariables& q = patch.memory;
  if (stage < 1 || stage > 4) return;
  for (int l = 0; l < q.mechanisms; ++l) {
    const int xx = MemoryVariables::plane(l, memory_xx), zz = MemoryVariables::plane(l, memory_zz);
    const double bulk = static_cast<double>(q.p_strength[l][p]) * (exx + ezz);
    const double shear = 2.0 * static_cast<double>(q.s_strength[l][p]);
    q.k[stage - 1][xx][p] =
        static_cast<float>(-((static_cast<double>(q.r[xx][p]) + (bulk - shear * ezz)) * q.inv_tau[l]));
    q.k[stage - 1][zz][p] =
        static_cast<float>(-((static_cast<double>(q.r[zz][p]) + (bulk - shear * exx)) * q.inv_tau[l]));
  }
}

void memory_shear_rates(Patch& patch, int stage, int p, double gxz) {
  MemoryVariables& q = patch.memory;
  if (stage < 1 || stage > 4) return;
  for (int l = 0; l < q.mechanisms; ++l) {
    const int xz = MemoryVariables::plane(l, memory_xz);
    q.k[stage - 1][xz][p] = static_cast<float>(
        -((static_cast<double>(q.r[xz][p]) + static_cast<double>(q.s_strength[l][p]) * gxz) * q.inv_tau[l]));
  }
}

// The memory variables' final combination, as the field's.
void memory_combine(Patch& patch, int tord, double dt) {
  MemoryVariables& q = patch.memory;
  if (tord == 1 || tord == 2) memory_stage_input(patch, tord, dt);
  if (tord != 4) return;
  const double h = dt * rk4_weight;
  for (std::size_t j = 0; j < q.r.size(); ++j)
    for (int p = 0; p < patch.grid.npts(); ++p) {
      const double sum = (2.0 * q.k[2][j][p] + (2.0 * q.k[1][j][p] + double(q.k[0][j][p]))) + double(q.k[3][j][p]);
      q.r[j][p] = static_cast<float>(h * sum + q.r0[j][p]);
    }
}

// The rates with an absorbing layer or memory variables, block by block as
// without them; block b takes the layer's memory variables 2 b (its x
// derivative) and 2 b + 1 (its z derivative), the stress blocks those of
// the standard linear solids.
void corrected_reference_rates(Patch& patch, const Derivative& pder, int stage) {
  Wavefield& w = patch.wavefield;
  const float* dx = patch.derx.data();
  const float* dz = patch.derz.data();
  const float* rho = patch.rho.data();
  const float* mu = patch.mu.data();
  const float* lam = patch.lam.data();
  const float* xmet = patch.xmet.data();
  const float* zmet = patch.zmet.data();
  int block = 0;
  const auto derivatives = [&](int b, int cx, int cz) {
    block = b;
    pder(patch, patch.derx.data(), w.plane(current, cx), 'x');
    pder(patch, patch.derz.data(), w.plane(current, cz), 'z');
    layer_rates(patch, stage, 2 * b, dx);
    layer_rates(patch, stage, 2 * b + 1, dz);
  };
  const auto X = [&](int p) { return corrected(patch, 2 * block, p, dx); };
  const auto Z = [&](int p) { return corrected(patch, 2 * block + 1, p, dz); };
  const auto pass = [&](int comp, auto rate) {
    float* out = w.plane(rates, comp);
    for (int p = 0; p < patch.grid.npts(); ++p) out[p] = static_cast<float>(rate(p));
  };
  derivatives(0, sigma_xx, sigma_xz);
  pass(v_x, [&](int p) { return (1.0 / rho[p]) * ((X(p) * xmet[p]) + (Z(p) * zmet[p])); });
  derivatives(1, sigma_xz, sigma_zz);
  pass(v_z, [&](int p) { return (1.0 / rho[p]) * ((X(p) * xmet[p]) + (Z(p) * zmet[p])); });
  derivatives(2, v_x, v_z);
  const auto m = [&](int p) { return double(mu[p]) * 2.0 + lam[p]; };
  const bool memory = patch.memory.active();
  pass(sigma_xx, [&](int p) {
    return with_memory(patch, memory_xx, p, ((m(p) * X(p)) * xmet[p]) + ((double(lam[p]) * Z(p)) * zmet[p]));
  });
  pass(sigma_zz, [&](int p) {
    return with_memory(patch, memory_zz, p, ((m(p) * Z(p)) * zmet[p]) + ((double(lam[p]) * X(p)) * xmet[p]));
  });
  if (memory)
    for (int p = 0; p < patch.grid.npts(); ++p) memory_normal_rates(patch, stage, p, X(p) * xmet[p], Z(p) * zmet[p]);
  derivatives(3, v_z, v_x);
  pass(sigma_xz,
       [&](int p) { return with_memory(patch, memory_xz, p, ((X(p) * xmet[p]) + (Z(p) * zmet[p])) * mu[p]); });
  if (memory)
    for (int p = 0; p < patch.grid.npts(); ++p)
      memory_shear_rates(patch, stage, p, (X(p) * xmet[p]) + (Z(p) * zmet[p]));
}

// The memory variables' final combination, as the field's.
void layer_combine(Patch& patch, int tord, double dt) {
  AbsorbingLayer& l = patch.layer;
  double d, alpha;
  if (tord == 1 || tord == 2) layer_stage_input(patch, tord, dt);
  if (tord != 4) return;
  const double h = dt * rk4_weight;
  for (int j = 0; j < layer_derivatives; ++j)
    for (int p = 0; p < patch.grid.npts(); ++p) {
      if (!layer_point(patch, j, p, d, alpha)) continue;
      const double sum = (2.0 * l.k[2][j][p] + (2.0 * l.k[1][j][p] + double(l.k[0][j][p]))) + double(l.k[3][j][p]);
      l.psi[j][p] = static_cast<float>(h * sum + l.psi0[j][p]);
    }
}

}  // namespace

namespace {

void reference_patch_source(const State& s, Patch& patch, int stage) {
  const std::size_t m = static_cast<std::size_t>(2 * s.it + (stage == 1 ? 0 : stage == 4 ? 2 : 1));
  const int npts = patch.grid.npts();
  const SourceFactors factor = source_factors(s);
  const SourceTerms& terms = patch.source_terms;
  const auto add = [&](int c) {
    float* __restrict u = patch.wavefield.plane(current, c);
    if (terms.count == 0) {
      // One distribution: gauss times the sample (times the factor).
      const double a = static_cast<double>(s.src[m]) * factor[c];
      const float* __restrict g = patch.gauss.data();
#pragma omp simd
      for (int p = 0; p < npts; ++p) u[p] = static_cast<float>(static_cast<double>(g[p]) * a + u[p]);
      return;
    }
    // Several: every term's distribution times its own sample, inside the
    // term's box, summed in term order with the field in double and rounded
    // once.
    for (int p = 0; p < npts; ++p) {
      const int ix = p % patch.grid.npx(), iz = p / patch.grid.npx();
      double sum = u[p];
      for (int k = 0; k < terms.count; ++k)
        if (terms.boxes[k].holds(ix, iz))
          sum = static_cast<double>(terms.plane(k)[p]) * (static_cast<double>(terms.samples(k)[m]) * factor[c]) + sum;
      u[p] = static_cast<float>(sum);
    }
  };
  for (int c = 1; c <= ncomp; ++c)
    if (factor[c] != 0.0f) add(c);
}

void reference_patch_rates(Patch& patch, const Derivative& pder, int stage) {
  if (patch.layer.active() || patch.memory.active()) {
    corrected_reference_rates(patch, pder, stage);
    return;
  }
  Wavefield& w = patch.wavefield;
  float* __restrict dx = patch.derx.data();
  float* __restrict dz = patch.derz.data();
  const float* __restrict rho = patch.rho.data();
  const float* __restrict mu = patch.mu.data();
  const float* __restrict lam = patch.lam.data();
  const float* __restrict xmet = patch.xmet.data();
  const float* __restrict zmet = patch.zmet.data();
  const int npts = patch.grid.npts();
  const auto pass = [&](int comp, auto rate) {
    float* __restrict out = w.plane(rates, comp);
#pragma omp simd
    for (int p = 0; p < npts; ++p) out[p] = static_cast<float>(rate(p));
  };
  pder(patch, dx, w.plane(current, sigma_xx), 'x');
  pder(patch, dz, w.plane(current, sigma_xz), 'z');
  pass(v_x, [&](int p) { return (1.0 / rho[p]) * ((double(dx[p]) * xmet[p]) + (double(dz[p]) * zmet[p])); });
  pder(patch, dx, w.plane(current, sigma_xz), 'x');
  pder(patch, dz, w.plane(current, sigma_zz), 'z');
  pass(v_z, [&](int p) { return (1.0 / rho[p]) * ((double(dx[p]) * xmet[p]) + (double(dz[p]) * zmet[p])); });
  pder(patch, dx, w.plane(current, v_x), 'x');
  pder(patch, dz, w.plane(current, v_z), 'z');
  const auto m = [&](int p) { return double(mu[p]) * 2.0 + lam[p]; };
  pass(sigma_xx, [&](int p) { return ((m(p) * dx[p]) * xmet[p]) + ((double(lam[p]) * dz[p]) * zmet[p]); });
  pass(sigma_zz, [&](int p) { return ((m(p) * dz[p]) * zmet[p]) + ((double(lam[p]) * dx[p]) * xmet[p]); });
  pder(patch, dx, w.plane(current, v_z), 'x');
  pder(patch, dz, w.plane(current, v_x), 'z');
  pass(sigma_xz, [&](int p) { return ((double(dx[p]) * xmet[p]) + (double(dz[p]) * zmet[p])) * mu[p]; });
}

void reference_patch_combine(Patch& patch, int tord, double dt) {
  Wavefield& w = patch.wavefield;
  if (tord == 1) reference_stage_input(patch, patch.k[0], dt);
  if (tord == 2) reference_stage_input(patch, patch.k[1], dt);
  if (tord == 4) {
    const double h = dt * rk4_weight;
    const int npts = patch.grid.npts();
    for (int c = 1; c <= ncomp; ++c) {
      const float* __restrict k1 = patch.k[0].plane(c);
      const float* __restrict k2 = patch.k[1].plane(c);
      const float* __restrict k3 = patch.k[2].plane(c);
      const float* __restrict k4 = patch.k[3].plane(c);
      const float* __restrict u0 = w.plane(saved, c);
      float* __restrict u = w.plane(current, c);
#pragma omp simd
      for (int p = 0; p < npts; ++p) {
        const double sum = (2.0 * k3[p] + (2.0 * k2[p] + double(k1[p]))) + double(k4[p]);
        u[p] = static_cast<float>(h * sum + u0[p]);
      }
    }
  }
  if (patch.layer.active()) layer_combine(patch, tord, dt);
  if (patch.memory.active()) memory_combine(patch, tord, dt);
}

}  // namespace

void reference_source(State& s, int stage) {
  if (stage < 1 || stage > 4) return;
  for (Patch& p : s.patches) reference_patch_source(s, p, stage);
}

void reference_rates(State& s, const Derivative& pder, int stage) {
  for (Patch& p : s.patches) reference_patch_rates(p, pder, stage);
  weld_edges(s.patches, s.joins, [](Patch& p, int c) { return p.wavefield.plane(rates, c); });
}

void reference_combine(State& s) {
  for (Patch& p : s.patches) reference_patch_combine(p, s.tord, s.dt);
}

void reference_step(State& s, std::ostream& console, const Derivative& pder) {
  if (s.it % s.icheck == 0) print_ranges(s, console);
  for (Patch& p : s.patches) {
    Wavefield& w = p.wavefield;
    const int npts = p.grid.npts();
    for (int c = 1; c <= ncomp; ++c) std::copy_n(w.plane(current, c), npts, w.plane(saved, c));
    if (p.layer.active()) p.layer.psi0 = p.layer.psi;
    if (p.memory.active()) p.memory.r0 = p.memory.r;
  }
  const double dt = s.dt;
  for (int stage = 1; stage <= s.tord; ++stage) {
    for (Patch& p : s.patches) {
      if (stage == 2) reference_stage_input(p, p.k[0], dt / 2.0);
      if (stage == 3) reference_stage_input(p, p.k[1], dt / 2.0);
      if (stage == 4) reference_stage_input(p, p.k[2], dt);
      if (p.layer.active() && stage >= 2 && stage <= 4) layer_stage_input(p, stage - 1, stage == 4 ? dt : dt / 2.0);
      if (p.memory.active() && stage >= 2 && stage <= 4) memory_stage_input(p, stage - 1, stage == 4 ? dt : dt / 2.0);
    }
    reference_source(s, stage);
    reference_rates(s, pder, stage <= 4 ? stage : 0);
    if (stage <= 4)
      for (Patch& p : s.patches)
        for (int c = 1; c <= ncomp; ++c)
          std::copy_n(p.wavefield.plane(rates, c), p.grid.npts(), p.k[stage - 1].plane(c));
  }
  reference_combine(s);
  apply_boundary(s);
}

}  // namespace cheb2d
