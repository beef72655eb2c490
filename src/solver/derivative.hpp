// Building blocks of the derivative operator, shared by the single call
// (pder), the threaded time step, the tests and the benchmarks.
//
// A derivative is a product c = a b of a padded double matrix a (rows ix,
// inner index k) with a padded double matrix b (inner index k, columns iz),
// delivered as a float grid plane. Every output is its own sum over k in
// increasing order, rounded to float after each term exactly as the loops of
// pder_reference do; only independent outputs share vector lanes.
#pragma once

#include "solver/derivative_kernel.hpp"
#include "solver/state.hpp"

namespace cheb2d {

// How a tile is computed: with 4-lane double vectors (AVX2 and FMA), or
// with plain loops. Both give the same bits. `best` is the vector kernel
// when the processor has those instructions, the portable one otherwise.
enum class TileKernel { best, portable, vector };

// Whether this build holds the vector kernel and this processor can run it.
bool vector_tiles_available();
// Makes `best` mean the portable kernel (or back), for whole runs that
// check that both kernels give the same bytes.
void use_portable_tiles(bool portable);
// Whether `best` means the vector kernel; the fast products follow it too.
bool vector_tiles_in_use();

// out = D in along ix: a = dmx, b = the field.
inline Product x_product(const OperatorWork& w, const double* field) {
  return {w.dmx.data(), w.layout.padded_rows, field, w.layout.padded_rows, w.layout.npx};
}
// out = in D^T along iz: a = the field, b = dmz.
inline Product z_product(const OperatorWork& w, const double* field) {
  return {field, w.layout.padded_rows, w.dmz.data(), w.layout.npz, w.layout.npz};
}

// The grid points of one tile: rows i0 .. i0 + rows - 1 along ix, columns
// j0 .. j0 + cols - 1 along iz; rows and cols are smaller than the tile at
// the far edges of the grid.
struct Block {
  int i0, j0, rows, cols;
};
Block block_of(const TileLayout& l, int tile);  // tile = 0 .. l.tiles() - 1

// The float results of one tile, [column][row]; entries outside the block
// are not meaningful.
using TileValues = float[tile_cols][tile_rows];

void tile_values(const Product& p, const Block& b, TileValues& out, TileKernel kernel = TileKernel::best);
// The same results, float values held in double, written to
// out[ii + ld * jj] for all tile_rows x tile_cols entries of the tile.
void tile_values_into(const Product& p, const Block& b, double* out, int ld, TileKernel kernel = TileKernel::best);
// Writes the block's results into a grid plane.
void store_block(const TileValues& v, const Block& b, const GridShape& g, float* plane);

// Converts columns first_col .. last_col - 1 of a patch's differentiation
// matrices into their padded double copies (the columns of dmx are k, those of dmz j).
void matrices_to_double(Patch& p, int first_col, int last_col);
// Converts grid points [first, last) of a float plane into a padded double
// plane; the padding is never written and stays zero.
void plane_to_double(const GridShape& g, const TileLayout& l, const float* in, double* out, int first, int last);

// The whole derivative on the calling thread, with the given tile kernel.
void pder_with(Patch& p, float* out, const float* in, char dir, TileKernel kernel);

}  // namespace cheb2d
