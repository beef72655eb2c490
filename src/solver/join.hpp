// The join of neighbouring patches at their shared edges: welded contact,
// velocity and traction continuous across every break, imposed through the
// characteristic variables of the edge normal.
//
// Each shared node has a copy in each patch that holds it. At every
// Runge-Kutta stage, once every patch's rates are known, the rates of the
// copies are replaced by those of the welded edge state: each side keeps
// the rate of its outgoing characteristics (v_n + S_nn / Z_P and v_t +
// S_nt / Z_S from the low side, v_n - S_nn / Z_P and v_t - S_nt / Z_S from
// the high side), both sides take one normal velocity, one normal stress,
// one tangential velocity and one shear stress, and each side's stress
// along the edge follows its own lam / M. The projection is linear and
// idempotent, so projecting the rates is projecting every stage input, and
// the copies of a shared node stay the same floats (the stress along the
// edge excepted where the material jumps, across which it is
// discontinuous). Edges normal
// to x go first, then edges normal to z: a node where four patches meet is
// projected by its x pairs, then by its z pairs. Written without dividing
// by a side's impedance, the same formula joins a fluid side (Z_S = 0): its
// shear stress stays 0 and its tangential velocity its own.
#pragma once

#include <vector>

#include "solver/patch.hpp"

namespace cheb2d {

// One shared node: its index in the low patch (left, or above) and in the
// high patch, each side's impedances and lam / M, in double as the welded
// formula forms them from the stored moduli, and whether both sides hold
// the same material there; and whether both copies are held by this
// process (in a run spread over ranks, a node none of whose copies is
// stepped here is not welded here).
struct EdgeNode {
  int low, high;
  double zp_low, zp_high, zs_low, zs_high, q_low, q_high;
  bool same_material;
  bool held = true;
};

// One shared edge between two patches, its nodes in order along it.
struct SharedEdge {
  int low, high;  // patch indices
  bool normal_x;  // an edge x = break (patches side by side), else z = break
  std::vector<EdgeNode> nodes;
  // Whether its first and last nodes lie on an outer edge of the model,
  // where the outer treatment can make the copies differ.
  bool first_outer, last_outer;
};

// The shared edges of a layout, x-normal edges first (row by row), then
// z-normal ones, with the materials of both sides at every node.
std::vector<SharedEdge> shared_edges(const PatchLayout& l, const std::vector<Patch>& patches);

// The points of every patch that lie on a shared edge, each once and in
// increasing order, one list per patch.
std::vector<std::vector<int>> joined_points(const PatchLayout& l, const std::vector<SharedEdge>& edges);

// The welded state of the copies of one node, in place: low[c] and high[c]
// point to component c (1..5) of each copy.
void weld(const EdgeNode& n, bool normal_x, float* const* low, float* const* high);

// The planes a weld works on: the rates of a stage, kept in k[stage - 1]
// (stages 1 to 4) or in slot 2 (stage 0 or beyond 4), or the field.
struct WeldPlanes {
  static constexpr int field = -1;
  int stage;
  float* operator()(Patch& p, int c) const {
    if (stage == field) return p.wavefield.plane(current, c);
    if (stage >= 1 && stage <= 4) return p.k[static_cast<std::size_t>(stage - 1)].plane(c);
    return p.wavefield.plane(rates, c);
  }
};

// The copies of shared nodes held by other ranks. Before a weld each rank
// sends the values of its own patches at the nodes that its neighbours'
// patches share with them, and takes in theirs, so that every rank welds
// every node of its patches from the same floats in the same order.
class EdgeLink {
 public:
  virtual ~EdgeLink() = default;
  virtual void share(std::vector<Patch>& patches, WeldPlanes planes) = 0;
};

// Every node of every shared edge welded, in order, on the planes
// plane_of(patch, component) of each patch (the rates of a stage, or the
// field).
template <class PlaneOf>
void weld_edges(std::vector<Patch>& patches, const std::vector<SharedEdge>& edges, PlaneOf&& plane_of) {
  for (const SharedEdge& e : edges) {
    Patch& a = patches[static_cast<std::size_t>(e.low)];
    Patch& b = patches[static_cast<std::size_t>(e.high)];
    float* low_plane[ncomp + 1] = {};
    float* high_plane[ncomp + 1] = {};
    for (int c = 1; c <= ncomp; ++c) {
      low_plane[c] = plane_of(a, c);
      high_plane[c] = plane_of(b, c);
    }
    for (const EdgeNode& n : e.nodes) {
      if (!n.held) continue;
      float* low[ncomp + 1] = {};
      float* high[ncomp + 1] = {};
      for (int c = 1; c <= ncomp; ++c) {
        low[c] = low_plane[c] + n.low;
        high[c] = high_plane[c] + n.high;
      }
      weld(n, e.normal_x, low, high);
    }
  }
}

}  // namespace cheb2d
