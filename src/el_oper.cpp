// Chebyshev differentiation matrices and the derivative operator.
#include <cmath>
#include <vector>

#include "steps.hpp"

namespace cheb2d {

namespace {

// The decimal 3.14159265358979 as a double, as the grid formulas use it.
constexpr double pi_grid = 3.14159265358979;

// Gauss-Lobatto differentiation matrix for the n + 1 points x, D(i, j) at
// i + (n + 1) * j.
std::vector<float> differentiation_matrix(int n) {
  const int np = n + 1;
  std::vector<float> x(np);
  chebyshev_points(n, x.data());
  std::vector<float> d(static_cast<std::size_t>(np) * np, 0.0f);
  const auto c = [n](int i) { return (i == 0 || i == n) ? 2.0 : 1.0; };
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= n; ++j) {
      float& dij = d[i + static_cast<std::size_t>(np) * j];
      const double xi = x[i];
      if (j == i) {
        if (i != 0 && i != n) dij = static_cast<float>(-(xi / ((1.0 - xi * xi) * 2.0)));
        continue;
      }
      const float den = static_cast<float>((xi - static_cast<double>(x[j])) * c(j));
      const double sign = ((i + j) % 2 == 0) ? 1.0 : -1.0;
      dij = static_cast<float>((sign * c(i)) / static_cast<double>(den));
    }
  }
  const float corner = static_cast<float>((2.0 * n * n + 1.0) / 6.0);
  d[0] = corner;
  d[n + static_cast<std::size_t>(np) * n] = -corner;
  return d;
}

}  // namespace

void chebyshev_points(int n, float* x) {
  for (int i = 0; i <= n; ++i)
    x[i] = static_cast<float>(std::cos((static_cast<double>(i) * pi_grid) / static_cast<double>(n)));
}

void init_der_matrix(State& s) {
  s.dmx = differentiation_matrix(nx);
  const std::vector<float> d = differentiation_matrix(nz);
  for (int i = 0; i <= nz; ++i)
    for (int j = 0; j <= nz; ++j) s.dmz[i + static_cast<std::size_t>(npz) * j] = d[j + static_cast<std::size_t>(npz) * i];
}

void pder_reference(const State& s, float* out, const float* in, char dir, float* work) {
  if (dir == 'x') {
    for (int j = 0; j <= nz; ++j)
      for (int i = 0; i <= nx; ++i) {
        float acc = 0.0f;
        for (int k = 0; k <= nx; ++k)
          acc = static_cast<float>(static_cast<double>(acc) + static_cast<double>(s.dmx[i + npx * k]) *
                                                                  static_cast<double>(in[at(k, j)]));
        work[at(i, j)] = acc;
      }
  } else if (dir == 'z') {
    for (int j = 0; j <= nz; ++j)
      for (int i = 0; i <= nx; ++i) {
        float acc = 0.0f;
        for (int k = 0; k <= nz; ++k)
          acc = static_cast<float>(static_cast<double>(acc) + static_cast<double>(in[at(i, k)]) *
                                                                  static_cast<double>(s.dmz[k + npz * j]));
        work[at(i, j)] = acc;
      }
  } else {
    return;
  }
  for (int p = 0; p < npts; ++p) out[p] = work[p];
}

namespace {

// Each output is its own sum over k in increasing order; the loops keep k
// outside and run the independent outputs of a column innermost so that the
// compiler can carry them in vector lanes.
void pder_x_fast(const float* __restrict dmx, float* __restrict work, const float* __restrict in) {
  for (int j = 0; j <= nz; ++j) {
    float* __restrict acc = work + static_cast<std::size_t>(npx) * j;
    for (int i = 0; i <= nx; ++i) acc[i] = 0.0f;
    for (int k = 0; k <= nx; ++k) {
      const double b = in[at(k, j)];
      const float* __restrict col = dmx + static_cast<std::size_t>(npx) * k;
      for (int i = 0; i <= nx; ++i)
        acc[i] = static_cast<float>(static_cast<double>(acc[i]) + static_cast<double>(col[i]) * b);
    }
  }
}

void pder_z_fast(const float* __restrict dmz, float* __restrict work, const float* __restrict in) {
  for (int j = 0; j <= nz; ++j) {
    float* __restrict acc = work + static_cast<std::size_t>(npx) * j;
    for (int i = 0; i <= nx; ++i) acc[i] = 0.0f;
    for (int k = 0; k <= nz; ++k) {
      const double d = dmz[k + static_cast<std::size_t>(npz) * j];
      const float* __restrict row = in + static_cast<std::size_t>(npx) * k;
      for (int i = 0; i <= nx; ++i)
        acc[i] = static_cast<float>(static_cast<double>(acc[i]) + static_cast<double>(row[i]) * d);
    }
  }
}

}  // namespace

void pder(State& s, float* out, const float* in, char dir) {
  float* work = s.pder_work.data();
  if (dir == 'x')
    pder_x_fast(s.dmx.data(), work, in);
  else if (dir == 'z')
    pder_z_fast(s.dmz.data(), work, in);
  else
    return;
  for (int p = 0; p < npts; ++p) out[p] = work[p];
}

}  // namespace cheb2d
