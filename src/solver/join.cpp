#include "solver/join.hpp"

#include <algorithm>
#include <cmath>

namespace cheb2d {

namespace {

// A side's impedances and lam / M at a point, as the outer edges form them.
struct Side {
  double zp, zs, q;
};

Side side_at(const Patch& p, int point) {
  const double mu = p.mu[static_cast<std::size_t>(point)], lam = p.lam[static_cast<std::size_t>(point)];
  const double rho = p.rho[static_cast<std::size_t>(point)];
  const double m = mu * 2.0 + lam;
  return {std::sqrt(m * rho), std::sqrt(rho * mu), lam / m};
}

EdgeNode node_of(const Patch& low, int low_point, const Patch& high, int high_point) {
  const Side a = side_at(low, low_point), b = side_at(high, high_point);
  const auto at = [](const Plane& f, int q) { return f[static_cast<std::size_t>(q)]; };
  const bool same = at(low.mu, low_point) == at(high.mu, high_point) &&
                    at(low.lam, low_point) == at(high.lam, high_point) &&
                    at(low.rho, low_point) == at(high.rho, high_point);
  return {low_point, high_point, a.zp, b.zp, a.zs, b.zs, a.q, b.q, same};
}

// The welded pair (v, S) of one characteristic pair: the low side A (its
// outward normal along the edge normal) and the high side B, impedances
// za and zb. v + S / za = vA + SA / za and v - S / zb = vB - SB / zb.
struct Welded {
  float v, s;
};

Welded welded(float va, float sa, double za, float vb, float sb, double zb) {
  const double den = za + zb;
  const float s =
      static_cast<float>((((za * zb) * (static_cast<double>(va) - vb) + zb * sa) + za * static_cast<double>(sb)) / den);
  const float v = static_cast<float>((((za * va + static_cast<double>(sa)) + zb * vb) - static_cast<double>(sb)) / den);
  return {v, s};
}

}  // namespace

std::vector<SharedEdge> shared_edges(const PatchLayout& l, const std::vector<Patch>& patches) {
  std::vector<SharedEdge> edges;
  for (int row = 0; row < l.rows(); ++row)
    for (int column = 0; column + 1 < l.columns(); ++column) {
      const int a = l.index(column, row), b = l.index(column + 1, row);
      const Patch &low = patches[static_cast<std::size_t>(a)], &high = patches[static_cast<std::size_t>(b)];
      SharedEdge e{a, b, true, {}, row == 0, row + 1 == l.rows()};
      for (int iz = 0; iz <= low.grid.nz; ++iz)
        e.nodes.push_back(node_of(low, low.grid.at(low.grid.nx, iz), high, high.grid.at(0, iz)));
      edges.push_back(std::move(e));
    }
  for (int row = 0; row + 1 < l.rows(); ++row)
    for (int column = 0; column < l.columns(); ++column) {
      const int a = l.index(column, row), b = l.index(column, row + 1);
      const Patch &low = patches[static_cast<std::size_t>(a)], &high = patches[static_cast<std::size_t>(b)];
      SharedEdge e{a, b, false, {}, column == 0, column + 1 == l.columns()};
      for (int ix = 0; ix <= low.grid.nx; ++ix)
        e.nodes.push_back(node_of(low, low.grid.at(ix, low.grid.nz), high, high.grid.at(ix, 0)));
      edges.push_back(std::move(e));
    }
  return edges;
}

std::vector<std::vector<int>> joined_points(const PatchLayout& l, const std::vector<SharedEdge>& edges) {
  std::vector<std::vector<int>> points(static_cast<std::size_t>(l.count()));
  for (const SharedEdge& e : edges)
    for (const EdgeNode& n : e.nodes) {
      points[static_cast<std::size_t>(e.low)].push_back(n.low);
      points[static_cast<std::size_t>(e.high)].push_back(n.high);
    }
  for (std::vector<int>& p : points) {
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
  }
  return points;
}

void weld(const EdgeNode& n, bool normal_x, float* const* low, float* const* high) {
  const int vn = normal_x ? v_x : v_z, vt = normal_x ? v_z : v_x;
  const int snn = normal_x ? sigma_xx : sigma_zz, stt = normal_x ? sigma_zz : sigma_xx;
  // The normal pair, and each side's stress along the edge by its own lam / M.
  const Welded p = welded(*low[vn], *low[snn], n.zp_low, *high[vn], *high[snn], n.zp_high);
  const double stt_low = static_cast<double>(*low[stt]) + n.q_low * (static_cast<double>(p.s) - *low[snn]);
  const double stt_high = static_cast<double>(*high[stt]) + n.q_high * (static_cast<double>(p.s) - *high[snn]);
  if (n.same_material) {
    // Where the material does not jump the stress along the edge is
    // continuous too, and both sides' values differ only by the rounding of
    // their own rates: one value for both, so that the copies stay the same
    // floats, at a node where four patches meet as well.
    *low[stt] = *high[stt] = static_cast<float>((stt_low + stt_high) * 0.5);
  } else {
    *low[stt] = static_cast<float>(stt_low);
    *high[stt] = static_cast<float>(stt_high);
  }
  *low[vn] = *high[vn] = p.v;
  *low[snn] = *high[snn] = p.s;
  // The shear pair: two fluids share no shear; a fluid side keeps its own
  // tangential velocity.
  if (n.zs_low + n.zs_high == 0.0) return;
  const Welded t = welded(*low[vt], *low[sigma_xz], n.zs_low, *high[vt], *high[sigma_xz], n.zs_high);
  if (n.zs_low > 0.0) *low[vt] = t.v;
  if (n.zs_high > 0.0) *high[vt] = t.v;
  *low[sigma_xz] = *high[sigma_xz] = t.s;
}

}  // namespace cheb2d
