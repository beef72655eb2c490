// The material arrays rho, mu and lam from the selected medium model.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "run/steps.hpp"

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

// The homogeneous formulas, each assignment over the whole patch before the
// next, so that lam reads the stored rho and mu.
void fill_homogeneous(State& s, Patch& patch) {
  const double vs = s.vs0, vp = s.vp0, rho0 = s.rho0;
  for (float& r : patch.rho) r = s.rho0;
  for (float& m : patch.mu) m = static_cast<float>((vs * vs) * rho0);
  for (std::size_t p = 0; p < patch.lam.size(); ++p)
    patch.lam[p] =
        static_cast<float>((vp * vp) * static_cast<double>(patch.rho[p]) - static_cast<double>(patch.mu[p]) * 2.0);
}

// The depth at which a patch's row iz takes its material: its coordinate,
// except on a break, where a medium that changes there gives each side its
// own material: the row of the patch below the break looks just below it,
// the row of the patch above just above it.
float material_depth(const State& s, const Patch& patch, int iz) {
  const float z = patch.zco[static_cast<std::size_t>(iz)];
  if (iz == 0 && patch.row > 0) return std::nextafter(z, HUGE_VALF);
  if (iz == patch.grid.nz && patch.row + 1 < s.layout.rows()) return std::nextafter(z, -HUGE_VALF);
  return z;
}

// A lower layer: the rows whose depth lies in (top, bottom].
template <class InLayer>
void fill_layer(State& s, Patch& patch, InLayer in_layer) {
  const double vs = s.vs0, vp = s.vp0, rho0 = s.rho0;
  const GridShape& g = patch.grid;
  for (int iz = 0; iz <= g.nz; ++iz) {
    if (!in_layer(material_depth(s, patch, iz))) continue;
    for (int ix = 0; ix <= g.nx; ++ix) {
      const int p = g.at(ix, iz);
      patch.rho[p] = s.rho0;
      patch.mu[p] = static_cast<float>((vs * vs) * rho0);
      patch.lam[p] = static_cast<float>((vp * vp) * rho0 - (2.0 * rho0) * (vs * vs));
    }
  }
}

// One point of a medium read from a file: the homogeneous formulas with
// the point's own vp, vs and rho, so that a file holding one material gives
// the arrays of model_type 1 bit for bit.
void fill_point(Patch& patch, int p, float vp, float vs, float rho) {
  const Moduli m = point_moduli(vp, vs, rho);
  patch.rho[p] = m.rho;
  patch.mu[p] = m.mu;
  patch.lam[p] = m.lam;
}

// The deepest layer whose top lies at or above depth z; a depth above the
// first top (a stretched grid may round zco(0) just below 0) takes the first.
std::size_t layer_at(const std::vector<MediumLayer>& layers, float z) {
  std::size_t k = 0;
  while (k + 1 < layers.size() && layers[k + 1].z_top <= z) ++k;
  return k;
}

void fill_layered(State& s, Patch& patch) {
  const GridShape& grid = patch.grid;
  for (int iz = 0; iz <= grid.nz; ++iz) {
    const MediumLayer& l = s.medium.layers[layer_at(s.medium.layers, material_depth(s, patch, iz))];
    for (int ix = 0; ix <= grid.nx; ++ix) fill_point(patch, grid.at(ix, iz), l.vp, l.vs, l.rho);
  }
}

// Where a coordinate falls among n nodes c0 + k d: the node below, the node
// above and the weight of the one above. Coordinates outside the nodes take
// the nearest edge node.
struct Bracket {
  int lo, hi;
  float t;
};

Bracket bracket(float c, float c0, float d, int n) {
  float u = static_cast<float>((static_cast<double>(c) - c0) / d);
  const float last = static_cast<float>(n - 1);
  if (!(u > 0.0f)) u = 0.0f;
  if (u > last) u = last;
  const int lo = std::min(static_cast<int>(std::floor(u)), std::max(n - 2, 0));
  const int hi = std::min(lo + 1, n - 1);
  return {lo, hi, static_cast<float>(static_cast<double>(u) - lo)};
}

float bilinear(const std::vector<float>& v, int n_z, const Bracket& bx, const Bracket& bz) {
  const auto node = [&](int i, int j) { return static_cast<double>(v[static_cast<std::size_t>(i) * n_z + j]); };
  const double tx = bx.t, tz = bz.t;
  return static_cast<float>(((1.0 - tx) * (1.0 - tz)) * node(bx.lo, bz.lo) + (tx * (1.0 - tz)) * node(bx.hi, bz.lo) +
                            ((1.0 - tx) * tz) * node(bx.lo, bz.hi) + (tx * tz) * node(bx.hi, bz.hi));
}

