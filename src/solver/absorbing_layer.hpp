// The absorbing layer of the absorbing edges (those the edge treatment's row
// marks absorbing): a perfectly matched layer of the velocity-stress system,
// `absorbing_layer` metres wide inside every absorbing edge.
//
// In the layer of an edge, each derivative across that edge, D f, enters the
// rates as D f + psi, where the memory variable psi follows
//   psi' = -(d + alpha) psi - d D f.
// In the frequency domain this divides the derivative by 1 + d / (alpha - i w),
// a complex stretch of the coordinate across the edge: a wave enters the
// layer without reflection at any angle and decays in it. d grows as the
// square of the depth into the layer, from 0 at its inner edge to d0 at the
// grid edge; the constant shift alpha keeps the layer stable (without it,
// fields that do not change in time grow at the grid edge) at the price of
// absorbing the lowest frequencies less. The memory variables are part of the
// Runge-Kutta state: every stage forms their input and rates and the final
// combination advances them as it advances the field.
#pragma once

#include <array>
#include <vector>

namespace cheb2d {

// The eight derivatives the rates take, in the order of the four blocks of
// the rate evaluation: x and z derivative of each block.
enum LayerDerivative : int {
  d_sigma_xx_x,  // v_x block
  d_sigma_xz_z,
  d_sigma_xz_x,  // v_z block
  d_sigma_zz_z,
  d_v_x_x,  // normal-stress block
  d_v_z_z,
  d_v_z_x,  // sigma_xz block
  d_v_x_z,
  layer_derivatives
};

// The layer's profile along one direction, by grid index: the damping d and
// the shift alpha, both 0 outside the layer. Indices below `low` and from
// `high` on are in the layer (low = 0 and high = the point count when no
// edge of this direction absorbs).
struct LayerProfile {
  std::vector<float> d, alpha;
  int low = 0, high = 0;
  bool inside(int i) const { return i < low || i >= high; }
};

struct AbsorbingLayer {
  LayerProfile x, z;  // along ix and along iz
  // Memory variables, one grid plane each, by LayerDerivative: the stage
  // input, its copy at the start of the step, and the rates of stages 1 to 4.
  std::array<std::vector<float>, layer_derivatives> psi, psi0;
  std::array<std::array<std::vector<float>, layer_derivatives>, 4> k;
  bool active() const { return !x.d.empty(); }
};

}  // namespace cheb2d
