// Edge treatments of the current field after every step: free surfaces and
// absorbing edges through the characteristic combinations of velocity and
// stress along the edge normal, and the circular exchange of opposite edges.
// At a fluid point (mu = 0, no S impedance) the S pair is left alone: the
// fluid's shear stress stays 0 and its tangential velocity its own, and the
// P pair alone is treated (a free surface over water gives p = 0).
#include <algorithm>
#include <array>
#include <cmath>

#include "run/steps.hpp"

namespace cheb2d {

namespace {

// Which components play which role on an edge, and the edge sign g.
struct Edge {
  int vn, vt, snn, stt;
  double g;
  bool along_x;  // the edge is a grid row (iz fixed), its points run over ix
  bool far;      // the edge at index nx (or nz), not at index 0
};

constexpr Edge edge_top{v_z, v_x, sigma_zz, sigma_xx, -1.0, true, false};
constexpr Edge edge_bottom{v_z, v_x, sigma_zz, sigma_xx, +1.0, true, true};
constexpr Edge edge_left{v_x, v_z, sigma_xx, sigma_zz, -1.0, false, false};
constexpr Edge edge_right{v_x, v_z, sigma_xx, sigma_zz, +1.0, false, true};

// The five components of one point of slot 1, and its material.
struct Point {
  float* f[ncomp + 1];
  double mu, lam, rho;
};

Point point_at(Patch& patch, int ix, int iz) {
  Point pt{};
  const int p = patch.grid.at(ix, iz);
  for (int c = 1; c <= ncomp; ++c) pt.f[c] = patch.wavefield.plane(current, c) + p;
  pt.mu = patch.mu[p];
  pt.lam = patch.lam[p];
  pt.rho = patch.rho[p];
  return pt;
}

// A point's components in the roles of the edge, and its P modulus and
// impedances.
struct EdgePoint {
  float &vn, &vt, &snn, &stt, &sxz;
  double lam, m, zp, zs;
};

EdgePoint on_edge(const Edge& e, const Point& pt) {
  const double m = pt.mu * 2.0 + pt.lam;
  return {*pt.f[e.vn],
          *pt.f[e.vt],
          *pt.f[e.snn],
          *pt.f[e.stt],
          *pt.f[sigma_xz],
          pt.lam,
          m,
          std::sqrt(m * pt.rho),
          std::sqrt(pt.rho * pt.mu)};
}

void free_surface_point(const Edge& e, Point& pt) {
  auto [vn, vt, snn, stt, sxz, lam, m, zp, zs] = on_edge(e, pt);
  const double q1 = lam / m;
  stt = static_cast<float>(static_cast<double>(stt) - q1 * snn);
  vn = static_cast<float>(static_cast<double>(vn) + e.g * ((1.0 / zp) * snn));
  snn = 0.0f;
  if (zs == 0.0) return;
  vt = static_cast<float>(static_cast<double>(vt) + e.g * ((1.0 / zs) * sxz));
  sxz = 0.0f;
}

// Each component updated in place in component order v_x, v_z, sigma_xx,
// sigma_zz, sigma_xz, every formula reading the values stored so far.
void absorbing_point(const Edge& e, Point& pt) {
  // Named references, not a structured binding: the updates below are
  // lambdas, and not every compiler lets a lambda capture a binding.
  const EdgePoint p = on_edge(e, pt);
  float &vn = p.vn, &vt = p.vt, &snn = p.snn, &stt = p.stt, &sxz = p.sxz;
  const double zp = p.zp, zs = p.zs;
  const double q2 = p.lam / (p.m * 2.0);
  const auto new_vn = [&] { vn = static_cast<float>((static_cast<double>(vn) + e.g * ((1.0 / zp) * snn)) * 0.5); };
  const bool fluid = zs == 0.0;
  const auto new_vt = [&] {
    if (!fluid) vt = static_cast<float>((static_cast<double>(vt) + e.g * ((1.0 / zs) * sxz)) * 0.5);
  };
  const auto new_snn = [&] { snn = static_cast<float>((static_cast<double>(snn) + e.g * (zp * vn)) * 0.5); };
  const auto new_stt = [&] {
    const double t = static_cast<double>(snn) - e.g * (zp * vn);
    stt = static_cast<float>(static_cast<double>(stt) - q2 * t);
  };
  // v_x and v_z first (normal and tangential in component order), then the
  // stresses: sigma_xx before sigma_zz decides whether stt sees the new snn.
  if (e.vn == v_x) {
    new_vn();
    new_vt();
    new_snn();
    new_stt();
  } else {
    new_vt();
    new_vn();
    new_stt();
    new_snn();
  }
  if (!fluid) sxz = static_cast<float>((static_cast<double>(sxz) + e.g * (zs * vt)) * 0.5);
}

// The same characteristic treatment where the absorbing layer lines the
// edge: v_n, v_t, sigma_nn and sigma_xz as above, and the tangential normal
// stress moved with sigma_nn so that their zero-speed characteristic
// across the edge, sigma_tt - lam / (lam + 2 mu) sigma_nn, keeps its value.
// The plain treatment moves sigma_tt by half of that; joined to the
// layer, the half lets a static pattern of sigma_tt along the edge grow
// from round-off (docs/physics.md, Long runs).
void layer_absorbing_point(const Edge& e, Point& pt) {
  auto [vn, vt, snn, stt, sxz, lam, m, zp, zs] = on_edge(e, pt);
  const double q1 = lam / m;
  const bool fluid = zs == 0.0;
  const float snn_before = snn;
  vn = static_cast<float>((static_cast<double>(vn) + e.g * ((1.0 / zp) * snn)) * 0.5);
  if (!fluid) vt = static_cast<float>((static_cast<double>(vt) + e.g * ((1.0 / zs) * sxz)) * 0.5);
  snn = static_cast<float>((static_cast<double>(snn) + e.g * (zp * vn)) * 0.5);
  // In a fluid q1 is 1: sigma_tt follows sigma_nn and the two stay equal.
  stt = static_cast<float>(static_cast<double>(stt) + q1 * (static_cast<double>(snn) - snn_before));
  if (!fluid) sxz = static_cast<float>((static_cast<double>(sxz) + e.g * (zs * vt)) * 0.5);
}

// The last running index of a patch's edge and its fixed index.
int last_running(const Patch& p, const Edge& e) { return e.along_x ? p.grid.nx : p.grid.nz; }
int fixed_index(const Patch& p, const Edge& e) { return e.far ? (e.along_x ? p.grid.nz : p.grid.nx) : 0; }

template <class Update>
void treat_edge(Patch& patch, const Edge& e, int first, int last, Update update) {
  const int fixed = fixed_index(patch, e);
  for (int i = first; i <= last; ++i) {
    Point pt = e.along_x ? point_at(patch, i, fixed) : point_at(patch, fixed, i);
    update(e, pt);
  }
}

// The patches of other ranks are treated there.
template <class Treat>
void treat_local(Patch& p, Treat& treat) {
  if (p.local) treat(p);
}

// An outer edge of the model over every patch along it, in order.
template <class Treat>
void along_outer_edge(State& s, const Edge& e, Treat treat) {
  const PatchLayout& l = s.layout;
  if (e.along_x) {
    const int row = e.far ? l.rows() - 1 : 0;
    for (int column = 0; column < l.columns(); ++column) treat_local(s.patches[l.index(column, row)], treat);
  } else {
    const int column = e.far ? l.columns() - 1 : 0;
    for (int row = 0; row < l.rows(); ++row) treat_local(s.patches[l.index(column, row)], treat);
  }
}

void free_edge(State& s, const Edge& e) {
  along_outer_edge(s, e, [&](Patch& p) { treat_edge(p, e, 0, last_running(p, e), free_surface_point); });
}
void absorbing_edge(State& s, const Edge& e) {
  along_outer_edge(s, e, [&](Patch& p) {
    treat_edge(p, e, 0, last_running(p, e), p.layer.active() ? layer_absorbing_point : absorbing_point);
  });
}

// The treatments ibound selects, one row each.
constexpr AbsorbingEdges no_edge{false, false, false, false};
constexpr BoundaryTreatment treatments[] = {
    {1, "free surfaces on all edges", false, no_edge, free_surfaces},
    {2, "absorbing edges", false, {true, true, true, true}, absorbing_boundaries},
    {3, "free surface at z = 0, absorbing elsewhere", false, {false, true, true, true}, free_surface_and_absorbing},
    {4, "circular (opposite edges joined)", true, no_edge, circular},
};

}  // namespace

// Every edge over all its points, z edges first: each corner is treated by
// its z edge and then by its x edge, from the values the first update
// stored, as the absorbing modes treat theirs. Corners left untreated would
// keep their tractions and grow without bound.
void free_surfaces(State& s) {
  for (const Edge& e : {edge_top, edge_bottom, edge_left, edge_right}) free_edge(s, e);
}

void absorbing_boundaries(State& s) {
  for (const Edge& e : {edge_bottom, edge_top, edge_left, edge_right}) absorbing_edge(s, e);
}

void free_surface_and_absorbing(State& s) {
  free_edge(s, edge_top);
  for (const Edge& e : {edge_bottom, edge_left, edge_right}) absorbing_edge(s, e);
}

namespace {

// The profile along one direction of a patch's n + 1 grid lines co, with
// the model's edges at `low` and `high` (the model's first and last grid
// lines) absorbing as asked.
LayerProfile layer_profile(const std::vector<float>& co, int n, float low, float high, bool low_edge, bool high_edge,
                           double width, double d0, double alpha, double power) {
  LayerProfile f;
  f.d.assign(n + 1, 0.0f);
  f.alpha.assign(n + 1, 0.0f);
  f.low = 0;
  f.high = n + 1;
  for (int i = 0; i <= n; ++i) {
    const double from_low = std::fabs(static_cast<double>(co[i]) - low);
    const double from_high = std::fabs(static_cast<double>(high) - co[i]);
    double depth = 0.0;  // fraction of the layer between the point and its inner edge
    if (low_edge && from_low < width) {
      depth = (width - from_low) / width;
      f.low = i + 1;
    }
    if (high_edge && from_high < width) {
      depth = std::max(depth, (width - from_high) / width);
      f.high = std::min(f.high, i);
    }
    if (depth > 0.0) {
      f.d[i] = static_cast<float>(d0 * std::pow(depth, power));
      f.alpha[i] = static_cast<float>(alpha);
    }
  }
  f.high = std::max(f.high, f.low);  // layers that meet: every point once
  return f;
}

// Whether a profile puts any grid line in the layer.
bool reaches(const LayerProfile& f) { return f.low > 0 || f.high < static_cast<int>(f.d.size()); }

}  // namespace

void prepare_absorbing_layer(State& s, const LayerDesign& design) {
  for (Patch& p : s.patches) p.layer = AbsorbingLayer{};
  const double width = s.settings.absorbing_layer;
  const BoundaryTreatment* t = boundary_treatment(s.ibound);
  if (!(width > 0.0) || t == nullptr || !t->absorbing.any()) return;
  double vpmax = 0.0;
  for (const Patch& p : s.patches)
    for (int n = 0; n < p.grid.npts(); ++n) vpmax = std::max(vpmax, std::sqrt((p.mu[n] * 2.0 + p.lam[n]) / p.rho[n]));
  const double d0 = (design.power + 1.0) * vpmax * std::log(1.0 / design.reflection) / (2.0 * width);
  const double alpha = design.shift * vpmax / width;
  const AbsorbingEdges& e = t->absorbing;
  for (Patch& p : s.patches) {
    const GridShape& g = p.grid;
    AbsorbingLayer l;
    l.x = layer_profile(p.xco, g.nx, s.xco.front(), s.xco.back(), e.left, e.right, width, d0, alpha, design.power);
    l.z = layer_profile(p.zco, g.nz, s.zco.front(), s.zco.back(), e.top, e.bottom, width, d0, alpha, design.power);
    // A patch that the layer does not reach keeps none.
    if (!reaches(l.x) && !reaches(l.z)) continue;
    for (int j = 0; j < layer_derivatives; ++j) {
      l.psi[j].assign(static_cast<std::size_t>(g.npts()), 0.0f);
      l.psi0[j].assign(static_cast<std::size_t>(g.npts()), 0.0f);
      for (auto& k : l.k) k[j].assign(static_cast<std::size_t>(g.npts()), 0.0f);
    }
    p.layer = std::move(l);
  }
}

namespace {

// Opposite edges of the one patch joined (breaks are refused with ibound 4).
void join_opposite_edges(Patch& patch) {
  const GridShape& g = patch.grid;
  const int nx = g.nx, nz = g.nz;
  float* t = patch.tmp.data();
  for (int c = 1; c <= ncomp; ++c) {
    float* w = patch.wavefield.plane(current, c);
    std::copy_n(w, g.npts(), t);
    for (int ix = 1; ix < nx; ++ix) w[g.at(ix, 0)] = t[g.at(ix, nz)];
    for (int ix = 1; ix < nx; ++ix) w[g.at(ix, nz)] = t[g.at(ix, 0)];
    for (int iz = 1; iz < nz; ++iz) w[g.at(0, iz)] = t[g.at(nx, iz)];
    for (int iz = 1; iz < nz; ++iz) w[g.at(nx, iz)] = t[g.at(0, iz)];
  }
  const auto mean = [](float a, float b) { return static_cast<float>((static_cast<double>(a) + b) * 0.5); };
  for (int c = 1; c <= ncomp; ++c) {
    float* w = patch.wavefield.plane(current, c);
    std::copy_n(w, g.npts(), t);
    w[g.at(0, 0)] = mean(t[g.at(1, 0)], t[g.at(0, 1)]);
    w[g.at(nx, nz)] = mean(t[g.at(nx - 1, nz)], t[g.at(nx, nz - 1)]);
    w[g.at(nx, 0)] = mean(t[g.at(nx - 1, 0)], t[g.at(nx, 1)]);
    w[g.at(0, nz)] = mean(t[g.at(0, nz - 1)], t[g.at(1, nz)]);
  }
}

}  // namespace

void circular(State& s) {
  if (s.patches.front().local) join_opposite_edges(s.patches.front());
}

std::span<const BoundaryTreatment> boundary_treatments() { return treatments; }

const BoundaryTreatment* boundary_treatment(int ibound) {
  for (const BoundaryTreatment& t : treatments)
    if (t.ibound == ibound) return &t;
  return nullptr;
}

namespace {

// The copies of the shared nodes that lie on the model's outer edges,
// welded again on the field, x-normal edges first.
void rejoin_outer_nodes(State& s) {
  for (const SharedEdge& e : s.joins) {
    Patch& a = s.patches[static_cast<std::size_t>(e.low)];
    Patch& b = s.patches[static_cast<std::size_t>(e.high)];
    for (const bool last : {false, true}) {
      if (!(last ? e.last_outer : e.first_outer)) continue;
      const EdgeNode& n = last ? e.nodes.back() : e.nodes.front();
      if (!n.held) continue;
      float* low[ncomp + 1] = {};
      float* high[ncomp + 1] = {};
      for (int c = 1; c <= ncomp; ++c) {
        low[c] = a.wavefield.plane(current, c) + n.low;
        high[c] = b.wavefield.plane(current, c) + n.high;
      }
      weld(n, e.normal_x, low, high);
    }
  }
}

}  // namespace

void apply_boundary(State& s) {
  const BoundaryTreatment* t = boundary_treatment(s.ibound);
  if (t == nullptr) return;
  t->apply(s);
  if (s.edge_link) s.edge_link->share(s.patches, WeldPlanes{WeldPlanes::field});
  rejoin_outer_nodes(s);
}

}  // namespace cheb2d
