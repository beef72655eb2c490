#include "interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "record.hpp"
#include "state.hpp"
#include "steps.hpp"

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
  const double u = 1.0 - position / half;  // the unstretched coordinate
  if (axis.istretch != 1) return u;
  const double g = axis.gamma;
  return std::sin(std::asin(g) * u) / g;
}

AxisInterpolant::AxisInterpolant(const AxisShape& axis)
    : axis_(axis), nodes_(static_cast<std::size_t>(axis.n) + 1), beta_(nodes_.size()) {
  chebyshev_points(axis.n, nodes_.data());
  // beta_j = 1 / prod over k != j of (c_j - c_k), by its logarithm (the
  // product over- or underflows for large n) and scaled by the largest: the
  // barycentric form does not depend on a common factor.
  std::vector<double> log_size(nodes_.size(), 0.0);
  double largest = -HUGE_VAL;
  for (int j = 0; j <= axis.n; ++j) {
    double sum = 0.0;
    for (int k = 0; k <= axis.n; ++k)
      if (k != j) sum -= std::log(std::fabs(static_cast<double>(nodes_[j]) - nodes_[k]));
    log_size[j] = sum;
    largest = std::max(largest, sum);
  }
  // The nodes decrease with the index: c_j - c_k < 0 for the j lines k < j.
  for (int j = 0; j <= axis.n; ++j) beta_[j] = (j % 2 == 0 ? 1.0 : -1.0) * std::exp(log_size[j] - largest);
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

AxisShape x_axis(const State& s) { return {s.grid.nx, s.istretch, s.gammax, s.xmax, &s.xco}; }
AxisShape z_axis(const State& s) { return {s.grid.nz, s.istretch, s.gammaz, s.zmax, &s.zco}; }

GridInterpolant::GridInterpolant(const State& s) : x(x_axis(s)), z(z_axis(s)) {}

PointWeights point_weights(const State& s, float x, float z) { return GridInterpolant(s).at(x, z); }

namespace {

// Sum over the x weights of one row: four interleaved partial sums, so that
// independent additions can share vector lanes, added pairwise at the end.
inline double row_sum(const float* __restrict w, const float* __restrict f, int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += static_cast<double>(w[i]) * f[i];
    s1 += static_cast<double>(w[i + 1]) * f[i + 1];
    s2 += static_cast<double>(w[i + 2]) * f[i + 2];
    s3 += static_cast<double>(w[i + 3]) * f[i + 3];
  }
  for (; i < n; ++i) s0 += static_cast<double>(w[i]) * f[i];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

float interpolate(int npx, const float* f, const PointWeights& w) {
  const float* wx = w.x.w.data();
  const int nx = static_cast<int>(w.x.w.size());
  double sum = 0.0;
  for (std::size_t k = 0; k < w.z.w.size(); ++k) {
    const float* row = f + w.x.first + static_cast<std::size_t>(npx) * (w.z.first + k);
    sum += static_cast<double>(w.z.w[k]) * row_sum(wx, row, nx);
  }
  return static_cast<float>(sum);
}

void interpolate_pair(int npx, const float* f1, const float* f2, const PointWeights& w, float& v1, float& v2) {
  const float* wx = w.x.w.data();
  const int nx = static_cast<int>(w.x.w.size());
  double sum1 = 0.0, sum2 = 0.0;
  for (std::size_t k = 0; k < w.z.w.size(); ++k) {
    const std::size_t p = w.x.first + static_cast<std::size_t>(npx) * (w.z.first + k);
    const double wz = w.z.w[k];
    sum1 += wz * row_sum(wx, f1 + p, nx);
    sum2 += wz * row_sum(wx, f2 + p, nx);
  }
  v1 = static_cast<float>(sum1);
  v2 = static_cast<float>(sum2);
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
  const double window_peak = std::cyl_bessel_i(0.0, delta_window_shape);
  for (int i = 0; i <= a.n; ++i) {
    const double u = i - s;
    if (std::fabs(u) >= delta_half_width) continue;
    const double sinc = std::sin(M_PI * u) / (M_PI * u);
    const double v = u / delta_half_width;
    d[i] = sinc * std::cyl_bessel_i(0.0, delta_window_shape * std::sqrt(1.0 - v * v)) / window_peak;
  }
  return d;
}

}  // namespace

PointSpreader::PointSpreader(const State& s)
    : s_(s), cx_(clenshaw_curtis_weights(s.grid.nx)), cz_(clenshaw_curtis_weights(s.grid.nz)) {}

std::vector<float> PointSpreader::at(float x, float z) const {
  const GridShape& g = s_.grid;
  const std::vector<double> dx = band_limited_delta(x_axis(s_), x), dz = band_limited_delta(z_axis(s_), z);
  // Each direction scaled to a quadrature integral of 1: dx = dxi / metric.
  double ix_integral = 0.0, iz_integral = 0.0;
  for (int i = 0; i <= g.nx; ++i) ix_integral += cx_[i] / static_cast<double>(s_.xmet[g.at(i, 0)]) * dx[i];
  for (int j = 0; j <= g.nz; ++j) iz_integral += cz_[j] / static_cast<double>(s_.zmet[g.at(0, j)]) * dz[j];
  std::vector<float> d(static_cast<std::size_t>(g.npts()), 0.0f);
  for (int j = 0; j <= g.nz; ++j) {
    if (dz[j] == 0.0) continue;
    for (int i = 0; i <= g.nx; ++i)
      if (dx[i] != 0.0) d[g.at(i, j)] = static_cast<float>((dx[i] / ix_integral) * (dz[j] / iz_integral));
  }
  return d;
}

std::vector<float> point_source_distribution(const State& s, float x, float z) { return PointSpreader(s).at(x, z); }

}  // namespace cheb2d
