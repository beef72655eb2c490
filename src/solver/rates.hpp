// The right-hand side of the velocity-stress system at the points of one
// row piece, from the two derivatives a rate needs (float values, held in
// double as the exact products deliver them or in float as the fast ones
// do) and the material and metric factors: each rate evaluated in double
// and rounded to float once, when stored.
#pragma once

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
