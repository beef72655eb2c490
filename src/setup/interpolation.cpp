#include "setup/interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "files/record.hpp"
#include "run/steps.hpp"
#include "solver/state.hpp"

namespace cheb2d {

namespace {

bool same_record(float a, float b) {
  char fa[real_width], fb[real_width];
  format_real(a, fa);
  format_real(b, fb);
  return std::memcmp(fa, fb, real_width) == 0;
}

// The grid line a position lies on, or -1.
int grid_line_at(const std::vector<float>& co, float position) {
  for (int i = 0; i < static_cast<int>(co.size()); ++i)
    if (co[i] == position) return i;
  for (int i = 0; i < static_cast<int>(co.size()); ++i)
    if (same_record(co[i], position)) return i;
  return -1;
}

AxisWeights single(int i) { return {i, {1.0f}}; }

}  // namespace

double collocation_coordinate(const AxisShape& axis, double position) {
  const double half = static_cast<double>(axis.extent) / 2.0;
  const double u = 1.0 - (position - axis.origin) / half;  // the unstretched coordinate
  if (axis.istretch != 1) return u;
  const double g = axis.gamma;
  return std::sin(std::asin(g) * u) / g;
}

std::vector<double> barycentric_weights(const std::vector<float>& nodes) {
  const int n = static_cast<int>(nodes.size()) - 1;
  // beta_j = 1 / prod over k != j of (c_j - c_k), by its logarithm and
  // scaled by the largest.
  std::vector<double> log_size(nodes.size(), 0.0), beta(nodes.size());
  double largest = -HUGE_VAL;
  for (int j = 0; j <= n; ++j) {
    double sum = 0.0;
    for (int k = 0; k <= n; ++k)
      if (k != j) sum -= std::log(std::fabs(static_cast<double>(nodes[j]) - nodes[k]));
    log_size[j] = sum;
    largest = std::max(largest, sum);
  }
  // The nodes decrease with the index: c_j - c_k < 0 for the j lines k < j.
  for (int j = 0; j <= n; ++j) beta[j] = (j % 2 == 0 ? 1.0 : -1.0) * std::exp(log_size[j] - largest);
  return beta;
}

AxisInterpolant::AxisInterpolant(const AxisShape& axis) : axis_(axis), nodes_(static_cast<std::size_t>(axis.n) + 1) {
  chebyshev_points(axis.n, nodes_.data());
  beta_ = barycentric_weights(nodes_);
}

AxisWeights AxisInterpolant::at(float position) const {
  const int on_line = grid_line_at(*axis_.co, position);
  if (on_line >= 0) return single(on_line);
  const double xi = collocation_coordinate(axis_, position);
  // The second (true) barycentric form.
  std::vector<double> terms(nodes_.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const double d = xi - static_cast<double>(nodes_[i]);
    if (d == 0.0) return single(static_cast<int>(i));
    terms[i] = beta_[i] / d;
    sum += terms[i];
  }
  AxisWeights w{0, std::vector<float>(nodes_.size())};
  for (std::size_t i = 0; i < nodes_.size(); ++i) w.w[i] = static_cast<float>(terms[i] / sum);
  return w;
}

AxisShape x_axis(const State& s, const Patch& p) {
  const PatchLayout& l = s.layout;
  return {p.grid.nx, s.istretch, s.gammax, l.x_width(p.column, s.xmax), &p.xco, l.x_start(p.column)};
}
AxisShape z_axis(const State& s, const Patch& p) {
  const PatchLayout& l = s.layout;
  return {p.grid.nz, s.istretch, s.gammaz, l.z_width(p.row, s.zmax), &p.zco, l.z_start(p.row)};
}

GridInterpolant::GridInterpolant(const State& s, const Patch& p)
    : x(x_axis(s, p)), z(z_axis(s, p)), patch(s.layout.index(p.column, p.row)) {}

int patch_holding(const State& s, float x, float z) {
  const PatchLayout& l = s.layout;
  const auto along = [](const std::vector<float>& breaks, float c) {
    int k = 0;
    while (k < static_cast<int>(breaks.size()) && c > breaks[static_cast<std::size_t>(k)]) ++k;
    return k;
  };
  return l.index(along(l.x_breaks, x), along(l.z_breaks, z));
}

PointWeights point_weights(const State& s, float x, float z) {
  return GridInterpolant(s, s.patches[static_cast<std::size_t>(patch_holding(s, x, z))]).at(x, z);
}

namespace {

// Four doubles that the compiler carries in one vector register where it
// has one that wide (in two halves otherwise); each lane is a sum of its
// own.
using Lanes = double __attribute__((vector_size(32), aligned(8)));

// Grid lines along x taken at once: four lanes of four.
constexpr int block = 16;

// The four doubles from p on (a function returning them would pass a vector
// register that the default build does not have).
#define CHEB2D_LANES_AT(p) (*reinterpret_cast<const Lanes*>(p))

// Adds the x weights of `count` grid lines from x index i times their sums
// along z, line after line (the sums start at the grid's first line).
[[gnu::always_inline]] inline void add_along_x(const PointWeights& w, int i, int count, const double* along1,
                                               const double* along2, double& sum1, double& sum2) {
  for (int n = 0; n < count; ++n) {
    const double wx = w.x.w[static_cast<std::size_t>(i + n)];
    if (i + n == 0) {
      sum1 = wx * along1[0];
      sum2 = wx * along2[0];
    } else {
      sum1 += wx * along1[n];
      sum2 += wx * along2[n];
    }
  }
}

// The sums along z of the `block` grid lines from x index i of two planes,
// added to the sums along x (which start with the first term). The sums
// are named, so that they stay in registers through the rows.
[[gnu::always_inline]] inline void block_sums(const double* f1, const double* f2, const PointWeights& w, int npx, int i,
                                              double& sum1, double& sum2) {
  const std::size_t nz = w.z.w.size();
  const std::size_t p0 = static_cast<std::size_t>(w.x.first + i) + static_cast<std::size_t>(npx) * w.z.first;
  const float* wz = w.z.w.data();
  const double c0 = wz[0];
  Lanes a0 = c0 * CHEB2D_LANES_AT(f1 + p0), a1 = c0 * CHEB2D_LANES_AT(f1 + p0 + 4),
        a2 = c0 * CHEB2D_LANES_AT(f1 + p0 + 8), a3 = c0 * CHEB2D_LANES_AT(f1 + p0 + 12);
  Lanes b0 = c0 * CHEB2D_LANES_AT(f2 + p0), b1 = c0 * CHEB2D_LANES_AT(f2 + p0 + 4),
        b2 = c0 * CHEB2D_LANES_AT(f2 + p0 + 8), b3 = c0 * CHEB2D_LANES_AT(f2 + p0 + 12);
  for (std::size_t k = 1; k < nz; ++k) {
    const double* x = f1 + p0 + static_cast<std::size_t>(npx) * k;
    const double* z = f2 + p0 + static_cast<std::size_t>(npx) * k;
    const double c = wz[k];
    a0 += c * CHEB2D_LANES_AT(x), a1 += c * CHEB2D_LANES_AT(x + 4), a2 += c * CHEB2D_LANES_AT(x + 8),
        a3 += c * CHEB2D_LANES_AT(x + 12);
    b0 += c * CHEB2D_LANES_AT(z), b1 += c * CHEB2D_LANES_AT(z + 4), b2 += c * CHEB2D_LANES_AT(z + 8),
        b3 += c * CHEB2D_LANES_AT(z + 12);
  }
  double along1[block], along2[block];
  std::memcpy(along1, &a0, 32), std::memcpy(along1 + 4, &a1, 32), std::memcpy(along1 + 8, &a2, 32);
  std::memcpy(along1 + 12, &a3, 32);
  std::memcpy(along2, &b0, 32), std::memcpy(along2 + 4, &b1, 32), std::memcpy(along2 + 8, &b2, 32);
  std::memcpy(along2 + 12, &b3, 32);
  add_along_x(w, i, block, along1, along2, sum1, sum2);
}

// The same for four grid lines from x index i, after the last whole block.
[[gnu::always_inline]] inline void lane_sums(const double* f1, const double* f2, const PointWeights& w, int npx, int i,
                                             double& sum1, double& sum2) {
  const std::size_t nz = w.z.w.size();
  const std::size_t p0 = static_cast<std::size_t>(w.x.first + i) + static_cast<std::size_t>(npx) * w.z.first;
  const float* wz = w.z.w.data();
  Lanes a = static_cast<double>(wz[0]) * CHEB2D_LANES_AT(f1 + p0),
        b = static_cast<double>(wz[0]) * CHEB2D_LANES_AT(f2 + p0);
  for (std::size_t k = 1; k < nz; ++k) {
    const std::size_t p = p0 + static_cast<std::size_t>(npx) * k;
    const double c = wz[k];
    a += c * CHEB2D_LANES_AT(f1 + p);
    b += c * CHEB2D_LANES_AT(f2 + p);
  }
  double along1[4], along2[4];
  std::memcpy(along1, &a, 32);
  std::memcpy(along2, &b, 32);
  add_along_x(w, i, 4, along1, along2, sum1, sum2);
}

// The last grid lines, one at a time.
inline void line_sums(const double* f1, const double* f2, const PointWeights& w, int npx, int i, double& sum1,
                      double& sum2) {
  const std::size_t nz = w.z.w.size();
  const std::size_t p0 = static_cast<std::size_t>(w.x.first + i) + static_cast<std::size_t>(npx) * w.z.first;
  double a = w.z.w[0] * f1[p0], b = w.z.w[0] * f2[p0];
  for (std::size_t k = 1; k < nz; ++k) {
    const double wz = w.z.w[k];
    const std::size_t p = p0 + static_cast<std::size_t>(npx) * k;
    a += wz * f1[p];
    b += wz * f2[p];
  }
  const double wx = w.x.w[static_cast<std::size_t>(i)];
  sum1 = i == 0 ? wx * a : sum1 + wx * a;
  sum2 = i == 0 ? wx * b : sum2 + wx * b;
}

#undef CHEB2D_LANES_AT

}  // namespace

// Built for AVX2 too and chosen when the processor has it: lanes hold
// independent sums, so both builds give the same bits.
__attribute__((target_clones("avx2", "default"))) void interpolate_pair(int npx, const double* f1, const double* f2,
                                                                        const PointWeights& w, float& v1, float& v2) {
  const int nx = static_cast<int>(w.x.w.size());
  double sum1 = 0.0, sum2 = 0.0;
  int i = 0;
  for (; i + block <= nx; i += block) block_sums(f1, f2, w, npx, i, sum1, sum2);
  for (; i + 4 <= nx; i += 4) lane_sums(f1, f2, w, npx, i, sum1, sum2);
  for (; i < nx; ++i) line_sums(f1, f2, w, npx, i, sum1, sum2);
  v1 = static_cast<float>(sum1);
  v2 = static_cast<float>(sum2);
}

float interpolate(int npx, const float* f, const PointWeights& w) {
  double sum = 0.0;
  for (std::size_t i = 0; i < w.x.w.size(); ++i) {
    double along_z = 0.0;
    for (std::size_t k = 0; k < w.z.w.size(); ++k) {
      const double term =
          static_cast<double>(w.z.w[k]) * f[w.x.first + i + static_cast<std::size_t>(npx) * (w.z.first + k)];
      along_z = k == 0 ? term : along_z + term;
    }
    const double term = static_cast<double>(w.x.w[i]) * along_z;
    sum = i == 0 ? term : sum + term;
  }
  return static_cast<float>(sum);
}

std::vector<double> clenshaw_curtis_weights(int n) {
  std::vector<double> w(static_cast<std::size_t>(n) + 1, 0.0);
  for (int i = 0; i <= n; ++i) {
    double sum = 0.0;
    for (int k = 0; k <= n / 2; ++k) {
      const double b = (k == 0 || 2 * k == n) ? 1.0 : 2.0;
      sum += b / (1.0 - 4.0 * k * k) * std::cos(2.0 * M_PI * k * i / n);
    }
    w[i] = ((i == 0 || i == n) ? 1.0 : 2.0) / n * sum;
  }
  return w;
}

namespace {

// The band-limited delta: grid lines on each side of the point, and the
// shape parameter of its Kaiser window.
constexpr double delta_half_width = 4.0;
constexpr double delta_window_shape = 6.31;

// The Kaiser-windowed sinc at u lines (spacings) from the point, 0 from
// delta_half_width on.
double windowed_sinc(double u) {
  if (std::fabs(u) >= delta_half_width) return 0.0;
  const double window_peak = std::cyl_bessel_i(0.0, delta_window_shape);
  const double sinc = u == 0.0 ? 1.0 : std::sin(M_PI * u) / (M_PI * u);
  const double v = u / delta_half_width;
  return sinc * std::cyl_bessel_i(0.0, delta_window_shape * std::sqrt(1.0 - v * v)) / window_peak;
}

// The delta along one direction at the grid lines: the sinc of the angle
// coordinate theta = acos(xi), in which the lines are evenly spaced
// (theta_i = i pi / n), under a Kaiser window; a single 1 on a grid line.
std::vector<double> band_limited_delta(const AxisShape& a, float position) {
  std::vector<double> d(static_cast<std::size_t>(a.n) + 1, 0.0);
  const int on_line = grid_line_at(*a.co, position);
  if (on_line >= 0) {
    d[on_line] = 1.0;
    return d;
  }
  const double xi = std::clamp(collocation_coordinate(a, position), -1.0, 1.0);
  const double s = std::acos(xi) * a.n / M_PI;
  for (int i = 0; i <= a.n; ++i) {
    const double u = i - s;
    if (std::fabs(u) < delta_half_width) d[i] = windowed_sinc(u);
  }
  return d;
}

// The same across the patches of a direction, at the union grid's lines:
// the windowed sinc of the physical distance in units of the largest
// spacing of the column (row) that holds the point, which is the local
// spacing of its patch's interior and reaches over a break into the
// neighbour's lines. A grid line of a patch's edge has a small quadrature
// weight: the delta one patch puts on a line would be a spike there.
std::vector<double> union_delta(const std::vector<float>& lines, const std::vector<int>& intervals,
                                const std::vector<float>& breaks, float position) {
  int k = 0, first = 0;
  while (k < static_cast<int>(breaks.size()) && position > breaks[static_cast<std::size_t>(k)])
    first += intervals[static_cast<std::size_t>(k++)];
  double h = 0.0;
  for (int i = first; i < first + intervals[static_cast<std::size_t>(k)]; ++i)
    h = std::max(h, static_cast<double>(lines[static_cast<std::size_t>(i) + 1]) - lines[static_cast<std::size_t>(i)]);
  std::vector<double> d(lines.size(), 0.0);
  for (std::size_t i = 0; i < lines.size(); ++i) d[i] = windowed_sinc((static_cast<double>(lines[i]) - position) / h);
  return d;
}

}  // namespace

PointSpreader::PointSpreader(const State& s) : s_(s) {
  const Patch& p = s.patches.front();
  if (s.layout.single()) {
    cx_ = clenshaw_curtis_weights(p.grid.nx);
    cz_ = clenshaw_curtis_weights(p.grid.nz);
    return;
  }
  const PatchLayout& l = s.layout;
  for (int column = 0; column < l.columns(); ++column) {
    const Patch& q = s.patches[static_cast<std::size_t>(l.index(column, 0))];
    const std::vector<double> cc = clenshaw_curtis_weights(q.grid.nx);
    for (int i = 0; i <= q.grid.nx; ++i) {
      const double wi = cc[static_cast<std::size_t>(i)] / static_cast<double>(q.xmet[q.grid.at(i, 0)]);
      if (i == 0 && column > 0)
        cx_.back() += wi;
      else
        cx_.push_back(wi);
    }
  }
  for (int row = 0; row < l.rows(); ++row) {
    const Patch& q = s.patches[static_cast<std::size_t>(l.index(0, row))];
    const std::vector<double> cc = clenshaw_curtis_weights(q.grid.nz);
    for (int j = 0; j <= q.grid.nz; ++j) {
      const double wj = cc[static_cast<std::size_t>(j)] / static_cast<double>(q.zmet[q.grid.at(0, j)]);
      if (j == 0 && row > 0)
        cz_.back() += wj;
      else
        cz_.push_back(wj);
    }
  }
}

std::vector<Plane> PointSpreader::at(float x, float z) const {
  if (s_.layout.single()) return {one_patch(x, z)};
  const PatchLayout& l = s_.layout;
  const std::vector<double> dx = union_delta(s_.xco, l.nx, l.x_breaks, x);
  const std::vector<double> dz = union_delta(s_.zco, l.nz, l.z_breaks, z);
  // Each direction scaled to a quadrature integral of 1 over the union.
  double ix_integral = 0.0, iz_integral = 0.0;
  for (std::size_t i = 0; i < dx.size(); ++i) ix_integral += cx_[i] * dx[i];
  for (std::size_t j = 0; j < dz.size(); ++j) iz_integral += cz_[j] * dz[j];
  std::vector<Plane> d;
  for (const Patch& p : s_.patches) {
    const GridShape& g = p.grid;
    const int x0 = l.x_offset(p.column), z0 = l.z_offset(p.row);
    Plane plane(static_cast<std::size_t>(g.npts()), 0.0f);
    for (int j = 0; j <= g.nz; ++j) {
      const double wz = dz[static_cast<std::size_t>(z0 + j)];
      if (wz == 0.0) continue;
      for (int i = 0; i <= g.nx; ++i) {
        const double wx = dx[static_cast<std::size_t>(x0 + i)];
        if (wx != 0.0) plane[g.at(i, j)] = static_cast<float>((wx / ix_integral) * (wz / iz_integral));
      }
    }
    d.push_back(std::move(plane));
  }
  return d;
}

Plane PointSpreader::one_patch(float x, float z) const {
  const Patch& p = s_.patches.front();
  const GridShape& g = p.grid;
  const std::vector<double> dx = band_limited_delta(x_axis(s_, p), x), dz = band_limited_delta(z_axis(s_, p), z);
  // Each direction scaled to a quadrature integral of 1: dx = dxi / metric.
  double ix_integral = 0.0, iz_integral = 0.0;
  for (int i = 0; i <= g.nx; ++i) ix_integral += cx_[i] / static_cast<double>(p.xmet[g.at(i, 0)]) * dx[i];
  for (int j = 0; j <= g.nz; ++j) iz_integral += cz_[j] / static_cast<double>(p.zmet[g.at(0, j)]) * dz[j];
  std::vector<float> d(static_cast<std::size_t>(g.npts()), 0.0f);
  for (int j = 0; j <= g.nz; ++j) {
    if (dz[j] == 0.0) continue;
    for (int i = 0; i <= g.nx; ++i)
      if (dx[i] != 0.0) d[g.at(i, j)] = static_cast<float>((dx[i] / ix_integral) * (dz[j] / iz_integral));
  }
  return d;
}

std::vector<Plane> point_source_distribution(const State& s, float x, float z) { return PointSpreader(s).at(x, z); }

}  // namespace cheb2d
