// Two welded half-spaces (vp 2000, vs 1155, rho 2000 over vp 4000, vs 2300,
// rho 2500, the interface at 1000 m) in a 2 km box: a 40 m bell z-force at
// (1000, 700), the 15 Hz wavelet, five receivers on both sides of the
// interface, 0.54 s, absorbing edges (ibound 2), whose reflections reach no
// receiver within the record. The model is run as 2 x 2 patches with the
// interface on the z break, or as one box with the interface inside, and
// compared with the layered reference (layered.hpp) and with itself at
// twice the intervals.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "layered.hpp"
#include "setups.hpp"

namespace cheb2d::physics {

inline LayeredMedium two_welded_half_spaces() {
  return {{Material::elastic(2000.0, 1155.0, 2000.0), Material::elastic(4000.0, 2300.0, 2500.0)}, {1000.0}};
}

inline const std::vector<Station>& half_space_stations() {
  static const std::vector<Station> s = {
      {700.0, 850.0}, {1300.0, 600.0}, {1000.0, 1200.0}, {600.0, 1150.0}, {1400.0, 1400.0}};
  return s;
}

struct HalfSpaceRun {
  int n = 100;             // intervals per patch (the box: 2n each way)
  bool patches = true;     // 2 x 2 patches with breaks at 1000 m; else one box
  std::string dt = "0.2";  // ms; the samples are 1 ms apart
  int isamp = 5;
  int threads = 4;
  // A source of the given type at another place (reciprocity); the bell's
  // half-width 0 gives a point source.
  double xs = 1000.0, zs = 700.0;
  int source_type = 2;
  bool point = false;  // a point source (setting point_source) instead of the bell
  std::vector<Station> stations = half_space_stations();
};

struct HalfSpaceTraces {
  int status = -1;
  float dt = 0.0f;
  std::vector<LayeredTraces> traces;  // v_x, v_z per station
};

inline constexpr double half_space_record = 0.54;  // s

// The run's steps.
inline int half_space_steps(const HalfSpaceRun& r) {
  return static_cast<int>(std::lround(half_space_record / (std::stod(r.dt) * 1e-3)));
}

// The parameter file of a run, its media and receivers files written into dir.
inline ParamFile half_space_params(const HalfSpaceRun& r, const std::filesystem::path& dir) {
  cheb2d::testing::write_file(dir / "layers.txt", "0 2000 1155 2000\n1000 4000 2300 2500\n");
  std::string stations;
  for (const Station& st : r.stations) stations += real_text(st.x) + " " + real_text(st.z) + "\n";
  cheb2d::testing::write_file(dir / "stations.txt", stations);
  ParamFile p;
  p.set("spare_name", (dir / "layers.txt").string())
      .set("nt", std::to_string(half_space_steps(r)))
      .set("dt", r.dt)
      .set("model_type", "3")
      .set("xmax", "2000.0")
      .set("zmax", "2000.0")
      .set("istretch", "1")
      .set("gammax", "0.99")
      .set("gammaz", "0.99")
      .set("xxs", real_text(r.xs))
      .set("zzs", real_text(r.zs))
      .set("source_type", std::to_string(r.source_type))
      .set("aa", "15.0")
      .set("alpha", "40.0")
      .set("isamp", std::to_string(r.isamp))
      .set("ibound", "2")
      .set("icheck", "1000000");
  if (!r.stations.empty()) p.setting("receivers", (dir / "stations.txt").string());
  const std::string n = std::to_string(r.patches ? r.n : 2 * r.n);
  p.setting("nx", n).setting("nz", n);
  if (r.patches) p.setting("x_breaks", "1000").setting("z_breaks", "1000");
  if (r.point) p.setting("point_source", "yes");
  if (const char* arithmetic = std::getenv("CHEB2D_PHYSICS_ARITHMETIC")) p.setting("arithmetic", arithmetic);
  return p;
}

inline HalfSpaceTraces run_half_spaces(const HalfSpaceRun& r) {
  cheb2d::testing::ScratchDir dir;
  const ParamFile p = half_space_params(r, dir.path());
  const int nt = half_space_steps(r);
  std::istringstream in(p.text());
  std::ostringstream console, err;
  RunOptions options;
  options.outdir = dir.path();
  options.threads = r.threads;
  options.quiet = true;
  HalfSpaceTraces out;
  out.dt = program_dt(r.dt);
  out.status = run(in, console, err, options);
  if (out.status != 0) return out;
  const auto sx = cheb2d::testing::read_reals(dir / "run_x");
  const auto sz = cheb2d::testing::read_reals(dir / "run_z");
  const std::size_t samples = static_cast<std::size_t>(nt / r.isamp);
  for (std::size_t k = 0; k < r.stations.size(); ++k) {
    LayeredTraces t;
    t.vx.assign(sx.begin() + static_cast<long>(k * samples), sx.begin() + static_cast<long>((k + 1) * samples));
    t.vz.assign(sz.begin() + static_cast<long>(k * samples), sz.begin() + static_cast<long>((k + 1) * samples));
    out.traces.push_back(std::move(t));
  }
  return out;
}

// The reference traces of a run's receivers: the program's wavelet at the
// run's dt, sampled as the run records.
inline std::vector<LayeredTraces> half_space_reference(const HalfSpaceRun& r, float dt) {
  const int nt = half_space_steps(r);
  const ProgramWavelet wavelet(15.0f, dt, nt);
  const LineSource src{r.xs, r.zs, Mechanism::force(r.source_type == 2 ? 90.0 : 0.0), 40.0};
  return layered_traces(two_welded_half_spaces(), src, spectrum_of(wavelet), r.stations,
                        static_cast<double>(r.isamp) * dt, nt / r.isamp);
}

// The relative L2 difference of (v_x, v_z) together at one receiver.
inline double receiver_difference(const LayeredTraces& a, const LayeredTraces& ref) {
  double e2 = 0.0, r2 = 0.0;
  for (std::size_t m = 0; m < ref.vx.size(); ++m) {
    e2 += (a.vx[m] - ref.vx[m]) * (a.vx[m] - ref.vx[m]) + (a.vz[m] - ref.vz[m]) * (a.vz[m] - ref.vz[m]);
    r2 += ref.vx[m] * ref.vx[m] + ref.vz[m] * ref.vz[m];
  }
  return std::sqrt(e2 / r2);
}

// The worst receiver's difference.
inline double worst_difference(const std::vector<LayeredTraces>& a, const std::vector<LayeredTraces>& ref) {
  double worst = 0.0;
  for (std::size_t k = 0; k < ref.size(); ++k) worst = std::max(worst, receiver_difference(a[k], ref[k]));
  return worst;
}

// A source of one run recorded by the bell of another: every isamp steps,
// the integral over the model of the second run's source distribution
// times v_x and v_z of the first run's field, over the first source's
// density (the program's force density is rho times the bell). With the
// bell both as the source and as the receiver, a force at A recorded at B
// is the force at B recorded at A.
inline LayeredTraces recorded_by_bell(const HalfSpaceRun& source, const HalfSpaceRun& receiver, double rho_at_source) {
  cheb2d::testing::ScratchDir dir, receiver_dir;
  HalfSpaceRun quiet = source;
  quiet.stations = {};
  Simulation sim(half_space_params(quiet, dir.path()), dir.path());
  HalfSpaceRun bell = receiver;
  bell.stations = {};
  const Simulation at(half_space_params(bell, receiver_dir.path()), receiver_dir.path());
  State& s = sim.state();
  s.threads = source.threads;
  LayeredTraces trace;
  const int nt = half_space_steps(source);
  for (int it = source.isamp; it <= nt; it += source.isamp) {
    sim.run_to(it);
    double sum[2] = {0.0, 0.0};
    for (std::size_t k = 0; k < s.patches.size(); ++k) {
      const Patch& p = s.patches[k];
      const Patch& r = at.state().patches[k];
      const std::vector<double> cx = clenshaw_curtis(p.grid.nx), cz = clenshaw_curtis(p.grid.nz);
      for (int iz = 0; iz <= p.grid.nz; ++iz)
        for (int ix = 0; ix <= p.grid.nx; ++ix) {
          const int q = p.grid.at(ix, iz);
          const double w = cx[ix] / p.xmet[q] * cz[iz] / p.zmet[q] * r.gauss[q];
          sum[0] += w * p.wavefield.plane(current, v_x)[q];
          sum[1] += w * p.wavefield.plane(current, v_z)[q];
        }
    }
    trace.vx.push_back(sum[0] / rho_at_source);
    trace.vz.push_back(sum[1] / rho_at_source);
  }
  return trace;
}

}  // namespace cheb2d::physics
