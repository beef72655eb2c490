// Constant Q by standard linear solids: the complex modulus of L mechanisms
// and the least-squares fit of their relaxation times and strengths to a
// constant quality factor over a frequency band.
//
// Time factor exp(-i w t). A modulus relaxes through L standard linear
// solids in parallel (the generalized Zener body of Robertsson, Blanch &
// Symes, Geophysics 59, 1994), mechanism l with the relaxation time tau_l
// (their stress relaxation time tau_sigma_l) and the strength
// delta_l = tau_epsilon_l / tau_sigma_l - 1:
//
//   M(w) = M_R [1 + sum_l delta_l (-i w tau_l) / (1 - i w tau_l)],
//
// M_R the relaxed modulus (w -> 0), M_R (1 + sum_l delta_l) the unrelaxed
// one (w -> infinity). Im M < 0 for w > 0, and the quality factor
// Q = -Re M / Im M is
//
//   1/Q(w) = sum_l delta_l w tau_l / (1 + w^2 tau_l^2)
//            / (1 + sum_l delta_l w^2 tau_l^2 / (1 + w^2 tau_l^2)).
//
// The fit over the band [fmin, fmax] (Emmerich & Korn, Geophysics 52, 1987,
// least squares on frequencies spaced evenly in log f):
//   1. The relaxation times, shared by every modulus so that a mechanism
//      needs one memory variable per stress whatever its Q: log tau_l by
//      Nelder-Mead on the least-squares misfit of the small-strength limit
//      1/Q ~ sum_l delta_l w tau_l / (1 + w^2 tau_l^2), the strengths of
//      each trial solved linearly; in that limit the best times do not
//      depend on Q.
//   2. The strengths for one Q, from the exact condition
//      Q Im(M/M_R) + Re(M/M_R) = 0, linear in delta:
//        sum_l delta_l (w tau_l - w^2 tau_l^2 / Q) / (1 + w^2 tau_l^2) = 1/Q,
//      by least squares on the same frequencies.
// Fitted times and strengths are floats, as the scheme stores them; the
// figures of the fit (its worst deviation, the modulus factor) are those
// of the float values.
#pragma once

#include <complex>
#include <vector>

namespace cheb2d {

inline constexpr int default_mechanisms = 3;
inline constexpr int max_mechanisms = 8;
// Below this the mechanisms need strengths near 1 and more: the model of
// a nearly constant Q breaks down.
inline constexpr float min_quality_factor = 5.0f;

struct Mechanisms {
  std::vector<float> relaxation_times;  // tau_l in seconds
  std::vector<float> strengths;         // delta_l
};

struct ConstantQ {
  Mechanisms mechanisms;
  double worst_deviation = 0.0;  // largest |Q(f)/q - 1| over the band
};

// The relaxation times of `mechanisms` standard linear solids for the band
// [fmin, fmax] in Hz. Throws std::invalid_argument for a band that is not
// 0 < fmin < fmax (finite) or a count outside 1 .. max_mechanisms.
std::vector<float> fit_relaxation_times(float fmin, float fmax, int mechanisms);

// The strengths that give the quality factor q over the band with those
// relaxation times. Throws std::invalid_argument for q below
// min_quality_factor (or not finite) and for a bad band.
std::vector<float> fit_strengths(const std::vector<float>& relaxation_times, float q, float fmin, float fmax);

// Both, with the worst deviation of the fitted Q over the band.
ConstantQ fit_constant_q(float q, float fmin, float fmax, int mechanisms = default_mechanisms);

// M(w) / M_R at the angular frequency w (complex: the formula continues
// into the upper half-plane, where a damped reference evaluates it).
std::complex<double> modulus_ratio(const Mechanisms& m, std::complex<double> w);

// Q(w) at the angular frequency w > 0.
double quality_factor(const Mechanisms& m, double w);

// The largest |Q(f)/q - 1| over [fmin, fmax], on 100 frequencies a decade
// spaced evenly in log f, the band's ends included.
double worst_q_deviation(const Mechanisms& m, float q, float fmin, float fmax);

// M_R / (rho v^2): the relaxed modulus for which the phase velocity
// w / Re k, k = w sqrt(rho / M(w)), is v at the reference frequency
// f_ref in Hz (the elastic velocities of the medium are the phase
// velocities there).
float relaxed_modulus_factor(const Mechanisms& m, float f_ref);

// Where a run's band and reference frequency come from.
enum class QBandSource { setting, wavelet, wavelet_clipped };

// The attenuation of a run: its band, reference frequency and mechanisms,
// and for each of P and S the range of its target Q over the medium (0 to
// 0: that wave is elastic), whether a media file gives it, and the fit's
// worst deviation over the band for the Q values of the run.
struct WaveAttenuation {
  float q_min = 0.0f, q_max = 0.0f;
  bool from_medium = false;
  double worst_deviation = 0.0;
};

struct RunAttenuation {
  float fmin = 0.0f, fmax = 0.0f, f_ref = 0.0f;
  QBandSource band_source = QBandSource::setting;
  bool reference_from_wavelet = false;
  std::vector<float> relaxation_times;
  WaveAttenuation p, s;
  int mechanisms() const { return static_cast<int>(relaxation_times.size()); }
};

}  // namespace cheb2d
