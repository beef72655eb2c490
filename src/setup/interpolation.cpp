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
                                                                        const PointWeights& w, float& v1, float& v2,
                                                                        const double* added) {
  const int nx = static_cast<int>(w.x.w.size());
  double sum1 = 0.0, sum2 = 0.0;
  int i = 0;
  for (; i + block <= nx; i += block) block_sums(f1, f2, w, npx, i, sum1, sum2);
  for (; i + 4 <= nx; i += 4) lane_sums(f1, f2, w, npx, i, sum1, sum2);
  for (; i < nx; ++i) line_sums(f1, f2, w, npx, i, sum1, sum2);
  if (added != nullptr) {
    sum1 += added[0];
    sum2 += added[1];
  }
  v1 = static_cast<float>(sum1);
  v2 = static_cast<float>(sum2);
}

namespace {

template <class Value>
float interpolate_plane(int npx, const Value* f, const PointWeights& w) {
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

}  // namespace

float interpolate(int npx, const float* f, const PointWeights& w) { return interpolate_plane(npx, f, w); }
float interpolate(int npx, const double* f, const PointWeights& w) { return interpolate_plane(npx, f, w); }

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

// The band-limited delta along one direction, in the grid's angle
// coordinate theta = acos(xi), in which the grid lines are evenly spaced
// (theta_i = i pi / n): the sinc of cutoff delta_cutoff of the lines'
// Nyquist wavenumber under a Kaiser window of delta_half_width lines on
// each side and shape delta_window_shape. Its spectrum is flat to 3e-5 up
// to 0.6 of the Nyquist wavenumber (the wavenumbers the grid carries
// accurately) and below 1e-5 at the Nyquist wavenumber, which the grid
// carries worst and whose share would otherwise depend on where the point
// lies between the lines. A longer window would pass more of the
// wavenumbers in between, but reach receivers further along the source's
// grid lines (docs/physics.md).
constexpr double delta_cutoff = 0.8;
constexpr double delta_half_width = 16.0;
constexpr double delta_window_shape = 10.0;

double windowed_sinc(double u) {
  if (std::fabs(u) >= delta_half_width) return 0.0;
  const double a = M_PI * delta_cutoff * u;
  const double sinc = a == 0.0 ? delta_cutoff : delta_cutoff * std::sin(a) / a;
  const double v = u / delta_half_width;
  return sinc * std::cyl_bessel_i(0.0, delta_window_shape * std::sqrt(1.0 - v * v)) /
         std::cyl_bessel_i(0.0, delta_window_shape);
}

// The weights d_i of the delta at the grid lines of one direction, of sum
// 1: sum over i of d_i f_i is the value at the position of a field f of
// the wavenumbers the delta passes. A field of the grid is an even,
// 2 pi-periodic function of theta, so the delta at theta_s is the windowed
// sinc at every image of it, +-theta_s + 2 pi m, and the end lines, their
// own images, count half. A position on a grid line is centred on it.
std::vector<double> band_limited_delta(const AxisShape& a, float position) {
  const int n = a.n;
  const int on_line = grid_line_at(*a.co, position);
  const double s =
      on_line >= 0 ? on_line : std::acos(std::clamp(collocation_coordinate(a, position), -1.0, 1.0)) * n / M_PI;
  const int images = static_cast<int>(std::ceil(delta_half_width / (2.0 * n))) + 1;
  std::vector<double> d(static_cast<std::size_t>(n) + 1, 0.0);
  double sum = 0.0;
  for (int i = 0; i <= n; ++i) {
    double v = 0.0;
    for (int m = -images; m <= images; ++m)
      v += windowed_sinc(i - s + 2.0 * n * m) + windowed_sinc(-i - s + 2.0 * n * m);
    if (i == 0 || i == n) v /= 2.0;
    d[i] = v;
    sum += v;
  }
  for (double& v : d) v /= sum;
  return d;
}

}  // namespace

PointSpreader::PointSpreader(const State& s, const Patch& p)
    : s_(s), p_(p), cx_(clenshaw_curtis_weights(p.grid.nx)), cz_(clenshaw_curtis_weights(p.grid.nz)) {}

std::vector<float> PointSpreader::at(float x, float z) const {
  const GridShape& g = p_.grid;
  std::vector<float> d(static_cast<std::size_t>(g.npts()), 0.0f);
  // The point belongs to one patch (on a break, the one a receiver there
  // reads); the mapping of another patch would put it on a wrong line.
  if (patch_holding(s_, x, z) != s_.layout.index(p_.column, p_.row)) return d;
  // Along each direction the delta's weights over the quadrature weights of
  // the lines (the Clenshaw-Curtis weights over the metric factor), so that
  // the quadrature of the distribution times a field is the sum of the
  // weights times the field.
  std::vector<double> dx = band_limited_delta(x_axis(s_, p_), x), dz = band_limited_delta(z_axis(s_, p_), z);
  for (int i = 0; i <= g.nx; ++i) dx[i] *= static_cast<double>(p_.xmet[g.at(i, 0)]) / cx_[i];
  for (int j = 0; j <= g.nz; ++j) dz[j] *= static_cast<double>(p_.zmet[g.at(0, j)]) / cz_[j];
  for (int j = 0; j <= g.nz; ++j)
    for (int i = 0; i <= g.nx; ++i) d[g.at(i, j)] = static_cast<float>(dx[i] * dz[j]);
  return d;
}

std::vector<float> point_source_distribution(const State& s, const Patch& p, float x, float z) {
  return PointSpreader(s, p).at(x, z);
}

}  // namespace cheb2d
