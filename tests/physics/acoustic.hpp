// The closed-form 2D acoustic field of a line explosion in a fluid full
// space (sound speed c, density rho), for the pressure and the velocity.
//
// In a fluid the stress is isotropic, sigma_xx = sigma_zz = sigma = -p. An
// explosion of moment density m(x, t) (expansion positive) is a stress
// glut, sigma = (elastic stress) - m:
//   rho dv/dt = grad sigma,  d sigma/dt = rho c^2 div v - dm/dt,
// so that d^2 sigma/dt^2 = c^2 lap sigma - d^2 m/dt^2. With the time factor
// exp(-i w t) and k = w / c this is (lap + k^2) sigma = -k^2 m, solved by
// sigma = k^2 (g * m) with the outgoing Green's function g = (i/4) H0(k r)
// of (lap + k^2) g = -delta (Morse & Feshbach, Methods of Theoretical
// Physics, 1953, ch. 7). A Gaussian bell m = exp(-r^2/a^2) m(t) acts outside
// itself as a line source of strength B(k) = pi a^2 exp(-k^2 a^2 / 4), its
// Hankel transform (Graf's addition theorem). Per unit spectrum of dm/dt
// (m = dm/dt / (-i w)):
//   p = -sigma = -(i k^2 / 4) H0(k r) B / (-i w) = (w / (4 c^2)) B H0(k r),
//   v_r = d sigma/dr / (-i w rho) = (i k / (4 rho c^2)) B H1(k r),
// from d H0(x)/dx = -H1(x); far from the source v_r = p / (rho c), as an
// outgoing wave has it.
#pragma once

#include <cmath>
#include <complex>

namespace cheb2d::physics {

struct AcousticResponse {
  std::complex<double> p, v_r;
};

inline AcousticResponse acoustic_explosion(double c, double rho, double a, double r, double w) {
  const double k = w / c;
  const double bell = M_PI * a * a * std::exp(-k * k * a * a / 4.0);
  const std::complex<double> h0(std::cyl_bessel_j(0, k * r), std::cyl_neumann(0, k * r));
  const std::complex<double> h1(std::cyl_bessel_j(1, k * r), std::cyl_neumann(1, k * r));
  const std::complex<double> i(0.0, 1.0);
  return {(w / (4.0 * c * c)) * bell * h0, (i * k / (4.0 * rho * c * c)) * bell * h1};
}

}  // namespace cheb2d::physics
