// The right-hand side of the velocity-stress system at the points of one
// row piece, from the two derivatives a rate needs (float values, held in
// double as the exact products deliver them or in float as the fast ones
// do) and the material and metric factors: each rate evaluated in double
// and rounded to float once, when stored.
#pragma once

#include <algorithm>

#include "solver/memory_variables.hpp"
#include "solver/patch.hpp"
#include "solver/team.hpp"

namespace cheb2d {

// Material and metric factors of one row piece, in double.
struct Row {
  const double* __restrict xmet;
  const double* __restrict zmet;
  const double* __restrict mu;
  const double* __restrict lam;
  const double* __restrict inv_rho;
  const double* __restrict p_modulus;
};

inline Row row_at(const OperatorWork& w, int p0) {
  return {w.xmet.data() + p0, w.zmet.data() + p0,    w.mu.data() + p0,
          w.lam.data() + p0,  w.inv_rho.data() + p0, w.p_modulus.data() + p0};
}

// rate = (1 / rho) * ((dx * xmet) + (dz * zmet)), the velocity rates.
template <class D>
inline void velocity_rate(const Row& m, const D* __restrict x, const D* __restrict z, float* __restrict r, int n) {
#pragma omp simd
  for (int i = 0; i < n; ++i)
    r[i] = static_cast<float>(m.inv_rho[i] *
                              ((static_cast<double>(x[i]) * m.xmet[i]) + (static_cast<double>(z[i]) * m.zmet[i])));
}

// The two normal-stress rates from x = x derivative of v_x and z = z
// derivative of v_z.
template <class D>
inline void normal_stress_rates(const Row& m, const D* __restrict x, const D* __restrict z, float* __restrict rxx,
                                float* __restrict rzz, int n) {
#pragma omp simd
  for (int i = 0; i < n; ++i) {
    const double dx = static_cast<double>(x[i]), dz = static_cast<double>(z[i]);
    rxx[i] = static_cast<float>(((m.p_modulus[i] * dx) * m.xmet[i]) + ((m.lam[i] * dz) * m.zmet[i]));
    rzz[i] = static_cast<float>(((m.p_modulus[i] * dz) * m.zmet[i]) + ((m.lam[i] * dx) * m.xmet[i]));
  }
}

// rate = ((dx * xmet) + (dz * zmet)) * mu, the shear-stress rate.
template <class D>
inline void shear_stress_rate(const Row& m, const D* __restrict x, const D* __restrict z, float* __restrict r, int n) {
#pragma omp simd
  for (int i = 0; i < n; ++i)
    r[i] = static_cast<float>(((static_cast<double>(x[i]) * m.xmet[i]) + (static_cast<double>(z[i]) * m.zmet[i])) *
                              m.mu[i]);
}

// Points the viscoelastic rates take at a time.
inline constexpr int memory_chunk = 64;

// The normal-stress rates of a viscoelastic patch (memory_variables.hpp):
// the elastic rates of the unrelaxed moduli plus the memory variables, in
// double, rounded once; the memory variables' rates and their advance as
// the stage says. p is the grid point of the row piece's first point.
template <class D>
inline void viscoelastic_normal_stress_rates(const Row& m, MemoryVariables& q, const MemoryStage& st, std::size_t p,
                                             const D* __restrict x, const D* __restrict z, float* __restrict rxx,
                                             float* __restrict rzz, int n) {
  for (int i0 = 0; i0 < n; i0 += memory_chunk) {
    const int len = std::min(memory_chunk, n - i0);
    double exx[memory_chunk], ezz[memory_chunk], sxx[memory_chunk], szz[memory_chunk];
#pragma omp simd
    for (int i = 0; i < len; ++i) {
      const int j = i0 + i;
      const double dx = static_cast<double>(x[j]), dz = static_cast<double>(z[j]);
      exx[i] = dx * m.xmet[j];
      ezz[i] = dz * m.zmet[j];
      sxx[i] = ((m.p_modulus[j] * dx) * m.xmet[j]) + ((m.lam[j] * dz) * m.zmet[j]);
      szz[i] = ((m.p_modulus[j] * dz) * m.zmet[j]) + ((m.lam[j] * dx) * m.xmet[j]);
    }
    memory_normal_stresses(q, st, p + static_cast<std::size_t>(i0), exx, ezz, sxx, szz, len);
#pragma omp simd
    for (int i = 0; i < len; ++i) {
      rxx[i0 + i] = static_cast<float>(sxx[i]);
      rzz[i0 + i] = static_cast<float>(szz[i]);
    }
  }
}

// The shear-stress rate of a viscoelastic patch likewise.
template <class D>
inline void viscoelastic_shear_stress_rate(const Row& m, MemoryVariables& q, const MemoryStage& st, std::size_t p,
                                           const D* __restrict x, const D* __restrict z, float* __restrict r, int n) {
  for (int i0 = 0; i0 < n; i0 += memory_chunk) {
    const int len = std::min(memory_chunk, n - i0);
    double gxz[memory_chunk], sxz[memory_chunk];
#pragma omp simd
    for (int i = 0; i < len; ++i) {
      const int j = i0 + i;
      gxz[i] = (static_cast<double>(x[j]) * m.xmet[j]) + (static_cast<double>(z[j]) * m.zmet[j]);
      sxz[i] = gxz[i] * m.mu[j];
    }
    memory_shear_stress(q, st, p + static_cast<std::size_t>(i0), gxz, sxz, len);
#pragma omp simd
    for (int i = 0; i < len; ++i) r[i0 + i] = static_cast<float>(sxz[i]);
  }
}

// The rates' material and metric factors in double, on a share of the
// points; 1 / rho and mu * 2 + lam are the double values the rates'
// expressions form, so taking them from here changes no bit.
inline void material_to_double(Patch& patch, Points r) {
  OperatorWork& w = patch.oper;
#pragma omp simd
  for (int p = r.first; p < r.last; ++p) {
    w.xmet.data()[p] = patch.xmet[p];
    w.zmet.data()[p] = patch.zmet[p];
    w.mu.data()[p] = patch.mu[p];
    w.lam.data()[p] = patch.lam[p];
    w.inv_rho.data()[p] = 1.0 / patch.rho[p];
    w.p_modulus.data()[p] = static_cast<double>(patch.mu[p]) * 2.0 + patch.lam[p];
  }
}

}  // namespace cheb2d
