// Viscoelastic pieces of the references: materials whose moduli are those
// of the program's standard linear solids (src/setup/attenuation.hpp) or
// Kjartansson's exact constant Q, and the spectral-ratio measurement of Q
// from two receivers on one ray.
//
// Time factor exp(-i w t); a modulus M(w) attenuates when Im M < 0, with
// Q = -Re M / Im M. The P-wave modulus lam + 2 mu carries Qp, the shear
// modulus Qs.
//
// Kjartansson (J. Geophys. Res. 84, 1979): the modulus of exactly constant Q
// at every frequency,
//   M(w) = M0 (-i w / w0)^(2 gamma),  gamma = arctan(1/Q) / pi,
// whose phase velocity w / Re k, k = w sqrt(rho / M), is
//   c(w) = sqrt(M0 / rho) (w / w0)^gamma / cos(pi gamma / 2);
// M0 = rho v^2 cos^2(pi gamma / 2) makes it v at w0 = 2 pi f_ref.
#pragma once

#include <functional>
#include <vector>

#include "layered.hpp"
#include "setup/attenuation.hpp"

namespace cheb2d::physics {

// A material of the program's mechanisms: M = rho v^2 F M(w)/M_R with
// F = relaxed_modulus_factor at f_ref, for P (p_mechanisms) and S; vs = 0
// makes a fluid and ignores the S mechanisms.
Material sls_material(double vp, double vs, double rho, const Mechanisms& p_mechanisms, const Mechanisms& s_mechanisms,
                      double f_ref);

// Kjartansson's modulus of quality factor q whose phase velocity is v at
// f_ref, for the density rho.
cplx kjartansson_modulus(double rho, double v, double q, double f_ref, cplx w);
Material kjartansson_material(double vp, double vs, double rho, double qp, double qs, double f_ref);

// Q measured at each of the frequencies (Hz) from the spectra of two traces
// on one ray, `near` and `far` (sampled at t_m = (m + 1) interval, as the
// program's seismograms), the far one `path` metres farther along the ray.
// Their ratio is the elastic one, elastic_ratio(f) = G(far) / G(near) at
// the wavenumber k_e = 2 pi f / velocity, times exp(i (k - k_e) path) with
// the medium's complex wavenumber k: so
//   k = k_e + ln(ratio / elastic_ratio) / (i path)
// (the principal logarithm: the dispersion must shift the phase over the
// path by less than pi), and with t = Im k / Re k, Q = (1 - t^2) / (2 t),
// exact for k = w sqrt(rho / M) and M = |M| exp(-i arctan(1/Q)). Both the
// decay and the dispersion (Re k) are measured, so `velocity` only needs
// to be near the phase velocity.
struct MeasuredQ {
  std::vector<double> frequencies, q;
};
MeasuredQ spectral_ratio_q(const std::vector<double>& near, const std::vector<double>& far, double interval,
                           double path, double velocity, const std::vector<double>& frequencies,
                           const std::function<cplx(double f)>& elastic_ratio);

// The elastic ratio of a 2D P wave's velocity (an explosion's, H1(k r),
// k = 2 pi f / vp) between the distances r_near and r_far.
std::function<cplx(double f)> p_wave_ratio(double vp, double r_near, double r_far);

}  // namespace cheb2d::physics