// The bilinear interpolant is continuous: the copies of a shared node take
// the same material.
void fill_gridded(State& s, Patch& patch) {
  const MediumGrid& g = s.medium.grid;
  const GridShape& grid = patch.grid;
  for (int iz = 0; iz <= grid.nz; ++iz) {
    const Bracket bz = bracket(patch.zco[static_cast<std::size_t>(iz)], g.z0, g.dz, g.n_z);
    for (int ix = 0; ix <= grid.nx; ++ix) {
      const Bracket bx = bracket(patch.xco[static_cast<std::size_t>(ix)], g.x0, g.dx, g.n_x);
      fill_point(patch, grid.at(ix, iz), bilinear(g.vp, g.n_z, bx, bz), bilinear(g.vs, g.n_z, bx, bz),
                 bilinear(g.rho, g.n_z, bx, bz));
    }
  }
}

// The quality factors of a media file's columns at a patch's points, found
// as the file's materials are: the layer of the row, or the bilinear
// interpolant of the nodes (the node itself on the grid points).
void fill_quality(State& s, Patch& patch) {
  const GridShape& grid = patch.grid;
  patch.qp.assign(static_cast<std::size_t>(grid.npts()), 0.0f);
  patch.qs.assign(static_cast<std::size_t>(grid.npts()), 0.0f);
  const MediumGrid& g = s.medium.grid;
  for (int iz = 0; iz <= grid.nz; ++iz)
    for (int ix = 0; ix <= grid.nx; ++ix) {
      const int p = grid.at(ix, iz);
      if (!s.medium.layers.empty()) {
        const MediumLayer& l = s.medium.layers[layer_at(s.medium.layers, material_depth(s, patch, iz))];
        patch.qp[p] = l.qp;
        patch.qs[p] = l.qs;
      } else if (g.on_grid_points) {
        const std::size_t k = static_cast<std::size_t>(s.layout.x_offset(patch.column) + ix) * g.n_z +
                              (s.layout.z_offset(patch.row) + iz);
        patch.qp[p] = g.qp[k];
        patch.qs[p] = g.qs[k];
      } else {
        const Bracket bz = bracket(patch.zco[static_cast<std::size_t>(iz)], g.z0, g.dz, g.n_z);
        const Bracket bx = bracket(patch.xco[static_cast<std::size_t>(ix)], g.x0, g.dx, g.n_x);
        patch.qp[p] = bilinear(g.qp, g.n_z, bx, bz);
        patch.qs[p] = bilinear(g.qs, g.n_z, bx, bz);
      }
    }
}

// The built-in three layers: the top layer fills the whole patch first,
// then the layers below overwrite their rows; vp0, vs0 and rho0 are left
// with the deepest layer's values.
void fill_three_layers(State& s, Patch& patch) {
  set_layer(s, 3500.0f);
  fill_homogeneous(s, patch);
  set_layer(s, 4500.0f);
  fill_layer(s, patch, [](float z) { return z > first_boundary && z <= second_boundary; });
  set_layer(s, 5000.0f);
  fill_layer(s, patch, [](float z) { return z > second_boundary; });
}

std::vector<float> three_layer_interfaces(const State& s) {
  std::vector<float> z;
  for (const float b : {first_boundary, second_boundary})
    if (b < s.zmax) z.push_back(b);
  return z;
}

std::vector<float> file_layer_interfaces(const State& s) { return layer_breaks(s.medium.layers, s.zmax); }

void fill_from_layers_file(State& s, Patch& patch) {
  if (!s.medium.layers.empty()) fill_layered(s, patch);
}

// Nodes that are the points of the union grid themselves: each point takes
// its own node.
void fill_at_grid_points(State& s, Patch& patch) {
  const MediumGrid& g = s.medium.grid;
  const int x0 = s.layout.x_offset(patch.column), z0 = s.layout.z_offset(patch.row);
  for (int ix = 0; ix <= patch.grid.nx; ++ix)
    for (int iz = 0; iz <= patch.grid.nz; ++iz) {
      const std::size_t k = static_cast<std::size_t>(x0 + ix) * g.n_z + (z0 + iz);
      fill_point(patch, patch.grid.at(ix, iz), g.vp[k], g.vs[k], g.rho[k]);
    }
}

