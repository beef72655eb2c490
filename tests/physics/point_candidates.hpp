// Representations of a point source other than the program's, run on the
// problem of peers_case by the step-by-step driver with the run's source
// distribution replaced: the measurements behind the program's choice
// (docs/physics.md, make verify section point_candidates).
#pragma once

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "simulation.hpp"
#include "sources_case.hpp"

namespace cheb2d::physics {

// A distribution of unit quadrature integral at (x, z) on the grid of s.
using Spread = std::function<Plane(const State& s, float x, float z)>;

struct Candidate {
  std::string name;
  Spread spread;
};

// The quadrature weight of each line of one direction (Clenshaw-Curtis over
// the metric factor).
inline std::vector<double> line_weights(const State& s, char dir) {
  const GridShape& g = s.grid;
  const int n = dir == 'x' ? g.nx : g.nz;
  const std::vector<double> cc = clenshaw_curtis_weights(n);
  std::vector<double> q(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i)
    q[i] = cc[i] / static_cast<double>(dir == 'x' ? s.patches[0].xmet[g.at(i, 0)] : s.patches[0].zmet[g.at(0, i)]);
  return q;
}

// The product of weights along x and z, each divided by its line's
// quadrature weight.
inline Plane product_over_weights(const State& s, const std::vector<double>& wx, const std::vector<double>& wz) {
  const GridShape& g = s.grid;
  const std::vector<double> qx = line_weights(s, 'x'), qz = line_weights(s, 'z');
  Plane d(static_cast<std::size_t>(g.npts()), 0.0f);
  for (int j = 0; j <= g.nz; ++j)
    for (int i = 0; i <= g.nx; ++i) d[g.at(i, j)] = static_cast<float>(wx[i] / qx[i] * (wz[j] / qz[j]));
  return d;
}

// The position of a point in lines of the angle coordinate.
inline double angle_lines(const AxisShape& a, float position) {
  return std::acos(std::clamp(collocation_coordinate(a, position), -1.0, 1.0)) * a.n / M_PI;
}

// The Kaiser-windowed sinc of cutoff c (of the lines' Nyquist wavenumber),
// half width L lines and shape beta, at u lines from its centre.
inline double kaiser_sinc(double u, double c, double L, double beta) {
  if (std::fabs(u) >= L) return 0.0;
  const double a = M_PI * c * u;
  const double v = u / L;
  return (a == 0.0 ? c : c * std::sin(a) / a) * std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - v * v)) /
         std::cyl_bessel_i(0.0, beta);
}

// A folded Kaiser-windowed sinc along one direction, of sum 1, as the
// program builds its own.
inline std::vector<double> folded_kaiser(const AxisShape& a, float position, double c, double L, double beta) {
  const int n = a.n;
  const double s = angle_lines(a, position);
  std::vector<double> d(static_cast<std::size_t>(n) + 1, 0.0);
  double sum = 0.0;
  for (int i = 0; i <= n; ++i) {
    double v = 0.0;
    for (int m = -3; m <= 3; ++m)
      v += kaiser_sinc(i - s + 2.0 * n * m, c, L, beta) + kaiser_sinc(-i - s + 2.0 * n * m, c, L, beta);
    if (i == 0 || i == n) v /= 2.0;
    d[i] = v;
    sum += v;
  }
  for (double& v : d) v /= sum;
  return d;
}

inline Spread kaiser_candidate(double c, double L, double beta) {
  return [=](const State& s, float x, float z) {
    return product_over_weights(s, folded_kaiser(x_axis(s, s.patches[0]), x, c, L, beta),
                                folded_kaiser(z_axis(s, s.patches[0]), z, c, L, beta));
  };
}

// The delta of a filter sigma(m / n) on the Chebyshev coefficients of the
// delta at the point: d_i = 2 / (n c_i) sum over m of sigma_m / c_m T_m(xi)
// T_m(xi_i), c_0 = c_n = 2, else 1.
inline std::vector<double> filtered_chebyshev_delta(const AxisShape& a, float position,
                                                    const std::function<double(double)>& sigma) {
  const int n = a.n;
  const double theta = angle_lines(a, position) * M_PI / n;
  std::vector<double> d(static_cast<std::size_t>(n) + 1, 0.0);
  for (int i = 0; i <= n; ++i) {
    double sum = 0.0;
    for (int m = 0; m <= n; ++m)
      sum += sigma(static_cast<double>(m) / n) / (m == 0 || m == n ? 2.0 : 1.0) * std::cos(m * theta) *
             std::cos(m * i * M_PI / n);
    d[i] = 2.0 / (n * (i == 0 || i == n ? 2.0 : 1.0)) * sum;
  }
  return d;
}

