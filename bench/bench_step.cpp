// Timings of the derivative operator and of a whole fourth-order step.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "state.hpp"
#include "steps.hpp"

namespace {

using namespace cheb2d;

// The state is filled by hand because no parameter file is read here. Order matters: el_model runs
// once the velocities, the derivative matrix and the metric are in place, and the random wavefield
// goes in last.
std::unique_ptr<State> prepared_state() {
  auto s = std::make_unique<State>();
  s->dt = 1e-5f;
  s->xmax = s->zmax = 1000.0f;
  s->tord = 4;
  s->ibound = 2;
  // An interval of a million steps keeps the periodic report far from step 1, the step number
  // BM_step_rk4 sets.
  s->icheck = 1000000;
  s->source_type = 0;
  s->model_type = 1;
  s->vs0 = 2000.0f;
  s->vp0 = 3500.0f;
  s->rho0 = 2500.0f;
  s->src.assign(src_min_samples + 1, 0.0f);
  init_der_matrix(*s);
  // The grid without its files: coordinates and metric of an unstretched grid.
  for (int p = 0; p < default_grid.npts(); ++p) s->xmet[p] = s->zmet[p] = 2.0f / 1000.0f;
  el_model(*s);
  // The fixed seed gives each benchmark the same wavefield, so their timings compare work on equal
  // input.
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int c = 1; c <= ncomp; ++c)
    for (int p = 0; p < default_grid.npts(); ++p) s->wavefield.plane(current, c)[p] = u(rng) * 1e-3f;
  return s;
}

void BM_pder(benchmark::State& st, char dir) {
  auto s = prepared_state();
  Plane out(default_grid.npts());
  for (auto _ : st) {
    pder(*s, out.data(), s->wavefield.plane(current, v_x), dir);
    // Without this the compiler could drop the derivative, since nothing else reads the result.
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK_CAPTURE(BM_pder, x, 'x')->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_pder, z, 'z')->Unit(benchmark::kMicrosecond);

void BM_pder_reference(benchmark::State& st, char dir) {
  auto s = prepared_state();
  Plane out(default_grid.npts()), work(default_grid.npts());
  for (auto _ : st) {
    pder_reference(*s, out.data(), s->wavefield.plane(current, v_x), dir, work.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK_CAPTURE(BM_pder_reference, x, 'x')->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_pder_reference, z, 'z')->Unit(benchmark::kMicrosecond);

// The state is prepared once, outside the timed loop, so whatever one step leaves in it is the
// input of the next.
void BM_step_rk4(benchmark::State& st) {
  auto s = prepared_state();
  std::ostringstream console;
  s->it = 1;
  for (auto _ : st) el_evolution(*s, console);
}
BENCHMARK(BM_step_rk4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
