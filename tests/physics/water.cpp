/*
 * Finds the interface wave's speed by scanning upwards for the first sign change of the secular
 * function and then bisecting it; also gives the reflection coefficient from two impedances.
 */
#include "water.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace cheb2d::physics {

double scholte_speed(double fluid_vp, double fluid_rho, double vp, double vs, double rho) {
  // The negated comparisons also reject NaN.
  if (!(vs > 0.0) || !(fluid_vp > 0.0) || !(vp > vs))
    throw std::invalid_argument("scholte_speed: needs 0 < vs < vp and cf > 0");
  const auto secular = [&](double c) {
    const double x = c * c / (vs * vs);
    const double root_p = std::sqrt(1.0 - c * c / (vp * vp)), root_s = std::sqrt(1.0 - x);
    return (2.0 - x) * (2.0 - x) - 4.0 * root_p * root_s +
           fluid_rho / rho * x * x * root_p / std::sqrt(1.0 - c * c / (fluid_vp * fluid_vp));
  };
  // Negative for small c (-2 x (1 - vs^2/vp^2) to first order), positive
  // towards min(cf, vs); the first change of sign from below.
  const double top = std::min(fluid_vp, vs) * (1.0 - 1e-15);
  double lo = 1e-3 * top, hi = top;
  const int steps = 4000;
  for (int i = 1; i <= steps; ++i) {
    const double c = 1e-3 * top + (top - 1e-3 * top) * i / steps;
    if (secular(c) > 0.0) {
      hi = c;
      break;
    }
    lo = c;
  }
  // Keeps the secular function positive at hi unless the scan found no sign change; then lo = hi =
  // top.
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (secular(mid) > 0.0 ? hi : lo) = mid;
  }
  return 0.5 * (lo + hi);
}

// Equal impedances give 0; z1 = 1, z2 = 3 gives 0.5.
double normal_incidence_reflection(double z1, double z2) { return (z2 - z1) / (z2 + z1); }

}  // namespace cheb2d::physics
