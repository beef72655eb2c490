// The figures of a run's set-up that the console report prints and the
// HTML report shows: extreme velocities and densities, extreme grid
// spacings, the stability factors, the extremes of the operators and the
// absorbing layer.
#pragma once

#include <vector>

#include "solver/state.hpp"

namespace cheb2d {

struct Range {
  float lo, hi;
};

// One patch of a run with breaks: where it lies, its intervals, spacings
// and stability factors.
struct PatchSummary {
  int column, row;  // from 0
  Range x, z;       // its first and last grid lines
  int nx, nz;
  Range dx, dz;
  float stability_x, stability_z;
};

struct SetupSummary {
  Range vs, vp, rho;
  Range dx, dz;  // over the spacings between grid lines 1 .. n - 1 of every patch
  // vp_max dt / (smallest spacing) along x and z, the largest over the
  // patches, each with its own vp_max and spacing.
  float stability_x, stability_z;
  Range dmx, dmz;
  // The absorbing layer (width 0: none) and the grid lines it holds inside
  // one absorbing edge of each direction (0 where no edge of it absorbs).
  float layer_width;
  int layer_lines_x, layer_lines_z;
  // Every patch, in order (empty for a run of one patch).
  std::vector<PatchSummary> patches;
};

SetupSummary setup_summary(const State& s);

// The P and S velocity at grid point p of a patch, from the stored moduli.
float vp_at(const Patch& patch, int p);
float vs_at(const Patch& patch, int p);
// Extremes of the wrap-around spacing list |co(k) - co(k + 1)| (k + 1 taken
// as 0 for the last line) over k = 1 .. n - 1.
Range spacing_extremes(const std::vector<float>& co);

}  // namespace cheb2d
