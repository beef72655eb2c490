// The free surface of ibound 3: arrival times on the surface record; the
// closed box of ibound 1: bounded energy once the source has stopped.
#include <gtest/gtest.h>

#include <cstdio>

#include "closed_box.hpp"
#include "free_surface.hpp"

namespace cheb2d::physics {
namespace {

// A vertical force 15 m below the surface (80 Hz, 15 m bell), recorded on
// the surface 65 m to 163 m away: the largest arrival, the Rayleigh wave,
// moves out with the speed the Rayleigh equation gives for the medium's
// vp/vs (0.9194 vs for a Poisson solid; 1841 m/s here, 8 % below vs, so a
// surface wave at vs, or a free surface that reflects like a rigid one,
// would fail).
TEST(FreeSurface, RayleighWaveTravelsAlongTheSurfaceAtTheRayleighSpeed) {
  const HomogeneousModel model;
  const SurfaceFigures f = free_surface_run(430, 15.0, 80.0, 15.0, 56, 65, 1);
  ASSERT_EQ(f.status, 0);
  const double cr = rayleigh_speed(model.medium.vp, model.medium.vs);
  for (std::size_t r = 0; r < f.offsets.size(); ++r)
    std::printf("offset %.1f m: Rayleigh wave %.4f s after its arrival at %.1f m\n", f.offsets[r], f.arrival_times[r],
                f.offsets[0]);
  std::printf("moveout speed %.1f m/s, Rayleigh equation %.1f m/s\n", f.rayleigh_speed, cr);
  EXPECT_NEAR(f.rayleigh_speed / cr, 1.0, 0.02);
}

// An explosion at the centre of the box with free surfaces on all four
// edges, 1500 steps at factor 0.5 (0.26 s: the P wave has met every edge
// and every corner). Untreated corners would have reached NaN
// within 130 steps. Nothing leaves the box, so the energy stays that of the
// source's end, and the largest velocity stays that of the direct waves.
TEST(FreeSurfacesOnAllFourEdges, EnergyStaysBoundedOnceTheSourceStops) {
  const BoxFigures f = free_surface_box(1500, 0.5, 50);
  std::printf("source stopped at step %d, energy %.9e; then %.7f to %.7f of that; largest |v| %.3e m/s (step %d)\n",
              f.source_end, f.energy_at_source_end, f.smallest_energy / f.energy_at_source_end,
              f.largest_energy / f.energy_at_source_end, f.largest_velocity, f.largest_velocity_step);
  ASSERT_GT(f.energy_at_source_end, 0.0);
  EXPECT_LE(f.largest_energy, f.energy_at_source_end * (1.0 + 1e-4));
  EXPECT_GE(f.smallest_energy, f.energy_at_source_end * (1.0 - 1e-4));
  EXPECT_LE(f.largest_velocity, 1e-5);
}

}  // namespace
}  // namespace cheb2d::physics
