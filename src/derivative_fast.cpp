#include "derivative_fast.hpp"

#include <algorithm>
#include <cstddef>
#include <new>

#ifdef CHEB2D_HAVE_OPENBLAS
#include <cblas.h>
#endif
#ifdef CHEB2D_HAVE_FFTW
#include <fftw3.h>
#endif

namespace cheb2d {

namespace {

bool has_gemm() {
#ifdef CHEB2D_HAVE_OPENBLAS
  return true;
#else
  return false;
#endif
}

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

FastDirection direction(FastMethod method, int points, int lines) {
  FastDirection d;
  d.method = method;
  d.points = points;
  d.lines = lines;
  d.blocks = blocks_for(lines);
  return d;
}

}  // namespace

bool fast_method_available(FastMethod m) { return m == FastMethod::gemm ? has_gemm() : has_transform(); }

bool fast_arithmetic_available() { return has_gemm() || has_transform(); }

const char* fast_arithmetic_missing() {
  return "this cheb2d was built without OpenBLAS (libopenblas-dev) and without FFTW (libfftw3-dev); install one "
         "of them and build it again";
}

FastMethod fast_method_for(int points) {
  const FastMethod best = points >= fast_transform_from ? FastMethod::transform : FastMethod::gemm;
  if (fast_method_available(best)) return best;
  return best == FastMethod::gemm ? FastMethod::transform : FastMethod::gemm;
}

const char* fast_method_name(FastMethod m) {
  return m == FastMethod::gemm ? "OpenBLAS sgemm" : "FFTW Chebyshev transform";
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
#ifdef CHEB2D_HAVE_FFTW
  // fftwf_malloc gives every buffer the alignment the plans were made for.
  extension.reset(fftwf_alloc_real(n));
  spectrum.reset(reinterpret_cast<float*>(fftwf_alloc_complex(n / 2 + 1)));
  if (!extension || !spectrum) throw std::bad_alloc();
#else
  (void)n;
#endif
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
      plans_(std::make_unique<Plans>()) {
  for (int n = 0; n < 8; ++n) derivatives.emplace_back(static_cast<std::size_t>(g.npts()), 0.0f);
#ifdef CHEB2D_HAVE_OPENBLAS
  // Every product is one call on the thread that takes its block.
  openblas_set_num_threads(1);
#endif
#ifdef CHEB2D_HAVE_FFTW
  const FastDirection* dirs[2] = {&x_, &z_};
  for (int d = 0; d < 2; ++d) {
    if (dirs[d]->method != FastMethod::transform) continue;
    const int n = 2 * (dirs[d]->points - 1);
    TransformScratch t(dirs[d]->points);
    fftwf_complex* c = reinterpret_cast<fftwf_complex*>(t.spectrum.get());
    plans_->forward[d] = fftwf_plan_dft_r2c_1d(n, t.extension.get(), c, FFTW_ESTIMATE);
    plans_->backward[d] = fftwf_plan_dft_c2r_1d(n, c, t.extension.get(), FFTW_ESTIMATE);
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

void FastProducts::block(const State& s, char dir, int b, const float* in, float* out, int rank) {
  const FastDirection& d = along(dir);
  const int first = d.first_line(b), last = d.first_line(b + 1);
  if (first >= last) return;
  if (d.method == FastMethod::transform) {
    transform_block(d, first, last, in, out, rank);
    return;
  }
#ifdef CHEB2D_HAVE_OPENBLAS
  const int npx = grid_.npx(), npz = grid_.npz(), n = last - first;
  if (dir == 'x')  // out(:, columns) = dmx in(:, columns)
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npx, n, npx, 1.0f, s.dmx.data(), npx,
                in + static_cast<std::size_t>(npx) * first, npx, 0.0f, out + static_cast<std::size_t>(npx) * first,
                npx);
  else  // out(rows, :) = in(rows, :) dmz
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, npz, npz, 1.0f, in + first, npx, s.dmz.data(), npz, 0.0f,
                out + first, npx);
#else
  (void)s;
#endif
}

// The derivative of each line through its Chebyshev coefficients: the real
// FFT of the even extension of the line gives them, the recurrence
// c(k-1) b(k-1) = b(k+1) + 2 k a(k) those of the derivative, and a
// backward transform of those the derivative at the points cos(j pi / N).
void FastProducts::transform_block(const FastDirection& d, int first, int last, const float* in, float* out, int rank) {
#ifdef CHEB2D_HAVE_FFTW
  const int dir = &d == &x_ ? 0 : 1;
  const int n = d.points - 1;
  // Along x a line is a column (consecutive points); along z a row, its
  // points npx apart.
  const std::ptrdiff_t line_step = dir == 0 ? grid_.npx() : 1;
  const std::ptrdiff_t point_step = dir == 0 ? 1 : grid_.npx();
  float* e = scratch_[static_cast<std::size_t>(rank)].extension.get();
  float* c = scratch_[static_cast<std::size_t>(rank)].spectrum.get();
  fftwf_complex* spectrum = reinterpret_cast<fftwf_complex*>(c);
  const double scale = 1.0 / n;
  for (int line = first; line < last; ++line) {
    const float* f = in + line * line_step;
    for (int j = 0; j <= n; ++j) e[j] = f[j * point_step];
    for (int j = 1; j < n; ++j) e[2 * n - j] = e[j];
    fftwf_execute_dft_r2c(plans_->forward[dir], e, spectrum);
    // a(k) = E(k) / (n c(k)), c(0) = c(n) = 2; b(n) = b(n + 1) = 0. The
    // backward transform wants b(0), b(k) / 2 for 0 < k < n, and b(n).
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
    fftwf_execute_dft_c2r(plans_->backward[dir], spectrum, e);
    float* g = out + line * line_step;
    for (int j = 0; j <= n; ++j) g[j * point_step] = e[j];
  }
#else
  (void)d, (void)first, (void)last, (void)in, (void)out, (void)rank;
#endif
}

void pder_fast(State& s, float* out, const float* in, char dir) {
  if (dir != 'x' && dir != 'z') return;
  FastProducts& f = *s.fast;
  f.reserve_threads(1);
  // The products read the whole input while they write: a copy when the
  // output is the input.
  Plane copy;
  if (out == in) {
    copy.assign(in, in + s.grid.npts());
    in = copy.data();
  }
  for (int b = 0; b < f.along(dir).blocks; ++b) f.block(s, dir, b, in, out, 0);
}

}  // namespace cheb2d
