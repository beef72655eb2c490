// The constant-Q fit of standard linear solids: its Q over the band within
// the deviation it states, the bounds of that deviation by the number of
// mechanisms, the relaxation times shared by every Q, the phase velocity at
// the reference frequency, and the refusals of bad bands and values.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "setup/attenuation.hpp"

namespace cheb2d {
namespace {

constexpr double two_pi = 6.283185307179586;

// Over two decades, 1 Hz to 100 Hz, the worst deviation by the number of
// mechanisms (L = 1 and 2 cannot follow a constant Q over two decades).
struct CountCase {
  int mechanisms;
  double bound;
};
constexpr CountCase count_cases[] = {{1, 3.5}, {2, 0.5}, {3, 0.075}, {4, 0.02}, {5, 0.006}};

TEST(ConstantQFit, QStaysWithinTheStatedDeviationOverTheBand) {
  for (const CountCase& c : count_cases)
    for (float q : {20.0f, 50.0f, 200.0f}) {
      const ConstantQ fit = fit_constant_q(q, 1.0f, 100.0f, c.mechanisms);
      std::printf("L %d Q %.0f: worst deviation %.4f\n", c.mechanisms, q, fit.worst_deviation);
      ASSERT_EQ(fit.mechanisms.relaxation_times.size(), static_cast<std::size_t>(c.mechanisms));
      ASSERT_EQ(fit.mechanisms.strengths.size(), static_cast<std::size_t>(c.mechanisms));
      EXPECT_LE(fit.worst_deviation, c.bound) << "L " << c.mechanisms << " Q " << q;
      for (float d : fit.mechanisms.strengths) EXPECT_GT(d, 0.0f);
      // Frequencies between those the deviation was measured on, and the
      // band's ends.
      double worst = 0.0;
      for (int k = 0; k <= 997; ++k) {
        const double f = std::pow(10.0, 2.0 * k / 997.0);
        worst = std::max(worst, std::fabs(quality_factor(fit.mechanisms, two_pi * f) / q - 1.0));
      }
      EXPECT_LE(worst, fit.worst_deviation * 1.001 + 1e-12) << "L " << c.mechanisms << " Q " << q;
    }
}

TEST(ConstantQFit, OneDecadeWithThreeMechanismsIsWithinOnePercent) {
  for (float q : {20.0f, 50.0f, 200.0f}) EXPECT_LE(fit_constant_q(q, 5.0f, 50.0f).worst_deviation, 0.01) << q;
}

// One set of relaxation times for every Q, so that the P and S moduli of a
// medium (and every medium of a run) share their memory variables' times.
TEST(ConstantQFit, RelaxationTimesDoNotDependOnQ) {
  const ConstantQ low = fit_constant_q(20.0f, 2.0f, 200.0f), high = fit_constant_q(200.0f, 2.0f, 200.0f);
  EXPECT_EQ(low.mechanisms.relaxation_times, high.mechanisms.relaxation_times);
  EXPECT_EQ(low.mechanisms.relaxation_times, fit_relaxation_times(2.0f, 200.0f, 3));
  // Inside the band, in increasing order.
  const auto& tau = low.mechanisms.relaxation_times;
  for (std::size_t l = 1; l < tau.size(); ++l) EXPECT_LT(tau[l - 1], tau[l]);
  EXPECT_GT(tau.front(), 1.0 / (two_pi * 400.0));
  EXPECT_LT(tau.back(), 1.0 / (two_pi * 1.0));
}

TEST(ConstantQFit, ModulusRelaxesFromUnrelaxedToRelaxed) {
  const Mechanisms m = fit_constant_q(50.0f, 1.0f, 100.0f).mechanisms;
  double total = 0.0;
  for (float d : m.strengths) total += d;
  EXPECT_NEAR(std::abs(modulus_ratio(m, 1e-9) - 1.0), 0.0, 1e-9);
  EXPECT_NEAR(modulus_ratio(m, 1e9).real(), 1.0 + total, 1e-6);
  for (double f : {0.1, 1.0, 10.0, 100.0, 1000.0}) EXPECT_LT(modulus_ratio(m, two_pi * f).imag(), 0.0) << f;
}

// The elastic velocity is the phase velocity w / Re k at the reference
// frequency, k = w sqrt(rho / (M_R M(w)/M_R)); below it waves are slower,
// above it faster.
TEST(ConstantQFit, ElasticVelocityIsThePhaseVelocityAtTheReferenceFrequency) {
  const Mechanisms m = fit_constant_q(20.0f, 1.0f, 100.0f).mechanisms;
  const double rho = 2500.0, v = 3000.0;
  const double relaxed = rho * v * v * static_cast<double>(relaxed_modulus_factor(m, 12.5f));
  const auto phase_velocity = [&](double f) {
    const double w = two_pi * f;
    return w / (w * std::sqrt(rho / (relaxed * modulus_ratio(m, w)))).real();
  };
  EXPECT_NEAR(phase_velocity(12.5) / v, 1.0, 2e-7);
  EXPECT_LT(phase_velocity(2.0), v);
  EXPECT_GT(phase_velocity(80.0), v);
  // Kramers-Kronig for a nearly constant Q: c(f2)/c(f1) ~ 1 + ln(f2/f1)/(pi Q).
  EXPECT_NEAR(phase_velocity(80.0) / phase_velocity(2.0) - 1.0, std::log(40.0) / (M_PI * 20.0),
              0.1 * std::log(40.0) / (M_PI * 20.0));
}

struct Refusal {
  const char* name;
  float q, fmin, fmax;
  int mechanisms;
  const char* says;
};

TEST(ConstantQFit, RefusesBadBandsAndValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Refusal cases[] = {
      {"reversed band", 50.0f, 100.0f, 10.0f, 3, "0 < FMIN < FMAX"},
      {"empty band", 50.0f, 10.0f, 10.0f, 3, "0 < FMIN < FMAX"},
      {"zero FMIN", 50.0f, 0.0f, 10.0f, 3, "0 < FMIN < FMAX"},
      {"negative FMIN", 50.0f, -1.0f, 10.0f, 3, "0 < FMIN < FMAX"},
      {"infinite FMAX", 50.0f, 1.0f, inf, 3, "0 < FMIN < FMAX"},
      {"FMIN not a number", 50.0f, nan, 10.0f, 3, "0 < FMIN < FMAX"},
      {"no mechanism", 50.0f, 1.0f, 100.0f, 0, "mechanisms must be 1 to 8 (read 0)"},
      {"nine mechanisms", 50.0f, 1.0f, 100.0f, 9, "mechanisms must be 1 to 8 (read 9)"},
      {"Q below 5", 4.5f, 1.0f, 100.0f, 3, "at least 5 (read 4.5)"},
      {"negative Q", -50.0f, 1.0f, 100.0f, 3, "at least 5"},
      {"Q not a number", nan, 1.0f, 100.0f, 3, "at least 5"},
      {"eight mechanisms on a narrow band", 50.0f, 10.0f, 11.0f, 8, "too many for the band"},
  };
  for (const Refusal& c : cases) {
    try {
      fit_constant_q(c.q, c.fmin, c.fmax, c.mechanisms);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
  }
  EXPECT_THROW(relaxed_modulus_factor(fit_constant_q(50.0f, 1.0f, 100.0f).mechanisms, 0.0f), std::invalid_argument);
}

}  // namespace
}  // namespace cheb2d
