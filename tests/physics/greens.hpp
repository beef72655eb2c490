// Closed-form references for the physics tests: the 2D elastic full-space
// Green's functions of a line force and of a line explosion, convolved with
// the source time function the program actually injects.
//
// Frequency domain, time factor exp(-i w t), outgoing waves H0^(1)(k r).
// The scalar Green's function g = (i/4) H0(k r) solves (lap + k^2) g = -delta
// (Morse & Feshbach, Methods of Theoretical Physics, 1953, ch. 7; Aki &
// Richards, Quantitative Seismology, 2nd ed. 2002, sec. 4.2 for the elastic
// decomposition). The displacement due to a unit line force along e_j is
//   G_ij = [ks^2 g_s delta_ij + d_i d_j (g_s - g_p)] / (rho w^2),
// which, with d_i d_j H0(k r) = -(k^2/2)[H0 delta_ij + H2 (delta_ij - 2 n_i n_j)],
// becomes
//   G_ij = (i/8) { [H0(ks r) delta_ij - H2(ks r)(delta_ij - 2 n_i n_j)] / mu
//                + [H0(kp r) delta_ij + H2(kp r)(delta_ij - 2 n_i n_j)] / (lam + 2 mu) }
// (the same closed form as Kausel, Fundamental Solutions in Elastodynamics,
// 2006, sec. 2.2, plane strain). An isotropic moment density m(t) acts as the
// body force -grad m; its displacement is u_i = (i kp / 4) H1(kp r) n_i m / (lam + 2 mu),
// a pure P wave. A Gaussian bell exp(-r^2/a^2) instead of a point multiplies
// each wave outside the bell by its Hankel transform pi a^2 exp(-k^2 a^2 / 4).
#pragma once

#include <cmath>
#include <complex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "run/steps.hpp"
#include "solver/state.hpp"

namespace cheb2d::physics {

using cplx = std::complex<double>;

struct Medium {
  double vp, vs, rho;
  double mu() const { return rho * vs * vs; }
  double p_modulus() const { return rho * vp * vp; }
};

// Gauss-Legendre nodes and weights on [-1, 1].
struct GaussLegendre {
  std::vector<double> x, w;
  explicit GaussLegendre(int n) : x(n), w(n) {
    for (int i = 0; i < n; ++i) {
      double z = std::cos(M_PI * (i + 0.75) / (n + 0.5));
      for (int iter = 0; iter < 100; ++iter) {
        double p0 = 1.0, p1 = z;
        for (int k = 2; k <= n; ++k) {
          const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        const double dp = n * (z * p1 - p0) / (z * z - 1.0);
        const double dz = p1 / dp;
        z -= dz;
        x[i] = z;
        w[i] = 2.0 / ((1.0 - z * z) * dp * dp);
        if (std::fabs(dz) < 1e-16) break;
      }
    }
  }
};

// Nodes and weights of a composite Gauss-Legendre rule on [a, b] with panels
// no wider than width.
inline void add_panels(double a, double b, double width, std::vector<double>& nodes, std::vector<double>& weights) {
  static const GaussLegendre gl(16);
  const int panels = std::max(1, static_cast<int>(std::ceil((b - a) / width)));
  const double h = (b - a) / panels;
  for (int p = 0; p < panels; ++p) {
    const double lo = a + p * h;
    for (std::size_t i = 0; i < gl.x.size(); ++i) {
      nodes.push_back(lo + 0.5 * h * (gl.x[i] + 1.0));
      weights.push_back(0.5 * h * gl.w[i]);
    }
  }
}

// The source time function as the program applies it, in continuous time:
// the normalised sign-inverted Ricker wavelet whose sample k is taken at
// t = (k - 2) dt/2, zero before the first step, held at its last computed
// value after twice the delay. The field the program records obeys
// U' = L U + gauss * d(src)/dt, so the spectrum needed is that of the
// derivative, jumps included (the wavelet is not zero at t = 0).
class ProgramWavelet {
 public:
  ProgramWavelet(float aa, float dt, int nt, RickerShape shape = classic_ricker) {
    dts_ = static_cast<float>(dt / 2.0);
    const float t0 = static_cast<float>((shape.periods / aa) / dts_ + 20.0);
    const double ps = 3.1415927f;
    const float b = static_cast<float>((((ps * 4.0) * ps) * aa) * aa);
    c_ = static_cast<float>(4.0 / b);
    std::vector<float> samples(2 * nt + 1);
    ricker(dts_, 2 * nt, aa, samples.data(), shape);
    float amax = 0.0f;
    for (int m = 1; m <= 2 * nt; ++m) amax = std::max(amax, std::fabs(samples[m]));
    scale_ = 50.0 / amax;
    centre_ = (t0 - 2.0) * dts_;
    const double last_sample = std::floor(2.0 * t0);
    if (last_sample > 2 * nt) throw std::invalid_argument("run too short for the whole wavelet");
    hold_ = (last_sample - 2.0) * dts_;
    cut_ = shape.cut;
    const double half_width = std::sqrt(cut_ * c_);
    cut_lo_ = centre_ - half_width;
    cut_hi_ = centre_ + half_width;
    // The derivative's smooth part lives where the wavelet is neither cut
    // nor held; its ends carry the jumps.
    from_ = std::max(0.0, cut_lo_);
    to_ = std::min(hold_, cut_hi_);
    add_panels(from_, to_, 0.05 * std::sqrt(c_), nodes_, weights_);
    for (double t : nodes_) slope_.push_back(derivative(t));
    if (from_ == 0.0)
      jumps_.push_back({0.0, value(0.0)});
    else
      jumps_.push_back({from_, value(from_)});
    if (to_ < hold_) jumps_.push_back({to_, -value(to_)});
  }