void fill_from_nodes(State& s, Patch& patch) {
  if (s.medium.grid.vp.empty()) return;
  if (s.medium.grid.on_grid_points)
    fill_at_grid_points(s, patch);
  else
    fill_gridded(s, patch);
}

const std::vector<MediumModel> models = {
    {.model_type = 1,
     .name = "homogeneous",
     .what = "vp0, vs0 and rho0 everywhere",
     .file = MediumFileKind::none,
     .from_lines = true,
     .heading = "homogeneous",
     .summary = "homogeneous",
     .overlay = MediumOverlay::none,
     .fill = fill_homogeneous,
     .interfaces = nullptr,
     .interface_name = ""},
    {.model_type = 2,
     .name = "three layers",
     .what = "vp 3500, 4500 and 5000 m/s with tops at z = 0, 200 and 300 m, vp/vs = 1.7320508",
     .file = MediumFileKind::none,
     .from_lines = false,
     .heading = "the built-in three layers",
     .summary = "three layers, vp 3500 / 4500 / 5000 m/s",
     .overlay = MediumOverlay::rows_that_change,
     .fill = fill_three_layers,
     .interfaces = three_layer_interfaces,
     .interface_name = "the boundary of the built-in layers"},
    {.model_type = 3,
     .name = "layers from a file",
     .what = "horizontal layers read from the file named on line 3",
     .file = MediumFileKind::layers,
     .from_lines = false,
     .heading = "layers from",
     .summary = "layered medium from",
     .overlay = MediumOverlay::file_layer_tops,
     .fill = fill_from_layers_file,
     .interfaces = file_layer_interfaces,
     .interface_name = "the layer top of the media file"},
    {.model_type = 4,
     .name = "nodes from a file",
     .what = "a regular grid of nodes read from the file named on line 3",
     .file = MediumFileKind::nodes,
     .from_lines = false,
     .heading = "nodes from",
     .summary = "gridded medium from",
     .overlay = MediumOverlay::file_node_grid,
     .fill = fill_from_nodes,
     .interfaces = nullptr,
     .interface_name = ""},
    {.model_type = 5,
     .name = "nodes from arrays",
     .what = "a regular grid of nodes from NumPy or SEG-Y arrays that the file named on line 3 names",
     .file = MediumFileKind::arrays,
     .from_lines = false,
     .heading = "node arrays of",
     .summary = "gridded medium from the arrays of",
     .overlay = MediumOverlay::file_node_grid,
     .fill = fill_from_nodes,
     .interfaces = nullptr,
     .interface_name = ""},
};

}  // namespace

Moduli point_moduli(float vp, float vs, float rho) {
  Moduli m{rho, 0.0f, 0.0f};
  m.mu = static_cast<float>((static_cast<double>(vs) * vs) * rho);
  m.lam =
      static_cast<float>((static_cast<double>(vp) * vp) * static_cast<double>(m.rho) - static_cast<double>(m.mu) * 2.0);
  return m;
}

std::string moduli_fault(const Moduli& m) {
  if (!std::isfinite(m.mu) || !std::isfinite(m.lam))
    return "give moduli beyond single precision (rho * vs^2 = " + std::to_string(m.mu) +
           ", rho * vp^2 - 2 rho * vs^2 = " + std::to_string(m.lam) + ")";
  // In two dimensions the strain energy is positive only with mu >= 0 and
  // lam + mu > 0: with vp at or below vs the run grows without bound.
  if (!(static_cast<double>(m.lam) + m.mu > 0.0)) return "give lam + mu <= 0: vp must be larger than vs";
  return "";
}

const std::vector<MediumModel>& medium_models() { return models; }

const MediumModel* medium_model(int model_type) {
  for (const MediumModel& m : models)
    if (m.model_type == model_type) return &m;
  return nullptr;
}

void el_model(State& s) {
  if (const MediumModel* m = medium_model(s.model_type))
    for (Patch& p : s.patches) {
      m->fill(s, p);
      p.qp.clear();
      p.qs.clear();
      if (s.medium.has_quality()) fill_quality(s, p);
    }
  prepare_attenuation(s);  // the unrelaxed moduli and the memory variables
  // The shared edges join the materials just made.
  s.joins = shared_edges(s.layout, s.patches);
  const std::vector<std::vector<int>> joined = joined_points(s.layout, s.joins);
  for (std::size_t n = 0; n < s.patches.size(); ++n) s.patches[n].joined = joined[n];
}

}  // namespace cheb2d
