// One Runge-Kutta step of the velocity-stress system: the save, the stage
// inputs with their sources, the rates, the final combination.
//
// The step runs on a team of threads. A stage is one set of jobs over all
// patches, numbered patch after patch; each thread starts on its own share
// of them, the same at every stage, and helps with the others' once it is
// done (team.hpp). A job is one rate (v_x, v_z, the two normal stresses
// together, or sigma_xz) on one piece of a patch's grid: a strip of tile_cols rows iz, cut along ix into a few
// register tiles. It computes the two derivatives that the rate needs on
// its piece, then finishes the piece's points at once while they are in
// cache: the rate, its store, and the next stage's input with its source
// and its double copy (or, after the last stage, the final combination).
// The products of a stage read one double copy of the stage input while
// the next input goes into the other, so a stage needs one barrier; every
// output has one writer, so the bits do not depend on the team size.
#include <algorithm>
#include <array>

#include "run/steps.hpp"
#include "solver/derivative.hpp"
#include "solver/derivative_fast.hpp"
#include "solver/rates.hpp"
#include "solver/team.hpp"
#include "solver/vector_clones.hpp"

namespace cheb2d {

namespace {

// The source sample of a stage (1 to 4): the start of the step for stage 1,
// the middle for stages 2 and 3, the end for stage 4.
std::size_t source_sample_index(const State& s, int stage) {
  return static_cast<std::size_t>(2LL * s.it + (stage == 1 ? 0 : stage == 4 ? 2 : 1));
}

void add_source(const Patch& patch, double a, float* __restrict u, int first, int n) {
  const float* __restrict g = patch.gauss.data() + first;
  u += first;
#pragma omp simd
  for (int m = 0; m < n; ++m) u[m] = static_cast<float>(static_cast<double>(g[m]) * a + static_cast<double>(u[m]));
}

// u += the source terms' distributions times their samples m (times the
// component's factor) at grid points [first, last), each term inside its
// box: the products and their sum in double, added in term order, rounded
// once.
void add_source_terms(const SourceTerms& t, std::size_t m, double factor, float* __restrict u, int first, int last) {
  constexpr int chunk = 64;
  double a[64];
  for (int k = 0; k < t.count && k < 64; ++k) a[k] = static_cast<double>(t.samples(k)[m]) * factor;
  // Row by row, in chunks of at most `chunk` points.
  for (int p = first; p < last;) {
    const int iz = p / t.npx, ix = p % t.npx;
    const int len = std::min({chunk, last - p, t.npx - ix});
    double acc[chunk];
    bool touched = false;
    for (int k = 0; k < t.count; ++k) {
      const TermBox& b = t.boxes[k];
      const int lo = std::max(ix, b.ix0), hi = std::min(ix + len, b.ix1);
      if (iz < b.iz0 || iz >= b.iz1 || lo >= hi) continue;
      if (!touched) {
        for (int i = 0; i < len; ++i) acc[i] = u[p + i];
        touched = true;
      }
      const double ak = k < 64 ? a[k] : static_cast<double>(t.samples(k)[m]) * factor;
      const float* __restrict g = t.plane(k) + (p - ix);
#pragma omp simd
      for (int i = lo - ix; i < hi - ix; ++i) acc[i] = static_cast<double>(g[ix + i]) * ak + acc[i];
    }
    if (touched)
      for (int i = 0; i < len; ++i) u[p + i] = static_cast<float>(acc[i]);
    p += len;
  }
}

void inject_source_points(const State& s, Patch& patch, int stage, Points r) {
  if (stage < 1 || stage > 4) return;
  const SourceFactors factor = source_factors(s);
  const std::size_t m = source_sample_index(s, stage);
  const double a = s.src[m];
  for (int c = 1; c <= ncomp; ++c) {
    if (factor[c] == 0.0f) continue;
    float* u = patch.wavefield.plane(current, c);
    if (patch.source_terms.count > 0)
      add_source_terms(patch.source_terms, m, factor[c], u, r.first, r.last);
    else
      add_source(patch, a * factor[c], u, r.first, r.last - r.first);
  }
}

// Runs work(patch, points) over a share of the points of the patches this
// process steps, which count patch after patch: the part of the share in
// each patch, in its indices.
template <class Work>
void for_each_share(State& s, Points share, Work&& work) {
  int first = 0;
  for (Patch& p : s.patches) {
    if (!p.local) continue;
    const int n = p.grid.npts();
    const int lo = std::max(share.first - first, 0), hi = std::min(share.last - first, n);
    if (lo < hi) work(p, Points{lo, hi});
    first += n;
  }
}

// Before stage 1, on the thread's share: slot 3 <- slot 1 (and the copy of
// the absorbing layer's memory variables), the stage-1 source, and the
// copy of the stage input the products read.
void prepare_step(State& s, const Team& team) {
  for_each_share(s, team.points, [&](Patch& p, Points r) {
    for (int c = 1; c <= ncomp; ++c)
      std::copy(p.wavefield.plane(current, c) + r.first, p.wavefield.plane(current, c) + r.last,
                p.wavefield.plane(saved, c) + r.first);
    if (p.layer.active())
      for (int j = 0; j < layer_derivatives; ++j)
        std::copy(p.layer.psi[j].begin() + r.first, p.layer.psi[j].begin() + r.last, p.layer.psi0[j].begin() + r.first);
    for (std::size_t j = 0; j < p.memory.r.size(); ++j)
      std::copy(p.memory.r[j].begin() + r.first, p.memory.r[j].begin() + r.last, p.memory.r0[j].begin() + r.first);
    if (s.tord < 1) return;
    inject_source_points(s, p, 1, r);
    for (int c = 1; c <= ncomp; ++c) {
      const float* u = p.wavefield.plane(current, c);
      if (p.fast)
        std::copy(u + r.first, u + r.last, p.fast->input(0, c) + r.first);
      else
        plane_to_double(p.grid, p.oper.layout, u, p.oper.input(0, c), r.first, r.last);
    }
  });
}

// What the jobs of a stage do with the rates they compute.
struct StagePlan {
  int stage;        // 1 .. tord; 0: the rates alone, into slot 2
  int in_set;       // the set of OperatorWork::field the products read
  int next_set;     // the set that receives the next stage's input
  bool store;       // stages 1 to 4 keep their rates in k[stage - 1]
  bool last;        // the last stage: rates into slot 2, then the final combination
  bool next_input;  // the next stage (2 to 4) forms slot 1 <- h * rates + slot 3
  double next_h;
  bool next_source;  // the next stage (2 to 4) adds its source sample
  double next_sample;
  std::size_t next_index;  // its index in src (and in the source terms' series)
  int tord;
  double dt;
};

StagePlan plan_stage(const State& s, int stage) {
  StagePlan p;
  p.stage = stage;
  p.tord = s.tord;
  p.dt = s.dt;
  p.in_set = stage > 0 ? (stage - 1) % 2 : 0;
  p.next_set = stage % 2;
  p.store = stage >= 1 && stage <= 4;
  p.last = stage == s.tord;
  const int next = stage + 1;
  const bool more = stage > 0 && !p.last;
  p.next_input = more && next >= 2 && next <= 4;
  p.next_h = next == 4 ? p.dt : p.dt / 2.0;
  p.next_source = more && next <= 4;
  p.next_index = p.next_source ? source_sample_index(s, next) : 0;
  p.next_sample = p.next_source ? s.src[p.next_index] : 0.0;
  return p;
}

// What a job does at each point of a component after storing its rate.
enum class Finish {
  rates_only,   // stage 0: the rate into slot 2, nothing else
  next_input,   // slot 1 <- h * rate + slot 3 for the next stage (2 to 4)
  keep_input,   // the next stage (5 or later) keeps slot 1
  combine_h,    // last stage of tord 1 or 2: slot 1 <- dt * rate + slot 3
  combine_rk4,  // last stage of tord 4
  nothing,      // last stage of any other tord
};

Finish finish_of(const StagePlan& plan) {
  if (plan.stage == 0) return Finish::rates_only;
  if (!plan.last) return plan.next_input ? Finish::next_input : Finish::keep_input;
  if (plan.tord == 1 || plan.tord == 2) return Finish::combine_h;
  if (plan.tord == 4) return Finish::combine_rk4;
  return Finish::nothing;
}

// The planes one component's finish reads and writes.
struct ComponentFinish {
  Finish what;
  double h;         // next_h, dt, or dt * w, by what
  double sample;    // source sample of the next stage times the component's factor
  bool add_source;  // the next stage adds its source to this component
  // Sources with time functions of their own (nullptr: the run's gauss and
  // sample alone), their sample index and the component's factor.
  const SourceTerms* terms;
  std::size_t index;
  double factor;
  bool store;  // keep the rate in k
  bool to_slot2;
  float* u;         // slot 1
  const float* u0;  // slot 3
  float* k;         // this stage's rate store
  float* r2;        // slot 2
  const float* k1;
  const float* k2;
  const float* k3;
  const float* g;     // source distribution
  double* next;       // the next stage's double input for the exact products
  float* next_float;  // or its float copy for the fast ones
};

ComponentFinish component_finish(Patch& patch, const StagePlan& plan, const SourceFactors& factor, int c) {
  Wavefield& w = patch.wavefield;
  ComponentFinish f;
  f.what = finish_of(plan);
  f.h = f.what == Finish::next_input ? plan.next_h : f.what == Finish::combine_rk4 ? plan.dt * rk4_weight : plan.dt;
  f.sample = plan.next_sample * factor[c];
  f.add_source = plan.next_source && factor[c] != 0.0f;
  f.terms = patch.source_terms.count > 0 ? &patch.source_terms : nullptr;
  f.index = plan.next_index;
  f.factor = factor[c];
  f.store = plan.store;
  f.to_slot2 = plan.last || plan.stage == 0;
  f.u = w.plane(current, c);
  f.u0 = w.plane(saved, c);
  f.k = plan.store ? patch.k[plan.stage - 1].plane(c) : nullptr;
  f.r2 = w.plane(rates, c);
  f.k1 = patch.k[0].plane(c);
  f.k2 = patch.k[1].plane(c);
  f.k3 = patch.k[2].plane(c);
  f.g = patch.gauss.data();
  f.next = patch.fast ? nullptr : patch.oper.input(plan.next_set, c);
  f.next_float = patch.fast ? patch.fast->input(plan.next_set, c) : nullptr;
  return f;
}

// The finish of every component for one stage, indexed by component; the
// same for every job of the stage, so it is made once per stage.
using StageFinishes = std::array<ComponentFinish, ncomp + 1>;

StageFinishes stage_finishes(Patch& p, const StagePlan& plan, const SourceFactors& factor) {
  StageFinishes f{};
  for (int c = 1; c <= ncomp; ++c) f[c] = component_finish(p, plan, factor, c);
  return f;
}

// Where the next stage's input is copied for its products: in double for
// the exact ones, as it is for the fast ones (n points from an offset).
struct NextCopy {
  double* d;
  float* f;
};

NextCopy next_copy(const ComponentFinish& f, int next0) {
  return {f.next ? f.next + next0 : nullptr, f.next_float ? f.next_float + next0 : nullptr};
}

CHEB2D_INLINE_IN_CLONES void copy_for_products(const float* __restrict u, const NextCopy& next, int n) {
  if (next.f != nullptr) {
    float* __restrict f = next.f;
#pragma omp simd
    for (int i = 0; i < n; ++i) f[i] = u[i];
  }
  if (next.d == nullptr) return;
  double* __restrict d = next.d;
#pragma omp simd
  for (int i = 0; i < n; ++i) d[i] = u[i];
}

// slot 1 <- h * rate + slot 3, plus the stage's source, and its copy.
// Each rounding to float is a store to slot 1 and every later use reads it
// back: built with the grid size a compile-time constant, a vectoriser has
// dropped the rounding of a value kept in a register (GCC 12's SLP pass, on
// the last points of rows of some lengths), and a value that has been
// stored as a float cannot be used unrounded.
CHEB2D_INLINE_IN_CLONES void next_stage_input(const ComponentFinish& f, float* __restrict u, const float* __restrict u0,
                                              const float* __restrict g, const float* __restrict r,
                                              const NextCopy& next, int n) {
  const double h = f.h, a = f.sample;
#pragma omp simd
  for (int i = 0; i < n; ++i) u[i] = static_cast<float>(h * static_cast<double>(r[i]) + static_cast<double>(u0[i]));
  if (g != nullptr) {
#pragma omp simd
    for (int i = 0; i < n; ++i) u[i] = static_cast<float>(static_cast<double>(g[i]) * a + static_cast<double>(u[i]));
  }
  copy_for_products(u, next, n);
}

// The same with sources of time functions of their own: n points from grid
// point p0.
CHEB2D_INLINE_IN_CLONES void next_stage_input_terms(const ComponentFinish& f, int p0, const float* __restrict r,
                                                    const NextCopy& next, int n) {
  float* __restrict u = f.u + p0;
  const float* __restrict u0 = f.u0 + p0;
  const double h = f.h;
#pragma omp simd
  for (int i = 0; i < n; ++i) u[i] = static_cast<float>(h * static_cast<double>(r[i]) + static_cast<double>(u0[i]));
  if (f.add_source) add_source_terms(*f.terms, f.index, f.factor, f.u, p0, p0 + n);
  copy_for_products(u, next, n);
}

// Where the rates of a component go first: this stage's store for stages
// 1 to 4, slot 2 otherwise.
float* rate_destination(const ComponentFinish& f) { return f.store ? f.k : f.r2; }

// n points of a row from grid point p0 on (next0 in the copy for the
// products); r holds the rates, already at rate_destination.
CHEB2D_VECTOR_CLONES void finish_row(const ComponentFinish& f, int p0, int next0, const float* __restrict r, int n) {
  if (f.store && f.to_slot2) {
    float* __restrict r2 = f.r2 + p0;
    for (int i = 0; i < n; ++i) r2[i] = r[i];
  }
  float* __restrict u = f.u + p0;
  const float* __restrict u0 = f.u0 + p0;
  switch (f.what) {
    case Finish::rates_only:
    case Finish::nothing: return;
    case Finish::next_input:
      // Intermediate stage inputs in slot 1 are overwritten by the final
      // combination before anything reads them; they are kept only when no
      // combination follows (tord 3, or beyond 4).
      if (f.terms != nullptr)
        next_stage_input_terms(f, p0, r, next_copy(f, next0), n);
      else
        next_stage_input(f, u, u0, f.add_source ? f.g + p0 : nullptr, r, next_copy(f, next0), n);
      return;
    case Finish::keep_input: {
      if (f.add_source && f.terms != nullptr) {
        add_source_terms(*f.terms, f.index, f.factor, f.u, p0, p0 + n);
      } else if (f.add_source) {
        const float* __restrict g = f.g + p0;
#pragma omp simd
        for (int i = 0; i < n; ++i)
          u[i] = static_cast<float>(static_cast<double>(g[i]) * f.sample + static_cast<double>(u[i]));
      }
      copy_for_products(u, next_copy(f, next0), n);
      return;
    }
    case Finish::combine_h:
#pragma omp simd
      for (int i = 0; i < n; ++i)
        u[i] = static_cast<float>(f.h * static_cast<double>(r[i]) + static_cast<double>(u0[i]));
      return;
    case Finish::combine_rk4: {
      const float* __restrict k1 = f.k1 + p0;
      const float* __restrict k2 = f.k2 + p0;
      const float* __restrict k3 = f.k3 + p0;
#pragma omp simd
      for (int i = 0; i < n; ++i) {
        const double sum = (2.0 * k3[i] + (2.0 * k2[i] + static_cast<double>(k1[i]))) + static_cast<double>(r[i]);
        u[i] = static_cast<float>(f.h * sum + static_cast<double>(u0[i]));
      }
      return;
    }
  }
}

// The absorbing layer's part of a job (absorbing_layer.hpp), on a run of n
// consecutive points of a row in the layer of the derivative's direction:
// the memory variable's rate from its stage input and the derivative, the
// derivative corrected by that input, then the memory variable's next stage
// input or final combination, as the stage's finish says. d and alpha are
// per point along x (step 1) and one value for a whole row along z (step 0).
// As in next_stage_input, the rounded rate is stored and read back.
struct LayerFinish {
  Finish what;
  double h;
  int stage;
};

CHEB2D_INLINE_IN_CLONES void layer_points(AbsorbingLayer& l, const LayerFinish& f, int j, std::size_t p,
                                          const float* __restrict d, const float* __restrict alpha, int step,
                                          double* __restrict derivative, int n) {
  float* __restrict psi = l.psi[j].data() + p;
  if (f.what != Finish::next_input && f.what != Finish::combine_h && f.what != Finish::combine_rk4) {
    // The rates alone, or an order without a combination: the memory
    // variables stay as they are.
    for (int i = 0; i < n; ++i) derivative[i] = derivative[i] + static_cast<double>(psi[i]);
    return;
  }
  float* __restrict k = l.k[f.stage - 1][j].data() + p;
  const float* __restrict psi0 = l.psi0[j].data() + p;
#pragma omp simd
  for (int i = 0; i < n; ++i) {
    const double di = d[i * step], ai = alpha[i * step];
    k[i] = static_cast<float>((-(di + ai) * static_cast<double>(psi[i])) - (di * derivative[i]));
  }
#pragma omp simd
  for (int i = 0; i < n; ++i) derivative[i] = derivative[i] + static_cast<double>(psi[i]);
  const double h = f.h;
  if (f.what == Finish::combine_rk4) {
    const float* __restrict k1 = l.k[0][j].data() + p;
    const float* __restrict k2 = l.k[1][j].data() + p;
    const float* __restrict k3 = l.k[2][j].data() + p;
#pragma omp simd
    for (int i = 0; i < n; ++i) {
      const double sum = (2.0 * k3[i] + (2.0 * k2[i] + static_cast<double>(k1[i]))) + static_cast<double>(k[i]);
      psi[i] = static_cast<float>(h * sum + static_cast<double>(psi0[i]));
    }
    return;
  }
#pragma omp simd
  for (int i = 0; i < n; ++i) psi[i] = static_cast<float>(h * static_cast<double>(k[i]) + static_cast<double>(psi0[i]));
}

// What a stage's finish does to the memory variables of the standard
// linear solids: as it does to the field, and to the absorbing layer's.
MemoryStage memory_stage(const ComponentFinish& f, int stage) {
  switch (f.what) {
    case Finish::next_input:
    case Finish::combine_h: return {MemoryStage::advance, f.h, stage};
    case Finish::combine_rk4: return {MemoryStage::combine_rk4, f.h, stage};
    default: return {MemoryStage::hold, 0.0, stage};
  }
}

// Both derivatives of a job of kind `kind` on one row: grid points
// ix0 .. ix0 + n - 1 of row iz, from grid point p0 on.
CHEB2D_INLINE_IN_CLONES void layer_row(AbsorbingLayer& l, const LayerFinish& f, int kind, int ix0, int iz, int p0,
                                       int n, double* dx, double* dz) {
  const int jx = 2 * kind, jz = 2 * kind + 1;
  const int end = ix0 + n;
  const auto x_points = [&](int from, int to) {
    if (from < to)
      layer_points(l, f, jx, static_cast<std::size_t>(p0 + from - ix0), l.x.d.data() + from, l.x.alpha.data() + from, 1,
                   dx + (from - ix0), to - from);
  };
  x_points(ix0, std::min(end, l.x.low));
  x_points(std::max(ix0, l.x.high), end);
  if (l.z.inside(iz))
    layer_points(l, f, jz, static_cast<std::size_t>(p0), l.z.d.data() + iz, l.z.alpha.data() + iz, 0, dz, n);
}

// Whether any of n points of row iz from ix0 on lies in the absorbing layer.
bool touches_layer(const AbsorbingLayer& l, int ix0, int iz, int n) {
  return l.z.inside(iz) || ix0 < l.x.low || ix0 + n > l.x.high;
}

// The pieces a stage's jobs work on: strips of tile_cols rows iz, each cut
// along ix into pieces of at most piece_tiles register tiles, as even as
// the tile count allows. Smaller pieces share the work out more evenly but
// reuse less of each strip's operands; at 101 points per side, 7 measured
// best.
inline constexpr int piece_tiles = 7;
// The most grid rows along ix a piece holds.
inline constexpr int piece_rows = piece_tiles * tile_rows;

// The rates, in the order the blocks of the rate evaluation list them.
enum RateJob { rate_v_x, rate_v_z, rate_normal_stresses, rate_sigma_xz, rate_jobs };

// How a grid is cut into pieces.
struct Pieces {
  explicit Pieces(const TileLayout& l)
      : row_tiles(l.row_tiles),
        per_strip((l.row_tiles + piece_tiles - 1) / piece_tiles),
        strips(l.col_tiles),
        count(l.col_tiles * per_strip),
        npx(l.npx),
        npz(l.npz),
        padded_rows(l.padded_rows) {}
  int row_tiles, per_strip, strips, count, npx, npz, padded_rows;
  int jobs_per_stage() const { return rate_jobs * count; }
};

// One piece: grid points ix0 .. ix0 + nx_piece - 1, iz0 .. iz0 + nz_piece - 1,
// made of the tiles first_tile .. first_tile + ntiles - 1 of its strip.
struct Piece {
  int first_tile, ntiles, ix0, nx_piece, iz0, nz_piece;
  int npx;          // grid points along ix: grid point (ix, iz) is ix + npx * iz
  int padded_rows;  // the same for the padded double planes
  int point(int jj) const { return ix0 + npx * (iz0 + jj); }
  int padded_point(int jj) const { return ix0 + padded_rows * (iz0 + jj); }
};

// Pieces are numbered part by part, the strips of a part in a row: a
// thread's share of a stage's jobs is a run of consecutive numbers, so it
// works on the same part for a while and finds in its own cache the
// operands every strip of the part shares (the rows of dmx of the x
// derivative, the field's rows of the z derivative), instead of fetching
// them anew for every job.
Piece piece_of(const Pieces& all, int n) {
  const int part = n / all.strips, strip = n % all.strips;
  Piece p;
  p.first_tile = part * all.row_tiles / all.per_strip;
  p.ntiles = (part + 1) * all.row_tiles / all.per_strip - p.first_tile;
  p.ix0 = p.first_tile * tile_rows;
  p.nx_piece = std::min(p.ntiles * tile_rows, all.npx - p.ix0);
  p.iz0 = strip * tile_cols;
  p.nz_piece = std::min(tile_cols, all.npz - p.iz0);
  p.npx = all.npx;
  p.padded_rows = all.padded_rows;
  return p;
}

// Values on a piece, [row iz - iz0][ix - ix0].
using PieceDerivatives = double[tile_cols][piece_rows];

// The x derivative of one field and the z derivative of another on a piece.
void piece_derivatives(const OperatorWork& w, const Piece& pc, const double* fx, const double* fz, PieceDerivatives& dx,
                       PieceDerivatives& dz) {
  const Product px = x_product(w, fx), pz = z_product(w, fz);
  for (int t = 0; t < pc.ntiles; ++t) {
    const Block b{pc.ix0 + t * tile_rows, pc.iz0, tile_rows, tile_cols};
    tile_values_into(px, b, dx[0] + t * tile_rows, piece_rows);
    tile_values_into(pz, b, dz[0] + t * tile_rows, piece_rows);
  }
}

// Asks for the cache lines of one row piece of a plane, so that they arrive
// while the piece's derivatives are computed.
template <class T>
void prefetch_row(const T* row, int n) {
  constexpr int per_line = 64 / sizeof(T);
  for (int i = 0; i < n; i += per_line) __builtin_prefetch(row + i);
  __builtin_prefetch(row + n - 1);
}

// Everything the finish of a piece of component c touches.
void prefetch_finish(const ComponentFinish& f, const Piece& pc) {
  for (int jj = 0; jj < pc.nz_piece; ++jj) {
    const int p0 = pc.point(jj), n = pc.nx_piece;
    prefetch_row(rate_destination(f) + p0, n);
    if (f.what == Finish::rates_only || f.what == Finish::nothing) continue;
    prefetch_row(f.u0 + p0, n);
    if (f.what == Finish::combine_rk4) {
      prefetch_row(f.k1 + p0, n);
      prefetch_row(f.k2 + p0, n);
      prefetch_row(f.k3 + p0, n);
    }
    if ((f.what == Finish::next_input || f.what == Finish::keep_input) && f.next != nullptr)
      prefetch_row(f.next + pc.padded_point(jj), n);
    if (f.add_source) prefetch_row(f.g + p0, n);
  }
}

void prefetch_factors(const OperatorWork& w, const Piece& pc, bool velocity) {
  for (int jj = 0; jj < pc.nz_piece; ++jj) {
    const int p0 = pc.point(jj), n = pc.nx_piece;
    prefetch_row(w.xmet.data() + p0, n);
    prefetch_row(w.zmet.data() + p0, n);
    if (velocity) {
      prefetch_row(w.inv_rho.data() + p0, n);
    } else {
      prefetch_row(w.mu.data() + p0, n);
      prefetch_row(w.lam.data() + p0, n);
      prefetch_row(w.p_modulus.data() + p0, n);
    }
  }
}

// The rate (or the two normal-stress rates) of a job of kind `kind` on n
// points of a row, from its x and z derivatives there.
// In a viscoelastic patch the stress rates take the memory variables at
// grid points p0 .. p0 + n - 1 and advance them as the stage says.
template <class D>
CHEB2D_INLINE_IN_CLONES void kind_rates(int kind, const Row& m, const D* x, const D* z, float* r1, float* r2, int n,
                                        MemoryVariables& q, const MemoryStage& st, int p0) {
  const bool memory = q.active();
  const std::size_t p = static_cast<std::size_t>(p0);
  switch (kind) {
    case rate_v_x:
    case rate_v_z: velocity_rate(m, x, z, r1, n); break;
    case rate_normal_stresses:
      if (memory)
        viscoelastic_normal_stress_rates(m, q, st, p, x, z, r1, r2, n);
      else
        normal_stress_rates(m, x, z, r1, r2, n);
      break;
    case rate_sigma_xz:
      if (memory)
        viscoelastic_shear_stress_rate(m, q, st, p, x, z, r1, n);
      else
        shear_stress_rate(m, x, z, r1, n);
      break;
    default: break;
  }
}

// Job n of a stage: one rate on one piece.
CHEB2D_VECTOR_CLONES void stage_job(Patch& patch, const StagePlan& plan, const StageFinishes& finishes,
                                    const Pieces& pieces, int n) {
  const OperatorWork& w = patch.oper;
  const int kind = n / pieces.count;
  const Piece pc = piece_of(pieces, n % pieces.count);
  const auto field = [&](int c) { return patch.oper.input(plan.in_set, c); };
  static constexpr int first_of[rate_jobs] = {v_x, v_z, sigma_xx, sigma_xz};
  const int first = first_of[kind];
  const int second = kind == rate_normal_stresses ? sigma_zz : 0;
  const ComponentFinish& f1 = finishes[first];
  const ComponentFinish& f2 = finishes[second ? second : first];
  prefetch_factors(w, pc, kind == rate_v_x || kind == rate_v_z);
  prefetch_finish(f1, pc);
  if (second) prefetch_finish(f2, pc);
  PieceDerivatives dx, dz;
  switch (kind) {
    case rate_v_x: piece_derivatives(w, pc, field(sigma_xx), field(sigma_xz), dx, dz); break;
    case rate_v_z: piece_derivatives(w, pc, field(sigma_xz), field(sigma_zz), dx, dz); break;
    case rate_normal_stresses: piece_derivatives(w, pc, field(v_x), field(v_z), dx, dz); break;
    case rate_sigma_xz: piece_derivatives(w, pc, field(v_z), field(v_x), dx, dz); break;
    default: return;
  }
  const bool layer = patch.layer.active();
  const LayerFinish layer_finish{f1.what, f1.h, plan.stage};
  const MemoryStage memory_step = memory_stage(f1, plan.stage);
  for (int jj = 0; jj < pc.nz_piece; ++jj) {
    const int p0 = pc.point(jj);
    const int next0 = pc.padded_point(jj);
    const int len = pc.nx_piece;
    if (layer) layer_row(patch.layer, layer_finish, kind, pc.ix0, pc.iz0 + jj, p0, len, dx[jj], dz[jj]);
    float* r1 = rate_destination(f1) + p0;
    float* r2 = rate_destination(f2) + p0;
    kind_rates(kind, row_at(w, p0), dx[jj], dz[jj], r1, r2, len, patch.memory, memory_step, p0);
    finish_row(f1, p0, next0, r1, len);
    if (second) finish_row(f2, p0, next0, r2, len);
  }
}

// The patch of a stage's job, found from the jobs each patch counts, with
// what its jobs share: its pieces and its finishes. A thread's jobs run in
// order through its share, so the patch changes seldom.
class PatchJobs {
 public:
  PatchJobs(State& s, const StagePlan& plan, const SourceFactors& factor) : s_(s), plan_(plan), factor_(factor) {}
  // The patch of job n of the stage, each patch counting per_patch(patch)
  // jobs; the job is then job local() of that patch.
  template <class Count>
  Patch& seek(int n, Count&& per_patch) {
    if (patch_ == nullptr || n < first_ || n >= first_ + count_) {
      first_ = 0;
      for (Patch& p : s_.patches) {
        count_ = per_patch(p);
        if (n < first_ + count_) {
          patch_ = &p;
          break;
        }
        first_ += count_;
      }
      finishes_ = stage_finishes(*patch_, plan_, factor_);
    }
    local_ = n - first_;
    return *patch_;
  }
  int local() const { return local_; }
  const StageFinishes& finishes() const { return finishes_; }

