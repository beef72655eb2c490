// A run in a viscoelastic full space (settings qp, qs, q_band) against the
// closed forms: the layered reference's full space of the mechanisms' own
// complex moduli (the mechanisms the program fits for the same band, the
// same float values) and of Kjartansson's exactly constant Q.
#pragma once

#include <string>
#include <vector>

#include "sources_case.hpp"
#include "viscoelastic.hpp"

namespace cheb2d::physics {

struct AttenuationModel {
  HomogeneousModel model;
  float qp = 0.0f, qs = 0.0f;  // 0: that wave elastic
  float fmin = 2.0f, fmax = 90.0f;
  int mechanisms = default_mechanisms;
  int source_type = 2;
  int nt = 360, isamp = 2;
  double factor = 0.8;
  // Receivers of lines 19-22: about 100 m below the source.
  int izrec = 59, ixa = 43, ixe = 58, irec = 5;
};

struct AttenuationTraces {
  int status = -1;
  std::vector<Station> stations;
  std::vector<std::vector<double>> vx, vz;                     // the program's
  std::vector<LayeredTraces> mechanisms, constant_q, elastic;  // the closed forms
  double interval = 0.0;
};

// The program's mechanisms for a Q (none for 0), as the set-up fits them.
inline Mechanisms program_mechanisms(float q, const AttenuationModel& a) {
  Mechanisms m;
  m.relaxation_times = fit_relaxation_times(a.fmin, a.fmax, a.mechanisms);
  m.strengths.assign(m.relaxation_times.size(), 0.0f);
  if (q > 0.0f) m.strengths = fit_strengths(m.relaxation_times, q, a.fmin, a.fmax);
  return m;
}

inline AttenuationTraces run_attenuation_case(const AttenuationModel& a) {
  using cheb2d::testing::read_reals;
  HomogeneousModel model = a.model;
  const auto q_text = [](float q) { return std::to_string(q); };
  if (a.qp > 0.0f) model.settings.push_back({"qp", q_text(a.qp)});
  if (a.qs > 0.0f) model.settings.push_back({"qs", q_text(a.qs)});
  model.settings.push_back({"q_band", std::to_string(a.fmin) + " " + std::to_string(a.fmax)});
  model.settings.push_back({"q_mechanisms", std::to_string(a.mechanisms)});
  ParamFile p = model.params(a.factor, a.nt);
  p.set("source_type", std::to_string(a.source_type))
      .set("isamp", std::to_string(a.isamp))
      .set("izrec", std::to_string(a.izrec))
      .set("ixa", std::to_string(a.ixa))
      .set("ixe", std::to_string(a.ixe))
      .set("irec", std::to_string(a.irec));
  cheb2d::testing::ScratchDir dir;
  AttenuationTraces out;
  const auto result = cheb2d::testing::run_program(p.text(), dir.path());
  out.status = result.status;
  if (result.status != 0) return out;
  const float dt = program_dt(model.dt_ms(a.factor));
  const auto xco = read_reals(dir / "run_xco"), zco = read_reals(dir / "run_zco");
  const auto sx = read_reals(dir / "run_x"), sz = read_reals(dir / "run_z");
  const int samples = a.nt / a.isamp;
  out.interval = static_cast<double>(a.isamp) * dt;
  const double xs = model.extent / 2.0, zs = model.extent / 2.0;
  for (int ix = a.ixa, r = 0; ix <= a.ixe; ix += a.irec, ++r) {
    out.stations.push_back({xco[ix], zco[a.izrec]});
    out.vx.emplace_back(sx.begin() + r * samples, sx.begin() + (r + 1) * samples);
    out.vz.emplace_back(sz.begin() + r * samples, sz.begin() + (r + 1) * samples);
  }
  const float aa = 50.0f, alpha = 25.0f;
  const ProgramWavelet wavelet(aa, dt, a.nt);
  const Medium& m = model.medium;
  const Mechanism mechanism = a.source_type == 1   ? Mechanism::force(0.0)
                              : a.source_type == 2 ? Mechanism::force(90.0)
                                                   : Mechanism::tensor(1, 1, 0);
  const LineSource src{xs, zs, mechanism, alpha};
  const LayeredMedium sls{
      {sls_material(m.vp, m.vs, m.rho, program_mechanisms(a.qp, a), program_mechanisms(a.qs, a), aa)}, {}};
  const double inf = 1e30;
  const LayeredMedium kj{
      {kjartansson_material(m.vp, m.vs, m.rho, a.qp > 0.0f ? a.qp : inf, a.qs > 0.0f ? a.qs : inf, aa)}, {}};
  out.mechanisms = layered_traces(sls, src, spectrum_of(wavelet), out.stations, out.interval, samples);
  out.constant_q = layered_traces(kj, src, spectrum_of(wavelet), out.stations, out.interval, samples);
  const LayeredMedium elastic{{Material::elastic(m.vp, m.vs, m.rho)}, {}};
  out.elastic = layered_traces(elastic, src, spectrum_of(wavelet), out.stations, out.interval, samples);
  // The recorded field is U minus the term injected at the receiver.
  for (std::size_t r = 0; r < out.stations.size(); ++r) {
    const double dx = out.stations[r].x - xs, dz = out.stations[r].z - zs;
    const double bell = std::exp(-(dx * dx + dz * dz) / (double(alpha) * alpha));
    for (int k = 0; k < samples; ++k) {
      const double w = bell * wavelet.injected((k + 1) * out.interval);
      for (LayeredTraces* t : {&out.mechanisms[r], &out.constant_q[r], &out.elastic[r]}) {
        if (a.source_type == 1) t->vx[k] -= w;
        if (a.source_type == 2) t->vz[k] -= w;
      }
    }
  }
  return out;
}

// Relative L2 misfit of a trace against a reference.
inline double trace_misfit(const std::vector<double>& trace, const std::vector<double>& ref) {
  double e2 = 0.0, r2 = 0.0;
  for (std::size_t i = 0; i < ref.size(); ++i) e2 += (trace[i] - ref[i]) * (trace[i] - ref[i]), r2 += ref[i] * ref[i];
  return std::sqrt(e2 / r2);
}

}  // namespace cheb2d::physics

