// The elastic energy of the field: what the run watches for growth once its
// sources have ended. A sum over the patches and their grids in a fixed
// order, on one thread; each patch's weights cover its own area.
#include "run/steps.hpp"

namespace cheb2d {

EnergyWeights energy_weights(const State& s) {
  EnergyWeights w;
  for (const Patch& p : s.patches) {
    w.x.push_back(clenshaw_curtis_weights(p.grid.nx));
    w.z.push_back(clenshaw_curtis_weights(p.grid.nz));
  }
  return w;
}

double elastic_energy(const State& s, const EnergyWeights& w) {
  double e = 0.0;
  for (std::size_t n = 0; n < s.patches.size(); ++n) {
    const Patch& patch = s.patches[n];
    const GridShape& g = patch.grid;
    const Wavefield& f = patch.wavefield;
    const std::vector<double>& wx = w.x[n];
    const std::vector<double>& wz = w.z[n];
    for (int iz = 0; iz <= g.nz; ++iz)
      for (int ix = 0; ix <= g.nx; ++ix) {
        const int p = g.at(ix, iz);
        const double vx = f.plane(current, v_x)[p], vz = f.plane(current, v_z)[p];
        const double sxx = f.plane(current, sigma_xx)[p], szz = f.plane(current, sigma_zz)[p];
        const double sxz = f.plane(current, sigma_xz)[p];
        const double mu = patch.mu[p], lam = patch.lam[p];
        // The isotropic part of the stress against the bulk modulus lam + mu,
        // the deviatoric part against mu (none in a fluid).
        double density = 0.5 * static_cast<double>(patch.rho[p]) * (vx * vx + vz * vz);
        if (lam + mu > 0.0) density += (sxx + szz) * (sxx + szz) / (8.0 * (lam + mu));
        if (mu > 0.0) density += ((sxx - szz) * (sxx - szz) / 4.0 + sxz * sxz) / (2.0 * mu);
        e += wx[static_cast<std::size_t>(ix)] / patch.xmet[p] * (wz[static_cast<std::size_t>(iz)] / patch.zmet[p]) *
             density;
      }
  }
  return e;
}

}  // namespace cheb2d
