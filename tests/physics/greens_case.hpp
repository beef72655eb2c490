// One comparison of the program's seismograms with the closed-form
// full-space solution: run, read the files, build the references, compare.
#pragma once

#include <string>
#include <vector>

#include "setups.hpp"

namespace cheb2d::physics {

struct TraceFigures {
  int receiver;    // 1-based, in file order
  char component;  // 'x' or 'z'
  double dx, dz;   // offset from the source
  Comparison figures;
  double s_window_residual = 0.0;  // explosion: residual in the S window / reference norm
};

struct GreensRun {
  int status = -1;
  double stability_factor = 0.0;
  std::vector<TraceFigures> traces;
};

// Runs the full-space set-up with one source type and compares every trace
// of the seismogram files over the whole record (the direct waves and their
// tails; edge reflections arrive long after its end).
inline GreensRun run_greens_case(const HomogeneousModel& model, int source_type, int nt, int isamp, int izrec, int ixa,
                                 int ixe, int irec, double factor) {
  using cheb2d::testing::read_reals;
  cheb2d::testing::ScratchDir dir;
  ParamFile p = model.params(factor, nt);
  p.set("source_type", std::to_string(source_type))
      .set("isamp", std::to_string(isamp))
      .set("izrec", std::to_string(izrec))
      .set("ixa", std::to_string(ixa))
      .set("ixe", std::to_string(ixe))
      .set("irec", std::to_string(irec));
  GreensRun out;
  const auto result = cheb2d::testing::run_program(p.text(), dir.path());
  out.status = result.status;
  if (result.status != 0) return out;

  const float dt = program_dt(model.dt_ms(factor));
  const auto xco = read_reals(dir / "run_xco");
  const auto zco = read_reals(dir / "run_zco");
  const auto sx = read_reals(dir / "run_x");
  const auto sz = read_reals(dir / "run_z");
  out.stability_factor = model.medium.vp * static_cast<double>(dt) / model.smallest_spacing();

  const float aa = 50.0f, alpha = 25.0f;
  const ProgramWavelet wavelet(aa, dt, nt);
  const SourceKind kind = source_type == 1   ? SourceKind::force_x
                          : source_type == 2 ? SourceKind::force_z
                                             : SourceKind::explosion;
  const int samples = nt / isamp;
  const double interval = static_cast<double>(isamp) * dt;
  const double xs = model.extent / 2.0, zs = model.extent / 2.0;
  int r = 0;
  for (int ix = ixa; ix <= ixe; ix += irec, ++r) {
    const double dx = xco[ix] - xs, dz = zco[izrec] - zs;
    ReferenceTraces ref = reference_traces(kind, model.medium, alpha, wavelet, dx, dz, interval, samples);
    // The recorded field is U minus the term injected at the receiver.
    const double bell = std::exp(-(dx * dx + dz * dz) / (double(alpha) * alpha));
    for (int m = 0; m < samples; ++m) {
      const double w = bell * wavelet.injected((m + 1) * interval);
      if (source_type == 1) ref.vx[m] -= w;
      if (source_type == 2) ref.vz[m] -= w;
    }
    for (char comp : {'x', 'z'}) {
      const auto& file = comp == 'x' ? sx : sz;
      std::vector<double> trace(file.begin() + r * samples, file.begin() + (r + 1) * samples);
      const std::vector<double>& reference = comp == 'x' ? ref.vx : ref.vz;
      TraceFigures t{r + 1, comp, dx, dz, compare(trace, reference)};
      if (kind == SourceKind::explosion) {
        // An S wave would arrive at r / vs after the wavelet's centre.
        const double ts = wavelet.centre() + std::hypot(dx, dz) / model.medium.vs;
        const double half = 1.0 / aa + 3.0 * alpha / (std::sqrt(2.0) * model.medium.vs);
        double e2 = 0.0, r2 = 0.0;
        for (int m = 0; m < samples; ++m) {
          const double t_m = (m + 1) * interval;
          r2 += reference[m] * reference[m];
          if (std::fabs(t_m - ts) < half) e2 += (trace[m] - reference[m]) * (trace[m] - reference[m]);
        }
        t.s_window_residual = std::sqrt(e2 / r2);
      }
      out.traces.push_back(t);
    }
  }
  return out;
}

}  // namespace cheb2d::physics
