// The viscoelastic pieces: Kjartansson's constant Q, the layered reference
// in a viscoelastic full space against its closed form at complex
// velocities, the spectral-ratio measurement of Q on synthetic data of the
// reference, and how far the program's mechanisms stand from a true
// constant Q.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "viscoelastic.hpp"

namespace cheb2d::physics {
namespace {

double misfit(const std::vector<double>& trace, const std::vector<double>& ref) {
  double e2 = 0.0, r2 = 0.0;
  for (std::size_t i = 0; i < ref.size(); ++i) e2 += (trace[i] - ref[i]) * (trace[i] - ref[i]), r2 += ref[i] * ref[i];
  return std::sqrt(e2 / r2);
}

TEST(Kjartansson, QIsConstantAndTheVelocityIsThePhaseVelocityAtTheReference) {
  const double rho = 2400.0, v = 3000.0, q = 30.0, f_ref = 20.0;
  const auto phase_velocity = [&](double f) {
    const double w = 2.0 * M_PI * f;
    return w / (w * std::sqrt(rho / kjartansson_modulus(rho, v, q, f_ref, w))).real();
  };
  for (double f : {0.01, 1.0, 20.0, 300.0, 1e5}) {
    const cplx m = kjartansson_modulus(rho, v, q, f_ref, 2.0 * M_PI * f);
    EXPECT_NEAR(-m.real() / m.imag() / q, 1.0, 1e-12) << f;
  }
  EXPECT_NEAR(phase_velocity(f_ref) / v, 1.0, 1e-13);
  const double gamma = std::atan(1.0 / q) / M_PI;
  EXPECT_NEAR(phase_velocity(200.0) / phase_velocity(2.0), std::pow(100.0, gamma), 1e-12);
}

// A force at 30 degrees and an explosion in a medium of Qp 40, Qs 20 (three
// mechanisms over 1 Hz to 100 Hz): the wavenumber sum against the
// full-space closed form at the complex velocities of the mechanisms.
TEST(ViscoelasticFullSpace, WavenumberSumMatchesTheClosedForm) {
  const Mechanisms qp = fit_constant_q(40.0f, 1.0f, 100.0f).mechanisms,
                   qs = fit_constant_q(20.0f, 1.0f, 100.0f).mechanisms;
  const LayeredMedium medium{{sls_material(3000.0, 1700.0, 2400.0, qp, qs, 25.0)}, {}};
  const RickerWavelet ricker(25.0, 0.06);
  const std::vector<Station> stations{{560.0, 700.0}, {300.0, 380.0}};
  for (const Mechanism& m : {Mechanism::force(30.0), Mechanism::tensor(1, 1, 0)}) {
    const LineSource src{500.0, 500.0, m, 0.0};
    WavenumberSum in_k;
    in_k.direct_in_wavenumbers = true;
    const auto summed = layered_traces(medium, src, spectrum_of(ricker), stations, 5e-4, 600, in_k);
    const auto closed = layered_traces(medium, src, spectrum_of(ricker), stations, 5e-4, 600);
    for (std::size_t r = 0; r < stations.size(); ++r) {
      std::printf("%s, receiver %zu: v_x %.2e v_z %.2e p %.2e\n", m.moment ? "explosion" : "force", r,
                  misfit(summed[r].vx, closed[r].vx), misfit(summed[r].vz, closed[r].vz),
                  misfit(summed[r].p, closed[r].p));
      EXPECT_LE(misfit(summed[r].vx, closed[r].vx), 1e-8);
      EXPECT_LE(misfit(summed[r].vz, closed[r].vz), 1e-8);
      EXPECT_LE(misfit(summed[r].p, closed[r].p), 1e-8);
    }
  }
}

// An explosion in a medium of one Qp over 1 Hz to 100 Hz (three
// mechanisms), two receivers 300 m and 900 m from it on one ray, a 25 Hz
// Ricker wavelet: the Q measured from their spectra over 12 Hz to 50 Hz
// against the Q of the mechanisms at each frequency, and against the
// target.
TEST(SpectralRatio, MeasuresTheQOfTheMechanisms) {
  for (float q : {20.0f, 50.0f, 200.0f}) {
    const ConstantQ fit = fit_constant_q(q, 1.0f, 100.0f);
    const double vp = 3000.0, f_ref = 25.0;
    const LayeredMedium medium{{sls_material(vp, 1700.0, 2400.0, fit.mechanisms, fit.mechanisms, f_ref)}, {}};
    const RickerWavelet ricker(25.0, 0.06);
    const double angle = 0.5;
    const LineSource src{0.0, 0.0, Mechanism::tensor(1, 1, 0), 0.0};
    const std::vector<Station> ray{{300.0 * std::cos(angle), 300.0 * std::sin(angle)},
                                   {900.0 * std::cos(angle), 900.0 * std::sin(angle)}};
    const auto t = layered_traces(medium, src, spectrum_of(ricker), ray, 1e-3, 1500);
    std::vector<double> frequencies;
    for (double f = 12.0; f <= 50.0; f += 2.0) frequencies.push_back(f);
    const MeasuredQ measured =
        spectral_ratio_q(t[0].vz, t[1].vz, 1e-3, 600.0, vp, frequencies, p_wave_ratio(vp, 300.0, 900.0));
    double worst_model = 0.0, worst_target = 0.0;
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
      const double model = quality_factor(fit.mechanisms, 2.0 * M_PI * frequencies[i]);
      worst_model = std::max(worst_model, std::fabs(measured.q[i] / model - 1.0));
      worst_target = std::max(worst_target, std::fabs(measured.q[i] / q - 1.0));
    }
    std::printf(
        "Q %.0f: measured against the mechanisms' Q within %.2e, against the target within %.2e "
        "(the fit's worst deviation over the band %.2e)\n",
        q, worst_model, worst_target, fit.worst_deviation);
    EXPECT_LE(worst_model, 5e-3) << q;
    EXPECT_LE(worst_target, fit.worst_deviation + 5e-3) << q;
  }
}

// A vertical force in the mechanisms' medium and in Kjartansson's of the
// same Q, 340 m and 640 m away (7 and 13 wavelengths at 25 Hz): three
// mechanisms fitted over 3 Hz to 100 Hz, a band that holds the wavelet's
// spectrum, stand within 1e-2 of a true constant Q in the seismograms
// (make verify has other bands and counts).
TEST(ViscoelasticFullSpace, MechanismsStandNearATrueConstantQ) {
  for (float q : {20.0f, 50.0f, 200.0f}) {
    const ConstantQ fit = fit_constant_q(q, 3.0f, 100.0f);
    const LayeredMedium sls{{sls_material(3000.0, 1700.0, 2400.0, fit.mechanisms, fit.mechanisms, 25.0)}, {}};
    const LayeredMedium kj{{kjartansson_material(3000.0, 1700.0, 2400.0, q, q, 25.0)}, {}};
    const RickerWavelet ricker(25.0, 0.06);
    const LineSource src{0.0, 0.0, Mechanism::force(90.0), 0.0};
    const std::vector<Station> stations{{150.0, 300.0}, {-400.0, 500.0}};
    const auto a = layered_traces(sls, src, spectrum_of(ricker), stations, 5e-4, 1000);
    const auto b = layered_traces(kj, src, spectrum_of(ricker), stations, 5e-4, 1000);
    double worst = 0.0;
    for (std::size_t r = 0; r < stations.size(); ++r)
      worst = std::max({worst, misfit(a[r].vx, b[r].vx), misfit(a[r].vz, b[r].vz)});
    std::printf("Q %.0f: mechanisms (worst deviation %.2e) against Kjartansson, largest misfit %.2e\n", q,
                fit.worst_deviation, worst);
    EXPECT_LE(worst, 1e-2) << q;
  }
}

}  // namespace
}  // namespace cheb2d::physics
