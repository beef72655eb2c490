// Hankel functions of complex argument: the standard library's Bessel
// functions on the real axis, and the series against Hankel's integral where
// both are accurate, over the upper half-plane.
#include <gtest/gtest.h>

#include <cmath>

#include "hankel.hpp"

namespace cheb2d::physics {
namespace {

using cplx = std::complex<double>;

double relative(cplx a, cplx b) { return std::abs(a - b) / std::abs(b); }

TEST(Hankel, MatchesTheStandardLibraryOnTheRealAxis) {
  for (double x : {0.01, 0.5, 3.0, 5.9, 6.1, 20.0, 300.0}) {
    const Hankel h = hankel(x);
    const cplx h_n[3] = {h.h0, h.h1, h.h2};
    for (int n = 0; n < 3; ++n)
      EXPECT_LE(relative(h_n[n], cplx(std::cyl_bessel_j(n, x), std::cyl_neumann(n, x))), 1e-12)
          << "x " << x << " n " << n;
  }
}

// Where both converge (|z| from 4 to 7, arguments 0 to 2 radians) the two
// forms agree to the precision the series keeps: its terms cancel down to
// a result exp(2 Im z) times smaller than the largest of them.
TEST(Hankel, SeriesAndIntegralAgreeAcrossTheUpperHalfPlane) {
  for (double r : {4.0, 5.5, 7.0})
    for (double arg : {0.0, 0.4, 0.9, 1.3, M_PI / 2.0, 2.0}) {
      const cplx z = std::polar(r, arg);
      const Hankel s = hankel_by_series(z), g = hankel_by_integral(z);
      const double tolerance = 1e-13 + 1e-15 * std::exp(2.0 * z.imag());
      EXPECT_LE(relative(s.h0, g.h0), tolerance) << z;
      EXPECT_LE(relative(s.h1, g.h1), tolerance) << z;
      EXPECT_LE(relative(s.h2, g.h2), tolerance) << z;
    }
}

}  // namespace
}  // namespace cheb2d::physics