 private:
  State& s_;
  const StagePlan& plan_;
  const SourceFactors& factor_;
  Patch* patch_ = nullptr;
  int first_ = 0, count_ = 0, local_ = 0;
  StageFinishes finishes_{};
};

// A patch of another rank has no jobs here.
int rate_jobs_of(const Patch& p) { return p.local ? Pieces(p.oper.layout).jobs_per_stage() : 0; }

// The join of a stage, on one thread once every patch's rates are stored
// (join.hpp): the rates of every shared node's copies welded, then those
// nodes finished again from the welded rates, as the jobs finished them
// from their own (the next stage's input with its source and its double
// copy, or the final combination: each a function of the rates and slot
// 3). It writes only the shared nodes, after the jobs' writes are
// complete, so every output still has one writer.
void join_stage(State& s, const StagePlan& plan, const SourceFactors& factor) {
  const WeldPlanes planes{plan.store ? plan.stage : 0};
  if (s.edge_link) s.edge_link->share(s.patches, planes);
  weld_edges(s.patches, s.joins, planes);
  for (Patch& p : s.patches) {
    if (!p.local || p.joined.empty()) continue;
    const StageFinishes f = stage_finishes(p, plan, factor);
    // The exact products' copy is padded, the fast products' is not.
    const int npx = p.grid.npx(), ld = p.fast ? npx : p.oper.layout.padded_rows;
    for (const int point : p.joined) {
      const int copy = point % npx + ld * (point / npx);
      for (int c = 1; c <= ncomp; ++c) finish_row(f[c], point, copy, rate_destination(f[c]) + point, 1);
    }
  }
}

// Every thread of the team takes jobs as it becomes free; the loop ends with
// the team's barrier.
void run_stage(State& s, const Team& team, int stage) {
  const StagePlan plan = plan_stage(s, stage);
  const SourceFactors factor = source_factors(s);
  PatchJobs jobs(s, plan, factor);
  int total = 0;
  for (const Patch& p : s.patches) total += rate_jobs_of(p);
  share_jobs(team, total, [&](int n) {
    Patch& p = jobs.seek(n, rate_jobs_of);
    stage_job(p, plan, jobs.finishes(), Pieces(p.oper.layout), jobs.local());
  });
  if (!s.joins.empty()) on_one_thread(team, [&] { join_stage(s, plan, factor); });
}

// --- The fast products ---------------------------------------------------
//
// A fast stage runs the jobs of the exact stage on the tiles of FastTiles:
// one rate on one tile, its two derivatives, then the finish of the
// tile's points while they are in cache. Along a direction of the
// products the job computes its derivative itself, from the copy of the
// stage input; along a direction of the transform it
// takes the derivative from the planes that the line jobs computed before
// it, behind a barrier of their own.

// The component each derivative is taken of, and along which direction,
// in the order of FastProducts::derivatives (and of the layer's memory
// variables): the x and z derivative of each kind of rate job.
struct FastProduct {
  int comp;
  char dir;
};
inline constexpr FastProduct fast_products[8] = {{sigma_xx, 'x'}, {sigma_xz, 'z'}, {sigma_xz, 'x'}, {sigma_zz, 'z'},
                                                 {v_x, 'x'},      {v_z, 'z'},      {v_z, 'x'},      {v_x, 'z'}};

bool by_transform(const FastProducts& f, char dir) { return f.along(dir).method == FastMethod::transform; }

// The line jobs of a stage: the blocks of every derivative along a
// direction of the transform, derivative after derivative.
int line_jobs_of(const Patch& patch) {
  if (!patch.local) return 0;
  const FastProducts& f = *patch.fast;
  int n = 0;
  for (const FastProduct& p : fast_products)
    if (by_transform(f, p.dir)) n += f.along(p.dir).blocks;
  return n;
}

void fast_line_job(Patch& patch, const StagePlan& plan, int n, int rank) {
  FastProducts& f = *patch.fast;
  for (int product = 0; product < 8; ++product) {
    const FastProduct& p = fast_products[product];
    if (!by_transform(f, p.dir)) continue;
    const int blocks = f.along(p.dir).blocks;
    if (n < blocks) {
      f.block(p.dir, n, f.input(plan.in_set, p.comp), f.derivatives[static_cast<std::size_t>(product)].data(), rank);
      return;
    }
    n -= blocks;
  }
}

int tile_jobs_of(const Patch& patch) { return patch.local ? rate_jobs * patch.fast->tiles().count() : 0; }

// Values on a tile, [row iz - iz0][ix - ix0].
using TileDerivatives = float[FastTiles::max_cols][FastTiles::max_rows];

// Job n of a fast stage: one rate on one tile. In the absorbing layer the
// derivatives are corrected in double, as the exact jobs correct theirs.
CHEB2D_VECTOR_CLONES void fast_stage_job(Patch& patch, const StagePlan& plan, const StageFinishes& finishes, int n) {
  FastProducts& f = *patch.fast;
  const FastTiles& tiles = f.tiles();
  const int kind = n / tiles.count();
  const FastTiles::Tile t = tiles.tile(n % tiles.count());
  static constexpr int first_of[rate_jobs] = {v_x, v_z, sigma_xx, sigma_xz};
  const int first = first_of[kind];
  const int second = kind == rate_normal_stresses ? sigma_zz : 0;
  const ComponentFinish& f1 = finishes[first];
  const ComponentFinish& f2 = finishes[second ? second : first];
  const int jx = 2 * kind, jz = 2 * kind + 1;
  const bool line_x = by_transform(f, 'x'), line_z = by_transform(f, 'z');
  TileDerivatives dx, dz;
  if (!line_x) f.tile(patch, 'x', t, f.input(plan.in_set, fast_products[jx].comp), dx[0], FastTiles::max_rows);
  if (!line_z) f.tile(patch, 'z', t, f.input(plan.in_set, fast_products[jz].comp), dz[0], FastTiles::max_rows);
  const bool layer = patch.layer.active();
  const LayerFinish layer_finish{f1.what, f1.h, plan.stage};
  const MemoryStage memory_step = memory_stage(f1, plan.stage);
  const int npx = patch.grid.npx(), len = t.ix1 - t.ix0;
  for (int iz = t.iz0; iz < t.iz1; ++iz) {
    const int jj = iz - t.iz0, p0 = t.ix0 + npx * iz;
    const float* x = line_x ? f.derivatives[static_cast<std::size_t>(jx)].data() + p0 : dx[jj];
    const float* z = line_z ? f.derivatives[static_cast<std::size_t>(jz)].data() + p0 : dz[jj];
    const Row m = row_at(patch.oper, p0);
    float* r1 = rate_destination(f1) + p0;
    float* r2 = rate_destination(f2) + p0;
    if (layer && touches_layer(patch.layer, t.ix0, iz, len)) {
      double cx[FastTiles::max_rows], cz[FastTiles::max_rows];
      for (int i = 0; i < len; ++i) {
        cx[i] = x[i];
        cz[i] = z[i];
      }
      layer_row(patch.layer, layer_finish, kind, t.ix0, iz, p0, len, cx, cz);
      kind_rates(kind, m, cx, cz, r1, r2, len, patch.memory, memory_step, p0);
    } else {
      kind_rates(kind, m, x, z, r1, r2, len, patch.memory, memory_step, p0);
    }
    finish_row(f1, p0, p0, r1, len);
    if (second) finish_row(f2, p0, p0, r2, len);
  }
}

void run_fast_stage(State& s, const Team& team, int stage) {
  const StagePlan plan = plan_stage(s, stage);
  const SourceFactors factor = source_factors(s);
  // One seeker for each kind of job: each caches its patch's count.
  PatchJobs line_jobs(s, plan, factor), jobs(s, plan, factor);
  int lines = 0, tiles = 0;
  for (const Patch& p : s.patches) {
    lines += line_jobs_of(p);
    tiles += tile_jobs_of(p);
  }
  if (lines > 0)
    share_jobs(team, lines, [&](int n) {
      Patch& p = line_jobs.seek(n, line_jobs_of);
      fast_line_job(p, plan, line_jobs.local(), team.rank);
    });
  share_jobs(team, tiles, [&](int n) {
    Patch& p = jobs.seek(n, tile_jobs_of);
    fast_stage_job(p, plan, jobs.finishes(), jobs.local());
  });
  if (!s.joins.empty()) on_one_thread(team, [&] { join_stage(s, plan, factor); });
}

// Every patch has the fast products, or none has.
bool runs_fast(const State& s) { return s.patches.front().fast != nullptr; }

}  // namespace

void inject_source(State& s, int stage) {
  for (Patch& p : s.patches) inject_source_points(s, p, stage, {0, p.grid.npts()});
}

void evaluate_rates(State& s) {
  const StagePlan plan = plan_stage(s, 0);
  const SourceFactors factor = source_factors(s);
  for (Patch& p : s.patches) {
    const int npts = p.grid.npts();
    matrices_to_double(p, 0, std::max(p.grid.npx(), p.grid.npz()));
    material_to_double(p, {0, npts});
    for (int c = 1; c <= ncomp; ++c)
      plane_to_double(p.grid, p.oper.layout, p.wavefield.plane(current, c), p.oper.input(0, c), 0, npts);
    const StageFinishes finishes = stage_finishes(p, plan, factor);
    const Pieces pieces(p.oper.layout);
    for (int n = 0; n < pieces.jobs_per_stage(); ++n) stage_job(p, plan, finishes, pieces, n);
  }
  join_stage(s, plan, factor);
}

void prepare_operator(State& s, const Team& team) {
  for (Patch& p : s.patches) {
    if (!p.local) continue;
    const int cols = std::max(p.grid.npx(), p.grid.npz());
    matrices_to_double(p, cols * team.rank / team.size, cols * (team.rank + 1) / team.size);
  }
  for_each_share(s, team.points, [](Patch& p, Points r) { material_to_double(p, r); });
  if (runs_fast(s))
    on_one_thread(team, [&] {
      for (Patch& p : s.patches)
        if (p.local) p.fast->reserve_threads(team.size);
    });
}

void runge_kutta_step(State& s, const Team& team) {
  prepare_step(s, team);
  team_barrier(team);
  const bool fast = runs_fast(s);
  for (int stage = 1; stage <= s.tord; ++stage) {
    if (fast)
      run_fast_stage(s, team, stage);
    else
      run_stage(s, team, stage);
  }
}

}  // namespace cheb2d
