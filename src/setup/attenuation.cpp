/*
 * Fits relaxation mechanisms whose combined loss gives a nearly constant quality factor Q over a
 * frequency band. The relaxation times come first, from a simplex search that solves a linear
 * least-squares problem for the strengths at every trial; this stage does not depend on Q. The
 * strengths are then solved again for the Q asked for, with the times held fixed. The remaining
 * functions evaluate the resulting complex modulus, to measure the error in Q and to convert a
 * modulus given at a reference frequency to its relaxed value.
 */
#include "setup/attenuation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace cheb2d {

namespace {

using cplx = std::complex<double>;

constexpr double two_pi = 6.283185307179586;

// The arguments reach snprintf as doubles, so formats must use %g even for counts; a format with
// one conversion ignores b.
std::string text(const char* fmt, double a, double b = 0.0) {
  char buf[200];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

void check_band(float fmin, float fmax) {
  if (!std::isfinite(fmin) || !std::isfinite(fmax) || !(fmin > 0.0f) || !(fmin < fmax))
    throw std::invalid_argument(
        text("the attenuation band needs 0 < FMIN < FMAX in Hz (read FMIN %g, FMAX %g)", fmin, fmax));
}

// Angular frequencies spaced evenly in log f over the band, `per_decade` a
// decade and at least `least`, both ends included.
std::vector<double> band_frequencies(float fmin, float fmax, int per_decade, int least) {
  const double lo = std::log(two_pi * fmin), hi = std::log(two_pi * fmax);
  // From 1 to 50 Hz at 50 a decade, 50 * 1.699 = 84.9 rounds up to 85 steps, hence 86 points.
  // check_band has made hi exceed lo, so n is at least 2 and the division by n - 1 holds.
  const int n = std::max(least, static_cast<int>(std::ceil(per_decade * (hi - lo) / std::log(10.0))) + 1);
  std::vector<double> w(n);
  for (int k = 0; k < n; ++k) w[k] = std::exp(lo + (hi - lo) * k / (n - 1));
  return w;
}

// Least-squares solution of A x = b, A with rows a(k, l) (rows x cols,
// row-major), by Householder QR.
std::vector<double> least_squares(std::vector<double> a, std::vector<double> b, int rows, int cols) {
  // Each pass reflects column j so that its entries below the diagonal vanish, and applies the
  // same reflection to b. The first cols rows then form a triangular system, which needs rows >=
  // cols; the callers sample at least 20 frequencies per mechanism.
  for (int j = 0; j < cols; ++j) {
    double norm = 0.0;
    for (int i = j; i < rows; ++i) norm += a[i * cols + j] * a[i * cols + j];
    norm = std::sqrt(norm);
    if (norm == 0.0) continue;
    // The sign opposite to the pivot makes v[j] a sum of like signs, with no cancellation.
    const double alpha = a[j * cols + j] > 0.0 ? -norm : norm;
    std::vector<double> v(rows, 0.0);
    for (int i = j; i < rows; ++i) v[i] = a[i * cols + j];
    v[j] -= alpha;
    double vv = 0.0;
    for (int i = j; i < rows; ++i) vv += v[i] * v[i];
    if (vv == 0.0) continue;
    for (int c = j; c < cols; ++c) {
      double s = 0.0;
      for (int i = j; i < rows; ++i) s += v[i] * a[i * cols + c];
      s = 2.0 * s / vv;
      for (int i = j; i < rows; ++i) a[i * cols + c] -= s * v[i];
    }
    double s = 0.0;
    for (int i = j; i < rows; ++i) s += v[i] * b[i];
    s = 2.0 * s / vv;
    for (int i = j; i < rows; ++i) b[i] -= s * v[i];
  }
  std::vector<double> x(cols, 0.0);
  // Back substitution runs from the last unknown, as each row needs those after it. A zero pivot,
  // left by a column with nothing to reflect, gives that unknown the value 0.
  for (int j = cols - 1; j >= 0; --j) {
    double s = b[j];
    for (int c = j + 1; c < cols; ++c) s -= a[j * cols + c] * x[c];
    x[j] = a[j * cols + j] != 0.0 ? s / a[j * cols + j] : 0.0;
  }
  return x;
}

// The sum of squares of the small-strength misfit
// sum_l delta_l w tau_l / (1 + w^2 tau_l^2) - 1, strengths (in units of
// 1/Q) solved by least squares, for the times exp(log_tau).
double small_strength_misfit(const std::vector<double>& log_tau, const std::vector<double>& w) {
  const int rows = static_cast<int>(w.size()), cols = static_cast<int>(log_tau.size());
  std::vector<double> a(rows * cols);
  for (int k = 0; k < rows; ++k)
    for (int l = 0; l < cols; ++l) {
      // Searching over log tau keeps every trial time positive without a constraint.
      const double wt = w[k] * std::exp(log_tau[l]);
      a[k * cols + l] = wt / (1.0 + wt * wt);
    }
  const std::vector<double> delta = least_squares(a, std::vector<double>(rows, 1.0), rows, cols);
  double sum = 0.0;
  for (int k = 0; k < rows; ++k) {
    double r = -1.0;
    for (int l = 0; l < cols; ++l) r += a[k * cols + l] * delta[l];
    sum += r * r;
  }
  return sum;
}

// Nelder-Mead minimisation from x0 with initial steps `step`, until the
// simplex's values agree to 1e-12 of the best, its points to 1e-9, or after
// 5000 iterations.
template <class F>
std::vector<double> nelder_mead(const F& f, const std::vector<double>& x0, double step) {
  const int n = static_cast<int>(x0.size());
  std::vector<std::vector<double>> p(n + 1, x0);
  for (int i = 0; i < n; ++i) p[i + 1][i] += step;
  std::vector<double> v(n + 1);
  for (int i = 0; i <= n; ++i) v[i] = f(p[i]);
  // The point at t on the line from c (t = 0) to q (t = 1). With c = 2 and q = 5, t = -1 reflects
  // to -1, t = -2 expands to -4 and t = 0.5 contracts to 3.5.
  const auto along = [&](const std::vector<double>& c, const std::vector<double>& q, double t) {
    std::vector<double> x(n);
    for (int d = 0; d < n; ++d) x[d] = c[d] + t * (q[d] - c[d]);
    return x;
  };
  for (int iter = 0; iter < 5000; ++iter) {
    std::vector<int> order(n + 1);
    for (int i = 0; i <= n; ++i) order[i] = i;
    // The steps below rely on this order: p[0] is the best point and p[n] the worst.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return v[a] < v[b]; });
    std::vector<std::vector<double>> ps(n + 1);
    std::vector<double> vs(n + 1);
    for (int i = 0; i <= n; ++i) ps[i] = p[order[i]], vs[i] = v[order[i]];
    p = ps;
    v = vs;
    double spread = 0.0;
    for (int i = 1; i <= n; ++i)
      for (int d = 0; d < n; ++d) spread = std::max(spread, std::fabs(p[i][d] - p[0][d]));
    if (v[n] - v[0] <= 1e-12 * v[0] || spread < 1e-9) break;
    // The centroid leaves out the worst point, which is the one to be moved.
    std::vector<double> c(n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int d = 0; d < n; ++d) c[d] += p[i][d] / n;
    const std::vector<double> xr = along(c, p[n], -1.0);
    const double fr = f(xr);
    if (fr < v[0]) {
      const std::vector<double> xe = along(c, p[n], -2.0);
      const double fe = f(xe);
      if (fe < fr)
        p[n] = xe, v[n] = fe;
      else
        p[n] = xr, v[n] = fr;
    } else if (fr < v[n - 1]) {
      p[n] = xr, v[n] = fr;
    } else {
      const std::vector<double> xc = along(c, p[n], 0.5);
      const double fc = f(xc);
      if (fc < v[n]) {
        p[n] = xc, v[n] = fc;
      } else {
        // No trial beat the worst point, so all the others move halfway to the best, and their
        // values must be computed again.
        for (int i = 1; i <= n; ++i) {
          p[i] = along(p[0], p[i], 0.5);
          v[i] = f(p[i]);
        }
      }
    }
  }
  return p[0];
}

}  // namespace

std::vector<float> fit_relaxation_times(float fmin, float fmax, int mechanisms) {
  check_band(fmin, fmax);
  if (mechanisms < 1 || mechanisms > max_mechanisms)
    throw std::invalid_argument(text("the number of mechanisms must be 1 to %g (read %g)", max_mechanisms, mechanisms));
  const std::vector<double> w = band_frequencies(fmin, fmax, 50, 20 * mechanisms);
  // Start from relaxation frequencies spaced evenly in log f over the band
  // (one mechanism: its centre).
  const double lo = std::log(two_pi * fmin), hi = std::log(two_pi * fmax);
  // A time is the inverse of its angular frequency, hence the minus sign on the logarithm. Three
  // mechanisms over 1 to 100 Hz start at 1, 10 and 100 Hz.
  std::vector<double> x0(mechanisms);
  for (int l = 0; l < mechanisms; ++l)
    x0[l] = -(mechanisms == 1 ? 0.5 * (lo + hi) : lo + (hi - lo) * l / (mechanisms - 1));
  const double step = 0.3 * std::max(1.0, (hi - lo) / mechanisms);
  const auto misfit = [&](const std::vector<double>& t) { return small_strength_misfit(t, w); };
  // A restart from the first minimum with fresh steps: a simplex that has
  // collapsed along a direction stops short of the minimum.
  std::vector<double> x = nelder_mead(misfit, nelder_mead(misfit, x0, step), 0.1 * step);
  // The search may let the times cross; sorting returns them in ascending order.
  std::sort(x.begin(), x.end());
  std::vector<float> tau(mechanisms);
  for (int l = 0; l < mechanisms; ++l) tau[l] = static_cast<float>(std::exp(x[l]));
  return tau;
}

std::vector<float> fit_strengths(const std::vector<float>& relaxation_times, float q, float fmin, float fmax) {
  check_band(fmin, fmax);
  if (!std::isfinite(q) || !(q >= min_quality_factor))
    throw std::invalid_argument(text("the quality factor must be at least %g (read %g)", min_quality_factor, q));
  const std::vector<double> w = band_frequencies(fmin, fmax, 50, 20 * static_cast<int>(relaxation_times.size()));
  const int rows = static_cast<int>(w.size()), cols = static_cast<int>(relaxation_times.size());
  // Rows scaled by Q: the residual is the relative misfit of 1/Q.
  std::vector<double> a(rows * cols);
  for (int k = 0; k < rows; ++k)
    for (int l = 0; l < cols; ++l) {
      const double wt = w[k] * static_cast<double>(relaxation_times[l]);
      // Setting Q = -Re/Im of modulus_ratio() equal to q and multiplying out gives sum_l delta_l
      // (q wt - wt^2) / (1 + wt^2) = 1, which is linear in the strengths. For large q the wt^2
      // term fades, leaving the small-strength form used to fit the times.
      a[k * cols + l] = (q * wt - wt * wt) / (1.0 + wt * wt);
    }
  const std::vector<double> delta = least_squares(a, std::vector<double>(rows, 1.0), rows, cols);
  std::vector<float> out(cols);
  for (int l = 0; l < cols; ++l) {
    // A negative strength would turn its mechanism's loss into gain. The negated test also stops a
    // NaN.
    if (!(delta[l] > 0.0))
      throw std::invalid_argument(
          text("%g mechanisms are too many for the band of %g decades: the fit needs a negative strength", cols,
               std::log10(static_cast<double>(fmax) / fmin)));
    out[l] = static_cast<float>(delta[l]);
  }
  return out;
}

// The order matters: the strengths belong to these times, and the deviation is measured on the
// rounded floats that are returned. Exceptions from either fit pass through.
ConstantQ fit_constant_q(float q, float fmin, float fmax, int mechanisms) {
  ConstantQ out;
  out.mechanisms.relaxation_times = fit_relaxation_times(fmin, fmax, mechanisms);
  out.mechanisms.strengths = fit_strengths(out.mechanisms.relaxation_times, q, fmin, fmax);
  out.worst_deviation = worst_q_deviation(out.mechanisms, q, fmin, fmax);
  return out;
}

// The modulus over its relaxed value: 1 at w = 0, rising to 1 plus the sum of the strengths at
// high frequency. For real w above 0, positive strengths make the imaginary part negative, which
// is why quality_factor() changes the sign.
cplx modulus_ratio(const Mechanisms& m, cplx w) {
  const cplx i(0.0, 1.0);
  cplx sum = 1.0;
  for (std::size_t l = 0; l < m.strengths.size(); ++l) {
    const cplx iwt = -i * w * static_cast<double>(m.relaxation_times[l]);
    sum += static_cast<double>(m.strengths[l]) * iwt / (1.0 + iwt);
  }
  return sum;
}

// Needs w above 0 and at least one mechanism; otherwise the imaginary part it divides by is zero.
double quality_factor(const Mechanisms& m, double w) {
  const cplx ratio = modulus_ratio(m, w);
  return -ratio.real() / ratio.imag();
}

double worst_q_deviation(const Mechanisms& m, float q, float fmin, float fmax) {
  check_band(fmin, fmax);
  double worst = 0.0;
  // Sampled twice as densely as the fit, so points between the fitted ones count too. A Q of 49
  // where 50 was asked for gives 0.02.
  for (double w : band_frequencies(fmin, fmax, 100, 2))
    worst = std::max(worst, std::fabs(quality_factor(m, w) / q - 1.0));
  return worst;
}

float relaxed_modulus_factor(const Mechanisms& m, float f_ref) {
  if (!std::isfinite(f_ref) || !(f_ref > 0.0f))
    throw std::invalid_argument(text("the reference frequency must be above 0 Hz (read %g)", f_ref));
  // The real part of the complex slowness is the relaxed velocity over the phase velocity at
  // f_ref. Its square therefore takes density times phase velocity squared to the relaxed modulus:
  // a nearly real ratio of 1.21 gives 1 / 1.1 = 0.909, and a factor of 0.826.
  const double slowness = (1.0 / std::sqrt(modulus_ratio(m, two_pi * f_ref))).real();
  return static_cast<float>(slowness * slowness);
}

}  // namespace cheb2d
