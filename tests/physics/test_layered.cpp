// The layered-medium reference against the closed forms it must reproduce:
// the elastic full space (wavenumber sums against Hankel functions), Lamb's
// problem, a fluid's explosion, reciprocity and continuity across an
// interface, the sums' own convergence on the two welded half-spaces, and
// the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lamb.hpp"
#include "layered.hpp"

namespace cheb2d::physics {
namespace {

// Relative L2 misfit of a trace against a reference.
double misfit(const std::vector<double>& trace, const std::vector<double>& ref) {
  double e2 = 0.0, r2 = 0.0;
  for (std::size_t i = 0; i < ref.size(); ++i) e2 += (trace[i] - ref[i]) * (trace[i] - ref[i]), r2 += ref[i] * ref[i];
  return std::sqrt(e2 / r2);
}

// The homogeneous model of the physics tests, a 25 m bell, the program's
// 50 Hz wavelet at dt = 0.1 ms, 600 samples of 0.2 ms; receivers 98 m to
// 200 m from the source, off its depth.
struct FullSpace {
  Medium medium{3500.0, 2000.0, 2500.0};
  LayeredMedium stack{{Material::elastic(3500.0, 2000.0, 2500.0)}, {}};
  ProgramWavelet wavelet{50.0f, 1.0e-4f, 1200};
  double interval = 2.0e-4;
  int samples = 600;
  std::vector<Station> stations{{560.0, 660.0}, {380.0, 350.0}, {520.0, 300.0}, {640.0, 402.0}};
};

struct MechanismCase {
  const char* name;
  Mechanism mechanism;
};

// Every wave of the full space summed over wavenumbers, and the direct
// waves in closed form at the damped frequencies, against greens.hpp's
// closed form at real frequencies: forces along x and at 30 degrees, the
// explosion.
TEST(LayeredReference, FullSpaceMatchesTheClosedForm) {
  const FullSpace fs;
  const MechanismCase cases[] = {{"force along x", Mechanism::force(0.0)},
                                 {"force at 30", Mechanism::force(30.0)},
                                 {"explosion", Mechanism::tensor(1, 1, 0)}};
  for (const MechanismCase& c : cases) {
    const LineSource src{500.0, 500.0, c.mechanism, 25.0};
    WavenumberSum in_k;
    in_k.direct_in_wavenumbers = true;
    const auto summed =
        layered_traces(fs.stack, src, spectrum_of(fs.wavelet), fs.stations, fs.interval, fs.samples, in_k);
    const auto closed = layered_traces(fs.stack, src, spectrum_of(fs.wavelet), fs.stations, fs.interval, fs.samples);
    for (std::size_t r = 0; r < fs.stations.size(); ++r) {
      const double dx = fs.stations[r].x - src.x, dz = fs.stations[r].z - src.z;
      const auto response = [&](double w, cplx& vx, cplx& vz) {
        if (c.mechanism.moment)
          velocity_response(SourceKind::explosion, fs.medium, 25.0, dx, dz, w, vx, vz);
        else
          mechanism_response(c.mechanism, fs.medium, 25.0, dx, dz, w, vx, vz);
      };
      const ReferenceTraces ref =
          reference_traces_of(response, fs.wavelet, 2.0 * fs.medium.vp * 6.0 / 25.0, fs.interval, fs.samples);
      for (int comp = 0; comp < 2; ++comp) {
        const auto& expect = comp == 0 ? ref.vx : ref.vz;
        const double in_wavenumbers = misfit(comp == 0 ? summed[r].vx : summed[r].vz, expect);
        const double in_closed_form = misfit(comp == 0 ? closed[r].vx : closed[r].vz, expect);
        std::printf("%s, receiver %zu, v_%c: wavenumbers %.2e, closed form %.2e\n", c.name, r, comp == 0 ? 'x' : 'z',
                    in_wavenumbers, in_closed_form);
        EXPECT_LE(in_wavenumbers, 1e-8) << c.name << " receiver " << r;
        EXPECT_LE(in_closed_form, 1e-10) << c.name << " receiver " << r;
      }
    }
  }
}

// A deviatoric moment and the pressure: the wavenumber sum against the
// closed form of full_space_response (two derivations that share nothing
// but the moduli), and against greens.hpp's moment tensor, whose finite
// differences leave a constant offset of about 5e-6 of the peak at low
// frequencies.
TEST(LayeredReference, MomentTensorAndPressureMatchTheirClosedForms) {
  const FullSpace fs;
  const MechanismCase cases[] = {{"moment 1 -0.5 0.7", Mechanism::tensor(1.0, -0.5, 0.7)},
                                 {"explosion", Mechanism::tensor(1, 1, 0)},
                                 {"force at 30", Mechanism::force(30.0)}};
  for (const MechanismCase& c : cases) {
    const LineSource src{500.0, 500.0, c.mechanism, 25.0};
    WavenumberSum in_k;
    in_k.direct_in_wavenumbers = true;
    const auto summed =
        layered_traces(fs.stack, src, spectrum_of(fs.wavelet), fs.stations, fs.interval, fs.samples, in_k);
    const auto closed = layered_traces(fs.stack, src, spectrum_of(fs.wavelet), fs.stations, fs.interval, fs.samples);
    for (std::size_t r = 0; r < fs.stations.size(); ++r) {
      const double m[3] = {misfit(summed[r].vx, closed[r].vx), misfit(summed[r].vz, closed[r].vz),
                           misfit(summed[r].p, closed[r].p)};
      std::printf("%s, receiver %zu: v_x %.2e v_z %.2e p %.2e\n", c.name, r, m[0], m[1], m[2]);
      for (double e : m) EXPECT_LE(e, 1e-8) << c.name << " receiver " << r;
    }
    if (c.mechanism.m[0][1] != 0.0) {
      const std::size_t r = 0;
      const auto response = [&](double w, cplx& vx, cplx& vz) {
        mechanism_response(c.mechanism, fs.medium, 25.0, fs.stations[r].x - src.x, fs.stations[r].z - src.z, w, vx, vz);
      };
      const ReferenceTraces ref =
          reference_traces_of(response, fs.wavelet, 2.0 * fs.medium.vp * 6.0 / 25.0, fs.interval, fs.samples);
      EXPECT_LE(misfit(closed[r].vx, ref.vx), 1e-4);
      EXPECT_LE(misfit(closed[r].vz, ref.vz), 1e-4);
    }
  }
}

// A point force (unit integral) driven by a Ricker wavelet from a file:
// the wavenumber sum against the closed form at damped frequencies, and
// against greens.hpp's integral over real frequencies, which leaves about
// 1e-11 of the peak before the first arrival.
TEST(LayeredReference, PointForceMatchesTheClosedForm) {
  const FullSpace fs;
  const RickerWavelet ricker(40.0, 1.5 / 40.0);
  const LineSource src{500.0, 500.0, Mechanism::force(120.0), 0.0};
  WavenumberSum in_k;
  in_k.direct_in_wavenumbers = true;
  const auto summed = layered_traces(fs.stack, src, spectrum_of(ricker), fs.stations, fs.interval, fs.samples, in_k);
  const auto closed = layered_traces(fs.stack, src, spectrum_of(ricker), fs.stations, fs.interval, fs.samples);
  for (std::size_t r = 0; r < fs.stations.size(); ++r) {
    const auto response = [&](double w, cplx& vx, cplx& vz) {
      mechanism_response(src.mechanism, fs.medium, 0.0, fs.stations[r].x - src.x, fs.stations[r].z - src.z, w, vx, vz);
    };
    const ReferenceTraces ref = reference_traces_of(response, ricker, ricker.w_max(), fs.interval, fs.samples);
    EXPECT_LE(misfit(summed[r].vx, closed[r].vx), 1e-8) << r;
    EXPECT_LE(misfit(summed[r].vz, closed[r].vz), 1e-8) << r;
    EXPECT_LE(misfit(summed[r].vx, ref.vx), 1e-6) << r;
    EXPECT_LE(misfit(summed[r].vz, ref.vz), 1e-6) << r;
  }
}

// Lamb's problem of lamb.hpp: an explosion 75 m below the free surface,
// a 25 m bell, recorded on the surface.
TEST(LayeredReference, LambsProblemMatchesThePlaneWaveIntegral) {
  const Medium medium{3500.0, 2000.0, 2500.0};
  LayeredMedium half{{Material::elastic(medium.vp, medium.vs, medium.rho)}, {}, true, 0.0};
  const ProgramWavelet wavelet(50.0f, 1.0e-4f, 1600);
  const std::vector<double> offsets = {44.0, 120.0, 196.0};
  const double interval = 4.0e-4;
  const int samples = 400;
  const auto ref = lamb_explosion_traces(medium, 25.0, 75.0, wavelet, offsets, interval, samples);
  std::vector<Station> stations;
  for (double x : offsets) stations.push_back({500.0 + x, 0.0});
  const LineSource src{500.0, 75.0, Mechanism::tensor(1, 1, 0), 25.0};
  for (bool in_wavenumbers : {false, true}) {
    WavenumberSum sums;
    sums.direct_in_wavenumbers = in_wavenumbers;
    const auto traces = layered_traces(half, src, spectrum_of(wavelet), stations, interval, samples, sums);
    for (std::size_t r = 0; r < offsets.size(); ++r) {
      std::printf("offset %.0f m (direct waves %s): v_x %.2e v_z %.2e\n", offsets[r],
                  in_wavenumbers ? "summed" : "in closed form", misfit(traces[r].vx, ref[r].vx),
                  misfit(traces[r].vz, ref[r].vz));
      EXPECT_LE(misfit(traces[r].vx, ref[r].vx), 1e-5) << offsets[r];
      EXPECT_LE(misfit(traces[r].vz, ref[r].vz), 1e-5) << offsets[r];
    }
  }
}

// An explosion in water radiates as an explosion in a solid of the same vp
// and rho; its pressure is the acoustic one.
TEST(LayeredReference, ExplosionInAFluidIsTheSolidOne) {
  const Medium solid{1500.0, 800.0, 1000.0};
  const LayeredMedium water{{Material::elastic(1500.0, 0.0, 1000.0)}, {}};
  const ProgramWavelet wavelet(30.0f, 2.0e-4f, 1500);
  const std::vector<Station> stations{{600.0, 700.0}, {350.0, 380.0}};
  const LineSource src{500.0, 500.0, Mechanism::tensor(1, 1, 0), 20.0};
  WavenumberSum in_k;
  in_k.direct_in_wavenumbers = true;
  const auto summed = layered_traces(water, src, spectrum_of(wavelet), stations, 4.0e-4, 750, in_k);
  const auto closed = layered_traces(water, src, spectrum_of(wavelet), stations, 4.0e-4, 750);
  for (std::size_t r = 0; r < stations.size(); ++r) {
    const double dx = stations[r].x - src.x, dz = stations[r].z - src.z;
    const auto response = [&](double w, cplx& vx, cplx& vz) {
      velocity_response(SourceKind::explosion, solid, 20.0, dx, dz, w, vx, vz);
    };
    const ReferenceTraces ref = reference_traces_of(response, wavelet, 2.0 * solid.vp * 6.0 / 20.0, 4.0e-4, 750);
    EXPECT_LE(misfit(summed[r].vx, ref.vx), 1e-8) << r;
    EXPECT_LE(misfit(summed[r].vz, ref.vz), 1e-8) << r;
    EXPECT_LE(misfit(summed[r].p, closed[r].p), 1e-8) << r;
  }
}

// Two welded half-spaces: a slow medium over a fast one, the interface at
// 1000 m.
LayeredMedium two_half_spaces() {
  return {{Material::elastic(2000.0, 1155.0, 2000.0), Material::elastic(4000.0, 2300.0, 2500.0)}, {1000.0}};
}

// Point forces (the program's force density is rho times the time function:
// divided by the density at the source, a force at A recorded at B equals
// the force at B recorded at A, component for component).
TEST(LayeredReference, ReciprocalAcrossAnInterface) {
  const LayeredMedium stack = two_half_spaces();
  const RickerWavelet ricker(15.0, 0.1);
  const Station a{900.0, 700.0}, b{1350.0, 1240.0};
  const auto record = [&](Station from, double degrees, Station at) {
    const LineSource src{from.x, from.z, Mechanism::force(degrees), 0.0};
    LayeredTraces t = layered_traces(stack, src, spectrum_of(ricker), {at}, 1.0e-3, 540)[0];
    const double rho = stack.materials[stack.layer_at(from.z)].rho;
    for (auto* v : {&t.vx, &t.vz})
      for (double& x : *v) x /= rho;
    return t;
  };
  const LayeredTraces from_a = record(a, 90.0, b), z_from_b = record(b, 90.0, a), x_from_b = record(b, 0.0, a);
  std::printf(
      "z at B from z at A against z at A from z at B: %.2e; x at B from z at A against z at A from x at B: %.2e\n",
      misfit(from_a.vz, z_from_b.vz), misfit(from_a.vx, x_from_b.vz));
  EXPECT_LE(misfit(from_a.vz, z_from_b.vz), 1e-8);
  EXPECT_LE(misfit(from_a.vx, x_from_b.vz), 1e-8);
}

// Just above a welded interface the field is the direct waves in closed
// form plus the reflected ones; just below, the transmitted ones alone:
// the two agree. At a fluid-solid interface only v_z is continuous.
TEST(LayeredReference, ContinuousAcrossInterfaces) {
  const ProgramWavelet wavelet(15.0f, 2.0e-4f, 2700);
  struct Case {
    const char* name;
    LayeredMedium stack;
    bool welded;
  };
  const Case cases[] = {
      {"welded", two_half_spaces(), true},
      {"water on rock",
       {{Material::elastic(1500.0, 0.0, 1000.0), Material::elastic(3000.0, 1700.0, 2200.0)}, {1000.0}},
       false}};
  for (const Case& c : cases) {
    const Mechanism m = c.welded ? Mechanism::force(90.0) : Mechanism::tensor(1, 1, 0);
    const LineSource src{1000.0, 700.0, m, 40.0};
    const std::vector<Station> stations = {
        {1150.0, 1000.0 - 1e-9}, {1150.0, 1000.0}, {1500.0, 1000.0 - 1e-9}, {1500.0, 1000.0}};
    const auto t = layered_traces(c.stack, src, spectrum_of(wavelet), stations, 4.0e-4, 1350);
    for (std::size_t r = 0; r < stations.size(); r += 2) {
      std::printf("%s, x %.0f m: v_x %.2e v_z %.2e\n", c.name, stations[r].x, misfit(t[r].vx, t[r + 1].vx),
                  misfit(t[r].vz, t[r + 1].vz));
      EXPECT_LE(misfit(t[r].vz, t[r + 1].vz), 1e-8) << c.name;
      if (c.welded) {
        EXPECT_LE(misfit(t[r].vx, t[r + 1].vx), 1e-8) << c.name;
      }
    }
  }
}

// The two welded half-spaces with a 40 m bell z-force at 700 m, the
// program's 15 Hz wavelet, 0 to 0.54 s: widening each of the sums' choices
// does not change the traces.
TEST(LayeredReference, TwoHalfSpacesAreConvergedInTheirSums) {
  const LayeredMedium stack = two_half_spaces();
  const ProgramWavelet wavelet(15.0f, 2.0e-4f, 2700);
  const LineSource src{1000.0, 700.0, Mechanism::force(90.0), 40.0};
  const std::vector<Station> stations = {{600.0, 850.0}, {1300.0, 950.0}, {700.0, 1100.0}, {1400.0, 1300.0}};
  const WavenumberSum chosen = layered_traces_sums(stack, src, spectrum_of(wavelet), stations, 4.0e-4, 1350);
  const auto base = layered_traces(stack, src, spectrum_of(wavelet), stations, 4.0e-4, 1350, chosen);
  struct Change {
    const char* name;
    WavenumberSum sums;
  };
  std::vector<Change> changes(4, Change{"", chosen});
  changes[0].name = "image distance x 1.5";
  changes[0].sums.image_distance *= 1.5;
  changes[1].name = "k_max x 1.5";
  changes[1].sums.k_max *= 1.5;
  changes[2].name = "w_max x 1.3";
  changes[2].sums.w_max *= 1.3;
  changes[3].name = "period x 1.5, damping 1e-12";
  changes[3].sums.period *= 1.5;
  changes[3].sums.damping_at_period = 1e-12;
  for (const Change& c : changes) {
    const auto t = layered_traces(stack, src, spectrum_of(wavelet), stations, 4.0e-4, 1350, c.sums);
    double worst = 0.0;
    for (std::size_t r = 0; r < stations.size(); ++r)
      worst = std::max({worst, misfit(t[r].vx, base[r].vx), misfit(t[r].vz, base[r].vz)});
    std::printf("%s: largest change %.2e\n", c.name, worst);
    EXPECT_LE(worst, 1e-7) << c.name;
  }
}

TEST(LayeredReference, RefusesWhatItCannotCompute) {
  const LayeredMedium stack = two_half_spaces();
  LayeredMedium water_on_rock = stack;
  water_on_rock.materials[0] = Material::elastic(1500.0, 0.0, 1000.0);
  LayeredMedium surface = stack;
  surface.free_surface = true;
  const RickerWavelet ricker(15.0, 0.1);
  struct Case {
    const char* name;
    const LayeredMedium* stack;
    LineSource source;
    Station station;
    bool in_wavenumbers;
    const char* says;
  };
  const Case cases[] = {
      {"source on the interface",
       &stack,
       {0.0, 1000.0, Mechanism::force(90.0), 0.0},
       {100.0, 500.0},
       false,
       "on an interface"},
      {"bell reaching the interface",
       &stack,
       {0.0, 900.0, Mechanism::force(90.0), 40.0},
       {100.0, 500.0},
       false,
       "bell"},
      {"force in water", &water_on_rock, {0.0, 500.0, Mechanism::force(90.0), 0.0}, {100.0, 800.0}, false, "fluid"},
      {"shear moment in water",
       &water_on_rock,
       {0.0, 500.0, Mechanism::tensor(0, 0, 1), 0.0},
       {100.0, 800.0},
       false,
       "fluid"},
      {"source above the surface",
       &surface,
       {0.0, -10.0, Mechanism::force(90.0), 0.0},
       {100.0, 500.0},
       false,
       "above the free surface"},
      {"station above the surface",
       &surface,
       {0.0, 500.0, Mechanism::force(90.0), 0.0},
       {100.0, -5.0},
       false,
       "above the free surface"},
      {"station at the source's depth",
       &stack,
       {0.0, 500.0, Mechanism::force(90.0), 0.0},
       {100.0, 500.0},
       true,
       "source's depth"},
  };
  for (const Case& c : cases) {
    WavenumberSum sums;
    sums.direct_in_wavenumbers = c.in_wavenumbers;
    try {
      layered_traces(*c.stack, c.source, spectrum_of(ricker), {c.station}, 1e-3, 10, sums);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace cheb2d::physics
