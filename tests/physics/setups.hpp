// The model set-ups shared by the physics tests and the longer verification
// runs, and the measurements made on them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "greens.hpp"
#include "simulation.hpp"

namespace cheb2d::physics {

// A homogeneous square model on a stretched grid (gamma 0.99), whose spacing
// is nearly even away from the edges: 10.9 m at the centre, 1.2 m at the
// edges. The Gaussian bell (25 m) is resolved by the coarsest spacing, so
// the bell factor of the closed form holds on the grid.
struct HomogeneousModel {
  Medium medium{3500.0, 2000.0, 2500.0};
  double extent = 1000.0;
  double gamma = 0.99;
  int stretch = 1;
  int intervals = default_grid.nx;  // along x and z (settings nx, nz when not 100)
  // More settings after line 32 (patches: x_breaks, z_breaks, nx, nz).
  std::vector<std::pair<std::string, std::string>> settings;

  // Smallest grid spacing, as the set-up report measures it.
  double smallest_spacing() const {
    std::vector<double> co(intervals + 1);
    for (int i = 0; i <= intervals; ++i) {
      const double s = std::cos(i * M_PI / intervals);
      co[i] = stretch == 1 ? extent / 2.0 * (1.0 - std::asin(gamma * s) / std::asin(gamma)) : extent / 2.0 * (1.0 - s);
    }
    double h = extent;
    for (int k = 1; k < intervals; ++k) h = std::min(h, std::fabs(co[k] - co[k + 1]));
    return h;
  }
  // The spacing at the centre of the grid.
  double centre_spacing() const {
    const double slope = stretch == 1 ? gamma / std::asin(gamma) : 1.0;
    return extent / 2.0 * slope * M_PI / intervals;
  }
  // dt in milliseconds, as the parameter file gives it, for a stability factor.
  std::string dt_ms(double factor) const { return real_text(factor * smallest_spacing() / medium.vp * 1000.0); }

