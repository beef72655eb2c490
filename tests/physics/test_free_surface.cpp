// The free surface of ibound 3: arrival times on the surface record.
#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
}  // namespace cheb2d::physics
