/*
 * Reduces a State to extremes and counts without changing it. For each patch it takes the extremes
 * of the medium, the spacings and the operators, and derives stability factors from that patch's
 * own fastest P velocity and smallest spacings. The first patch seeds the run's figures and later
 * ones only widen them. The layer's grid lines are counted last, on the run's own lines rather
 * than a patch's.
 */
#include "setup/setup_summary.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "run/steps.hpp"

namespace cheb2d {

namespace {

// First element, then replaced only by a strictly smaller (larger) value.
Range extremes(int n, const std::function<float(int)>& value) {
  // value(0) is read before n is looked at, so n must be at least 1. A NaN after the first element
  // fails both comparisons and is passed over.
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

float vp_at(const Patch& patch, int p) {
  return static_cast<float>(std::sqrt((static_cast<double>(patch.mu[p]) * 2.0 + patch.lam[p]) / patch.rho[p]));
}

float vs_at(const Patch& patch, int p) {
  return static_cast<float>(std::sqrt(static_cast<double>(patch.mu[p]) / patch.rho[p]));
}

// Spacings 1..n-1 of the wrap-around spacing list (entries 0 and n take no part).
Range spacing_extremes(const std::vector<float>& co) {
  // Lines {0, 1, 3, 6} give n = 3 and d = {1, 2, 3, 6}, the last being the wrap-around; only d[1]
  // and d[2] count, so the result is 2 to 3.
  const int n = static_cast<int>(co.size()) - 1;
  std::vector<float> d(n + 1);
  for (int k = 0; k <= n; ++k) {
    const int next = k < n ? k + 1 : 0;
    d[k] = static_cast<float>(std::fabs(static_cast<double>(co[k]) - co[next]));
  }
  // With two lines the range 1 .. n - 1 is empty, so the single interval stands in.
  if (n < 2) return {d[0], d[0]};
  return extremes(n - 1, [&](int p) { return d[p + 1]; });
}

namespace {

// A range grown by another: its extremes replaced only by strictly smaller
// (larger) values.
void widen(Range& r, const Range& by) {
  if (by.lo < r.lo) r.lo = by.lo;
  if (by.hi > r.hi) r.hi = by.hi;
}

// The union grid lines inside the layer of one absorbing edge of a
// direction (the low one when it absorbs), 0 when neither does.
int lines_in_layer(const std::vector<float>& co, bool low, bool high, double width) {
  int n = 0;
  for (const float c : co) {
    const double from =
        low ? std::fabs(static_cast<double>(c) - co.front()) : std::fabs(static_cast<double>(co.back()) - c);
    if ((low || high) && from < width) ++n;
  }
  return n;
}

}  // namespace

SetupSummary setup_summary(const State& s) {
  SetupSummary m{};
  for (std::size_t n = 0; n < s.patches.size(); ++n) {
    const Patch& patch = s.patches[n];
    const int npts = patch.grid.npts();
    const Range vs = extremes(npts, [&](int p) { return vs_at(patch, p); });
    const Range vp = extremes(npts, [&](int p) { return vp_at(patch, p); });
    const Range rho = extremes(npts, [&](int p) { return patch.rho[p]; });
    const Range dx = spacing_extremes(patch.xco), dz = spacing_extremes(patch.zco);
    const Range dmx = extremes(static_cast<int>(patch.dmx.size()), [&](int p) { return patch.dmx[p]; });
    const Range dmz = extremes(static_cast<int>(patch.dmz.size()), [&](int p) { return patch.dmz[p]; });
    const double vmax_dt = static_cast<double>(vp.hi) * s.dt;
    const float stability_x = static_cast<float>(vmax_dt / dx.lo), stability_z = static_cast<float>(vmax_dt / dz.lo);
    if (!s.layout.single())
      m.patches.push_back({patch.column, patch.row, Range{patch.xco.front(), patch.xco.back()},
                           Range{patch.zco.front(), patch.zco.back()}, patch.grid.nx, patch.grid.nz, dx, dz,
                           stability_x, stability_z});
    // m starts at zero, which no positive minimum could undercut, so the first patch is copied
    // instead of widened.
    if (n == 0) {
      m.vs = vs, m.vp = vp, m.rho = rho, m.dx = dx, m.dz = dz, m.dmx = dmx, m.dmz = dmz;
      m.stability_x = stability_x, m.stability_z = stability_z;
      continue;
    }
    widen(m.vs, vs), widen(m.vp, vp), widen(m.rho, rho), widen(m.dx, dx), widen(m.dz, dz);
    widen(m.dmx, dmx), widen(m.dmz, dmz);
    // The larger factor is kept, not one recomputed from the merged ranges: 4000 m/s over 20 m and
    // 1000 m/s over 5 m both give 200 dt, where the merged extremes would give 800 dt.
    m.stability_x = std::max(m.stability_x, stability_x);
    m.stability_z = std::max(m.stability_z, stability_z);
  }
  const BoundaryTreatment* t = boundary_treatment(s.ibound);
  if (s.has_absorbing_layer() && t != nullptr) {
    const double width = s.settings.absorbing_layer;
    m.layer_width = s.settings.absorbing_layer;
    m.layer_lines_x = lines_in_layer(s.xco, t->absorbing.left, t->absorbing.right, width);
    m.layer_lines_z = lines_in_layer(s.zco, t->absorbing.top, t->absorbing.bottom, width);
  }
  return m;
}

}  // namespace cheb2d
