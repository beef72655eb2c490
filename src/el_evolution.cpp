// One Runge-Kutta step of the velocity-stress system: range print, stage
// inputs, source injection, rates, final combination, edge treatment.
#include <algorithm>
#include <exception>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "derivative.hpp"
#include "steps.hpp"

namespace cheb2d {

namespace {

struct Range {
  float lo, hi;
};

// Visits iz outer, ix inner; only strictly smaller or larger values replace
// the running extremes, so a NaN shows only where it stands first.
Range field_range(const float* f) {
  Range r{f[0], f[0]};
  for (int p = 1; p < npts; ++p)
    if (f[p] < r.lo) r.lo = f[p];
  for (int p = 1; p < npts; ++p)
    if (f[p] > r.hi) r.hi = f[p];
  return r;
}

void print_range(std::ostream& console, const float* f, const char* middle) {
  const Range r = field_range(f);
  Record line;
  line.real(r.lo).text(middle).real(r.hi);
  write(console, line);
}

// A share of the grid points, [first, last), for one thread.
struct Points {
  int first, last;
};

inline constexpr Points all_points{0, npts};

// The thread's place in the team that runs the step (a team of one outside
// a parallel region).
struct Team {
  int rank, size;
  Points points;
};

Team this_team() {
#ifdef _OPENMP
  const int rank = omp_get_thread_num(), size = omp_get_num_threads();
#else
  const int rank = 0, size = 1;
#endif
  // Shares start on 16-float boundaries so that no two threads write the same
  // cache line of a plane.
  constexpr int block = 16;
  const int blocks = (npts + block - 1) / block;
  const auto edge = [&](int r) { return std::min(npts, static_cast<int>(static_cast<long long>(blocks) * r / size) * block); };
  return {rank, size, {edge(rank), edge(rank + 1)}};
}

void copy_points(const float* from, float* to, Points r) { std::copy(from + r.first, from + r.last, to + r.first); }

// slot 1 <- h * k + slot 3, for every component.
void stage_input(State& s, const StageRates& k, double h, Points r) {
  for (int c = 1; c <= ncomp; ++c) {
    float* __restrict u = s.wavefield.plane(current, c);
    const float* __restrict u0 = s.wavefield.plane(saved, c);
    const float* __restrict kc = k.plane(c);
#pragma omp simd
    for (int p = r.first; p < r.last; ++p)
      u[p] = static_cast<float>(h * static_cast<double>(kc[p]) + static_cast<double>(u0[p]));
  }
}

void combine_rk4(State& s, Points r) {
  const double h = static_cast<double>(s.dt) * rk4_weight;
  for (int c = 1; c <= ncomp; ++c) {
    float* __restrict u = s.wavefield.plane(current, c);
    const float* __restrict u0 = s.wavefield.plane(saved, c);
    const float* __restrict k1 = s.k[0].plane(c);
    const float* __restrict k2 = s.k[1].plane(c);
    const float* __restrict k3 = s.k[2].plane(c);
    const float* __restrict k4 = s.k[3].plane(c);
#pragma omp simd
    for (int p = r.first; p < r.last; ++p) {
      const double sum = (2.0 * k3[p] + (2.0 * k2[p] + static_cast<double>(k1[p]))) + static_cast<double>(k4[p]);
      u[p] = static_cast<float>(h * sum + static_cast<double>(u0[p]));
    }
  }
}

void inject_source_points(State& s, int stage, Points r) {
  if (stage < 1 || stage > 4) return;
  const long long sample = 2LL * s.it + (stage == 1 ? 0 : stage == 4 ? 2 : 1);
  const double a = s.src[static_cast<std::size_t>(sample)];
  const auto add = [&](int comp) {
    float* __restrict u = s.wavefield.plane(current, comp);
    const float* __restrict g = s.gauss.data();
#pragma omp simd
    for (int p = r.first; p < r.last; ++p)
      u[p] = static_cast<float>(static_cast<double>(g[p]) * a + static_cast<double>(u[p]));
  };
  switch (s.source_type) {
    case 1: add(v_x); break;
    case 2: add(v_z); break;
    case 3: add(sigma_xx); add(sigma_zz); break;
    case 4: add(sigma_xz); break;
    default: break;
  }
}

// The input of a stage in slot 1 (unchanged for stage 1 and beyond 4), its
// source, and its copy in double for the derivative products.
void prepare_stage(State& s, int stage, Points r) {
  const double dt = s.dt;
  if (stage == 2) stage_input(s, s.k[0], dt / 2.0, r);
  if (stage == 3) stage_input(s, s.k[1], dt / 2.0, r);
  if (stage == 4) stage_input(s, s.k[2], dt, r);
  inject_source_points(s, stage, r);
  for (int c = 1; c <= ncomp; ++c) plane_to_double(s.wavefield.plane(current, c), s.oper.field[c - 1].data(), r.first, r.last);
}

// The derivatives of the four blocks of the rate evaluation, in block order:
// what is differentiated and along which direction.
struct DerivativeJob {
  int comp;
  char dir;
};
constexpr DerivativeJob derivative_jobs[stage_derivatives] = {
    {sigma_xx, 'x'}, {sigma_xz, 'z'},  // v_x
    {sigma_xz, 'x'}, {sigma_zz, 'z'},  // v_z
    {v_x, 'x'},      {v_z, 'z'},       // sigma_xx, sigma_zz
    {v_z, 'x'},      {v_x, 'z'},       // sigma_xz
};

// One tile of the eight derivatives of a stage, numbered derivative by
// derivative.
void derivative_tile(OperatorWork& w, int n) {
  const DerivativeJob& job = derivative_jobs[n / tiles_per_derivative];
  const double* field = w.field[job.comp - 1].data();
  float* out = w.der[n / tiles_per_derivative].data();
  const Product p = job.dir == 'x' ? x_product(w, field, out) : z_product(w, field, out);
  product_tile(p, n % tiles_per_derivative);
}

// Every thread of the team takes tiles as it becomes free; the loop ends with
// the team's barrier.
void stage_derivatives_shared(OperatorWork& w) {
  constexpr int total = stage_derivatives * tiles_per_derivative;
#pragma omp for schedule(dynamic, 8)
  for (int n = 0; n < total; ++n) derivative_tile(w, n);
}

// The rates of the five components from the eight derivatives, into slot 2.
void rates_at_points(State& s, Points r) {
  const float* __restrict d0 = s.oper.der[0].data();
  const float* __restrict d1 = s.oper.der[1].data();
  const float* __restrict d2 = s.oper.der[2].data();
  const float* __restrict d3 = s.oper.der[3].data();
  const float* __restrict d4 = s.oper.der[4].data();
  const float* __restrict d5 = s.oper.der[5].data();
  const float* __restrict d6 = s.oper.der[6].data();
  const float* __restrict d7 = s.oper.der[7].data();
  const float* __restrict xmet = s.xmet.data();
  const float* __restrict zmet = s.zmet.data();
  const float* __restrict mu = s.mu.data();
  const float* __restrict lam = s.lam.data();
  const float* __restrict rho = s.rho.data();
  Wavefield& w = s.wavefield;
  float* __restrict rvx = w.plane(rates, v_x);
  float* __restrict rvz = w.plane(rates, v_z);
  float* __restrict rxx = w.plane(rates, sigma_xx);
  float* __restrict rzz = w.plane(rates, sigma_zz);
  float* __restrict rxz = w.plane(rates, sigma_xz);
#pragma omp simd
  for (int p = r.first; p < r.last; ++p) {
    const double inv_rho = 1.0 / rho[p];
    const double m = static_cast<double>(mu[p]) * 2.0 + lam[p];
    rvx[p] = static_cast<float>(inv_rho * ((static_cast<double>(d0[p]) * xmet[p]) + (static_cast<double>(d1[p]) * zmet[p])));
    rvz[p] = static_cast<float>(inv_rho * ((static_cast<double>(d2[p]) * xmet[p]) + (static_cast<double>(d3[p]) * zmet[p])));
    rxx[p] = static_cast<float>(((m * d4[p]) * xmet[p]) + ((static_cast<double>(lam[p]) * d5[p]) * zmet[p]));
    rzz[p] = static_cast<float>(((m * d5[p]) * zmet[p]) + ((static_cast<double>(lam[p]) * d4[p]) * xmet[p]));
    rxz[p] = static_cast<float>(((static_cast<double>(d6[p]) * xmet[p]) + (static_cast<double>(d7[p]) * zmet[p])) * mu[p]);
  }
}

void store_rates(State& s, StageRates& k, Points r) {
  for (int c = 1; c <= ncomp; ++c) copy_points(s.wavefield.plane(rates, c), k.plane(c), r);
}

void final_combination(State& s, Points r) {
  const double dt = s.dt;
  switch (s.tord) {
    case 1: stage_input(s, s.k[0], dt, r); break;
    case 2: stage_input(s, s.k[1], dt, r); break;
    case 4: combine_rk4(s, r); break;
    default: break;
  }
}

void barrier() {
#pragma omp barrier
}

// One step up to, not including, the boundary treatment, run by every
// thread of the team on its share of the points and on the tiles it takes.
// Every output has one writer and every pass reads only what a barrier has
// completed, so the bits do not depend on the team size. Point-wise passes
// of consecutive phases are fused: the rates of a stage, the input of the
// next stage, its source and its double copy are one pass per point.
void team_step(State& s, const Team& team) {
  const Points r = team.points;
  for (int c = 1; c <= ncomp; ++c) copy_points(s.wavefield.plane(current, c), s.wavefield.plane(saved, c), r);
  if (s.tord < 1) {
    barrier();
    return;
  }
  const int cols = std::max(npx, npz);
  matrices_to_double(s, s.oper, cols * team.rank / team.size, cols * (team.rank + 1) / team.size);
  prepare_stage(s, 1, r);
  for (int stage = 1; stage <= s.tord; ++stage) {
    barrier();
    stage_derivatives_shared(s.oper);
    rates_at_points(s, r);
    if (stage <= 4) store_rates(s, s.k[stage - 1], r);
    if (stage < s.tord)
      prepare_stage(s, stage + 1, r);
    else
      final_combination(s, r);
  }
  barrier();
}

void apply_boundary(State& s) {
  switch (s.ibound) {
    case 1: free_surfaces(s); break;
    case 2: absorbing_boundaries(s); break;
    case 3: free_surface_and_absorbing(s); break;
    case 4: circular(s); break;
    default: break;
  }
}

}  // namespace

void print_ranges(const State& s, std::ostream& console) {
  Record head;
  head.text(" Values at it = ").integer(s.it);
  write(console, head);
  print_range(console, s.wavefield.plane(current, v_x), " < v_x < ");
  print_range(console, s.wavefield.plane(current, v_z), " < v_z < ");
}

void inject_source(State& s, int stage) { inject_source_points(s, stage, all_points); }

void evaluate_rates(State& s) {
  OperatorWork& w = s.oper;
  matrices_to_double(s, w, 0, std::max(npx, npz));
  for (int c = 1; c <= ncomp; ++c) plane_to_double(s.wavefield.plane(current, c), w.field[c - 1].data(), 0, npts);
  for (int n = 0; n < stage_derivatives * tiles_per_derivative; ++n) derivative_tile(w, n);
  rates_at_points(s, all_points);
}

void evolve(State& s, std::ostream& console, int steps, const std::function<void()>& after_step) {
  std::exception_ptr failure;
  bool stop = false;
  const int threads = std::max(1, s.threads);
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    const Team team = this_team();
    for (int n = 0; n < steps; ++n) {
#pragma omp single
      {
        try {
          if (s.it % s.icheck == 0) print_ranges(s, console);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      team_step(s, team);
      // No thread reads stop again before it has passed the barriers of the
      // next step, and only this block writes it.
#pragma omp single
      {
        try {
          apply_boundary(s);
          if (!failure && after_step) after_step();
        } catch (...) {
          failure = std::current_exception();
        }
        stop = failure != nullptr;
      }
      if (stop) break;
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void el_evolution(State& s, std::ostream& console) { evolve(s, console, 1, {}); }

}  // namespace cheb2d