  double centre() const { return centre_; }
  double hold_time() const { return hold_; }

  // The wavelet at time t >= 0 (before any hold).
  double value(double t) const {
    const double a = (t - centre_) * (t - centre_) / c_;
    if (a > cut_) return 0.0;
    return -scale_ * std::exp(-a) * (1.0 - 2.0 * a);
  }
  double derivative(double t) const {
    const double a = (t - centre_) * (t - centre_) / c_;
    return -scale_ * std::exp(-a) * (2.0 * a - 3.0) * 2.0 * (t - centre_) / c_;
  }
  // The injected function: zero before 0, held after hold_time().
  double injected(double t) const {
    if (t < 0.0) return 0.0;
    return value(std::min(t, hold_));
  }

  // Spectrum of d(injected)/dt, transform convention F(w) = int f(t) e^{i w t} dt.
  cplx derivative_spectrum(double w) const {
    cplx d = 0.0;
    for (const auto& j : jumps_) d += j.size * std::polar(1.0, w * j.time);
    for (std::size_t i = 0; i < nodes_.size(); ++i) d += weights_[i] * slope_[i] * std::polar(1.0, w * nodes_[i]);
    return d;
  }
  // The same at a complex frequency w (Im w > 0 damps the late times).
  cplx derivative_spectrum(cplx w) const {
    const cplx i(0.0, 1.0);
    cplx d = 0.0;
    for (const auto& j : jumps_) d += j.size * std::exp(i * w * j.time);
    for (std::size_t n = 0; n < nodes_.size(); ++n) d += weights_[n] * slope_[n] * std::exp(i * w * nodes_[n]);
    return d;
  }
  // The end of the interval that carries the derivative.
  double time_span() const { return to_; }

