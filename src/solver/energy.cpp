// The elastic energy of the field: what the run watches for growth once its
// sources have ended. A sum over the grid in a fixed order, on one thread.
#include "run/steps.hpp"

namespace cheb2d {

EnergyWeights energy_weights(const State& s) {
  return {clenshaw_curtis_weights(s.grid.nx), clenshaw_curtis_weights(s.grid.nz)};
}

double elastic_energy(const State& s, const EnergyWeights& w) {
  const GridShape& g = s.grid;
  const Wavefield& f = s.wavefield;
  double e = 0.0;
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix) {
      const int p = g.at(ix, iz);
      const double vx = f.plane(current, v_x)[p], vz = f.plane(current, v_z)[p];
      const double sxx = f.plane(current, sigma_xx)[p], szz = f.plane(current, sigma_zz)[p];
      const double sxz = f.plane(current, sigma_xz)[p];
      const double mu = s.mu[p], lam = s.lam[p];
      // The isotropic part of the stress against the bulk modulus lam + mu,
      // the deviatoric part against mu (none in a fluid).
      double density = 0.5 * static_cast<double>(s.rho[p]) * (vx * vx + vz * vz);
      if (lam + mu > 0.0) density += (sxx + szz) * (sxx + szz) / (8.0 * (lam + mu));
      if (mu > 0.0) density += ((sxx - szz) * (sxx - szz) / 4.0 + sxz * sxz) / (2.0 * mu);
      e += w.x[static_cast<std::size_t>(ix)] / s.xmet[p] * (w.z[static_cast<std::size_t>(iz)] / s.zmet[p]) * density;
    }
  return e;
}

}  // namespace cheb2d