inline std::vector<Candidate> point_candidates() {
  std::vector<Candidate> c;
  c.push_back({"the program's (Kaiser sinc, cutoff 0.8, 16 lines, shape 10)",
               [](const State& s, float x, float z) { return point_source_distribution(s, s.patches[0], x, z); }});
  c.push_back({"one grid point, 1 over its quadrature weight", [](const State& s, float x, float z) {
                 std::vector<double> wx(s.grid.npx(), 0.0), wz(s.grid.npz(), 0.0);
                 const auto nearest = [](const std::vector<float>& co, float p) {
                   int best = 0;
                   for (int i = 1; i < static_cast<int>(co.size()); ++i)
                     if (std::fabs(co[i] - p) < std::fabs(co[best] - p)) best = i;
                   return best;
                 };
                 wx[nearest(s.xco, x)] = 1.0;
                 wz[nearest(s.zco, z)] = 1.0;
                 return product_over_weights(s, wx, wz);
               }});
  c.push_back({"adjoint of the receivers' interpolation", [](const State& s, float x, float z) {
                 const PointWeights w = point_weights(s, x, z);
                 std::vector<double> wx(s.grid.npx(), 0.0), wz(s.grid.npz(), 0.0);
                 for (std::size_t i = 0; i < w.x.w.size(); ++i) wx[w.x.first + i] = w.x.w[i];
                 for (std::size_t j = 0; j < w.z.w.size(); ++j) wz[w.z.first + j] = w.z.w[j];
                 return product_over_weights(s, wx, wz);
               }});
  c.push_back({"Chebyshev coefficients filtered by exp(-36 (m/n)^32)", [](const State& s, float x, float z) {
                 const auto sigma = [](double eta) { return std::exp(-36.0 * std::pow(eta, 32.0)); };
                 return product_over_weights(s, filtered_chebyshev_delta(x_axis(s, s.patches[0]), x, sigma),
                                             filtered_chebyshev_delta(z_axis(s, s.patches[0]), z, sigma));
               }});
  // The delta of 4 lines: 1 on a grid line, else the sinc of cutoff 1
  // over four lines, its values of quadrature integral 1 along each
  // direction.
  c.push_back(
      {"Kaiser sinc, cutoff 1, 4 lines, shape 6.31, 1 on a grid line", [](const State& s, float x, float z) {
         const auto axis = [&](const AxisShape& a, float p, char dir) {
           std::vector<double> d(static_cast<std::size_t>(a.n) + 1, 0.0);
           const AxisWeights on = AxisInterpolant(a).at(p);
           for (int i = 0; i <= a.n; ++i)
             d[i] = on.w.size() == 1 ? (i == on.first ? 1.0 : 0.0) : kaiser_sinc(i - angle_lines(a, p), 1.0, 4.0, 6.31);
           const std::vector<double> q = line_weights(s, dir);
           double integral = 0.0;
           for (int i = 0; i <= a.n; ++i) integral += q[i] * d[i];
           for (int i = 0; i <= a.n; ++i) d[i] *= q[i] / integral;
           return d;
         };
         return product_over_weights(s, axis(x_axis(s, s.patches[0]), x, 'x'), axis(z_axis(s, s.patches[0]), z, 'z'));
       }});
  c.push_back({"Kaiser sinc, cutoff 0.83, 20 lines, shape 11", kaiser_candidate(0.83, 20.0, 11.0)});
  c.push_back({"Kaiser sinc, cutoff 0.75, 12 lines, shape 9", kaiser_candidate(0.75, 12.0, 9.0)});
  c.push_back({"radial Kaiser jinc, cutoff 0.8, 16 lines, shape 10", [](const State& s, float x, float z) {
                 const GridShape& g = s.grid;
                 const double sx = angle_lines(x_axis(s, s.patches[0]), x),
                              sz = angle_lines(z_axis(s, s.patches[0]), z);
                 const double c = 0.8, L = 16.0, beta = 10.0;
                 std::vector<double> k(static_cast<std::size_t>(g.npts()), 0.0);
                 double sum = 0.0;
                 for (int j = 0; j <= g.nz; ++j)
                   for (int i = 0; i <= g.nx; ++i) {
                     const double r = std::hypot(i - sx, j - sz);
                     if (r >= L) continue;
                     const double jinc =
                         r == 0.0 ? M_PI * c * c / 4.0 : c * std::cyl_bessel_j(1.0, M_PI * c * r) / (2.0 * r);
                     const double v = r / L;
                     k[g.at(i, j)] =
                         jinc * std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - v * v)) / std::cyl_bessel_i(0.0, beta);
                     sum += k[g.at(i, j)];
                   }
                 const std::vector<double> qx = line_weights(s, 'x'), qz = line_weights(s, 'z');
                 Plane d(static_cast<std::size_t>(g.npts()), 0.0f);
                 for (int j = 0; j <= g.nz; ++j)
                   for (int i = 0; i <= g.nx; ++i)
                     d[g.at(i, j)] = static_cast<float>(k[g.at(i, j)] / sum / (qx[i] * qz[j]));
                 return d;
               }});
  return c;
}

// The case run step by step with its distribution replaced by the
// candidate's, its receivers recorded by the program's own output step.
inline SourcesRun run_candidate(const SourcesCase& c, const Spread& spread) {
  cheb2d::testing::ScratchDir dir;
  SourcesRun out;
  {
    Simulation sim(sources_case_params(c, dir.path()), dir.path());
    State& s = sim.state();
    s.patches[0].gauss = spread(s, static_cast<float>(c.xs), static_cast<float>(c.zs));
    place_source_at_receivers(s);
    std::ostringstream console;
    for (int it = 1; it <= c.nt; ++it) {
      sim.step();
      el_output(s, console);
    }
    s.close_files();
  }
  out.status = 0;
  compare_with_closed_form(c, cheb2d::testing::read_reals(dir / "run_x"), cheb2d::testing::read_reals(dir / "run_z"),
                           out);
  return out;
}

}  // namespace cheb2d::physics
