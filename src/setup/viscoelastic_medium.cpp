// The attenuation of a run: the band and reference frequency of its
// settings or its wavelet, the mechanisms fitted to qp and qs over the
// band, and the medium they make in every patch (setup/attenuation.hpp,
// solver/memory_variables.hpp).
#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <optional>
#include <stdexcept>

#include "files/text.hpp"
#include "reading/parameter_file.hpp"
#include "run/steps.hpp"

namespace cheb2d {

namespace {

constexpr double two_pi = 6.283185307179586;
// The wavelet's band: where its amplitude spectrum is at least this
// fraction of its peak.
constexpr double band_level = 0.1;

// The root of f on [lo, hi], f(lo) and f(hi) of opposite signs.
template <class F>
double bisect(F&& f, double lo, double hi) {
  const bool rising = f(lo) < 0.0;
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    if ((f(mid) < 0.0) == rising)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

// The Ricker wavelet of peak frequency f0 has the amplitude spectrum
// (f / f0)^2 exp(1 - (f / f0)^2) of its peak.
WaveletBand ricker_band(float f0) {
  const auto level = [](double x) { return x * x * std::exp(1.0 - x * x) - band_level; };
  return {static_cast<float>(f0 * bisect(level, 1e-6, 1.0)), static_cast<float>(f0 * bisect(level, 1.0, 10.0)), f0};
}

// Any other time function: its spectrum on 400 frequencies spaced evenly
// in log f from the record's lowest, 1 / (nt dt), to the Nyquist
// frequency of its samples, 1 / dt.
WaveletBand sampled_band(const State& s) {
  const int samples = 2 * std::max(s.nt, 1);
  const double interval = static_cast<double>(s.dt) / 2.0;
  const double lo = std::log(1.0 / (samples * interval)), hi = std::log(1.0 / (2.0 * interval));
  constexpr int n = 400;
  std::vector<double> f(n), amplitude(n);
  for (int j = 0; j < n; ++j) {
    f[j] = std::exp(lo + (hi - lo) * j / (n - 1));
    std::complex<double> sum = 0.0;
    const std::complex<double> turn = std::polar(1.0, -two_pi * f[j] * interval);
    std::complex<double> phase = turn;
    for (int m = 1; m <= samples && m < static_cast<int>(s.src.size()); ++m) {
      sum += static_cast<double>(s.src[m]) * phase;
      phase *= turn;
    }
    amplitude[j] = std::abs(sum);
  }
  const int peak = static_cast<int>(std::max_element(amplitude.begin(), amplitude.end()) - amplitude.begin());
  int first = peak, last = peak;
  for (int j = 0; j < n; ++j)
    if (amplitude[j] >= band_level * amplitude[peak]) {
      first = std::min(first, j);
      last = std::max(last, j);
    }
  return {static_cast<float>(f[first]), static_cast<float>(f[last]), static_cast<float>(f[peak])};
}

// The highest frequency the grid carries: two points a wavelength of the
// slowest wave (vs, or vp where vs is 0) at the largest grid spacing.
double grid_frequency_limit(const State& s) {
  double h = 0.0, v = HUGE_VAL;
  for (const Patch& p : s.patches) {
    for (std::size_t i = 1; i < p.xco.size(); ++i) h = std::max(h, static_cast<double>(p.xco[i]) - p.xco[i - 1]);
    for (std::size_t i = 1; i < p.zco.size(); ++i) h = std::max(h, static_cast<double>(p.zco[i]) - p.zco[i - 1]);
    for (std::size_t i = 0; i < p.rho.size(); ++i) {
      const double rho = p.rho[i], mu = p.mu[i], lam = p.lam[i];
      const double slowest = mu > 0.0 ? std::sqrt(mu / rho) : std::sqrt((lam + 2.0 * mu) / rho);
      if (slowest > 0.0) v = std::min(v, slowest);
    }
  }
  return v / (2.0 * h);
}

// The highest frequency dt carries: a mechanism relaxing at it takes
// 1 / (2 pi f) >= dt.
double step_frequency_limit(const State& s) { return 1.0 / (two_pi * static_cast<double>(s.dt)); }

[[noreturn]] void refuse(const State& s, const char* key, const std::string& what) {
  throw InputError(where(s.param_line, key) + ": " + what);
}

// The fit of one target Q (0: elastic): the strengths, the worst
// deviation, the relaxed modulus factor at the reference frequency and the
// unrelaxed one, (1 + sum_l delta_l) times it.
struct QFit {
  std::vector<float> strengths;
  double worst_deviation = 0.0;
  float relaxed_factor = 1.0f, unrelaxed_factor = 1.0f;
};

// The fits of the Q values of a run, each made once.
class QFits {
 public:
  QFits(const State& s, const RunAttenuation& a) : s_(s), a_(a) {}
  const QFit& operator()(float q) {
    const auto it = fits_.find(q);
    if (it != fits_.end()) return it->second;
    QFit f;
    f.strengths.assign(a_.relaxation_times.size(), 0.0f);
    if (q > 0.0f) {
      try {
        f.strengths = fit_strengths(a_.relaxation_times, q, a_.fmin, a_.fmax);
      } catch (const std::invalid_argument& e) {
        refuse(s_, "q_mechanisms", e.what());
      }
      const Mechanisms m{a_.relaxation_times, f.strengths};
      f.worst_deviation = worst_q_deviation(m, q, a_.fmin, a_.fmax);
      f.relaxed_factor = relaxed_modulus_factor(m, a_.f_ref);
      double sum = 1.0;
      for (const float d : f.strengths) sum += d;
      f.unrelaxed_factor = static_cast<float>(static_cast<double>(f.relaxed_factor) * sum);
    }
    return fits_.emplace(q, std::move(f)).first->second;
  }

 private:
  const State& s_;
  const RunAttenuation& a_;
  std::map<float, QFit> fits_;
};

// The target Q of a wave at point i of a patch: the media file's, or the
// setting's (0: none).
float point_q(const Plane& file, const std::optional<float>& setting, std::size_t i) {
  return !file.empty() ? file[i] : setting.value_or(0.0f);
}

RunAttenuation plan_attenuation(const State& s) {
  const Settings& set = s.settings;
  const WaveletBand wavelet = wavelet_band(s);
  const double carried = std::min(grid_frequency_limit(s), step_frequency_limit(s));
  const std::string limits = "the grid carries up to " + shortest_text(static_cast<float>(grid_frequency_limit(s))) +
                             " Hz (two points a wavelength of the slowest wave at the largest spacing), dt up to " +
                             shortest_text(static_cast<float>(step_frequency_limit(s))) + " Hz (1 / (2 pi dt))";
  RunAttenuation a;
  if (set.q_band) {
    a.fmin = (*set.q_band)[0];
    a.fmax = (*set.q_band)[1];
    if (a.fmax > carried)
      refuse(s, "q_band",
             "FMAX = " + shortest_text(a.fmax) + " Hz is above what the run carries: " + limits +
                 "; lower FMAX, refine the grid or take a smaller dt");
  } else {
    a.fmin = wavelet.fmin;
    a.fmax = wavelet.fmax;
    a.band_source = QBandSource::wavelet;
    if (a.fmax > carried) {
      a.fmax = static_cast<float>(carried);
      a.band_source = QBandSource::wavelet_clipped;
    }
    if (!(a.fmax > a.fmin))
      refuse(s, "aa",
             "the wavelet's band starts at " + shortest_text(a.fmin) + " Hz, above what the run carries: " + limits +
                 "; set q_band");
  }
  a.reference_from_wavelet = !set.q_reference;
  a.f_ref = set.q_reference ? *set.q_reference : wavelet.dominant;
  try {
    a.relaxation_times = fit_relaxation_times(a.fmin, a.fmax, set.q_mechanisms);
  } catch (const std::invalid_argument& e) {
    refuse(s, set.q_band ? "q_band" : "q_mechanisms", e.what());
  }
  return a;
}

// The unrelaxed moduli and the memory variables' strengths of a patch;
// each wave's range of Q and worst deviation into the run's figures.
void attenuate_patch(const State& s, RunAttenuation& a, QFits& fits, Patch& patch) {
  const int mechanisms = a.mechanisms();
  MemoryVariables& q = patch.memory;
  q.allocate(mechanisms, patch.mu.size());
  for (int l = 0; l < mechanisms; ++l) q.inv_tau[l] = 1.0 / static_cast<double>(a.relaxation_times[l]);
  const auto note = [](WaveAttenuation& w, float target, const QFit& f) {
    if (!(target > 0.0f)) return;
    w.q_min = w.q_max > 0.0f ? std::min(w.q_min, target) : target;
    w.q_max = std::max(w.q_max, target);
    w.worst_deviation = std::max(w.worst_deviation, f.worst_deviation);
  };
  for (std::size_t i = 0; i < patch.mu.size(); ++i) {
    const float qp = point_q(patch.qp, s.settings.qp, i), qs = point_q(patch.qs, s.settings.qs, i);
    const QFit& p = fits(qp);
    const QFit& sh = fits(qs);
    note(a.p, qp, p);
    note(a.s, qs, sh);
    const double mu = patch.mu[i], p_modulus = static_cast<double>(patch.lam[i]) + 2.0 * mu;
    for (int l = 0; l < mechanisms; ++l) {
      const float p_factor = static_cast<float>(static_cast<double>(p.relaxed_factor) * p.strengths[l]);
      const float s_factor = static_cast<float>(static_cast<double>(sh.relaxed_factor) * sh.strengths[l]);
      q.p_strength[l][i] = static_cast<float>(p_modulus * p_factor);
      q.s_strength[l][i] = static_cast<float>(mu * s_factor);
    }
    const float mu_unrelaxed = static_cast<float>(mu * sh.unrelaxed_factor);
    patch.mu[i] = mu_unrelaxed;
    patch.lam[i] = static_cast<float>(p_modulus * p.unrelaxed_factor - 2.0 * static_cast<double>(mu_unrelaxed));
  }
}

}  // namespace

WaveletBand wavelet_band(const State& s) {
  return s.settings.time_function_file.empty() && s.aa != 0.0f ? ricker_band(s.aa) : sampled_band(s);
}

void prepare_attenuation(State& s) {
  s.attenuation.reset();
  for (Patch& p : s.patches) p.memory = MemoryVariables{};
  const bool from_medium = s.medium.has_quality() && !s.patches.front().qp.empty();
  if (!s.settings.attenuates() && !from_medium) return;
  if (from_medium && s.settings.attenuates())
    refuse(s, s.settings.qp ? "qp" : "qs",
           "the media file gives Qp and Qs at every point: leave out qp and qs, or the file's Q columns");
  RunAttenuation a = plan_attenuation(s);
  a.p.from_medium = a.s.from_medium = from_medium;
  QFits fits(s, a);
  for (Patch& p : s.patches) attenuate_patch(s, a, fits, p);
  s.attenuation = std::move(a);
}

}  // namespace cheb2d
