// Lamb's problem for a buried line explosion (Garvin's problem): the surface
// velocities of a homogeneous half-space z > 0 with a traction-free surface
// z = 0, from an isotropic moment density +src(t) gauss at depth h.
//
// Evaluated as an exact plane-wave (wavenumber) integral rather than by
// Garvin's Cagniard-path closed form (W. W. Garvin, Exact transient solution
// of the buried line source problem, Proc. R. Soc. Lond. A 234, 1956; the
// plane-wave reflection follows Aki & Richards, Quantitative Seismology, 2nd
// ed. 2002, sec. 5.2 and 6.4). With u = grad phi + curl(psi e_y),
// u_x = phi_x - psi_z, u_z = phi_z + psi_x, z downwards, time factor
// exp(-i w t), the incident P potential is expanded with
//   H0(k r) = (1/pi) int exp(i kx x + i nu |z|) / nu dkx,  nu = sqrt(k^2 - kx^2),
// and the free surface reflects each plane wave into P and SV. On the surface
//   u_x = -(kx nu_s ks^2 / pi) Phi0 exp(i nu_p h) / R,
//   u_z =  (Q ks^2 / (2 pi)) Phi0 exp(i nu_p h) / R,
// with Q = ks^2 - 2 kx^2, R = Q^2 + 4 kx^2 nu_p nu_s (the Rayleigh function)
// and Phi0 = -m bell_p / (lam + 2 mu), the potential of the full-space
// explosion (see greens.hpp). The Rayleigh pole on the real kx axis is
// moved off it by a complex frequency w + i eps; the traces are multiplied
// by exp(eps t) afterwards.
#pragma once

#include <vector>

#include "greens.hpp"

namespace cheb2d::physics {

// Surface velocity traces of the buried explosion at the offsets given, for
// samples m = 1..samples at t = m * interval.
inline std::vector<ReferenceTraces> lamb_explosion_traces(const Medium& m, double a, double depth,
                                                          const ProgramWavelet& wavelet,
                                                          const std::vector<double>& offsets, double interval,
                                                          int samples) {
  const double t_max = samples * interval;
  const double eps = 3.0 / t_max;
  const double w_max = 2.0 * m.vp * std::sqrt(36.0) / a;
  std::vector<double> w, qw;
  add_panels(0.0, w_max, 2.0 / (t_max + wavelet.time_span()), w, qw);
  // Wavenumbers up to past the S branch point at w_max, plus the evanescent
  // decay exp(-kx h) down to 1e-15; panels resolve the poles (width eps/c)
  // and the oscillation exp(i kx x).
  double x_max = 0.0;
  for (double x : offsets) x_max = std::max(x_max, std::fabs(x));
  const double k_max = 1.2 * w_max / m.vs + 35.0 / depth;
  const double k_width = std::min(0.5 / x_max, 0.25 * eps / m.vp);
  std::vector<double> kx, qk;
  add_panels(0.0, k_max, k_width, kx, qk);
  // cos(kx x), sin(kx x) per wavenumber and receiver.
  const std::size_t nr = offsets.size();
  std::vector<double> cosines(kx.size() * nr), sines(kx.size() * nr);
  for (std::size_t k = 0; k < kx.size(); ++k)
    for (std::size_t r = 0; r < nr; ++r) {
      cosines[k * nr + r] = std::cos(kx[k] * offsets[r]);
      sines[k * nr + r] = std::sin(kx[k] * offsets[r]);
    }
  const cplx i(0.0, 1.0);
  const auto vertical = [](cplx k2) {  // sqrt with Im >= 0
    cplx v = std::sqrt(k2);
    return v.imag() < 0.0 ? -v : v;
  };
  std::vector<ReferenceTraces> out(
      nr, ReferenceTraces{std::vector<double>(samples, 0.0), std::vector<double>(samples, 0.0)});
  std::vector<cplx> ux(nr), uz(nr);
  for (std::size_t n = 0; n < w.size(); ++n) {
    const cplx wc(w[n], eps);
    const cplx kp = wc / m.vp, ks = wc / m.vs;
    const cplx bell = M_PI * a * a * std::exp(-kp * kp * a * a / 4.0);
    // v = -i w u and the spectrum of m is that of m' divided by -i w.
    const cplx phi0 = -bell / m.p_modulus() * wavelet.derivative_spectrum(wc);
    std::fill(ux.begin(), ux.end(), cplx(0.0));
    std::fill(uz.begin(), uz.end(), cplx(0.0));
    for (std::size_t k = 0; k < kx.size(); ++k) {
      const double q = kx[k];
      const cplx nu_p = vertical(kp * kp - q * q), nu_s = vertical(ks * ks - q * q);
      const cplx big_q = ks * ks - 2.0 * q * q;
      const cplx rayleigh = big_q * big_q + 4.0 * q * q * nu_p * nu_s;
      const cplx common = phi0 * std::exp(i * nu_p * depth) / rayleigh * qk[k];
      // Even in kx for u_z, odd for u_x: twice the half-line integral.
      const cplx fx = -(q * nu_s * ks * ks / M_PI) * common * 2.0 * i;
      const cplx fz = (big_q * ks * ks / (2.0 * M_PI)) * common * 2.0;
      for (std::size_t r = 0; r < nr; ++r) {
        ux[r] += fx * sines[k * nr + r];
        uz[r] += fz * cosines[k * nr + r];
      }
    }
    for (std::size_t r = 0; r < nr; ++r) {
      const cplx cx = ux[r] * qw[n] / M_PI, cz = uz[r] * qw[n] / M_PI;
      const cplx rot = std::polar(1.0, -w[n] * interval);
      cplx phase = rot;
      for (int s = 0; s < samples; ++s) {
        out[r].vx[s] += (cx * phase).real();
        out[r].vz[s] += (cz * phase).real();
        phase *= rot;
      }
    }
  }
  for (auto& tr : out)
    for (int s = 0; s < samples; ++s) {
      const double grow = std::exp(eps * (s + 1) * interval);
      tr.vx[s] *= grow;
      tr.vz[s] *= grow;
    }
  return out;
}

}  // namespace cheb2d::physics
