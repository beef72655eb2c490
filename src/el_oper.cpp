// Chebyshev differentiation matrices and the derivative operator.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

#include "derivative.hpp"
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
  // Off the diagonal, c doubles rows 0 and n and halves columns 0 and n. For n = 2 the points are
  // 1, 0 and -1, and row 0 comes out as 1.5, -2, 0.5, which sums to zero as the derivative of a
  // constant must.
  const auto c = [n](int i) { return (i == 0 || i == n) ? 2.0 : 1.0; };
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= n; ++j) {
      float& dij = d[i + static_cast<std::size_t>(np) * j];
      const double xi = x[i];
      if (j == i) {
        // At both ends 1 - xi * xi is zero, so those two diagonal entries are skipped here and set
        // from a closed form after the loops.
        if (i != 0 && i != n) dij = static_cast<float>(-(xi / ((1.0 - xi * xi) * 2.0)));
        continue;
      }
      // The denominator is rounded to float before the division; keeping it in double could change
      // the last bits of the matrix.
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

// The points run downwards from x[0] = 1 to x[n] = -1, so x needs room for n + 1 floats and n must
// be at least 1.
void chebyshev_points(int n, float* x) {
  for (int i = 0; i <= n; ++i)
    x[i] = static_cast<float>(std::cos((static_cast<double>(i) * pi_grid) / static_cast<double>(n)));
}

void init_der_matrix(State& s) {
  s.dmx = differentiation_matrix(nx);
  const std::vector<float> d = differentiation_matrix(nz);
  // dmz is stored transposed: its column j holds row j of the z matrix, so a z derivative is the
  // plane times dmz and the inner sum reads adjacent elements of dmz.
  for (int i = 0; i <= nz; ++i)
    for (int j = 0; j <= nz; ++j)
      s.dmz[i + static_cast<std::size_t>(npz) * j] = d[j + static_cast<std::size_t>(npz) * i];
}

// Each product is added in double and the sum rounded to float before the next k, so the order of
// k is part of the result. The values gather in work, which must hold npts floats apart from in;
// out may then be in itself. A dir other than x or z leaves out untouched.
void pder_reference(const State& s, float* out, const float* in, char dir, float* work) {
  if (dir == 'x') {
    for (int j = 0; j <= nz; ++j)
      for (int i = 0; i <= nx; ++i) {
        float acc = 0.0f;
        for (int k = 0; k <= nx; ++k)
          acc = static_cast<float>(static_cast<double>(acc) +
                                   static_cast<double>(s.dmx[i + npx * k]) * static_cast<double>(in[at(k, j)]));
        work[at(i, j)] = acc;
      }
  } else if (dir == 'z') {
    for (int j = 0; j <= nz; ++j)
      for (int i = 0; i <= nx; ++i) {
        float acc = 0.0f;
        for (int k = 0; k <= nz; ++k)
          acc = static_cast<float>(static_cast<double>(acc) +
                                   static_cast<double>(in[at(i, k)]) * static_cast<double>(s.dmz[k + npz * j]));
        work[at(i, j)] = acc;
      }
  } else {
    return;
  }
  for (int p = 0; p < npts; ++p) out[p] = work[p];
}

namespace {

// One tile: tile_rows x tile_cols outputs of c, rows i0.., columns j0..
// The accumulators start at +0.0 like the reference's.
#if defined(__AVX2__) && defined(__FMA__)
constexpr bool vector_kernel = true;
static_assert(tile_rows == 8, "the vector tile holds two 4-lane vectors per column");

// Rounds 4 double lanes to float and back: the float accumulator of each
// output, held in double.
inline __m256d to_float_and_back(__m256d x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }

// The product of two floats is exact in double, so a double FMA followed by
// the rounding to float gives the same bits as "acc + a * b" rounded once to
// double and then to float.
template <class Out>
void vector_tile(const Product& p, int i0, int j0, Out* out, int ld) {
  const double* a = p.a + i0;
  const double* b = p.b + static_cast<std::size_t>(p.ldb) * j0;
  __m256d lo[tile_cols], hi[tile_cols];
  for (int jj = 0; jj < tile_cols; ++jj) lo[jj] = hi[jj] = _mm256_setzero_pd();
  for (int k = 0; k < p.nk; ++k) {
    const double* ak = a + static_cast<std::size_t>(padded_rows) * k;
    // These are aligned loads: p.a must lie on a 32-byte boundary, and i0 and padded_rows must be
    // multiples of 4.
    const __m256d a0 = _mm256_load_pd(ak);
    const __m256d a1 = _mm256_load_pd(ak + 4);
    for (int jj = 0; jj < tile_cols; ++jj) {
      const __m256d bk = _mm256_broadcast_sd(b + k + static_cast<std::size_t>(p.ldb) * jj);
      // Rounding after every k, not once after the loop, keeps each lane equal to the reference's
      // float accumulator.
      lo[jj] = to_float_and_back(_mm256_fmadd_pd(a0, bk, lo[jj]));
      hi[jj] = to_float_and_back(_mm256_fmadd_pd(a1, bk, hi[jj]));
    }
  }
  for (int jj = 0; jj < tile_cols; ++jj) {
    Out* col = out + static_cast<std::size_t>(ld) * jj;
    if constexpr (std::is_same_v<Out, double>) {
      _mm256_storeu_pd(col, lo[jj]);
      _mm256_storeu_pd(col + 4, hi[jj]);
    } else {
      _mm_storeu_ps(col, _mm256_cvtpd_ps(lo[jj]));
      _mm_storeu_ps(col + 4, _mm256_cvtpd_ps(hi[jj]));
    }
  }
}
#else
constexpr bool vector_kernel = false;
#endif

// The same tile with the reference's arithmetic, for builds without AVX2.
template <class Out>
void portable_tile(const Product& p, int i0, int j0, Out* out_ptr, int ld) {
  float out[tile_cols][tile_rows] = {};
  const double* a = p.a + i0;
  const double* b = p.b + static_cast<std::size_t>(p.ldb) * j0;
  for (int k = 0; k < p.nk; ++k) {
    const double* ak = a + static_cast<std::size_t>(padded_rows) * k;
    for (int jj = 0; jj < tile_cols; ++jj) {
      const double bk = b[k + static_cast<std::size_t>(p.ldb) * jj];
      for (int ii = 0; ii < tile_rows; ++ii)
        out[jj][ii] = static_cast<float>(static_cast<double>(out[jj][ii]) + ak[ii] * bk);
    }
  }
  for (int jj = 0; jj < tile_cols; ++jj)
    for (int ii = 0; ii < tile_rows; ++ii) out_ptr[ii + static_cast<std::size_t>(ld) * jj] = out[jj][ii];
}

}  // namespace

bool vector_tiles_built() { return vector_kernel; }

// Tiles are numbered down the rows first: with 4 row tiles, tile 6 starts at row 2 * tile_rows and
// column tile_cols. The block's rows and cols are cut at the grid's edge, so a tile with one grid
// row left gets rows = 1.
Block block_of(int tile) {
  constexpr int row_tiles = padded_rows / tile_rows;
  const int i0 = (tile % row_tiles) * tile_rows;
  const int j0 = (tile / row_tiles) * tile_cols;
  return {i0, j0, std::min(tile_rows, npx - i0), std::min(tile_cols, npz - j0)};
}

// Computes a whole tile even where the block is cut at the edge, so the operands need readable
// storage up to full tiles; store_block drops the surplus.
void tile_values(const Product& p, const Block& b, TileValues& out, TileKernel kernel) {
#if defined(__AVX2__) && defined(__FMA__)
  if (kernel == TileKernel::best) {
    vector_tile(p, b.i0, b.j0, out[0], tile_rows);
    return;
  }
#endif
  (void)kernel;
  portable_tile(p, b.i0, b.j0, out[0], tile_rows);
}

// Also writes a whole tile, with column stride ld, so out needs room for the rows and columns
// beyond a cut block.
void tile_values_into(const Product& p, const Block& b, double* out, int ld) {
#if defined(__AVX2__) && defined(__FMA__)
  vector_tile(p, b.i0, b.j0, out, ld);
#else
  portable_tile(p, b.i0, b.j0, out, ld);
#endif
}

void store_block(const TileValues& v, const Block& b, float* plane) {
  float* c = plane + at(b.i0, b.j0);
  for (int jj = 0; jj < b.cols; ++jj) {
    float* cj = c + static_cast<std::size_t>(npx) * jj;
    if (b.rows == tile_rows)
      for (int ii = 0; ii < tile_rows; ++ii) cj[ii] = v[jj][ii];
    else
      for (int ii = 0; ii < b.rows; ++ii) cj[ii] = v[jj][ii];
  }
}

// The column range is clamped to each matrix separately, so ranges that cover 0 to max(npx, npz)
// convert both, and disjoint ranges write disjoint columns. The stride of dmx grows from npx to
// padded_rows, while dmz keeps npz.
void matrices_to_double(const State& s, OperatorWork& w, int first_col, int last_col) {
  for (int k = first_col; k < std::min(last_col, npx); ++k)
    for (int i = 0; i < npx; ++i)
      w.dmx.data()[i + static_cast<std::size_t>(padded_rows) * k] = s.dmx[i + static_cast<std::size_t>(npx) * k];
  for (int j = first_col; j < std::min(last_col, npz); ++j)
    for (int k = 0; k < npz; ++k)
      w.dmz.data()[k + static_cast<std::size_t>(npz) * j] = s.dmz[k + static_cast<std::size_t>(npz) * j];
}

void plane_to_double(const float* in, double* out, int first, int last) {
  int p = first;
  while (p < last) {
    const int iz = p / npx;
    const int ix = p % npx;
    // Each pass stops at the end of a row or of the range, since rows lie padded_rows apart in
    // out. With npx = 10, the range 7 to 25 is copied as 3, 10 and 5 values.
    const int n = std::min(npx - ix, last - p);
    double* row = out + static_cast<std::size_t>(padded_rows) * iz + ix;
    const float* from = in + p;
#pragma omp simd
    for (int m = 0; m < n; ++m) row[m] = from[m];
    p += n;
  }
}

// The matrices are converted again on every call, so a changed s.dmx or s.dmz takes effect at
// once. The work arrays belong to s, so two calls on one State must not overlap.
void pder_with(State& s, float* out, const float* in, char dir, TileKernel kernel) {
  if (dir != 'x' && dir != 'z') return;
  OperatorWork& w = s.oper;
  matrices_to_double(s, w, 0, std::max(npx, npz));
  // The input is copied first, so out may be the same array as in.
  plane_to_double(in, w.single.data(), 0, npts);
  const Product p = dir == 'x' ? x_product(w, w.single.data()) : z_product(w, w.single.data());
  TileValues v;
  for (int t = 0; t < tiles_per_derivative; ++t) {
    const Block b = block_of(t);
    tile_values(p, b, v, kernel);
    store_block(v, b, out);
  }
}

void pder(State& s, float* out, const float* in, char dir) { pder_with(s, out, in, dir, TileKernel::best); }

}  // namespace cheb2d
