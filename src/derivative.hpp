// Building blocks of the derivative operator, shared by the single call
// (pder), the threaded time step, the tests and the benchmarks.
//
// A derivative is a product c = a b of a padded double matrix a (rows ix,
// inner index k) with a padded double matrix b (inner index k, columns iz),
// delivered as a float grid plane. Every output is its own sum over k in
// increasing order, rounded to float after each term exactly as the loops of
// pder_reference do; only independent outputs share vector lanes.
#pragma once

#include "state.hpp"

namespace cheb2d {

// How a tile is computed: with 4-lane double vectors where the build has
// them (AVX2 and FMA), or with plain loops. Both give the same bits.
enum class TileKernel { best, portable };

// Whether TileKernel::best is the vector kernel in this build.
bool vector_tiles_built();

struct Product {
  const double* a;  // a(i, k) at [i + padded_rows * k]
  const double* b;  // b(k, j) at [k + ldb * j]
  int ldb;
  int nk;    // terms per output
  float* c;  // c(i, j) at [at(i, j)], only i < npx, j < npz written
};

// out = D in along ix: a = dmx, b = the field.
inline Product x_product(const OperatorWork& w, const double* field, float* out) {
  return {w.dmx.data(), field, padded_rows, npx, out};
}
// out = in D^T along iz: a = the field, b = dmz.
inline Product z_product(const OperatorWork& w, const double* field, float* out) {
  return {field, w.dmz.data(), npz, npz, out};
}

// Computes tile number `tile` (0 .. tiles_per_derivative - 1) of a product.
void product_tile(const Product& p, int tile, TileKernel kernel = TileKernel::best);

// Converts columns first_col .. last_col - 1 of the differentiation matrices
// into their padded double copies (the columns of dmx are k, those of dmz j).
void matrices_to_double(const State& s, OperatorWork& w, int first_col, int last_col);
// Converts grid points [first, last) of a float plane into a padded double
// plane; the padding is never written and stays zero.
void plane_to_double(const float* in, double* out, int first, int last);

// The whole derivative on the calling thread, with the given tile kernel.
void pder_with(State& s, float* out, const float* in, char dir, TileKernel kernel);

}  // namespace cheb2d