namespace cheb2d::physics {

// Q measured by the spectral ratio of v_z at two receivers on one ray of an
// explosion (receivers of a receivers file `near` and `far` metres from the
// source), from the program's traces and from the closed form of the
// mechanisms' moduli at the same receivers.
struct SpectralRatioRun {
  int status = -1;
  MeasuredQ program, closed_form;
};

inline SpectralRatioRun run_spectral_ratio_case(float q, double near, double far, double angle, int nt,
                                                const std::vector<double>& frequencies, double fmin = 2.0,
                                                double fmax = 90.0) {
  using cheb2d::testing::read_reals;
  HomogeneousModel model;
  model.settings = {{"qp", std::to_string(q)}, {"q_band", std::to_string(fmin) + " " + std::to_string(fmax)}};
  const double factor = 0.8;
  ParamFile p = model.params(factor, nt);
  p.set("source_type", "3").set("isamp", "1");
  cheb2d::testing::ScratchDir dir;
  const double xs = model.extent / 2.0, zs = model.extent / 2.0;
  const std::vector<Station> ray{{xs + near * std::cos(angle), zs + near * std::sin(angle)},
                                 {xs + far * std::cos(angle), zs + far * std::sin(angle)}};
  std::string receivers;
  for (const Station& s : ray)
    receivers += file_real(static_cast<float>(s.x)) + " " + file_real(static_cast<float>(s.z)) + "\n";
  cheb2d::testing::write_file(dir / "receivers.txt", receivers);
  p.setting("receivers", (dir / "receivers.txt").string());
  SpectralRatioRun out;
  const auto result = cheb2d::testing::run_program(p.text(), dir.path());
  out.status = result.status;
  if (result.status != 0) return out;
  const float dt = program_dt(model.dt_ms(factor));
  const auto sz = read_reals(dir / "run_z");
  const std::vector<double> z_near(sz.begin(), sz.begin() + nt), z_far(sz.begin() + nt, sz.begin() + 2 * nt);
  const Medium& m = model.medium;
  AttenuationModel a;
  a.fmin = static_cast<float>(fmin);
  a.fmax = static_cast<float>(fmax);
  const LayeredMedium sls{
      {sls_material(m.vp, m.vs, m.rho, program_mechanisms(q, a), program_mechanisms(0.0f, a), 50.0)}, {}};
  const ProgramWavelet wavelet(50.0f, dt, nt);
  const auto closed = layered_traces(sls, LineSource{xs, zs, Mechanism::tensor(1, 1, 0), 25.0}, spectrum_of(wavelet),
                                     ray, static_cast<double>(dt), nt);
  const auto ratio = p_wave_ratio(m.vp, near, far);
  out.program = spectral_ratio_q(z_near, z_far, dt, far - near, m.vp, frequencies, ratio);
  out.closed_form = spectral_ratio_q(closed[0].vz, closed[1].vz, dt, far - near, m.vp, frequencies, ratio);
  return out;
}

}  // namespace cheb2d::physics
