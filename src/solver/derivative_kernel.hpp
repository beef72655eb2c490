// The tile kernels of the derivative products, kept free of every other
// header: the vector kernel's file is compiled for AVX2 and FMA, and any
// inline function it shared with the rest of the program could be linked
// in its AVX2 form into code that runs on processors without them.
#pragma once

namespace cheb2d {

// The derivative products run in register tiles of tile_rows outputs along
// ix by tile_cols outputs along iz.
inline constexpr int tile_rows = 8;
inline constexpr int tile_cols = 6;

// c = a b for a padded double matrix a (rows i, inner index k) and a padded
// double matrix b (inner index k, columns j).
struct Product {
  const double* a;  // a(i, k) at [i + lda * k]
  int lda;
  const double* b;  // b(k, j) at [k + ldb * j]
  int ldb;
  int nk;  // terms per output
};

// One tile: outputs (i0 + ii, j0 + jj) for ii < tile_rows, jj < tile_cols,
// each the sum over k in increasing order, rounded to float after every
// term, written to out[ii + ld * jj] (as floats, or as float values held in
// double).
void vector_tile_to_double(const Product& p, int i0, int j0, double* out, int ld);
void vector_tile_to_float(const Product& p, int i0, int j0, float* out, int ld);
void portable_tile_to_double(const Product& p, int i0, int j0, double* out, int ld);
void portable_tile_to_float(const Product& p, int i0, int j0, float* out, int ld);

// The products of `arithmetic = fast` in single precision: c = a b for a
// float matrix a (a(i, k) at [i + lda * k]) and a float matrix b (b(k, j)
// at [k + ldb * j]), each output the sum over k in increasing order of
// fused multiply-adds in float (one rounding a term), from +0. Outputs
// (i0 + ii, j0 + jj) for ii < rows <= float_block_rows, jj < cols <=
// float_block_cols, to out[ii + ld * jj]; nothing is read or written
// beyond them.
inline constexpr int float_block_rows = 16;
inline constexpr int float_block_cols = 6;
struct FloatProduct {
  const float* a;
  int lda;
  const float* b;
  int ldb;
  int nk;
};
void vector_float_block(const FloatProduct& p, int i0, int j0, int rows, int cols, float* out, int ld);
void portable_float_block(const FloatProduct& p, int i0, int j0, int rows, int cols, float* out, int ld);

}  // namespace cheb2d
