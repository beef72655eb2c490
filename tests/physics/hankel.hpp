// Hankel functions of the first kind, H_n^(1)(z) = J_n(z) + i Y_n(z) for
// n = 0, 1, 2, at complex z in the closed upper half-plane (z != 0): the
// 2D Green's functions of a viscoelastic medium, and of any medium at a
// damped (complex) frequency, take them at complex wavenumbers, which the
// standard library's cyl_bessel_j and cyl_neumann do not.
//
// |z| <= 6: the ascending series (DLMF 10.2.2, 10.8.1; Abramowitz & Stegun
// 9.1.10, 9.1.11), whose terms stay below 70 times the result there.
// |z| > 6: Hankel's integral (in the form of Watson, A
// Treatise on the Theory of Bessel Functions, 1944, sec. 6.12 (3)), for
// Re nu > -1/2 and -pi/2 < arg z < 3 pi/2,
//   H_nu(z) = sqrt(2 / (pi z)) exp(i (z - nu pi/2 - pi/4)) / Gamma(nu + 1/2)
//             int_0^inf exp(-u) u^(nu - 1/2) (1 + i u / (2 z))^(nu - 1/2) du,
// with u = s^2 and a composite Gauss-Legendre rule on 0 <= s <= 6.5; the
// branch point s^2 = 2 i z stays at least 2.4 from the real s axis.
// H_2 = (2/z) H_1 - H_0.
#pragma once

#include <complex>

namespace cheb2d::physics {

struct Hankel {
  std::complex<double> h0, h1, h2;
};

Hankel hankel(std::complex<double> z);

// The two ways of computing them, each valid over the whole upper
// half-plane (the series loses accuracy as |z| grows, the integral as |z|
// falls), for the test that compares them where both are accurate.
Hankel hankel_by_series(std::complex<double> z);
Hankel hankel_by_integral(std::complex<double> z);

}  // namespace cheb2d::physics
