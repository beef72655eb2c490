// The material arrays rho, mu and lam from the selected medium model.
#include "steps.hpp"

namespace cheb2d {

namespace {

constexpr float vp_vs_ratio = 1.7320508f;
constexpr float layer_density = 2500.0f;
constexpr float first_boundary = 200.0f;
constexpr float second_boundary = 300.0f;

// vp0, vs0 and rho0 of one layer of the built-in three-layer medium.
void set_layer(State& s, float vp) {
  s.vp0 = vp;
  s.vs0 = static_cast<float>(static_cast<double>(s.vp0) / vp_vs_ratio);
  s.rho0 = layer_density;
}

// The homogeneous formulas, each assignment over the whole grid before the
// next, so that lam reads the stored rho and mu.
void fill_homogeneous(State& s) {
  const double vs = s.vs0, vp = s.vp0, rho0 = s.rho0;
  for (float& r : s.rho) r = s.rho0;
  for (float& m : s.mu) m = static_cast<float>((vs * vs) * rho0);
  for (int p = 0; p < npts; ++p)
    s.lam[p] = static_cast<float>((vp * vp) * static_cast<double>(s.rho[p]) - static_cast<double>(s.mu[p]) * 2.0);
}

// A lower layer: the rows whose depth lies in (top, bottom].
template <class InLayer>
void fill_layer(State& s, InLayer in_layer) {
  const double vs = s.vs0, vp = s.vp0, rho0 = s.rho0;
  for (int iz = 0; iz <= nz; ++iz) {
    if (!in_layer(s.zco[iz])) continue;
    for (int ix = 0; ix <= nx; ++ix) {
      const int p = at(ix, iz);
      s.rho[p] = s.rho0;
      s.mu[p] = static_cast<float>((vs * vs) * rho0);
      s.lam[p] = static_cast<float>((vp * vp) * rho0 - (2.0 * rho0) * (vs * vs));
    }
  }
}

}  // namespace

void el_model(State& s) {
  if (s.model_type == 1) {
    fill_homogeneous(s);
  } else if (s.model_type == 2) {
    set_layer(s, 3500.0f);
    fill_homogeneous(s);
    set_layer(s, 4500.0f);
    fill_layer(s, [](float z) { return z > first_boundary && z <= second_boundary; });
    set_layer(s, 5000.0f);
    fill_layer(s, [](float z) { return z > second_boundary; });
  }
}

}  // namespace cheb2d
