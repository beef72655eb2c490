// Chebyshev differentiation matrices and the derivative operator.
#include "solver/derivative.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>
#include <vector>

#include "run/steps.hpp"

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

// The differentiation matrix of the float nodes themselves, D(i, j) at
// i + (n + 1) * j: from their barycentric weights beta, D(i, j) =
// (beta_j / beta_i) / (x_i - x_j) off the diagonal and D(i, i) minus the
// sum of the others of its row (the derivative of a constant is 0), in
// double, each entry rounded once. differentiation_matrix is the closed
// form for exact Chebyshev nodes, which the float nodes are not: its rows
// near the edges are off by up to 0.22 at n = 100 (D 1 there), an error
// that a join between patches, where the edge rows carry the coupling,
// does not forgive.
std::vector<float> accurate_differentiation_matrix(int n) {
  const int np = n + 1;
  std::vector<float> x(np);
  chebyshev_points(n, x.data());
  const std::vector<double> beta = barycentric_weights(x);
  std::vector<float> d(static_cast<std::size_t>(np) * np, 0.0f);
  for (int i = 0; i <= n; ++i) {
    double diagonal = 0.0;
    for (int j = 0; j <= n; ++j) {
      if (j == i) continue;
      const double dij = (beta[j] / beta[i]) / (static_cast<double>(x[i]) - x[j]);
      d[i + static_cast<std::size_t>(np) * j] = static_cast<float>(dij);
      diagonal -= dij;
    }
    d[i + static_cast<std::size_t>(np) * i] = static_cast<float>(diagonal);
  }
  return d;
}

}  // namespace

void chebyshev_points(int n, float* x) {
  for (int i = 0; i <= n; ++i)
    x[i] = static_cast<float>(std::cos((static_cast<double>(i) * pi_grid) / static_cast<double>(n)));
}

void init_der_matrix(State& s) {
  // One patch keeps the closed form of its matrix (and its bytes); patches
  // take the accurate matrix of their nodes.
  const auto matrix = s.layout.single() ? differentiation_matrix : accurate_differentiation_matrix;
  for (Patch& p : s.patches) {
    const int nx = p.grid.nx, nz = p.grid.nz, npz = p.grid.npz();
    p.dmx = matrix(nx);
    const std::vector<float> d = matrix(nz);
    for (int i = 0; i <= nz; ++i)
      for (int j = 0; j <= nz; ++j)
        p.dmz[i + static_cast<std::size_t>(npz) * j] = d[j + static_cast<std::size_t>(npz) * i];
  }
}

void pder_reference(const Patch& patch, float* out, const float* in, char dir, float* work) {
  const GridShape& g = patch.grid;
  const int npx = g.npx(), npz = g.npz();
  if (dir == 'x') {
    for (int j = 0; j < npz; ++j)
      for (int i = 0; i < npx; ++i) {
        float acc = 0.0f;
        for (int k = 0; k < npx; ++k)
          acc = static_cast<float>(static_cast<double>(acc) +
                                   static_cast<double>(patch.dmx[i + npx * k]) * static_cast<double>(in[g.at(k, j)]));
        work[g.at(i, j)] = acc;
      }
  } else if (dir == 'z') {
    for (int j = 0; j < npz; ++j)
      for (int i = 0; i < npx; ++i) {
        float acc = 0.0f;
        for (int k = 0; k < npz; ++k)
          acc = static_cast<float>(static_cast<double>(acc) +
                                   static_cast<double>(in[g.at(i, k)]) * static_cast<double>(patch.dmz[k + npz * j]));
        work[g.at(i, j)] = acc;
      }
  } else {
    return;
  }
  for (int p = 0; p < g.npts(); ++p) out[p] = work[p];
}

// The same tile with the plain loops' arithmetic, for processors without
// AVX2 and FMA. The accumulators start at +0.0 like the plain loops'.
template <class Out>
void portable_tile(const Product& p, int i0, int j0, Out* out_ptr, int ld) {
  float out[tile_cols][tile_rows] = {};
  const double* a = p.a + i0;
  const double* b = p.b + static_cast<std::size_t>(p.ldb) * j0;
  for (int k = 0; k < p.nk; ++k) {
    const double* ak = a + static_cast<std::size_t>(p.lda) * k;
    for (int jj = 0; jj < tile_cols; ++jj) {
      const double bk = b[k + static_cast<std::size_t>(p.ldb) * jj];
      for (int ii = 0; ii < tile_rows; ++ii)
        out[jj][ii] = static_cast<float>(static_cast<double>(out[jj][ii]) + ak[ii] * bk);
    }
  }
  for (int jj = 0; jj < tile_cols; ++jj)
    for (int ii = 0; ii < tile_rows; ++ii) out_ptr[ii + static_cast<std::size_t>(ld) * jj] = out[jj][ii];
}

