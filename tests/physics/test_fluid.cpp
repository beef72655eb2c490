// Water (vs = 0) in one box: an explosion in a water full space against the
// closed-form 2D acoustic field (acoustic.hpp), for the pressure and the
// velocities; the free surface over water (p = 0) in a closed box whose
// energy stays; absorbing edges and the absorbing layer in water.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "acoustic.hpp"
#include "layered.hpp"
#include "setups.hpp"

namespace cheb2d::physics {
namespace {

// Water with the wavelet slowed by vp / 1500 from the elastic full-space
// case, so that the grid holds as many points per wavelength as there.
HomogeneousModel water() {
  HomogeneousModel m;
  m.medium = {1500.0, 0.0, 1000.0};
  return m;
}
constexpr float water_aa = 21.428571f;  // 50 Hz x 1500 / 3500

ParamFile water_params(const HomogeneousModel& m, double factor, int nt, const char* ibound) {
  ParamFile p = m.params(factor, nt);
  p.set("source_type", "3").set("aa", real_text(water_aa)).set("ibound", ibound);
  return p;
}

// Four receivers 98 m below the source, 76 m left to 87 m right of it, as
// in the elastic full space; 360 steps at stability factor 0.8.
TEST(WaterFullSpace, PressureAndVelocitiesMatchTheClosedFormAcousticField) {
  using cheb2d::testing::read_reals;
  const HomogeneousModel model = water();
  const int nt = 360, isamp = 2, izrec = 59, ixa = 43, ixe = 58, irec = 5;
  ParamFile p = water_params(model, 0.8, nt, "2");
  p.set("isamp", std::to_string(isamp))
      .set("izrec", std::to_string(izrec))
      .set("ixa", std::to_string(ixa))
      .set("ixe", std::to_string(ixe))
      .set("irec", std::to_string(irec))
      .setting("pressure", "yes");
  cheb2d::testing::ScratchDir dir;
  const auto result = cheb2d::testing::run_program(p.text(), dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const float dt = program_dt(model.dt_ms(0.8));
  const auto xco = read_reals(dir / "run_xco"), zco = read_reals(dir / "run_zco");
  const auto sx = read_reals(dir / "run_x"), sz = read_reals(dir / "run_z"), sp = read_reals(dir / "run_p");
  const ProgramWavelet wavelet(water_aa, dt, nt);
  const int samples = nt / isamp;
  const double interval = static_cast<double>(isamp) * dt, a = 25.0, c = model.medium.vp, rho = model.medium.rho;
  const double w_max = 2.0 * c * 6.0 / a;
  int r = 0;
  for (int ix = ixa; ix <= ixe; ix += irec, ++r) {
    const double dx = xco[ix] - model.extent / 2.0, dz = zco[izrec] - model.extent / 2.0, dist = std::hypot(dx, dz);
    const auto pressure = [&](double w, cplx& out, cplx& unused) {
      out = acoustic_explosion(c, rho, a, dist, w).p;
      unused = 0.0;
    };
    const auto velocity = [&](double w, cplx& vx, cplx& vz) {
      const cplx v = acoustic_explosion(c, rho, a, dist, w).v_r;
      vx = v * (dx / dist);
      vz = v * (dz / dist);
    };
    ReferenceTraces p_ref = reference_traces_of(pressure, wavelet, w_max, interval, samples);
    const ReferenceTraces v_ref = reference_traces_of(velocity, wavelet, w_max, interval, samples);
    // The recorded field is the integrated one less the term injected at
    // the receiver (exp(-16) of the source's here), a moment m that the
    // pressure carries as is.
    const double bell = std::exp(-dist * dist / (a * a));
    for (int m = 0; m < samples; ++m) p_ref.vx[m] -= bell * wavelet.injected((m + 1) * interval);
    const struct {
      const char* name;
      const std::vector<float>& file;
      const std::vector<double>& reference;
    } traces[] = {{"p", sp, p_ref.vx}, {"v_x", sx, v_ref.vx}, {"v_z", sz, v_ref.vz}};
    for (const auto& t : traces) {
      const std::vector<double> trace(t.file.begin() + r * samples, t.file.begin() + (r + 1) * samples);
      const Comparison f = compare(trace, t.reference);
      std::printf("receiver %d (dx %.1f dz %.1f) %s: %s\n", r + 1, dx, dz, t.name, describe(f).c_str());
      EXPECT_LE(f.misfit, 1e-4) << "receiver " << r + 1 << " " << t.name;
    }
  }
  EXPECT_EQ(r, 4);
}

// The energy of a run of water from the step its source stops, every
// `interval` steps up to nt, relative to the energy then.
struct EnergyFigures {
  double at_source_end = 0.0, smallest = 1e300, largest = 0.0, last = 0.0;
};

template <class Check>
EnergyFigures water_energy(Simulation& sim, int nt, int interval, Check&& check_step) {
  const ProgramWavelet wavelet(water_aa, sim.state().dt, nt);
  const int source_end = static_cast<int>(std::ceil(wavelet.hold_time() / sim.state().dt)) + 1;
  EnergyFigures f;
  for (int it = 1; it <= nt; ++it) {
    sim.step();
    check_step(sim.state());
    if (it < source_end || ((it - source_end) % interval != 0 && it != nt)) continue;
    const double e = elastic_energy(sim.state());
    if (it == source_end) f.at_source_end = e;
    f.smallest = std::min(f.smallest, e / f.at_source_end);
    if (!(e / f.at_source_end <= f.largest)) f.largest = e / f.at_source_end;
    f.last = e / f.at_source_end;
  }
  return f;
}

// A closed box of water (free surfaces on all four edges, ibound 1), 1500
// steps at factor 0.5: every edge point keeps p = 0 and the fluid keeps
// sigma_xx = sigma_zz and sigma_xz = 0 at every point, bit for bit (its
// two normal-stress rates are the same sums, its shear modulus is 0);
// nothing leaves, so the energy stays that of the source's end.
TEST(WaterBox, FreeSurfacesKeepPZeroAndTheEnergyStays) {
  cheb2d::testing::ScratchDir dir;
  Simulation sim(water_params(water(), 0.5, 1500, "1"), dir.path());
  sim.state().threads = 2;
  int faults = 0;
  const EnergyFigures f = water_energy(sim, 1500, 50, [&](const State& s) {
    const Patch& p = s.patches[0];
    const GridShape& g = p.grid;
    for (int iz = 0; iz <= g.nz; ++iz)
      for (int ix = 0; ix <= g.nx; ++ix) {
        const float sxx = p.wavefield(current, sigma_xx, ix, iz), szz = p.wavefield(current, sigma_zz, ix, iz);
        const bool edge = ix == 0 || iz == 0 || ix == g.nx || iz == g.nz;
        if (sxx != szz || p.wavefield(current, sigma_xz, ix, iz) != 0.0f || (edge && sxx != 0.0f)) ++faults;
      }
  });
  std::printf("energy from the source's end: %.7f to %.7f of it\n", f.smallest, f.largest);
  EXPECT_EQ(faults, 0);
  ASSERT_GT(f.at_source_end, 0.0);
  EXPECT_LE(f.largest, 1.0 + 1e-4);
  EXPECT_GE(f.smallest, 1.0 - 1e-4);
}

// Absorbing edges in water (ibound 2) take the P characteristic alone: the
// energy left once the direct wave has gone (900 steps at factor 0.8, 0.58
// s, the wave 870 m out) is small, and with a 100 m absorbing layer smaller
// still by orders.
TEST(WaterBox, AbsorbingEdgesAndTheLayerLetTheWaveOut) {
  const struct {
    const char* name;
    float layer;
    double most_left;
  } cases[] = {{"absorbing edges", 0.0f, 1e-2}, {"absorbing edges, 100 m layer", 100.0f, 1e-6}};
  for (const auto& c : cases) {
    cheb2d::testing::ScratchDir dir;
    ParamFile p = water_params(water(), 0.8, 900, "2");
    if (c.layer > 0.0f) p.setting("absorbing_layer", real_text(c.layer));
    Simulation sim(p, dir.path());
    sim.state().threads = 2;
    const EnergyFigures f = water_energy(sim, 900, 100, [](const State&) {});
    std::printf("%s: energy left %.3e of the source's end, at most %.7f of it\n", c.name, f.last, f.largest);
    ASSERT_GT(f.at_source_end, 0.0) << c.name;
    EXPECT_LE(f.largest, 1.0 + 1e-4) << c.name;
    EXPECT_LE(f.last, c.most_left) << c.name;
  }
}

// Water over rock, the interface z = 500 m on a break (z_breaks = layers):
// a patch of water joined to a patch of rock by the fluid-solid conditions
// (no shear traction, the water slipping), an explosion 100 m above the
// interface, hydrophones and geophones in the water and in the rock,
// against the layered reference: the direct wave, the reflection, the
// head and interface waves. intervals is the rows' nz (the column has 100).
struct InterfaceFigures {
  int status = -1;
  std::vector<Comparison> traces;  // p, v_x, v_z of each station
  double reflection_ratio = 0.0;   // the program's reflected p peak over the reference's
};

const LayeredMedium water_on_rock{{Material::elastic(1500.0, 0.0, 1000.0), Material::elastic(3000.0, 1700.0, 2200.0)},
                                  {500.0}};
const std::vector<Station> interface_stations = {{500.0, 300.0}, {380.0, 350.0}, {650.0, 450.0},
                                                 {420.0, 560.0}, {600.0, 650.0}, {700.0, 500.0}};

InterfaceFigures water_on_rock_run(int intervals, int nt, bool on_break = true) {
  using cheb2d::testing::read_reals;
  cheb2d::testing::ScratchDir dir;
  cheb2d::testing::write_file(dir / "layers.txt", "0 1500 0 1000\n500 3000 1700 2200\n");
  std::string stations;
  for (const Station& s : interface_stations) stations += real_text(s.x) + " " + real_text(s.z) + "\n";
  cheb2d::testing::write_file(dir / "stations.txt", stations);
  HomogeneousModel model;
  model.medium = {3000.0, 1700.0, 2200.0};
  // One box takes the time step of its own finer spacing.
  HomogeneousModel step_model = model;
  if (!on_break) step_model.intervals = intervals;
  const std::string dt_ms = step_model.dt_ms(0.8);
  ParamFile p = model.params(0.8, nt);
  p.set("dt", dt_ms);
  p.set("source_type", "3")
      .set("aa", real_text(water_aa))
      .set("xxs", "500.")
      .set("zzs", "400.")
      .set("model_type", "3")
      .set("spare_name", (dir / "layers.txt").string())
      .set("isamp", "2")
      .setting("nz", std::to_string(intervals))
      .setting("receivers", (dir / "stations.txt").string())
      .setting("pressure", "yes");
  if (on_break) p.setting("z_breaks", "layers");
  InterfaceFigures out;
  const auto result = cheb2d::testing::run_program(p.text(), dir.path());
  out.status = result.status;
  if (result.status != 0) {
    std::printf("%s\n", result.err.c_str());
    return out;
  }
  const float dt = program_dt(dt_ms);
  const int samples = nt / 2;
  const double interval = 2.0 * dt;
  const auto sx = read_reals(dir / "run_x"), sz = read_reals(dir / "run_z"), sp = read_reals(dir / "run_p");
  LineSource source{500.0, 400.0, Mechanism::tensor(1.0, 1.0, 0.0), 25.0};
  const ProgramWavelet wavelet(water_aa, dt, nt);
  // A station on the break records the patch above it, the water; the
  // reference's interface depth belongs to the rock below.
  std::vector<Station> at = interface_stations;
  for (Station& s : at)
    if (s.z == 500.0) s.z = std::nextafter(500.0, 0.0);
  const std::vector<LayeredTraces> ref =
      layered_traces(water_on_rock, source, spectrum_of(wavelet), at, interval, samples);
  for (std::size_t r = 0; r < interface_stations.size(); ++r) {
    const auto trace = [&](const std::vector<float>& f) {
      return std::vector<double>(f.begin() + static_cast<std::ptrdiff_t>(r * samples),
                                 f.begin() + static_cast<std::ptrdiff_t>((r + 1) * samples));
    };
    const std::vector<double> p_r = trace(sp), x_r = trace(sx), z_r = trace(sz);
    out.traces.push_back(compare(p_r, ref[r].p));
    out.traces.push_back(compare(x_r, ref[r].vx));
    out.traces.push_back(compare(z_r, ref[r].vz));
    if (r == 0) {
      // The reflection reaches the station above the source 300 m later
      // than the source's centre, the direct wave 100 m: the window holds
      // the reflection alone.
      const double from = wavelet.centre() + 230.0 / 1500.0, to = wavelet.centre() + 370.0 / 1500.0;
      double program = 0.0, reference = 0.0;
      for (int m = 0; m < samples; ++m) {
        const double t_m = (m + 1) * interval;
        if (t_m < from || t_m > to) continue;
        program = std::max(program, std::fabs(p_r[m]));
        reference = std::max(reference, std::fabs(ref[r].p[m]));
      }
      out.reflection_ratio = program / reference;
    }
  }
  return out;
}

// 900 steps (0.29 s): the waves from the edges reach no station within
// them. With rows of 64 intervals across the interface (the column's 100
// along it) every trace matches; the reflection coefficient (Z2 - Z1) /
// (Z2 + Z1) = 0.630 of the reference (test_water.cpp) is the program's
// within 1 %. The station above the source has no v_x (the reference's is
// rounding). Rows of 32 and 40 intervals: the worst misfit falls more than
// a hundredfold from 32 to 64, an apparent order above 6 from 40 to 64
// (fourth-order differences would give 16-fold and 4).
TEST(WaterOnRock, BothSidesOfTheInterfaceMatchTheLayeredReferenceAndConverge) {
  const char* names[] = {"p", "v_x", "v_z"};
  std::vector<double> worst;
  for (int intervals : {32, 40, 64}) {
    const InterfaceFigures f = water_on_rock_run(intervals, 900);
    ASSERT_EQ(f.status, 0);
    double w = 0.0;
    for (std::size_t k = 0; k < f.traces.size(); ++k) {
      if (k == 1) continue;
      w = std::max(w, f.traces[k].misfit);
      if (intervals != 64) continue;
      const Station& s = interface_stations[k / 3];
      std::printf("station (%.0f, %.0f) %s: %s\n", s.x, s.z, names[k % 3], describe(f.traces[k]).c_str());
      EXPECT_LE(f.traces[k].misfit, 2e-4) << "station " << k / 3 + 1 << " " << names[k % 3];
    }
    std::printf("%d intervals a row: worst misfit %.3e, reflected pressure over the reference's %.6f\n", intervals, w,
                f.reflection_ratio);
    if (intervals == 64) {
      EXPECT_NEAR(f.reflection_ratio, 1.0, 0.01);
    }
    worst.push_back(w);
  }
  const double order = std::log(worst[1] / worst[2]) / std::log(64.0 / 40.0);
  std::printf("apparent order from 40 to 64 intervals: %.1f\n", order);
  EXPECT_LT(worst[2], worst[0] * 1e-2);
  EXPECT_GT(order, 6.0);
}

// The same water over rock in one box of 100 intervals each way: the
// interface between grid points, the medium sampled at them, runs bounded
// and near the reference, at an accuracy far below the break's (the
// station on the interface interpolates across it, and is left out; 128
// intervals down give 0.37 and 1.092: docs/physics.md).
TEST(WaterOnRock, InOneBoxTheInterfaceRunsAtALowerAccuracy) {
  const InterfaceFigures f = water_on_rock_run(100, 900, false);
  ASSERT_EQ(f.status, 0);
  double w = 0.0;
  for (std::size_t k = 0; k + 3 < f.traces.size(); ++k)
    if (k != 1) w = std::max(w, f.traces[k].misfit);
  std::printf("one box: worst misfit off the interface %.3e, reflected pressure over the reference's %.6f\n", w,
              f.reflection_ratio);
  // 0.49 and 1.145 measured: a gross fault (a NaN, a wrong sign, a lost
  // interface) gives far more.
  EXPECT_LT(w, 1.0);
  EXPECT_NEAR(f.reflection_ratio, 1.0, 0.3);
}

}  // namespace
}  // namespace cheb2d::physics
