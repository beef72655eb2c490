// The derivative tile with 4-lane double vectors (AVX2 and FMA), and the
// block of the fast products with 8-lane float vectors. This file alone is
// compiled for those instructions; the program calls it only when the
// processor has them (derivative.hpp chooses at run time).
//
// Every output is its own accumulator: independent outputs share the vector
// lanes, never the terms of one sum, so the order of the additions is that
// of the plain loops.
#include <immintrin.h>

#include "solver/derivative_kernel.hpp"

namespace cheb2d {

namespace {

static_assert(tile_rows == 8 && tile_cols == 6, "the vector tile holds two 4-lane vectors for each of six columns");
static_assert(float_block_rows == 16 && float_block_cols == 6,
              "the fast products' block holds two 8-lane vectors for each of six columns");

// Rounds 4 double lanes to float and back: the float accumulator of each
// output, held in double.
inline __m256d to_float_and_back(__m256d x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }

// The product of two floats is exact in double, so a double FMA followed by
// the rounding to float gives the same bits as "acc + a * b" rounded once to
// double and then to float. The accumulators start at +0.0 like the plain
// loops'.
template <bool to_double>
void vector_tile(const Product& p, int i0, int j0, void* out, int ld) {
  const double* a = p.a + i0;
  const double* b = p.b + static_cast<long>(p.ldb) * j0;
  const long lda = p.lda, ldb = p.ldb;
  const int nk = p.nk;
  // Twelve named accumulators rather than an array: GCC keeps an array of
  // vectors in memory and stores it at every term, and those stores, not
  // the arithmetic, then bound the loop.
  __m256d lo0 = _mm256_setzero_pd(), lo1 = lo0, lo2 = lo0, lo3 = lo0, lo4 = lo0, lo5 = lo0;
  __m256d hi0 = lo0, hi1 = lo0, hi2 = lo0, hi3 = lo0, hi4 = lo0, hi5 = lo0;
  for (int k = 0; k < nk; ++k) {
    const double* ak = a + lda * k;
    const double* bk = b + k;
    const __m256d a0 = _mm256_load_pd(ak);
    const __m256d a1 = _mm256_load_pd(ak + 4);
    __m256d bj;
#define CHEB2D_TERM(jj)                                        \
  bj = _mm256_broadcast_sd(bk + ldb * (jj));                   \
  lo##jj = to_float_and_back(_mm256_fmadd_pd(a0, bj, lo##jj)); \
  hi##jj = to_float_and_back(_mm256_fmadd_pd(a1, bj, hi##jj));
    CHEB2D_TERM(0)
    CHEB2D_TERM(1)
    CHEB2D_TERM(2)
    CHEB2D_TERM(3)
    CHEB2D_TERM(4)
    CHEB2D_TERM(5)
#undef CHEB2D_TERM
  }
  const __m256d lo[tile_cols] = {lo0, lo1, lo2, lo3, lo4, lo5};
  const __m256d hi[tile_cols] = {hi0, hi1, hi2, hi3, hi4, hi5};
  for (int jj = 0; jj < tile_cols; ++jj) {
    if constexpr (to_double) {
      double* col = static_cast<double*>(out) + static_cast<long>(ld) * jj;
      _mm256_storeu_pd(col, lo[jj]);
      _mm256_storeu_pd(col + 4, hi[jj]);
    } else {
      float* col = static_cast<float*>(out) + static_cast<long>(ld) * jj;
      _mm_storeu_ps(col, _mm256_cvtpd_ps(lo[jj]));
      _mm_storeu_ps(col + 4, _mm256_cvtpd_ps(hi[jj]));
    }
  }
}

// The fast products: two 8-lane float vectors along i for each of up to
// six columns, one fused multiply-add a term; rows beyond `rows` masked
// out of every load and store.
template <int cols, bool partial>
void float_block(const FloatProduct& p, int i0, int j0, int rows, float* out, int ld) {
  const float* a = p.a + i0;
  const float* b = p.b + static_cast<long>(p.ldb) * j0;
  const long lda = p.lda, ldb = p.ldb;
  const int nk = p.nk;
  __m256i m0 = _mm256_set1_epi32(-1), m1 = m0;
  if constexpr (partial) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    m0 = _mm256_cmpgt_epi32(_mm256_set1_epi32(rows), lane);
    m1 = _mm256_cmpgt_epi32(_mm256_set1_epi32(rows - 8), lane);
  }
  __m256 lo0 = _mm256_setzero_ps(), lo1 = lo0, lo2 = lo0, lo3 = lo0, lo4 = lo0, lo5 = lo0;
  __m256 hi0 = lo0, hi1 = lo0, hi2 = lo0, hi3 = lo0, hi4 = lo0, hi5 = lo0;
  for (int k = 0; k < nk; ++k) {
    const float* ak = a + lda * k;
    const float* bk = b + k;
    const __m256 a0 = partial ? _mm256_maskload_ps(ak, m0) : _mm256_loadu_ps(ak);
    const __m256 a1 = partial ? _mm256_maskload_ps(ak + 8, m1) : _mm256_loadu_ps(ak + 8);
    __m256 bj;
#define CHEB2D_TERM(jj)                        \
  if constexpr (cols > (jj)) {                 \
    bj = _mm256_broadcast_ss(bk + ldb * (jj)); \
    lo##jj = _mm256_fmadd_ps(a0, bj, lo##jj);  \
    hi##jj = _mm256_fmadd_ps(a1, bj, hi##jj);  \
  }
    CHEB2D_TERM(0)
    CHEB2D_TERM(1)
    CHEB2D_TERM(2)
    CHEB2D_TERM(3)
    CHEB2D_TERM(4)
    CHEB2D_TERM(5)
#undef CHEB2D_TERM
  }
  const __m256 lo[float_block_cols] = {lo0, lo1, lo2, lo3, lo4, lo5};
  const __m256 hi[float_block_cols] = {hi0, hi1, hi2, hi3, hi4, hi5};
  for (int jj = 0; jj < cols; ++jj) {
    float* col = out + static_cast<long>(ld) * jj;
    if constexpr (partial) {
      _mm256_maskstore_ps(col, m0, lo[jj]);
      _mm256_maskstore_ps(col + 8, m1, hi[jj]);
    } else {
      _mm256_storeu_ps(col, lo[jj]);
      _mm256_storeu_ps(col + 8, hi[jj]);
    }
  }
}

template <bool partial>
void float_block_of(const FloatProduct& p, int i0, int j0, int rows, int cols, float* out, int ld) {
  switch (cols) {
    case 1: float_block<1, partial>(p, i0, j0, rows, out, ld); break;
    case 2: float_block<2, partial>(p, i0, j0, rows, out, ld); break;
    case 3: float_block<3, partial>(p, i0, j0, rows, out, ld); break;
    case 4: float_block<4, partial>(p, i0, j0, rows, out, ld); break;
    case 5: float_block<5, partial>(p, i0, j0, rows, out, ld); break;
    default: float_block<6, partial>(p, i0, j0, rows, out, ld); break;
  }
}

}  // namespace

void vector_float_block(const FloatProduct& p, int i0, int j0, int rows, int cols, float* out, int ld) {
  if (rows == float_block_rows)
    float_block_of<false>(p, i0, j0, rows, cols, out, ld);
  else
    float_block_of<true>(p, i0, j0, rows, cols, out, ld);
}

void vector_tile_to_double(const Product& p, int i0, int j0, double* out, int ld) {
  vector_tile<true>(p, i0, j0, out, ld);
}
void vector_tile_to_float(const Product& p, int i0, int j0, float* out, int ld) {
  vector_tile<false>(p, i0, j0, out, ld);
}

}  // namespace cheb2d