 private:
  struct Jump {
    double time, size;
  };
  float dts_ = 0.0f, c_ = 0.0f;
  double scale_ = 0.0, centre_ = 0.0, hold_ = 0.0, cut_ = 0.0, cut_lo_ = 0.0, cut_hi_ = 0.0, from_ = 0.0, to_ = 0.0;
  std::vector<double> nodes_, weights_, slope_;
  std::vector<Jump> jumps_;
};

enum class SourceKind { force_x, force_z, explosion };

// Velocity spectrum at offset (dx, dz) from the source per unit spectrum of
// d(src)/dt, for a Gaussian bell of width a (gauss = exp(-r^2/a^2)).
//   force along e_j: body force rho gauss src'(t) e_j, v = -i w rho G e_j;
//   explosion: moment density +src gauss, v = -i w u.
inline void velocity_response(SourceKind kind, const Medium& m, double a, double dx, double dz, double w, cplx& vx,
                              cplx& vz) {
  const double r = std::hypot(dx, dz);
  const double n[2] = {dx / r, dz / r};
  const double kp = w / m.vp, ks = w / m.vs;
  const double bell_p = M_PI * a * a * std::exp(-kp * kp * a * a / 4.0);
  const double bell_s = M_PI * a * a * std::exp(-ks * ks * a * a / 4.0);
  const auto hankel = [](int order, double x) { return cplx(std::cyl_bessel_j(order, x), std::cyl_neumann(order, x)); };
  const cplx i(0.0, 1.0);
  if (kind == SourceKind::explosion) {
    const cplx u = bell_p * (i * kp / 4.0) * hankel(1, kp * r) / m.p_modulus();
    // v = -i w u, and the spectrum of m is that of m' divided by -i w.
    vx = u * n[0];
    vz = u * n[1];
    return;
  }
  const int j = kind == SourceKind::force_x ? 0 : 1;
  const cplx h0s = hankel(0, ks * r), h2s = hankel(2, ks * r);
  const cplx h0p = hankel(0, kp * r), h2p = hankel(2, kp * r);
  cplx v[2];
  for (int c = 0; c < 2; ++c) {
    const double delta = c == j ? 1.0 : 0.0;
    const double tensor = delta - 2.0 * n[c] * n[j];
    const cplx g = (i / 8.0) * (bell_s * (h0s * delta - h2s * tensor) / m.mu() +
                                bell_p * (h0p * delta + h2p * tensor) / m.p_modulus());
    v[c] = -i * w * m.rho * g;
  }
  vx = v[0];
  vz = v[1];
}

// Reference velocity traces v_x, v_z at the sample times t_m = m * interval,
// m = 1..samples, for a receiver at offset (dx, dz).
struct ReferenceTraces {
  std::vector<double> vx, vz;
};

// The same for any response(w, vx, vz) per unit spectrum of d(src)/dt,
// integrated up to w_max.
template <class Wavelet, class Response>
ReferenceTraces reference_traces_of(const Response& response, const Wavelet& wavelet, double w_max, double interval,
                                    int samples) {
  const double t_max = samples * interval + wavelet.time_span();
  const double width = 2.0 / t_max;
  std::vector<double> w, q;
  double lo = width;
  for (int level = 0; level < 40; ++level) {
    add_panels(lo / 2.0, lo, lo, w, q);
    lo /= 2.0;
  }
  add_panels(width, w_max, width, w, q);
  ReferenceTraces out{std::vector<double>(samples, 0.0), std::vector<double>(samples, 0.0)};
  for (std::size_t k = 0; k < w.size(); ++k) {
    cplx vx, vz;
    response(w[k], vx, vz);
    const cplx d = wavelet.derivative_spectrum(w[k]) * q[k] / M_PI;
    vx *= d;
    vz *= d;
    const cplx rot = std::polar(1.0, -w[k] * interval);
    cplx phase = rot;
    for (int s = 0; s < samples; ++s) {
      out.vx[s] += (vx * phase).real();
      out.vz[s] += (vz * phase).real();
      phase *= rot;
    }
  }
  return out;
}

inline ReferenceTraces reference_traces(SourceKind kind, const Medium& m, double a, const ProgramWavelet& wavelet,
                                        double dx, double dz, double interval, int samples) {
  // The integrand decays with the P bell factor; it oscillates at most like
  // exp(i w t) over the traces, and has a logarithmic point at w = 0.
  const double w_max = 2.0 * m.vp * std::sqrt(36.0) / a;
  const auto response = [&](double w, cplx& vx, cplx& vz) { velocity_response(kind, m, a, dx, dz, w, vx, vz); };
  return reference_traces_of(response, wavelet, w_max, interval, samples);
}

// The sign-inverted Ricker wavelet -A (1 - 2 a) exp(-a), a = (pi f0 (t - td))^2,
// as a source time function file gives it: it starts at t = 0, where it is
// below 1e-9 of its peak for a delay td of 1.5 periods, so that it has no
// jump worth counting.
class RickerWavelet {
 public:
  RickerWavelet(double f0, double delay, double peak = 50.0) : f0_(f0), td_(delay), peak_(peak) {
    add_panels(0.0, 2.0 * td_, 0.02 / f0_, nodes_, weights_);
    for (double t : nodes_) slope_.push_back(derivative(t));
  }
  double value(double t) const {
    if (t < 0.0) return 0.0;
    const double a = sq(M_PI * f0_ * (t - td_));
    return -peak_ * (1.0 - 2.0 * a) * std::exp(-a);
  }
  double derivative(double t) const {
    const double b = M_PI * f0_ * (t - td_), a = b * b;
    return -peak_ * std::exp(-a) * (2.0 * a - 3.0) * 2.0 * b * M_PI * f0_;
  }
  cplx derivative_spectrum(double w) const {
    cplx d = 0.0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) d += weights_[i] * slope_[i] * std::polar(1.0, w * nodes_[i]);
    return d;
  }
  cplx derivative_spectrum(cplx w) const {
    const cplx i(0.0, 1.0);
    cplx d = 0.0;
    for (std::size_t n = 0; n < nodes_.size(); ++n) d += weights_[n] * slope_[n] * std::exp(i * w * nodes_[n]);
    return d;
  }
  double time_span() const { return 2.0 * td_; }
  // Above this angular frequency the spectrum is below 1e-13 of its peak.
  double w_max() const { return 2.0 * M_PI * 6.5 * f0_; }
  double delay() const { return td_; }

