#include "setup/setup_summary.hpp"

#include <cmath>
#include <functional>

namespace cheb2d {

namespace {

// First element, then replaced only by a strictly smaller (larger) value.
Range extremes(int n, const std::function<float(int)>& value) {
  Range r{value(0), value(0)};
  for (int p = 1; p < n; ++p) {
    const float v = value(p);
    if (v < r.lo) r.lo = v;
  }
  for (int p = 1; p < n; ++p) {
    const float v = value(p);
    if (v > r.hi) r.hi = v;
  }
  return r;
}

}  // namespace

float vp_at(const State& s, int p) {
  return static_cast<float>(std::sqrt((static_cast<double>(s.mu[p]) * 2.0 + s.lam[p]) / s.rho[p]));
}

float vs_at(const State& s, int p) { return static_cast<float>(std::sqrt(static_cast<double>(s.mu[p]) / s.rho[p])); }

// Spacings 1..n-1 of the wrap-around spacing list (entries 0 and n take no part).
Range spacing_extremes(const std::vector<float>& co) {
  const int n = static_cast<int>(co.size()) - 1;
  std::vector<float> d(n + 1);
  for (int k = 0; k <= n; ++k) {
    const int next = k < n ? k + 1 : 0;
    d[k] = static_cast<float>(std::fabs(static_cast<double>(co[k]) - co[next]));
  }
  if (n < 2) return {d[0], d[0]};
  return extremes(n - 1, [&](int p) { return d[p + 1]; });
}

SetupSummary setup_summary(const State& s) {
  SetupSummary m{};
  const int npts = s.grid.npts();
  m.vs = extremes(npts, [&](int p) { return vs_at(s, p); });
  m.vp = extremes(npts, [&](int p) { return vp_at(s, p); });
  m.rho = extremes(npts, [&](int p) { return s.rho[p]; });
  m.dx = spacing_extremes(s.xco);
  m.dz = spacing_extremes(s.zco);
  const double vmax_dt = static_cast<double>(m.vp.hi) * s.dt;
  m.stability_x = static_cast<float>(vmax_dt / m.dx.lo);
  m.stability_z = static_cast<float>(vmax_dt / m.dz.lo);
  m.dmx = extremes(static_cast<int>(s.dmx.size()), [&](int p) { return s.dmx[p]; });
  m.dmz = extremes(static_cast<int>(s.dmz.size()), [&](int p) { return s.dmz[p]; });
  if (s.layer.active()) {
    m.layer_width = s.settings.absorbing_layer;
    const auto lines = [](const LayerProfile& f, int points) { return f.low > 0 ? f.low : points - f.high; };
    m.layer_lines_x = lines(s.layer.x, s.grid.npx());
    m.layer_lines_z = lines(s.layer.z, s.grid.npz());
  }
  return m;
}

}  // namespace cheb2d