  ParamFile params(double factor, int nt) const {
    ParamFile p;
    p.set("nt", std::to_string(nt))
        .set("dt", dt_ms(factor))
        .set("tord", "4")
        .set("model_type", "1")
        .set("vp0", real_text(medium.vp))
        .set("vs0", real_text(medium.vs))
        .set("rho0", real_text(medium.rho))
        .set("xmax", real_text(extent))
        .set("zmax", real_text(extent))
        .set("istretch", std::to_string(stretch))
        .set("gammax", real_text(gamma))
        .set("gammaz", real_text(gamma))
        .set("xxs", real_text(extent / 2.0))
        .set("zzs", real_text(extent / 2.0))
        .set("aa", "50.0")
        .set("alpha", "25.0")
        .set("ibound", "2")
        .set("icheck", "1000000")
        .set("ssamp", "0");
    if (intervals != default_grid.nx)
      p.setting("nx", std::to_string(intervals)).setting("nz", std::to_string(intervals));
    for (const auto& [key, value] : settings) p.setting(key, value);
    // CTest runs the physics suite a second time in the fast arithmetic.
    if (const char* arithmetic = std::getenv("CHEB2D_PHYSICS_ARITHMETIC")) p.setting("arithmetic", arithmetic);
    return p;
  }
};

// The time step the program uses for a dt text in milliseconds.
inline float program_dt(const std::string& dt_ms) {
  return static_cast<float>(static_cast<double>(std::stof(dt_ms)) * static_cast<double>(0.001f));
}

// Clenshaw-Curtis weights of the points cos(i pi / n) on [-1, 1].
inline std::vector<double> clenshaw_curtis(int n) {
  std::vector<double> w(n + 1, 0.0);
  for (int i = 0; i <= n; ++i) {
    double sum = 0.0;
    for (int k = 0; k <= n / 2; ++k) {
      const double b = (k == 0 || 2 * k == n) ? 1.0 : 2.0;
      sum += b / (1.0 - 4.0 * k * k) * std::cos(2.0 * k * i * M_PI / n);
    }
    const double c = (i == 0 || i == n) ? 1.0 : 2.0;
    w[i] = c / n * sum;
  }
  return w;
}

// The kinetic and the whole (kinetic plus strain) energy of the field the
// program integrates, U = u + w (the current field plus the source term injected at the current time),
// integrated with Clenshaw-Curtis weights mapped by the metric factors,
// patch by patch (each patch's weights cover its own area). The stress sign
// does not matter: the strain energy is quadratic.
struct EnergyParts {
  double kinetic = 0.0, total = 0.0;
};
inline EnergyParts energy_parts(const State& s) {
  // Between steps s.it is the next step: the field is at t = (s.it - 1) dt.
  const std::size_t k = static_cast<std::size_t>(2 * (s.it - 1) + 2);
  const double a = k < s.src.size() ? s.src[k] : 0.0;
  double added[ncomp + 1] = {0, 0, 0, 0, 0, 0};
  for (int c = 1; c <= ncomp; ++c)
    if (receives_source(s.source_type, c)) added[c] = a;
  EnergyParts e;
  for (const Patch& patch : s.patches) {
    const GridShape& g = patch.grid;
    const std::vector<double> cx = clenshaw_curtis(g.nx), cz = clenshaw_curtis(g.nz);
    for (int iz = 0; iz <= g.nz; ++iz)
      for (int ix = 0; ix <= g.nx; ++ix) {
        const int p = g.at(ix, iz);
        double f[ncomp + 1];
        for (int c = 1; c <= ncomp; ++c) f[c] = patch.wavefield(current, c, ix, iz) + added[c] * patch.gauss[p];
        const double mu = patch.mu[p], lam = patch.lam[p], rho = patch.rho[p];
        const double kinetic = 0.5 * rho * (f[v_x] * f[v_x] + f[v_z] * f[v_z]);
        // A fluid (mu = 0) stores p^2 / (2 lam), p = -(sigma_xx + sigma_zz) / 2.
        const double p_fluid = (f[sigma_xx] + f[sigma_zz]) / 2.0;
        const double strain = mu == 0.0 ? p_fluid * p_fluid / (2 * lam)
                                        : ((lam + 2 * mu) * (f[sigma_xx] * f[sigma_xx] + f[sigma_zz] * f[sigma_zz]) -
                                           2 * lam * f[sigma_xx] * f[sigma_zz]) /
                                                  (8 * mu * (lam + mu)) +
                                              f[sigma_xz] * f[sigma_xz] / (2 * mu);
        const double w = cx[ix] / patch.xmet[p] * cz[iz] / patch.zmet[p];
        e.kinetic += w * kinetic;
        e.total += w * (kinetic + strain);
      }
  }
  return e;
}

inline double elastic_energy(const State& s) { return energy_parts(s).total; }

// White noise in all five components, stresses scaled by the P impedance
// so that both halves carry energy; one value for each point of the union
// grid (iz outer, ix inner), in every copy of a shared node.
inline void fill_with_noise(State& s, double impedance) {
  unsigned long long seed = 12345;
  const auto noise = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  };
  for (int c = 1; c <= ncomp; ++c)
    for (int iz = 0; iz <= s.grid.nz; ++iz)
      for (int ix = 0; ix <= s.grid.nx; ++ix) {
        const float v = static_cast<float>(noise() * (c <= v_z ? 1.0 : impedance));
        for (const PatchPoint& at : copies_of(s.layout, ix, iz))
          s.patches[static_cast<std::size_t>(at.patch)].wavefield.plane(current, c)[at.point] = v;
      }
}

// Speed of Rayleigh waves for the velocities of a Poisson or any other solid:
// the root c < vs of (2 - c^2/vs^2)^2 = 4 sqrt(1 - c^2/vp^2) sqrt(1 - c^2/vs^2)
// (Aki & Richards, Quantitative Seismology, 2nd ed., eq. 5.58).
inline double rayleigh_speed(double vp, double vs) {
  const auto f = [&](double c) {
    const double x = c * c / (vs * vs);
    return (2.0 - x) * (2.0 - x) - 4.0 * std::sqrt(1.0 - c * c / (vp * vp)) * std::sqrt(1.0 - x);
  };
  double lo = 0.5 * vs, hi = vs * (1.0 - 1e-12);
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (f(lo) * f(mid) <= 0.0 ? hi : lo) = mid;
  }
  return 0.5 * (lo + hi);
}

// Least-squares slope of y against x.
inline double slope(const std::vector<double>& x, const std::vector<double>& y) {
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
  mx /= x.size();
  my /= y.size();
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
  return sxy / sxx;
}

}  // namespace cheb2d::physics
