/*
 * Evaluates H_0, H_1 and H_2 at one complex argument by one of two independent routes: a power
 * series near the origin, quadrature of an integral further out. Both compute orders 0 and 1
 * directly and get order 2 from the recurrence, so an error in either order carries into h2. The
 * quadrature nodes are built once, on first use, and shared by later calls.
 */
#include "hankel.hpp"

#include <cmath>
#include <vector>

#include "greens.hpp"

namespace cheb2d::physics {

namespace {

constexpr double euler_gamma = 0.57721566490153286061;

// Nodes and weights of the composite rule on 0 <= s <= 6.5 (exp(-s^2) is
// 4e-19 there), panels 0.5 wide.
struct HankelRule {
  std::vector<double> s, w;
  HankelRule() { add_panels(0.0, 6.5, 0.5, s, w); }
};

}  // namespace

Hankel hankel_by_series(cplx z) {
  const cplx q = -z * z / 4.0;  // (-z^2/4)^k
  const cplx log_half = std::log(z / 2.0);
  cplx j0 = 0.0, j1 = 0.0, y0_sum = 0.0, y1_sum = 0.0;
  cplx term0 = 1.0;       // (-z^2/4)^k / (k!)^2
  cplx term1 = 1.0;       // (-z^2/4)^k / (k! (k+1)!)
  double harmonic = 0.0;  // H_k
  for (int k = 0; k < 200; ++k) {
    const double harmonic_next = harmonic + 1.0 / (k + 1);
    j0 += term0;
    j1 += term1;
    // psi(k+1) = -gamma + H_k
    y0_sum += (-euler_gamma + harmonic) * term0;
    y1_sum += ((-euler_gamma + harmonic) + (-euler_gamma + harmonic_next)) * term1;
    if (std::abs(term0) < 1e-18 * std::abs(j0) && std::abs(term1) < 1e-18 * std::abs(j1) && k > 2) break;
    term0 *= q / double((k + 1) * (k + 1));
    term1 *= q / double((k + 1) * (k + 2));
    harmonic = harmonic_next;
  }
  // y1 below needs the finished J_1, so the factor z/2 must go in before that line.
  j1 *= z / 2.0;
  const cplx y0 = (2.0 / M_PI) * log_half * j0 - (2.0 / M_PI) * y0_sum;
  const cplx y1 = -2.0 / (M_PI * z) + (2.0 / M_PI) * log_half * j1 - (z / (2.0 * M_PI)) * y1_sum;
  const cplx i(0.0, 1.0);
  Hankel h;
  h.h0 = j0 + i * y0;
  h.h1 = j1 + i * y1;
  h.h2 = 2.0 / z * h.h1 - h.h0;
  return h;
}

Hankel hankel_by_integral(cplx z) {
  static const HankelRule rule;
  const cplx i(0.0, 1.0);
  cplx int0 = 0.0, int1 = 0.0;
  for (std::size_t n = 0; n < rule.s.size(); ++n) {
    const double s2 = rule.s[n] * rule.s[n];
    const cplx root = std::sqrt(1.0 + i * s2 / (2.0 * z));
    const double g = rule.w[n] * std::exp(-s2);
    int0 += g / root;
    int1 += g * s2 * root;
  }
  const cplx front = std::sqrt(2.0 / (M_PI * z));
  Hankel h;
  h.h0 = front * std::exp(i * (z - M_PI / 4.0)) * (2.0 / std::sqrt(M_PI)) * int0;
  // With u = s^2 and du = 2 s ds, order 1 integrates 2 s^2 and Gamma(3/2) = sqrt(pi)/2, hence
  // 4/sqrt(pi); order 0 integrates 2 and Gamma(1/2) = sqrt(pi), hence 2/sqrt(pi).
  h.h1 = front * std::exp(i * (z - 3.0 * M_PI / 4.0)) * (4.0 / std::sqrt(M_PI)) * int1;
  h.h2 = 2.0 / z * h.h1 - h.h0;
  return h;
}

Hankel hankel(cplx z) { return std::abs(z) <= 6.0 ? hankel_by_series(z) : hankel_by_integral(z); }

}  // namespace cheb2d::physics
