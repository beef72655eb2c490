// Attenuation by L standard linear solids (setup/attenuation.hpp): the
// memory variables of a patch and the kernels that advance them with the
// stresses.
//
// With the P modulus pi(w) = pi_R [1 + sum_l dp_l (-i w tau_l) / (1 - i w tau_l)]
// and the shear modulus mu(w) likewise with ds_l (relaxation times shared),
// pi(w) = pi_U - pi_R sum_l dp_l / (1 - i w tau_l), pi_U the unrelaxed
// modulus. With the strain rates exx = D_x v_x, ezz = D_z v_z and
// gxz = D_x v_z + D_z v_x (times their metric factors) the stress rates are
//   sigma_xx' = pi_U exx + lam_U ezz + sum_l r_xx_l
//   sigma_zz' = pi_U ezz + lam_U exx + sum_l r_zz_l
//   sigma_xz' = mu_U gxz             + sum_l r_xz_l
// and each memory variable relaxes towards its part of the strain rate:
//   r_xx_l' = -(r_xx_l + P_l (exx + ezz) - 2 S_l ezz) / tau_l
//   r_zz_l' = -(r_zz_l + P_l (exx + ezz) - 2 S_l exx) / tau_l
//   r_xz_l' = -(r_xz_l + S_l gxz) / tau_l
// with P_l = pi_R dp_l and S_l = mu_R ds_l at each point. The patch's mu and
// lam hold the unrelaxed moduli. The memory variables are part of the
// Runge-Kutta state: every stage forms their rates from their stage input
// and the derivatives it takes for the stresses, and forms their next input
// (or the final combination) as it does the field's.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace cheb2d {

// The stress of a memory variable.
enum MemoryStress : int { memory_xx, memory_zz, memory_xz, memory_stresses };

struct MemoryVariables {
  int mechanisms = 0;  // 0: the patch is elastic
  // 1 / tau_l in 1/s, in double from the float relaxation time.
  std::vector<double> inv_tau;
  // P_l and S_l, one grid plane per mechanism.
  std::vector<std::vector<float>> p_strength, s_strength;
  // The memory variables, plane memory_stresses * l + stress: the stage
  // input, its copy at the start of the step, and the rates of stages 1 to 4.
  std::vector<std::vector<float>> r, r0;
  std::array<std::vector<std::vector<float>>, 4> k;
  bool active() const { return mechanisms > 0; }
  static int plane(int mechanism, int stress) { return memory_stresses * mechanism + stress; }
  // Storage for `mechanisms` mechanisms on npts points, all zero.
  void allocate(int mechanisms_, std::size_t npts);
};

inline void MemoryVariables::allocate(int mechanisms_, std::size_t npts) {
  mechanisms = mechanisms_;
  const std::size_t planes = static_cast<std::size_t>(memory_stresses * mechanisms_);
  inv_tau.assign(static_cast<std::size_t>(mechanisms_), 0.0);
  p_strength.assign(static_cast<std::size_t>(mechanisms_), std::vector<float>(npts, 0.0f));
  s_strength.assign(static_cast<std::size_t>(mechanisms_), std::vector<float>(npts, 0.0f));
  r.assign(planes, std::vector<float>(npts, 0.0f));
  r0.assign(planes, std::vector<float>(npts, 0.0f));
  for (auto& stage : k) stage.assign(planes, std::vector<float>(npts, 0.0f));
}

// What a stage does with the memory variables: their rates into the store
// of stages 1 to 4 (none for other stages), then keep them (the rates
// alone, or an order without a combination), form the next stage's input
// r = h k + r0, or the final combination of RK1/RK2 (r = h k + r0) or RK4.
struct MemoryStage {
  enum What { hold, advance, combine_rk4 } what = hold;
  double h = 0.0;
  int stage = 0;
  bool stores() const { return stage >= 1 && stage <= 4; }
};

// The strain rates of one point in double, as the stress rates form them.
struct StrainRates {
  double exx, ezz;
};

