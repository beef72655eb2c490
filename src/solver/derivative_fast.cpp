#include "solver/derivative_fast.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "solver/derivative.hpp"

#ifdef CHEB2D_HAVE_FFTW
#include <fftw3.h>
#endif

namespace cheb2d {

namespace {

bool has_transform() {
#ifdef CHEB2D_HAVE_FFTW
  return true;
#else
  return false;
#endif
}

// Lines per block: at least 16, so that a library call has work enough,
// and about an eighth of the plane, so that a stage's eight derivatives
// make some 60 blocks to share out.
int blocks_for(int lines) {
  const int target = std::max(16, (lines + 7) / 8);
  return (lines + target - 1) / target;
}

// Pieces of at most `most` points as even as their count allows.
int pieces_of(int points, int most) { return std::max(1, (points + most - 1) / most); }

FastDirection direction(FastMethod method, int points, int lines) {
  FastDirection d;
  d.method = method;
  d.points = points;
  d.lines = lines;
  d.blocks = blocks_for(lines);
  return d;
}

}  // namespace

bool fast_method_available(FastMethod m) { return m == FastMethod::gemm || has_transform(); }

FastMethod fast_method_for(int points) {
  const FastMethod best = points >= fast_transform_from ? FastMethod::transform : FastMethod::gemm;
  if (fast_method_available(best)) return best;
  return best == FastMethod::gemm ? FastMethod::transform : FastMethod::gemm;
}

const char* fast_method_name(FastMethod m) {
  return m == FastMethod::gemm ? "single-precision matrix products" : "FFTW Chebyshev transform";
}

void TransformScratch::Free::operator()(void* p) const {
#ifdef CHEB2D_HAVE_FFTW
  fftwf_free(p);
#else
  ::operator delete(p);
#endif
}

TransformScratch::TransformScratch(int max_points) {
  const std::size_t n = 2 * static_cast<std::size_t>(std::max(2, max_points));
  stride = (n + 15) / 16 * 16;
#ifdef CHEB2D_HAVE_FFTW
  // fftwf_malloc aligns the first line; the stride keeps the others so.
  extension.reset(fftwf_alloc_real(stride * group));
  spectrum.reset(reinterpret_cast<float*>(fftwf_alloc_complex(n / 2 + 1)));
  if (!extension || !spectrum) throw std::bad_alloc();
#endif
}

FastTiles::FastTiles(const GridShape& g)
    : npx(g.npx()),
      npz(g.npz()),
      row_blocks(pieces_of(npx, float_block_rows)),
      col_blocks(pieces_of(npz, float_block_cols)),
      parts(pieces_of(row_blocks, max_rows / float_block_rows)),
      strips(pieces_of(col_blocks, max_cols / float_block_cols)) {}

FastTiles::Tile FastTiles::tile(int n) const {
  const int part = n / strips, strip = n % strips;
  // The first point of piece i of `count` over `blocks` blocks of `size`.
  const auto edge = [](int points, int blocks, int size, int count, int i) {
    return std::min(points, static_cast<int>(static_cast<long long>(blocks) * i / count) * size);
  };
  return {edge(npx, row_blocks, float_block_rows, parts, part),
          edge(npx, row_blocks, float_block_rows, parts, part + 1),
          edge(npz, col_blocks, float_block_cols, strips, strip),
          edge(npz, col_blocks, float_block_cols, strips, strip + 1)};
}

// One forward (real to complex) and one backward (complex to real) plan of
// the even extension's length per direction, made once: FFTW's planner is
// not for concurrent use, its plans are. FFTW_ESTIMATE chooses without
// timing, so every run of a grid gets the same plan and the same bytes.
struct FastProducts::Plans {
#ifdef CHEB2D_HAVE_FFTW
  fftwf_plan forward[2] = {nullptr, nullptr}, backward[2] = {nullptr, nullptr};
  ~Plans() {
    for (fftwf_plan p : {forward[0], forward[1], backward[0], backward[1]})
      if (p) fftwf_destroy_plan(p);
  }
#endif
};

FastProducts::FastProducts(const GridShape& g, const FastMethod* force)
    : grid_(g),
      x_(direction(force ? *force : fast_method_for(g.npx()), g.npx(), g.npz())),
      z_(direction(force ? *force : fast_method_for(g.npz()), g.npz(), g.npx())),
      tiles_(g),
      plans_(std::make_unique<Plans>()) {
  // Along x the even products, along z the odd ones.
  for (int n = 0; n < 8; ++n)
    derivatives.emplace_back(
        (n % 2 == 0 ? x_ : z_).method == FastMethod::transform ? static_cast<std::size_t>(g.npts()) : 0, 0.0f);
  inputs.assign(2 * ncomp, Plane(static_cast<std::size_t>(g.npts()), 0.0f));
#ifdef CHEB2D_HAVE_FFTW
  const FastDirection* dirs[2] = {&x_, &z_};
  for (int d = 0; d < 2; ++d) {
    if (dirs[d]->method != FastMethod::transform) continue;
    const int n = 2 * (dirs[d]->points - 1);
    TransformScratch t(dirs[d]->points);
    fftwf_complex* c = reinterpret_cast<fftwf_complex*>(t.spectrum.get());
    plans_->forward[d] = fftwf_plan_dft_r2c_1d(n, t.line(0), c, FFTW_ESTIMATE);
    plans_->backward[d] = fftwf_plan_dft_c2r_1d(n, c, t.line(0), FFTW_ESTIMATE);
    if (!plans_->forward[d] || !plans_->backward[d]) throw std::bad_alloc();
  }
#endif
}

FastProducts::~FastProducts() = default;

void FastProducts::reserve_threads(int threads) {
  if (x_.method != FastMethod::transform && z_.method != FastMethod::transform) return;
  const int points = std::max(grid_.npx(), grid_.npz());
  while (static_cast<int>(scratch_.size()) < threads) scratch_.emplace_back(points);
}

void FastProducts::block(char dir, int b, const float* in, float* out, int rank) {
  const FastDirection& d = along(dir);
  const int first = d.first_line(b), last = d.first_line(b + 1);
  if (first < last && d.method == FastMethod::transform) transform_block(d, first, last, in, out, rank);
}

void portable_float_block(const FloatProduct& p, int i0, int j0, int rows, int cols, float* out, int ld) {
  for (int jj = 0; jj < cols; ++jj)
    for (int ii = 0; ii < rows; ++ii) {
      const float* a = p.a + i0 + ii;
      const float* b = p.b + static_cast<std::size_t>(p.ldb) * (j0 + jj);
      float acc = 0.0f;
      for (int k = 0; k < p.nk; ++k) acc = std::fma(a[static_cast<std::size_t>(p.lda) * k], b[k], acc);
      out[ii + static_cast<std::size_t>(ld) * jj] = acc;
    }
}

namespace {

// The products of rows x cols outputs, block by block, with the vector
// block where the exact products use their vector tile.
void float_products(const FloatProduct& p, int rows, int cols, float* out, int ld) {
  const bool vector = vector_tiles_in_use();
  for (int j0 = 0; j0 < cols; j0 += float_block_cols)
    for (int i0 = 0; i0 < rows; i0 += float_block_rows) {
      const int r = std::min(float_block_rows, rows - i0), c = std::min(float_block_cols, cols - j0);
      float* o = out + i0 + static_cast<std::size_t>(ld) * j0;
#ifdef CHEB2D_VECTOR_TILES
      if (vector) {
        vector_float_block(p, i0, j0, r, c, o, ld);
        continue;
      }
#endif
      (void)vector;
      portable_float_block(p, i0, j0, r, c, o, ld);
    }
}

}  // namespace

void FastProducts::tile(const Patch& patch, char dir, const FastTiles::Tile& t, const float* in, float* out,
                        int ld) const {
  const int npx = grid_.npx(), npz = grid_.npz(), m = t.ix1 - t.ix0, n = t.iz1 - t.iz0;
  if (dir == 'x')  // out = dmx(rows, :) in(:, columns)
    float_products({patch.dmx.data() + t.ix0, npx, in + static_cast<std::size_t>(npx) * t.iz0, npx, npx}, m, n, out,
                   ld);
  else  // out = in(rows, :) dmz(:, columns)
    float_products({in + t.ix0, npx, patch.dmz.data() + static_cast<std::size_t>(npz) * t.iz0, npz, npz}, m, n, out,
                   ld);
}

void FastProducts::derivative(const Patch& patch, char dir, const float* in, float* out) {
  if (along(dir).method == FastMethod::transform) {
    for (int b = 0; b < along(dir).blocks; ++b) block(dir, b, in, out, 0);
    return;
  }
  const std::size_t npx = static_cast<std::size_t>(grid_.npx());
  for (int n = 0; n < tiles_.count(); ++n) {
    const FastTiles::Tile t = tiles_.tile(n);
    tile(patch, dir, t, in, out + t.ix0 + npx * t.iz0, grid_.npx());
  }
}

namespace {

#ifdef CHEB2D_HAVE_FFTW
// The derivative of one line, held as the first n + 1 values of e, through
// its Chebyshev coefficients: the real FFT of the even extension of the
// line gives them, the recurrence c(k-1) b(k-1) = b(k+1) + 2 k a(k) those of
// the derivative, and a backward transform of those the derivative at the
// points cos(j pi / n), again in the first n + 1 values of e.
void differentiate_line(fftwf_plan forward, fftwf_plan backward, int n, float* e, float* c) {
  for (int j = 1; j < n; ++j) e[2 * n - j] = e[j];
  fftwf_complex* spectrum = reinterpret_cast<fftwf_complex*>(c);
  fftwf_execute_dft_r2c(forward, e, spectrum);
  // a(k) = E(k) / (n c(k)), c(0) = c(n) = 2; b(n) = b(n + 1) = 0. The
  // backward transform wants b(0), b(k) / 2 for 0 < k < n, and b(n).
  const double scale = 1.0 / n;
  double b_above = 0.0, b_here = 0.0;  // b(k + 1), b(k)
  for (int k = n; k >= 1; --k) {
    const double a = c[2 * k] * scale * (k == n ? 0.5 : 1.0);
    const double b_below = b_above + 2.0 * k * a;  // c(k - 1) b(k - 1)
    c[2 * k] = static_cast<float>(k == n ? b_here : 0.5 * b_here);
    c[2 * k + 1] = 0.0f;
    b_above = b_here;
    b_here = b_below;
  }
  c[0] = static_cast<float>(0.5 * b_here);  // c(0) = 2
  c[1] = 0.0f;
  fftwf_execute_dft_c2r(backward, spectrum, e);
}
#endif

}  // namespace

// Along x a line is a column, its points consecutive; along z a row, its
// points npx apart, so rows are moved in groups that share cache lines:
// point k of 16 neighbouring rows is 16 consecutive floats.
void FastProducts::transform_block(const FastDirection& d, int first, int last, const float* in, float* out, int rank) {
#ifdef CHEB2D_HAVE_FFTW
  const int dir = &d == &x_ ? 0 : 1;
  const int n = d.points - 1;
  const std::size_t npx = static_cast<std::size_t>(grid_.npx());
  TransformScratch& t = scratch_[static_cast<std::size_t>(rank)];
  const fftwf_plan forward = plans_->forward[dir], backward = plans_->backward[dir];
  if (dir == 0) {
    for (int line = first; line < last; ++line) {
      float* e = t.line(0);
      const float* f = in + npx * line;
      std::copy(f, f + n + 1, e);
      differentiate_line(forward, backward, n, e, t.spectrum.get());
      std::copy(e, e + n + 1, out + npx * line);
    }
    return;
  }
  for (int g = first; g < last; g += TransformScratch::group) {
    const int lines = std::min(TransformScratch::group, last - g);
    for (int k = 0; k <= n; ++k) {
      const float* f = in + g + npx * k;
      for (int l = 0; l < lines; ++l) t.line(l)[k] = f[l];
    }
    for (int l = 0; l < lines; ++l) differentiate_line(forward, backward, n, t.line(l), t.spectrum.get());
    for (int k = 0; k <= n; ++k) {
      float* f = out + g + npx * k;
      for (int l = 0; l < lines; ++l) f[l] = t.line(l)[k];
    }
  }
#else
  (void)d, (void)first, (void)last, (void)in, (void)out, (void)rank;
#endif
}

void pder_fast(Patch& patch, float* out, const float* in, char dir) {
  if (dir != 'x' && dir != 'z') return;
  FastProducts& f = *patch.fast;
  f.reserve_threads(1);
  // The products read the whole input while they write: a copy when the
  // output is the input.
  Plane copy;
  if (out == in) {
    copy.assign(in, in + patch.grid.npts());
    in = copy.data();
  }
  f.derivative(patch, dir, in, out);
}

}  // namespace cheb2d
