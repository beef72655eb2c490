// The absorbing layer (setting absorbing_layer) measured on the homogeneous
// square of HomogeneousModel: the energy left once the direct waves have
// gone, and seismograms near the layer against the closed-form full space,
// whose edges are infinitely far, at incidence angles 0 to 60 degrees.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "greens.hpp"
#include "setups.hpp"

namespace cheb2d::physics {

struct LayerRun {
  double xs = 500.0, zs = 500.0;  // source position, m
  int source_type = 3;
  int ibound = 2;
  double width = 100.0;  // the layer, m (0: none)
  int threads = 2;
  double aa = 50.0;  // Ricker frequency, Hz
  // The model's patches (settings x_breaks, z_breaks, nx, nz; none: one box).
  std::vector<std::pair<std::string, std::string>> patches = {};
};

inline ParamFile layer_params(const HomogeneousModel& model, const LayerRun& r, int nt) {
  ParamFile p = model.params(0.8, nt);
  p.set("source_type", std::to_string(r.source_type))
      .set("ibound", std::to_string(r.ibound))
      .set("xxs", real_text(r.xs))
      .set("zzs", real_text(r.zs))
      .set("aa", real_text(r.aa));
  if (r.width > 0.0) p.setting("absorbing_layer", real_text(r.width));
  return p;
}

// The elastic energy relative to its value when the source stops (the
// wavelet holds its last value from then on), after each of the given
// steps (increasing).
struct EnergyLeft {
  int source_end = 0;
  double at_source_end = 0.0;
  std::vector<double> relative;  // one per step asked for
};

inline EnergyLeft energy_left(const LayerRun& r, const std::vector<int>& steps) {
  HomogeneousModel model;
  model.settings = r.patches;
  cheb2d::testing::ScratchDir dir;
  Simulation sim(layer_params(model, r, steps.back()), dir.path());
  sim.state().threads = r.threads;
  const ProgramWavelet wavelet(static_cast<float>(r.aa), sim.state().dt, steps.back());
  EnergyLeft out;
  out.source_end = static_cast<int>(std::ceil(wavelet.hold_time() / sim.state().dt)) + 1;
  std::size_t next = 0;
  for (int it = 1; it <= steps.back(); ++it) {
    sim.step();
    if (it == out.source_end) out.at_source_end = elastic_energy(sim.state());
    if (it == steps[next]) {
      out.relative.push_back(elastic_energy(sim.state()) / out.at_source_end);
      ++next;
    }
  }
  return out;
}

// v_x and v_z at one receiver, one sample per step.
struct Trace {
  double x, z;  // receiver position, m
  std::vector<double> vx, vz;
};

// Relative L2 misfit of (v_x, v_z) over the whole record.
inline double misfit(const Trace& t, const Trace& ref) {
  double e2 = 0.0, r2 = 0.0;
  for (std::size_t m = 0; m < ref.vx.size(); ++m) {
    e2 += (t.vx[m] - ref.vx[m]) * (t.vx[m] - ref.vx[m]) + (t.vz[m] - ref.vz[m]) * (t.vz[m] - ref.vz[m]);
    r2 += ref.vx[m] * ref.vx[m] + ref.vz[m] * ref.vz[m];
  }
  return std::sqrt(e2 / r2);
}

struct LayerTraces {
  std::vector<double> angles;  // incidence on the layer's inner edge of the wave that returns to each receiver, degrees
  std::vector<Trace> traces;
  float dt = 0.0f;
};

// Seismograms of a force or an explosion at (xs, zs) on the grid row nearest
// 100 m inside the inner edge of the layer of the bottom edge (of a 100 m
// layer when there is none). The receiver for angle a is where the wave
// reflected by that inner edge would arrive at incidence a:
// x = xs + (h_s + h_r) tan a, with h_s and h_r the heights of the source and
// of the receiver row above the inner edge.
inline LayerTraces layer_traces(const LayerRun& r, const std::vector<double>& angles, int nt) {
  const HomogeneousModel model;
  cheb2d::testing::ScratchDir dir;
  Simulation sim(layer_params(model, r, nt), dir.path());
  State& s = sim.state();
  s.threads = r.threads;
  const double inner = model.extent - (r.width > 0.0 ? r.width : 100.0);
  const auto nearest = [](const std::vector<float>& co, double v) {
    int best = 0;
    for (int i = 0; i < static_cast<int>(co.size()); ++i)
      if (std::fabs(co[i] - v) < std::fabs(co[best] - v)) best = i;
    return best;
  };
  const int iz = nearest(s.zco, inner - 100.0);
  const double rise = (inner - r.zs) + (inner - s.zco[iz]);
  LayerTraces out;
  out.dt = s.dt;
  std::vector<int> ix;
  for (double a : angles) {
    ix.push_back(nearest(s.xco, r.xs + rise * std::tan(a * M_PI / 180.0)));
    out.angles.push_back(std::atan2(s.xco[ix.back()] - r.xs, rise) * 180.0 / M_PI);
    out.traces.push_back({s.xco[ix.back()], s.zco[iz], {}, {}});
  }
  for (int it = 1; it <= nt; ++it) {
    sim.step();
    for (std::size_t k = 0; k < ix.size(); ++k) {
      out.traces[k].vx.push_back(sim.field(v_x, ix[k], iz));
      out.traces[k].vz.push_back(sim.field(v_z, ix[k], iz));
    }
  }
  return out;
}

// The closed-form full space at the receivers of `at`, the wavelet the run
// injects convolved in.
inline std::vector<Trace> full_space_traces(const LayerRun& r, const LayerTraces& at, int nt) {
  const HomogeneousModel model;
  const ProgramWavelet wavelet(static_cast<float>(r.aa), at.dt, nt);
  const SourceKind kind = r.source_type == 1   ? SourceKind::force_x
                          : r.source_type == 2 ? SourceKind::force_z
                                               : SourceKind::explosion;
  std::vector<Trace> out;
  for (const Trace& t : at.traces) {
    const double dx = t.x - r.xs, dz = t.z - r.zs;
    ReferenceTraces ref = reference_traces(kind, model.medium, 25.0, wavelet, dx, dz, at.dt, nt);
    // A force adds its term to the velocity itself: the recorded field is
    // the solution minus the term injected at the receiver.
    const double bell = std::exp(-(dx * dx + dz * dz) / (25.0 * 25.0));
    for (int m = 0; m < nt; ++m) {
      const double w = bell * wavelet.injected((m + 1) * static_cast<double>(at.dt));
      if (r.source_type == 1) ref.vx[m] -= w;
      if (r.source_type == 2) ref.vz[m] -= w;
    }
    out.push_back({t.x, t.z, ref.vx, ref.vz});
  }
  return out;
}

// Chebyshev-Lobatto interpolation of a grid plane at the points (u, w) of
// the collocation coordinates (cos(i pi / n) along each direction), by the
// barycentric formula: along iz for every ix, then along ix.
class Interpolator {
 public:
  Interpolator(int nx, int nz, double u, double w) : x_(weights(nx, u)), z_(weights(nz, w)), npx_(nx + 1) {}
  double at(const float* plane) const {
    double sum = 0.0;
    for (std::size_t i = 0; i < x_.size(); ++i) {
      double column = 0.0;
      for (std::size_t j = 0; j < z_.size(); ++j) column += z_[j] * plane[i + npx_ * j];
      sum += x_[i] * column;
    }
    return sum;
  }

