// The derivative products of `arithmetic = fast`: single-precision
// arithmetic in another order than the exact sums of pder. Each direction
// is differentiated either as a product with the differentiation matrix
// (fused multiply-adds in float, 8-lane vectors where the processor has
// AVX2 and FMA, plain loops with the same bits elsewhere) or through a
// Chebyshev transform (FFTW real transforms of the even extension),
// whichever measured faster for the line length.
//
// The products are cut into tiles of the grid (FastTiles): the stage jobs
// of the team take one tile each, and a tile's derivative along a
// direction of the products reads whole lines of the input but writes only
// the tile, so that the job finishes the tile's points while they are in
// cache, and a stage needs one barrier. The transform needs whole lines out
// as well: along its direction the lines of a plane are differentiated in
// blocks of whole lines before the jobs (FastDirection), behind a barrier
// of their own.
//
// Every output of the products is the same sum whichever tile holds it,
// and each block of lines is computed by one call on one thread, so a
// plane comes out the same whichever thread takes which: the bytes do not
// depend on the team size.
#pragma once

#include <memory>
#include <vector>

#include "solver/derivative_kernel.hpp"
#include "solver/patch.hpp"

namespace cheb2d {

enum class FastMethod { gemm, transform };

// Whether this build holds the method (the transform needs FFTW).
bool fast_method_available(FastMethod m);
// The method for lines of `points` points: the faster one by measurement
// (the products up to fast_transform_from points, the transform from
// there), or the products when the build has no transform.
inline constexpr int fast_transform_from = 320;
FastMethod fast_method_for(int points);
const char* fast_method_name(FastMethod m);

// Work space of one thread for the transform: the even extensions of a
// group of lines, each on a 64-byte boundary (the alignment the plans were
// made for), and the spectrum of one line.
struct TransformScratch {
  static constexpr int group = 16;  // lines moved together: a cache line of floats
  TransformScratch() = default;
  explicit TransformScratch(int max_points);
  struct Free {
    void operator()(void* p) const;
  };
  std::size_t stride = 0;  // floats from one line's extension to the next
  std::unique_ptr<float[], Free> extension;
  std::unique_ptr<float[], Free> spectrum;  // complex values, re/im pairs
  float* line(int l) { return extension.get() + stride * static_cast<std::size_t>(l); }
};

// The tiles of a grid: parts along ix by strips along iz, made of whole
// blocks of the products (float_block_rows by float_block_cols points, the
// last ones cut by the grid's edge), as even as the block counts allow, of
// at most max_rows by max_cols points. Tile n is part n / strips, strip
// n % strips: the strips of a part follow each other, so that a run of
// tiles shares the rows of the matrix along x and the input rows along z.
struct FastTiles {
  static constexpr int max_rows = 2 * float_block_rows, max_cols = 3 * float_block_cols;
  FastTiles() = default;
  explicit FastTiles(const GridShape& g);
  int npx = 0, npz = 0;
  int row_blocks = 1, col_blocks = 1;
  int parts = 1, strips = 1;
  int count() const { return parts * strips; }
  // Tile n: grid points ix0 .. ix1 - 1 by iz0 .. iz1 - 1.
  struct Tile {
    int ix0, ix1, iz0, iz1;
  };
  Tile tile(int n) const;
};

// One direction: how its lines are differentiated and cut into blocks.
struct FastDirection {
  FastMethod method = FastMethod::gemm;
  int points = 0;  // points per line
  int lines = 0;   // lines per plane
  int blocks = 0;  // blocks per plane
  // Lines [first_line(b), first_line(b + 1)) make block b.
  int first_line(int b) const { return static_cast<int>(static_cast<long long>(lines) * b / blocks); }
};

// The fast products of a run: the two directions, the transform plans and
// the planes a stage's eight derivatives go into.
class FastProducts {
 public:
  // Chooses the method of each direction by fast_method_for unless one is
  // forced (the benchmarks measure both), and plans the transforms.
  FastProducts(const GridShape& g, const FastMethod* force = nullptr);
  ~FastProducts();
  FastProducts(const FastProducts&) = delete;
  FastProducts& operator=(const FastProducts&) = delete;

  const FastDirection& along(char dir) const { return dir == 'x' ? x_ : z_; }
  const FastTiles& tiles() const { return tiles_; }
  // Work space for a team of `threads` threads (made once, before the steps).
  void reserve_threads(int threads);
  // Block b of the derivative along dir (a direction of the transform) of
  // plane `in` into plane `out`, on the work space of thread `rank`.
  void block(char dir, int b, const float* in, float* out, int rank);
  // The derivative along dir (a direction of the products) of plane `in`
  // at the points of tile t, into out[(ix - ix0) + ld * (iz - iz0)].
  void tile(const Patch& patch, char dir, const FastTiles::Tile& t, const float* in, float* out, int ld) const;
  // The whole derivative along dir of plane `in` into plane `out` (not in),
  // tile by tile or block by block as the team computes it, on the calling
  // thread.
  void derivative(const Patch& patch, char dir, const float* in, float* out);

  // The derivatives of one stage along the directions of the transform
  // (empty planes along those of the products), in the order the rate
  // blocks take them: d/dx sigma_xx, d/dz sigma_xz, d/dx sigma_xz,
  // d/dz sigma_zz, d/dx v_x, d/dz v_z, d/dx v_z, d/dz v_x.
  std::vector<Plane> derivatives;
  // Two sets of the five components of a stage input: the products of a
  // stage read one while the next stage's input goes into the other.
  // Component c of set b is inputs[b * ncomp + c - 1].
  std::vector<Plane> inputs;
  float* input(int set, int comp) { return inputs[static_cast<std::size_t>(set * ncomp + comp - 1)].data(); }

 private:
  void transform_block(const FastDirection& d, int first, int last, const float* in, float* out, int rank);
  GridShape grid_;
  FastDirection x_, z_;
  FastTiles tiles_;
  struct Plans;
  std::unique_ptr<Plans> plans_;
  std::vector<TransformScratch> scratch_;
};

// The whole derivative with the fast products, on the calling thread (the
// plain reference step of the tests and benchmarks calls it); out may be in.
void pder_fast(Patch& p, float* out, const float* in, char dir);

}  // namespace cheb2d
