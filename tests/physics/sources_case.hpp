// One run of the full-space model with receivers from a receivers file and
// any mechanism (a force at an angle, a moment tensor), spread by the
// Gaussian bell or as a point source, driven by the built-in wavelet or a
// Ricker wavelet from a source time function file; every trace compared
// with the closed-form solution.
#pragma once

#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "setups.hpp"

namespace cheb2d::physics {

struct SourcesCase {
  HomogeneousModel model;
  int source_type = 1;
  std::vector<std::pair<std::string, std::string>> settings;  // besides receivers, time function, point source
  Mechanism mechanism;
  double alpha = 25.0;  // 0: point_source = yes
  double xs = 500.0, zs = 500.0;
  // A Ricker wavelet of this frequency from a file (delayed by 1.5 periods),
  // else the built-in 50 Hz wavelet; a point source driven by a file of the
  // built-in samples of another shape than its own when builtin_shape is
  // given.
  std::optional<double> file_f0;
  std::optional<RickerShape> builtin_shape;
  std::vector<ModelPoint> receivers;
  int nt = 360, isamp = 2;
  double factor = 0.8;
  int threads = 0;  // of the run's time loop; 0: the program's default
};

struct SourceTrace {
  int receiver;
  char component;
  double dx, dz;
  Comparison figures;
};

struct SourcesRun {
  int status = -1;
  std::string err;
  std::vector<SourceTrace> traces;
  // The relative L2 misfit of each receiver, both components together
  // (a component of a receiver on a nodal line has no signal of its own).
  std::vector<double> receiver_misfits;
  double points_per_s_wavelength = 0.0;  // at the centre spacing and f0
  double seconds = 0.0;                  // the run's wall-clock time, set-up and files included
  double thread_seconds = 0.0;           // the processor time of the thread that ran it
  double worst_misfit() const {
    double w = 0.0;
    for (double m : receiver_misfits) w = std::max(w, m);
    return w;
  }
};

inline std::string file_real(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// The wavelet the case's run injects: the Ricker wavelet of its file, or
// the built-in one of its shape.
struct CaseWavelet {
  std::optional<RickerWavelet> file;
  std::optional<ProgramWavelet> builtin;
};

inline RickerShape builtin_shape(const SourcesCase& c) {
  return c.builtin_shape ? *c.builtin_shape : c.alpha == 0.0 ? quiet_ricker : classic_ricker;
}

inline float case_dt(const SourcesCase& c) { return program_dt(c.model.dt_ms(c.factor)); }

inline CaseWavelet case_wavelet(const SourcesCase& c) {
  CaseWavelet w;
  if (c.file_f0)
    w.file.emplace(*c.file_f0, 1.5 / *c.file_f0);
  else
    w.builtin.emplace(50.0f, case_dt(c), c.nt, builtin_shape(c));
  return w;
}

// The parameter file of a case, with its receivers file and its wavelet's
// file (a file's Ricker wavelet, or with builtin_shape given for a point
// source the built-in samples of that shape, every digit) written into dir.
inline ParamFile sources_case_params(const SourcesCase& c, const std::filesystem::path& dir) {
  ParamFile p = c.model.params(c.factor, c.nt);
  p.set("source_type", std::to_string(c.source_type))
      .set("isamp", std::to_string(c.isamp))
      .set("xxs", real_text(c.xs))
      .set("zzs", real_text(c.zs));
  if (c.alpha == 0.0) {
    p.set("alpha", "0.0").setting("point_source", "yes");
  } else {
    p.set("alpha", real_text(c.alpha));
  }
  std::string receivers;
  for (const ModelPoint& r : c.receivers) receivers += file_real(r.x) + " " + file_real(r.z) + "\n";
  cheb2d::testing::write_file(dir / "receivers.txt", receivers);
  p.setting("receivers", (dir / "receivers.txt").string());
  const double half = static_cast<double>(case_dt(c)) / 2.0;
  const auto wavelet_file = [&](const auto& value) {
    std::string text = "interval = " + file_real(static_cast<double>(static_cast<float>(half))) + "\n";
    for (int n = 0; n <= 2 * c.nt + 2; ++n) text += file_real(static_cast<float>(value(n * half))) + "\n";
    cheb2d::testing::write_file(dir / "wavelet.txt", text);
    p.setting("source_time_function", (dir / "wavelet.txt").string());
  };
  const CaseWavelet w = case_wavelet(c);
  if (w.file) wavelet_file([&](double t) { return w.file->value(t); });
  if (w.builtin && c.alpha == 0.0 && c.builtin_shape) wavelet_file([&](double t) { return w.builtin->injected(t); });
  for (const auto& [key, value] : c.settings) p.setting(key, value);
  return p;
}

// The traces of the case's receivers (receiver after receiver, nt / isamp
// samples each) against the closed form, into out.
inline void compare_with_closed_form(const SourcesCase& c, const std::vector<float>& sx, const std::vector<float>& sz,
                                     SourcesRun& out) {
  const CaseWavelet w = case_wavelet(c);
  const int samples = c.nt / c.isamp;
  const double interval = static_cast<double>(c.isamp) * case_dt(c);
  out.points_per_s_wavelength = c.file_f0 ? c.model.medium.vs / *c.file_f0 / c.model.centre_spacing() : 0.0;
  for (std::size_t r = 0; r < c.receivers.size(); ++r) {
    const double dx = c.receivers[r].x - c.xs, dz = c.receivers[r].z - c.zs;
    const auto response = [&](double f, cplx& vx, cplx& vz) {
      mechanism_response(c.mechanism, c.model.medium, c.alpha, dx, dz, f, vx, vz);
    };
    // The bell's factor bounds the spectrum; a point's only the wavelet's.
    const double w_max = c.alpha > 0.0 ? 2.0 * c.model.medium.vp * 6.0 / c.alpha : 2.0 * M_PI * 6.5 * 50.0;
    ReferenceTraces ref = w.file ? reference_traces_of(response, *w.file, w.file->w_max(), interval, samples)
                                 : reference_traces_of(response, *w.builtin, w_max, interval, samples);
    double e2 = 0.0, r2 = 0.0;
    for (char comp : {'x', 'z'}) {
      const auto& file = comp == 'x' ? sx : sz;
      const std::vector<double>& reference = comp == 'x' ? ref.vx : ref.vz;
      std::vector<double> trace(file.begin() + r * samples, file.begin() + (r + 1) * samples);
      out.traces.push_back({static_cast<int>(r) + 1, comp, dx, dz, compare(trace, reference)});
      for (int m = 0; m < samples; ++m) {
        e2 += (trace[m] - reference[m]) * (trace[m] - reference[m]);
        r2 += reference[m] * reference[m];
      }
    }
    out.receiver_misfits.push_back(std::sqrt(e2 / r2));
  }
}

inline double calling_thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

inline SourcesRun run_sources_case(const SourcesCase& c) {
  cheb2d::testing::ScratchDir dir;
  const ParamFile p = sources_case_params(c, dir.path());
  SourcesRun out;
  std::istringstream in(p.text());
  std::ostringstream console, err;
  RunOptions options;
  options.outdir = dir.path();
  options.threads = c.threads;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = calling_thread_seconds();
  out.status = run(in, console, err, options);
  out.thread_seconds = calling_thread_seconds() - cpu_start;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.err = err.str();
  if (out.status != 0) return out;
  compare_with_closed_form(c, cheb2d::testing::read_reals(dir / "run_x"), cheb2d::testing::read_reals(dir / "run_z"),
                           out);
  return out;
}

// The far-field case of the point source: a homogeneous model of
// scale x 1000 m on scale x 100 + 1 points a side (10.9 m at the centre, as
// the 1000 m model on 101), the source 3.3 m right of and 2.9 m above the
// centre, between grid points, a Ricker wavelet of f0 from a file and four
// receivers `distance` away in four directions; the record of `record` s
// ends before the first edge reflection.
inline SourcesCase far_field_case(int source_type, double f0, double scale, double distance, double record) {
  SourcesCase c;
  c.model.extent = 1000.0 * scale;
  c.model.intervals = static_cast<int>(std::lround(100.0 * scale));
  c.source_type = source_type;
  c.mechanism = source_type == 1 ? Mechanism::force(0.0) : Mechanism::tensor(1.0, 1.0, 0.0);
  c.alpha = 0.0;
  const double centre = c.model.extent / 2.0;
  c.xs = centre + 3.3;
  c.zs = centre - 2.9;
  c.file_f0 = f0;
  const float dt = program_dt(c.model.dt_ms(c.factor));
  c.nt = static_cast<int>(std::ceil(record / dt));
  for (double degrees : {19.0, 64.0, 118.0, 197.0}) {
    const double a = degrees * M_PI / 180.0;
    c.receivers.push_back(
        {static_cast<float>(c.xs + distance * std::cos(a)), static_cast<float>(c.zs + distance * std::sin(a))});
  }
  return c;
}

// The problem measured side by side with other codes: a homogeneous box of
// 2 km x 2 km (vp 3500 m/s, vs 2000 m/s, rho 2500 kg/m^3) on n x n
// intervals stretched by gamma, absorbing edges, a point source at the
// centre driven by a 15 Hz Ricker wavelet from a file (a force down for
// source_type 2, the explosion of 3, the double couple Mxz of 4), seven
// receivers 300 m below it at offsets -300 to 300 m, one of them directly
// under it, recorded at every step for 0.44 s (the first edge reflection
// arrives after 0.48 s).
inline SourcesCase peers_case(int source_type, int n, double gamma = 0.995) {
  SourcesCase c;
  c.model.extent = 2000.0;
  c.model.intervals = n;
  c.model.gamma = gamma;
  c.source_type = source_type;
  c.mechanism = source_type == 2   ? Mechanism::force(90.0)
                : source_type == 3 ? Mechanism::tensor(1.0, 1.0, 0.0)
                                   : Mechanism::tensor(0.0, 0.0, 1.0);
  c.alpha = 0.0;
  c.xs = c.zs = 1000.0;
  c.file_f0 = 15.0;
  c.isamp = 1;
  c.nt = static_cast<int>(std::ceil(0.44 / program_dt(c.model.dt_ms(c.factor))));
  for (int k = -3; k <= 3; ++k) c.receivers.push_back({static_cast<float>(c.xs + 100.0 * k), 1300.0f});
  return c;
}

}  // namespace cheb2d::physics