 private:
  static std::vector<double> weights(int n, double u) {
    std::vector<double> l(n + 1);
    double total = 0.0;
    for (int j = 0; j <= n; ++j) {
      const double node = std::cos(j * M_PI / n);
      const double w = (j % 2 == 0 ? 1.0 : -1.0) * (j == 0 || j == n ? 0.5 : 1.0);
      if (u == node) {
        std::fill(l.begin(), l.end(), 0.0);
        l[j] = 1.0;
        return l;
      }
      l[j] = w / (u - node);
      total += l[j];
    }
    for (double& v : l) v /= total;
    return l;
  }
  std::vector<double> x_, z_;
  std::size_t npx_;
};

// A reference run: the same source and time step in a square `scale` times
// wider on `scale` times the grid intervals, centred on the original model,
// so that no edge return reaches the receivers within nt steps; the field
// interpolated at the receivers of `at` (shifted into the larger square).
// Its stretching `gamma` keeps the smallest spacing, and so the stability
// factor of the time step, at or below the original one's (0.9995 for 3
// times: 1.65 m at the edges, 10.2 m in the middle against 1.2 m and 10.9 m).
inline std::vector<Trace> wide_model_traces(const LayerRun& r, const LayerTraces& at, int nt, int scale, double gamma,
                                            int threads) {
  const HomogeneousModel small;
  HomogeneousModel wide;
  wide.extent = small.extent * scale;
  wide.gamma = gamma;
  const double shift = (wide.extent - small.extent) / 2.0;
  ParamFile p = wide.params(0.8, nt);
  p.set("dt", small.dt_ms(0.8))
      .set("source_type", std::to_string(r.source_type))
      .set("ibound", "2")
      .set("xxs", real_text(r.xs + shift))
      .set("zzs", real_text(r.zs + shift))
      .set("aa", real_text(r.aa))
      .setting("nx", std::to_string(default_grid.nx * scale))
      .setting("nz", std::to_string(default_grid.nz * scale));
  cheb2d::testing::ScratchDir dir;
  Simulation sim(p, dir.path());
  State& s = sim.state();
  s.threads = threads;
  // The collocation coordinate of position x on the stretched grid.
  const auto coordinate = [&](double x) {
    const double g = wide.gamma;
    return std::sin(std::asin(g) * (1.0 - 2.0 * x / wide.extent)) / g;
  };
  std::vector<Interpolator> at_receiver;
  std::vector<Trace> out;
  for (const Trace& t : at.traces) {
    at_receiver.emplace_back(s.grid.nx, s.grid.nz, coordinate(t.x + shift), coordinate(t.z + shift));
    out.push_back({t.x, t.z, {}, {}});
  }
  for (int it = 1; it <= nt; ++it) {
    sim.step();
    for (std::size_t k = 0; k < out.size(); ++k) {
      out[k].vx.push_back(at_receiver[k].at(s.patches[0].wavefield.plane(current, v_x)));
      out[k].vz.push_back(at_receiver[k].at(s.patches[0].wavefield.plane(current, v_z)));
    }
  }
  return out;
}

struct ReceiverMisfit {
  double angle;   // incidence angle on the layer's inner edge of the wave that returns to the receiver, degrees
  double x, z;    // receiver position, m
  double misfit;  // relative L2 of (v_x, v_z) against the full space, over the whole record
};

// The seismograms of layer_traces against the closed-form full space.
inline std::vector<ReceiverMisfit> layer_misfits(const LayerRun& r, const std::vector<double>& angles, int nt) {
  const LayerTraces run = layer_traces(r, angles, nt);
  const std::vector<Trace> ref = full_space_traces(r, run, nt);
  std::vector<ReceiverMisfit> out;
  for (std::size_t k = 0; k < ref.size(); ++k)
    out.push_back({run.angles[k], run.traces[k].x, run.traces[k].z, misfit(run.traces[k], ref[k])});
  return out;
}

}  // namespace cheb2d::physics