void portable_tile_to_double(const Product& p, int i0, int j0, double* out, int ld) {
  portable_tile(p, i0, j0, out, ld);
}
void portable_tile_to_float(const Product& p, int i0, int j0, float* out, int ld) { portable_tile(p, i0, j0, out, ld); }

namespace {

std::atomic<bool> portable_is_best{false};

#ifdef CHEB2D_VECTOR_TILES
bool processor_has_vector_tiles() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

bool use_vector(TileKernel kernel) {
  switch (kernel) {
    case TileKernel::portable: return false;
    case TileKernel::vector: return true;
    case TileKernel::best: break;
  }
  return processor_has_vector_tiles() && !portable_is_best.load(std::memory_order_relaxed);
}
#else
bool processor_has_vector_tiles() { return false; }
#endif

}  // namespace

bool vector_tiles_available() { return processor_has_vector_tiles(); }

bool vector_tiles_in_use() {
#ifdef CHEB2D_VECTOR_TILES
  return use_vector(TileKernel::best);
#else
  return false;
#endif
}

void use_portable_tiles(bool portable) { portable_is_best = portable; }

Block block_of(const TileLayout& l, int tile) {
  const int i0 = (tile % l.row_tiles) * tile_rows;
  const int j0 = (tile / l.row_tiles) * tile_cols;
  return {i0, j0, std::min(tile_rows, l.npx - i0), std::min(tile_cols, l.npz - j0)};
}

void tile_values(const Product& p, const Block& b, TileValues& out, TileKernel kernel) {
#ifdef CHEB2D_VECTOR_TILES
  if (use_vector(kernel)) {
    vector_tile_to_float(p, b.i0, b.j0, out[0], tile_rows);
    return;
  }
#else
  (void)kernel;
#endif
  portable_tile_to_float(p, b.i0, b.j0, out[0], tile_rows);
}

void tile_values_into(const Product& p, const Block& b, double* out, int ld, TileKernel kernel) {
#ifdef CHEB2D_VECTOR_TILES
  if (use_vector(kernel)) {
    vector_tile_to_double(p, b.i0, b.j0, out, ld);
    return;
  }
#else
  (void)kernel;
#endif
  portable_tile_to_double(p, b.i0, b.j0, out, ld);
}

void store_block(const TileValues& v, const Block& b, const GridShape& g, float* plane) {
  float* c = plane + g.at(b.i0, b.j0);
  for (int jj = 0; jj < b.cols; ++jj) {
    float* cj = c + static_cast<std::size_t>(g.npx()) * jj;
    for (int ii = 0; ii < b.rows; ++ii) cj[ii] = v[jj][ii];
  }
}

void matrices_to_double(Patch& patch, int first_col, int last_col) {
  OperatorWork& w = patch.oper;
  const int npx = patch.grid.npx(), npz = patch.grid.npz(), ld = w.layout.padded_rows;
  for (int k = first_col; k < std::min(last_col, npx); ++k)
    for (int i = 0; i < npx; ++i)
      w.dmx.data()[i + static_cast<std::size_t>(ld) * k] = patch.dmx[i + static_cast<std::size_t>(npx) * k];
  for (int j = first_col; j < std::min(last_col, npz); ++j)
    for (int k = 0; k < npz; ++k)
      w.dmz.data()[k + static_cast<std::size_t>(npz) * j] = patch.dmz[k + static_cast<std::size_t>(npz) * j];
}

void plane_to_double(const GridShape& g, const TileLayout& l, const float* in, double* out, int first, int last) {
  const int npx = g.npx();
  int p = first;
  while (p < last) {
    const int iz = p / npx;
    const int ix = p % npx;
    const int n = std::min(npx - ix, last - p);
    double* row = out + static_cast<std::size_t>(l.padded_rows) * iz + ix;
    const float* from = in + p;
#pragma omp simd
    for (int m = 0; m < n; ++m) row[m] = from[m];
    p += n;
  }
}

void pder_with(Patch& patch, float* out, const float* in, char dir, TileKernel kernel) {
  if (dir != 'x' && dir != 'z') return;
  OperatorWork& w = patch.oper;
  matrices_to_double(patch, 0, std::max(patch.grid.npx(), patch.grid.npz()));
  // The input is copied first, so out may be the same array as in.
  plane_to_double(patch.grid, w.layout, in, w.single.data(), 0, patch.grid.npts());
  const Product p = dir == 'x' ? x_product(w, w.single.data()) : z_product(w, w.single.data());
  TileValues v;
  for (int t = 0; t < w.layout.tiles(); ++t) {
    const Block b = block_of(w.layout, t);
    tile_values(p, b, v, kernel);
    store_block(v, b, patch.grid, out);
  }
}

void pder(Patch& patch, float* out, const float* in, char dir) { pder_with(patch, out, in, dir, TileKernel::best); }

}  // namespace cheb2d
