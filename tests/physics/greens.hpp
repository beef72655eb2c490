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
#include <vector>

#include "state.hpp"
#include "steps.hpp"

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
  ProgramWavelet(float aa, float dt, int nt) {
    dts_ = static_cast<float>(dt / 2.0);
    const float t0 = static_cast<float>((1.0 / aa) / dts_ + 20.0);
    const double ps = 3.1415927f;
    const float b = static_cast<float>((((ps * 4.0) * ps) * aa) * aa);
    c_ = static_cast<float>(4.0 / b);
    std::vector<float> samples(2 * nt + 1);
    ricker(dts_, 2 * nt, aa, samples.data());
    float amax = 0.0f;
    for (int m = 1; m <= 2 * nt; ++m) amax = std::max(amax, std::fabs(samples[m]));
    scale_ = 50.0 / amax;
    centre_ = (t0 - 2.0) * dts_;
    const double last_sample = std::floor(2.0 * t0);
    if (last_sample > 2 * nt) throw std::invalid_argument("run too short for the whole wavelet");
    hold_ = (last_sample - 2.0) * dts_;
    const double half_width = std::sqrt(15.0 * c_);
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
    if (a > 15.0) return 0.0;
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
  double scale_ = 0.0, centre_ = 0.0, hold_ = 0.0, cut_lo_ = 0.0, cut_hi_ = 0.0, from_ = 0.0, to_ = 0.0;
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

inline ReferenceTraces reference_traces(SourceKind kind, const Medium& m, double a, const ProgramWavelet& wavelet,
                                        double dx, double dz, double interval, int samples) {
  // The integrand decays with the P bell factor; it oscillates at most like
  // exp(i w t) over the traces, and has a logarithmic point at w = 0.
  const double w_max = 2.0 * m.vp * std::sqrt(36.0) / a;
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
    velocity_response(kind, m, a, dx, dz, w[k], vx, vz);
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

}  // namespace cheb2d::physics
