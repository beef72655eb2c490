// Water (vs = 0) in one box: an explosion in a water full space against the
// closed-form 2D acoustic field (acoustic.hpp), for the pressure and the
// velocities; the free surface over water (p = 0) in a closed box whose
// energy stays; absorbing edges and the absorbing layer in water.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "acoustic.hpp"
#include "closed_box.hpp"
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

}  // namespace
}  // namespace cheb2d::physics
