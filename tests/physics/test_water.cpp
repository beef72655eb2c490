// The water pieces: the Scholte speed in its two limits and as the free
// wave of the layered reference's fluid-solid conditions, the Rayleigh
// speed as that of its free surface, and the normal-incidence reflection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "layered.hpp"
#include "setups.hpp"
#include "water.hpp"

namespace cheb2d::physics {
namespace {

// Where the Rayleigh speed lies below the fluid's sound speed; above it the
// root follows the sound speed instead.
TEST(Scholte, TendsToRayleighUnderAVanishingFluid) {
  EXPECT_NEAR(scholte_speed(1500.0, 1e-9, 2600.0, 1400.0, 2000.0) / rayleigh_speed(2600.0, 1400.0), 1.0, 1e-9);
  EXPECT_NEAR(scholte_speed(3000.0, 1e-9, 1200.0, 600.0, 1800.0) / rayleigh_speed(1200.0, 600.0), 1.0, 1e-9);
  EXPECT_NEAR(scholte_speed(1500.0, 1e-9, 3500.0, 2000.0, 2500.0) / 1500.0, 1.0, 1e-9);
}

// Water on a solid fifty times stiffer in shear: 1 - c^2/cf^2 against its
// leading order, to the relative size of the next, (cf/vs)^2.
TEST(Scholte, TendsToTheSoundSpeedOnAStiffSolid) {
  const double cf = 1500.0, rho_f = 1000.0, vs = 75000.0, vp = 130000.0, rho = 2600.0;
  const double c = scholte_speed(cf, rho_f, vp, vs, rho);
  const double leading = std::pow(rho_f / rho * cf * cf / (vs * vs) / (2.0 * (1.0 - vs * vs / (vp * vp))), 2);
  EXPECT_NEAR((1.0 - c * c / (cf * cf)) / leading, 1.0, 10.0 * cf * cf / (vs * vs));
}

// The wavenumber at which the layered reference's conditions become
// singular (real frequency, every wave evanescent, so that the determinant
// is real up to a fixed phase).
double free_wave_speed(const LayeredMedium& m, double slowest) {
  const double w = 2.0 * M_PI * 10.0;
  const cplx phase = stack_determinant(m, w / slowest * (1.0 + 1e-6), w);
  const auto f = [&](double k) { return (stack_determinant(m, k, w) * std::conj(phase)).real(); };
  double lo = w / slowest * (1.0 + 1e-6), hi = lo;
  for (int i = 1; i <= 2000 && f(hi) * f(lo) > 0.0; ++i) hi = lo * (1.0 + i * 1e-3);
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) * f(lo) > 0.0 ? lo : hi) = mid;
  }
  return w / (0.5 * (lo + hi));
}

struct InterfaceCase {
  const char* name;
  double cf, rho_f, vp, vs, rho;
};

TEST(Scholte, IsTheFreeWaveOfTheFluidSolidConditions) {
  const InterfaceCase cases[] = {{"water on rock", 1500.0, 1000.0, 3000.0, 1700.0, 2200.0},
                                 {"water on soft sediment", 1500.0, 1000.0, 1800.0, 400.0, 1800.0}};
  for (const InterfaceCase& c : cases) {
    const LayeredMedium m{{Material::elastic(c.cf, 0.0, c.rho_f), Material::elastic(c.vp, c.vs, c.rho)}, {500.0}};
    const double secular = scholte_speed(c.cf, c.rho_f, c.vp, c.vs, c.rho);
    const double stack = free_wave_speed(m, std::min(c.cf, c.vs));
    std::printf("%s: Scholte speed %.6f m/s (secular equation), %.6f m/s (layered conditions)\n", c.name, secular,
                stack);
    EXPECT_NEAR(stack / secular, 1.0, 1e-9) << c.name;
    EXPECT_LT(secular, std::min(c.cf, c.vs));
  }
}

TEST(Scholte, RayleighIsTheFreeWaveOfTheFreeSurface) {
  const LayeredMedium m{{Material::elastic(3500.0, 2000.0, 2500.0)}, {}, true, 0.0};
  EXPECT_NEAR(free_wave_speed(m, 2000.0) / rayleigh_speed(3500.0, 2000.0), 1.0, 1e-9);
}

TEST(Reflection, NormalIncidenceMatchesTheImpedances) {
  const struct {
    const char* name;
    double vp1, vs1, rho1, vp2, vs2, rho2;
  } cases[] = {{"water on rock", 1500.0, 0.0, 1000.0, 3000.0, 1700.0, 2200.0},
               {"the welded half-spaces", 2000.0, 1155.0, 2000.0, 4000.0, 2300.0, 2500.0},
               {"rock on water", 3000.0, 1700.0, 2200.0, 1500.0, 0.0, 1000.0}};
  for (const auto& c : cases) {
    const LayeredMedium m{{Material::elastic(c.vp1, c.vs1, c.rho1), Material::elastic(c.vp2, c.vs2, c.rho2)}, {800.0}};
    const double expected = normal_incidence_reflection(c.rho1 * c.vp1, c.rho2 * c.vp2);
    for (double f : {2.0, 40.0}) {
      const cplx r = p_reflection(m, 0.0, cplx(2.0 * M_PI * f, 0.3));
      EXPECT_NEAR(r.real(), expected, 1e-12) << c.name;
      EXPECT_NEAR(r.imag(), 0.0, 1e-12) << c.name;
    }
  }
  EXPECT_NEAR(normal_incidence_reflection(1.5e6, 6.6e6), 0.6296296296296, 1e-12);
}

}  // namespace
}  // namespace cheb2d::physics
