// The Chebyshev interpolant of a grid field at any point of the model (the
// weights of one point along each grid direction, built once at set-up,
// and the sum that reads a plane with them), and the point source.
#pragma once

#include <vector>

namespace cheb2d {

struct State;
struct Patch;

// The weights of the interpolant along one grid direction at one position:
// value = sum over k of w[k] * f[first + k]. A position on a grid line has
// the single weight 1 there.
struct AxisWeights {
  int first = 0;
  std::vector<float> w;
};

// The weights of one point of the model along x and along z, on the grid
// of the patch that holds it.
struct PointWeights {
  AxisWeights x, z;
  int patch = 0;
};

// One grid direction of a patch as build_axis makes it: n intervals,
// stretched or not, over [origin, origin + extent], with the coordinates of
// its grid lines.
struct AxisShape {
  int n;
  int istretch;
  float gamma;
  float extent;
  const std::vector<float>* co;
  float origin = 0.0f;
};

// The collocation coordinate (cos(i pi / n) at grid line i) of a position
// along the direction: the inverse of the grid's mapping, in double.
double collocation_coordinate(const AxisShape& axis, double position);

// The barycentric weights of interpolation nodes, 1 / prod over k != j of
// (x_j - x_k), scaled by a common factor (the barycentric forms do not
// depend on it), computed by logarithms so that large n neither over- nor
// underflows.
std::vector<double> barycentric_weights(const std::vector<float>& nodes);

// The interpolant along one direction: the barycentric weights of its grid
// lines, computed once for the grid's points (cos(i pi / n) rounded to
// float, whose rounding the closed-form Chebyshev weights do not follow
// near the edges).
class AxisInterpolant {
 public:
  explicit AxisInterpolant(const AxisShape& axis);
  // The weights at a position. A position equal to a grid coordinate, or
  // one that reads the same as it in the 15-column record of the
  // coordinate files, lies on that grid line.
  AxisWeights at(float position) const;

 private:
  AxisShape axis_;
  std::vector<float> nodes_;
  std::vector<double> beta_;
};

// The directions of a patch of the run.
AxisShape x_axis(const State& s, const Patch& p);
AxisShape z_axis(const State& s, const Patch& p);

// Both directions of a patch's grid.
struct GridInterpolant {
  GridInterpolant(const State& s, const Patch& p);
  PointWeights at(float px, float pz) const { return {x.at(px), z.at(pz), patch}; }
  AxisInterpolant x, z;
  int patch;
};
// The patch holding a point of the model: on a break the lower-index side
// (the column to the left, the row above).
int patch_holding(const State& s, float x, float z);
// The weights of a point in the patch that holds it.
PointWeights point_weights(const State& s, float x, float z);

// Sum over ix of wx * (sum over iz of wz * f), each sum in increasing index
// from its first term, every product and sum in double from the float
// weights and values, rounded to float once: a receiver on a grid point
// reads the stored value, its sign and a not-a-number included. Planes
// hold npx values a row: (ix, iz) at ix + npx * iz. The plain loops:
float interpolate(int npx, const float* f, const PointWeights& w);
float interpolate(int npx, const double* f, const PointWeights& w);
// The same sums, fast, for two planes read with the same weights at once,
// given as double copies of the float planes (the conversion is exact, so
// the bits are interpolate's). With `added`, added[0] and added[1] join
// the two sums before they are rounded.
void interpolate_pair(int npx, const double* f1, const double* f2, const PointWeights& w, float& v1, float& v2,
                      const double* added = nullptr);

// Clenshaw-Curtis quadrature weights of the n + 1 points cos(i pi / n) on
// [-1, 1], in double.
std::vector<double> clenshaw_curtis_weights(int n);

// The point source at (x, z) on a patch's grid, of quadrature integral 1
// (the Clenshaw-Curtis weights mapped by the metric factors): along each
// direction a delta band-limited to the wavenumbers the grid carries, the
// sinc of the grid's angle coordinate (in which the grid lines are evenly
// spaced) under a Kaiser window 16 grid lines wide on each side, folded
// back at the edges, over the quadrature weights. The same shape wherever
// the point lies between the lines. Zero in every patch but the one that
// holds the point (patch_holding: on a break, the patch a receiver there
// reads), where the delta folds back at the break as at an outer edge.
// Needs the patch's grid (xco, zco, xmet, zmet).
std::vector<float> point_source_distribution(const State& s, const Patch& p, float x, float z);

// The same for many sources on one patch: the quadrature weights once.
class PointSpreader {
 public:
  PointSpreader(const State& s, const Patch& p);
  std::vector<float> at(float x, float z) const;

 private:
  const State& s_;
  const Patch& p_;
  std::vector<double> cx_, cz_;
};

}  // namespace cheb2d