 private:
  static double sq(double x) { return x * x; }
  double f0_, td_, peak_;
  std::vector<double> nodes_, weights_, slope_;
};

// A time function given by its samples s_n at t_n = start + n * interval,
// read as the band-limited function through them (the samples of a smooth
// function well above twice its highest frequency): its spectrum is the
// sum interval * s_n exp(i w t_n) below the Nyquist frequency pi /
// interval. The function should start and end near 0: a jump at either end
// is not band-limited.
class SampledWavelet {
 public:
  SampledWavelet(std::vector<double> samples, double interval, double start = 0.0)
      : samples_(std::move(samples)), interval_(interval), start_(start) {}
  cplx derivative_spectrum(cplx w) const {
    const cplx i(0.0, 1.0);
    const cplx rot = std::exp(i * w * interval_);
    cplx phase = std::exp(i * w * start_), sum = 0.0;
    for (double s : samples_) {
      sum += s * phase;
      phase *= rot;
    }
    return -i * w * interval_ * sum;
  }
  double time_span() const { return start_ + interval_ * (samples_.size() - 1.0); }
  double w_max() const { return M_PI / interval_; }

 private:
  std::vector<double> samples_;
  double interval_, start_;
};

// The Hankel transform of a Gaussian bell exp(-r^2/a^2) at wavenumber k, and
// of a point source of unit integral when a = 0.
inline double bell_factor(double a, double k) { return a == 0.0 ? 1.0 : M_PI * a * a * std::exp(-k * k * a * a / 4.0); }

// The displacement Green's tensor G[i][j] (component i per unit line force
// along j) at offset (dx, dz), for a bell of width a (0: a point).
inline void green_tensor(const Medium& m, double a, double dx, double dz, double w, cplx g[2][2]) {
  const double r = std::hypot(dx, dz);
  const double n[2] = {dx / r, dz / r};
  const double kp = w / m.vp, ks = w / m.vs;
  const double bell_p = bell_factor(a, kp), bell_s = bell_factor(a, ks);
  const auto hankel = [](int order, double x) { return cplx(std::cyl_bessel_j(order, x), std::cyl_neumann(order, x)); };
  const cplx i(0.0, 1.0);
  const cplx h0s = hankel(0, ks * r), h2s = hankel(2, ks * r);
  const cplx h0p = hankel(0, kp * r), h2p = hankel(2, kp * r);
  for (int c = 0; c < 2; ++c)
    for (int j = 0; j < 2; ++j) {
      const double delta = c == j ? 1.0 : 0.0;
      const double tensor = delta - 2.0 * n[c] * n[j];
      g[c][j] = (i / 8.0) * (bell_s * (h0s * delta - h2s * tensor) / m.mu() +
                             bell_p * (h0p * delta + h2p * tensor) / m.p_modulus());
    }
}

// A source mechanism: a force density rho gauss src'(t) (fx, fz), or a
// moment density src(t) gauss M (M_xx, M_zz, M_xz = M_zx).
struct Mechanism {
  bool moment = false;
  double f[2] = {0.0, 0.0};
  double m[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  static Mechanism force(double degrees) {
    Mechanism k;
    k.f[0] = std::cos(degrees * M_PI / 180.0);
    k.f[1] = std::sin(degrees * M_PI / 180.0);
    return k;
  }
  static Mechanism tensor(double mxx, double mzz, double mxz) {
    Mechanism k;
    k.moment = true;
    k.m[0][0] = mxx;
    k.m[1][1] = mzz;
    k.m[0][1] = k.m[1][0] = mxz;
    return k;
  }
};

// Velocity spectrum per unit spectrum of d(src)/dt at offset (dx, dz):
//   force: v = -i w rho G f;
//   moment: the body force -div(M m) gives u_i = -M_kj d_j G_ik, and v = -i w u
//   with the spectrum of m that of m' over -i w, so v_i = -M_kj d_j G_ik,
//   the derivative taken by a fourth-order central difference in double.
inline void mechanism_response(const Mechanism& k, const Medium& m, double a, double dx, double dz, double w, cplx& vx,
                               cplx& vz) {
  cplx v[2] = {0.0, 0.0};
  if (!k.moment) {
    cplx g[2][2];
    green_tensor(m, a, dx, dz, w, g);
    const cplx factor = cplx(0.0, -1.0) * w * m.rho;
    for (int c = 0; c < 2; ++c) v[c] = factor * (g[c][0] * k.f[0] + g[c][1] * k.f[1]);
  } else {
    const double h = 0.02 * std::min(m.vs / std::max(w, 1e-9), 1.0);
    for (int j = 0; j < 2; ++j) {
      cplx d[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
      const double weights[4] = {1.0 / 12.0, -8.0 / 12.0, 8.0 / 12.0, -1.0 / 12.0};
      const double steps[4] = {-2.0, -1.0, 1.0, 2.0};
      for (int s = 0; s < 4; ++s) {
        cplx g[2][2];
        green_tensor(m, a, dx + (j == 0 ? steps[s] * h : 0.0), dz + (j == 1 ? steps[s] * h : 0.0), w, g);
        for (int c = 0; c < 2; ++c)
          for (int kk = 0; kk < 2; ++kk) d[c][kk] += weights[s] / h * g[c][kk];
      }
      for (int c = 0; c < 2; ++c)
        for (int kk = 0; kk < 2; ++kk) v[c] -= k.m[kk][j] * d[c][kk];
    }
  }
  vx = v[0];
  vz = v[1];
}

}  // namespace cheb2d::physics
