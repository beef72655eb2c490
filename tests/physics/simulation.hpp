// A run of the library driven step by step, so that the physics tests can
// read the whole field (stresses included) and the exact grid and source
// arrays the run uses, plus the figures that compare two traces.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace cheb2d::physics {

using cheb2d::testing::ParamFile;

// Formats a real for a parameter line: at most 10 columns, as the reader's
// real field holds.
inline std::string real_text(double v) {
  for (int digits = 9; digits >= 1; --digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    std::string s = buf;
    if (s.find('.') == std::string::npos) s += ".";
    if (s.size() <= 10) return s;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f.", v);
  return buf;
}

// The field is advanced by the program's time loop, without the driver's
// periodic tasks; the set-up files go into dir. Between steps, as in the
// time loop, s.it is the next step.
class Simulation {
 public:
  Simulation(const ParamFile& params, const std::filesystem::path& dir) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.outdir = dir;
    std::istringstream in(params.text());
    el_input(s, in, console_);
    el_init(s, console_);
    el_model(s);
    prepare_absorbing_layer(s);
    el_check(s, console_);
    s.it = 1;
  }
  ~Simulation() {
    try {
      state_->close_files();
    } catch (...) {
    }
  }
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // One step of the time loop, on a team of s.threads threads.
  void step() { run(1); }
  // Steps up to step `it` done, in one call of the time loop.
  void run_to(int it) { run(it - steps_done()); }
  int steps_done() const { return state_->it - 1; }

  State& state() { return *state_; }
  const State& state() const { return *state_; }
  float field(int comp, int ix, int iz) const { return state_->patches[0].wavefield(current, comp, ix, iz); }
  double time() const { return steps_done() * static_cast<double>(state_->dt); }
  // The stability factor that the set-up report prints (x direction).
  double stability_factor() const;

 private:
  void run(int steps) {
    time_loop(*state_, console_, steps, {});
    console_.str("");
  }

  std::unique_ptr<State> state_;
  std::ostringstream console_;
};

inline double Simulation::stability_factor() const {
  const State& s = *state_;
  float vpmax = 0.0f;
  for (int p = 0; p < default_grid.npts(); ++p) {
    const float vp =
        static_cast<float>(std::sqrt((s.patches[0].mu[p] * 2.0 + s.patches[0].lam[p]) / s.patches[0].rho[p]));
    if (p == 0 || vp > vpmax) vpmax = vp;
  }
  double smallest = 1e30;
  for (int k = 1; k < default_grid.nx; ++k) smallest = std::min(smallest, std::fabs(double(s.xco[k]) - s.xco[k + 1]));
  return vpmax * static_cast<double>(s.dt) / smallest;
}

// The figures peers' regression suites print for a trace against its
// reference: relative L2 misfit, zero-lag correlation coefficient, and the
// lag of the cross-correlation maximum in samples (sub-sample, by a parabola
// through the three best lags; positive when the trace is late).
struct Comparison {
  double misfit = 0.0, correlation = 0.0, shift = 0.0;
};

inline double dot(const std::vector<double>& a, const std::vector<double>& b, int lag) {
  // sum over t of a(t) b(t - lag)
  double s = 0.0;
  const int n = static_cast<int>(a.size());
  for (int t = 0; t < n; ++t) {
    const int u = t - lag;
    if (u >= 0 && u < n) s += a[t] * b[u];
  }
  return s;
}

inline Comparison compare(const std::vector<double>& trace, const std::vector<double>& ref) {
  Comparison c;
  double e2 = 0.0, r2 = 0.0, t2 = 0.0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    e2 += (trace[i] - ref[i]) * (trace[i] - ref[i]);
    r2 += ref[i] * ref[i];
    t2 += trace[i] * trace[i];
  }
  c.misfit = std::sqrt(e2 / r2);
  c.correlation = dot(trace, ref, 0) / std::sqrt(t2 * r2);
  int best = 0;
  double best_value = dot(trace, ref, 0);
  for (int lag = -20; lag <= 20; ++lag) {
    const double v = dot(trace, ref, lag);
    if (v > best_value) {
      best_value = v;
      best = lag;
    }
  }
  const double cm = dot(trace, ref, best - 1), c0 = best_value, cp = dot(trace, ref, best + 1);
  const double den = cm - 2.0 * c0 + cp;
  c.shift = best + (den != 0.0 ? 0.5 * (cm - cp) / den : 0.0);
  return c;
}

inline std::string describe(const Comparison& c) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "misfit %.3e  correlation %.9f  shift %+.4f samples", c.misfit, c.correlation,
                c.shift);
  return buf;
}

}  // namespace cheb2d::physics
