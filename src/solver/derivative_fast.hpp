// The derivative products of `arithmetic = fast`: single-precision
// arithmetic in a library's order instead of the exact sums of pder. Along
// each direction the lines of a plane (along x the columns iz, npx points
// each; along z the rows ix, npz points each) are differentiated in blocks
// of whole lines, either as a product with the differentiation matrix
// (OpenBLAS sgemm) or through a Chebyshev transform (FFTW real transforms
// of the even extension), whichever measured faster for the line length.
//
// The blocks follow from the grid alone and every block is computed by one
// call on one thread, so a plane comes out the same whichever thread takes
// which block: the bytes do not depend on the team size.
#pragma once

#include <memory>
#include <vector>

#include "solver/patch.hpp"

namespace cheb2d {

enum class FastMethod { gemm, transform };

// Whether this build holds the method's library.
bool fast_method_available(FastMethod m);
// Whether this build can run `arithmetic = fast` at all.
bool fast_arithmetic_available();
// What the build lacks for it, for the refusal message.
const char* fast_arithmetic_missing();
// The method for lines of `points` points: the faster one by measurement
// (the products up to fast_transform_from points, the transform from
// there), or the one the build has.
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
  // Work space for a team of `threads` threads (made once, before the steps).
  void reserve_threads(int threads);
  // Block b of the derivative along dir of plane `in` into plane `out`, on
  // the work space of thread `rank`.
  void block(const Patch& p, char dir, int b, const float* in, float* out, int rank);

  // The derivatives of one stage, in the order the rate blocks take them:
  // d/dx sigma_xx, d/dz sigma_xz, d/dx sigma_xz, d/dz sigma_zz, d/dx v_x,
  // d/dz v_z, d/dx v_z, d/dz v_x.
  std::vector<Plane> derivatives;

 private:
  void transform_block(const FastDirection& d, int first, int last, const float* in, float* out, int rank);
  GridShape grid_;
  FastDirection x_, z_;
  struct Plans;
  std::unique_ptr<Plans> plans_;
  std::vector<TransformScratch> scratch_;
};

// The whole derivative with the fast products, on the calling thread (the
// plain reference step of the tests and benchmarks calls it); out may be in.
void pder_fast(Patch& p, float* out, const float* in, char dir);

}  // namespace cheb2d