// r <- h k + r0 (advance), or the RK4 combination, on n points from p.
inline void advance_memory(MemoryVariables& q, const MemoryStage& st, int plane, std::size_t p, int n) {
  float* __restrict r = q.r[static_cast<std::size_t>(plane)].data() + p;
  const float* __restrict r0 = q.r0[static_cast<std::size_t>(plane)].data() + p;
  const float* __restrict k = q.k[static_cast<std::size_t>(st.stage - 1)][static_cast<std::size_t>(plane)].data() + p;
  const double h = st.h;
  if (st.what == MemoryStage::combine_rk4) {
    const float* __restrict k1 = q.k[0][static_cast<std::size_t>(plane)].data() + p;
    const float* __restrict k2 = q.k[1][static_cast<std::size_t>(plane)].data() + p;
    const float* __restrict k3 = q.k[2][static_cast<std::size_t>(plane)].data() + p;
#pragma omp simd
    for (int i = 0; i < n; ++i) {
      const double sum = (2.0 * k3[i] + (2.0 * k2[i] + static_cast<double>(k1[i]))) + static_cast<double>(k[i]);
      r[i] = static_cast<float>(h * sum + static_cast<double>(r0[i]));
    }
    return;
  }
#pragma omp simd
  for (int i = 0; i < n; ++i) r[i] = static_cast<float>(h * static_cast<double>(k[i]) + static_cast<double>(r0[i]));
}

// The normal-stress part on n points from grid point p: rxx and rzz, the
// elastic rates in double, receive the memory variables' sums; their rates
// go into the stage's store, then the memory variables advance. exx and ezz
// are the strain rates (derivative times metric factor).
inline void memory_normal_stresses(MemoryVariables& q, const MemoryStage& st, std::size_t p, const double* exx,
                                   const double* ezz, double* rxx, double* rzz, int n) {
  for (int l = 0; l < q.mechanisms; ++l) {
    const double inv_tau = q.inv_tau[static_cast<std::size_t>(l)];
    const float* __restrict pl = q.p_strength[static_cast<std::size_t>(l)].data() + p;
    const float* __restrict sl = q.s_strength[static_cast<std::size_t>(l)].data() + p;
    const float* __restrict xx = q.r[static_cast<std::size_t>(MemoryVariables::plane(l, memory_xx))].data() + p;
    const float* __restrict zz = q.r[static_cast<std::size_t>(MemoryVariables::plane(l, memory_zz))].data() + p;
#pragma omp simd
    for (int i = 0; i < n; ++i) {
      rxx[i] = rxx[i] + static_cast<double>(xx[i]);
      rzz[i] = rzz[i] + static_cast<double>(zz[i]);
    }
    if (!st.stores()) continue;
    const std::size_t stage = static_cast<std::size_t>(st.stage - 1);
    float* __restrict kxx = q.k[stage][static_cast<std::size_t>(MemoryVariables::plane(l, memory_xx))].data() + p;
    float* __restrict kzz = q.k[stage][static_cast<std::size_t>(MemoryVariables::plane(l, memory_zz))].data() + p;
#pragma omp simd
    for (int i = 0; i < n; ++i) {
      const double bulk = static_cast<double>(pl[i]) * (exx[i] + ezz[i]);
      const double shear = 2.0 * static_cast<double>(sl[i]);
      kxx[i] = static_cast<float>(-((static_cast<double>(xx[i]) + (bulk - shear * ezz[i])) * inv_tau));
      kzz[i] = static_cast<float>(-((static_cast<double>(zz[i]) + (bulk - shear * exx[i])) * inv_tau));
    }
  }
  if (st.what == MemoryStage::hold) return;
  for (int l = 0; l < q.mechanisms; ++l) {
    advance_memory(q, st, MemoryVariables::plane(l, memory_xx), p, n);
    advance_memory(q, st, MemoryVariables::plane(l, memory_zz), p, n);
  }
}

// The shear-stress part likewise, gxz the shear strain rate.
inline void memory_shear_stress(MemoryVariables& q, const MemoryStage& st, std::size_t p, const double* gxz,
                                double* rxz, int n) {
  for (int l = 0; l < q.mechanisms; ++l) {
    const double inv_tau = q.inv_tau[static_cast<std::size_t>(l)];
    const float* __restrict sl = q.s_strength[static_cast<std::size_t>(l)].data() + p;
    const float* __restrict xz = q.r[static_cast<std::size_t>(MemoryVariables::plane(l, memory_xz))].data() + p;
#pragma omp simd
    for (int i = 0; i < n; ++i) rxz[i] = rxz[i] + static_cast<double>(xz[i]);
    if (!st.stores()) continue;
    float* __restrict kxz =
        q.k[static_cast<std::size_t>(st.stage - 1)][static_cast<std::size_t>(MemoryVariables::plane(l, memory_xz))]
            .data() +
        p;
#pragma omp simd
    for (int i = 0; i < n; ++i)
      kxz[i] = static_cast<float>(-((static_cast<double>(xz[i]) + static_cast<double>(sl[i]) * gxz[i]) * inv_tau));
  }
  if (st.what == MemoryStage::hold) return;
  for (int l = 0; l < q.mechanisms; ++l) advance_memory(q, st, MemoryVariables::plane(l, memory_xz), p, n);
}

}  // namespace cheb2d
