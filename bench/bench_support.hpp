// What the benchmarks of the time step share: the bundled example scaled to
// a grid, a state set up and stepped past its start, and the stretch of
// steps of one time loop that a benchmark times.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "run/driver.hpp"
#include "run/steps.hpp"
#include "test_support.hpp"

namespace cheb2d::bench {

// Work relative to the 101-point grid, which the fixed counts below are
// set for.
inline double work_scale(const GridShape& g) { return std::pow(g.npx() / 101.0, 3.0); }

// Steps run before any timing, so that the field holds the mix of large,
// tiny and subnormal values of a real run rather than zeros; fewer on large
// grids, whose steps are long.
inline int warm_up_steps(const GridShape& g) { return std::clamp(static_cast<int>(300 / work_scale(g)), 20, 300); }

// Steps per timed iteration of the step benchmarks (one team for all).
inline int steps_per_iteration(const GridShape& g) { return std::clamp(static_cast<int>(10 / work_scale(g)), 1, 10); }

// Timed runs step back to just after the warm-up once they near the end of
// the source time function, so that they time the same kind of field for
// as long as they run.
inline void stay_inside_source(State& s, const GridShape& g) {
  if (s.it > 15000) s.it = warm_up_steps(g) + 1;
}

// The bundled example, with the receivers scaled to the grid and the time
// step to its smallest spacing (which shrinks as the square of the points
// per side), so that the field stays finite at every size.
inline std::string example_params(const GridShape& g, int nt, Arithmetic arithmetic) {
  testing::ParamFile p;
  char dt[16];
  std::snprintf(dt, sizeof dt, "%.6f", 0.17 * (100.0 / g.nx) * (100.0 / g.nx));
  p.set("seisfile", "bench").set("nt", std::to_string(nt)).set("dt", dt).set("tord", "4");
  p.set("xxs", "500.0").set("zzs", "200.0").set("source_type", "1").set("aa", "25.0").set("alpha", "10.0");
  p.set("ixa", std::to_string(g.nx / 10)).set("ixe", std::to_string(g.nx * 9 / 10)).set("irec", "5");
  p.set("izrec", std::to_string(g.nz / 10)).set("isamp", "2").set("ssamp", "300").set("ibound", "2");
  p.set("icheck", "100").set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.99");
  if (!(g == GridShape{})) p.setting("nx", std::to_string(g.nx)).setting("nz", std::to_string(g.nz));
  if (arithmetic == Arithmetic::fast) p.setting("arithmetic", "fast");
  return p.text();
}

// The example set up, with an absorbing layer of `layer` metres (0: none);
// stepped past its start when warm_up_threads > 0.
struct Prepared {
  GridShape grid;
  testing::ScratchDir dir;
  std::unique_ptr<State> state = std::make_unique<State>();
  std::ostream null_console{nullptr};

  Prepared(const GridShape& g, Arithmetic arithmetic, float layer = 0.0f, int warm_up_threads = 8) : grid(g) {
    State& s = *state;
    s.outdir = dir.path();
    std::istringstream in(example_params(g, 1 << 20, arithmetic));
    el_input(s, in, null_console);
    el_init(s, null_console);
    el_model(s);
    s.settings.absorbing_layer = layer;
    prepare_absorbing_layer(s);
    el_check(s, null_console);
    s.it = 1;
    if (warm_up_threads <= 0) return;
    s.threads = std::min(warm_up_threads, testing::processor_count());
    time_loop(s, null_console, warm_up_steps(g), {});
  }

  // The field, the layer's memory variables and the step of another
  // state of the same run, so that a copy starts where that one stands
  // without stepping there itself.
  void take_field_of(const State& other) {
    for (std::size_t i = 0; i < other.patches.size(); ++i) {
      state->patches[i].wavefield = other.patches[i].wavefield;
      state->patches[i].layer.psi = other.patches[i].layer.psi;
    }
    state->it = other.it;
  }
};

// Ends a stretch from a task of the time loop.
struct StretchOver {};

// Steps of one time loop on `threads` threads until `until`: the steps per
// second, counting whole steps from the start of the loop to the end of
// the step that passes `until`.
inline double steps_per_second(Prepared& p, int threads, std::chrono::steady_clock::time_point until) {
  using steady = std::chrono::steady_clock;
  State& s = *p.state;
  s.threads = threads;
  long steps = 0;
  const std::vector<PeriodicTask> tasks = {{[](const State&) { return true; },
                                            [&](State& st) {
                                              ++steps;
                                              stay_inside_source(st, p.grid);
                                              if (steady::now() >= until) throw StretchOver{};
                                            }}};
  const auto t0 = steady::now();
  try {
    time_loop(s, p.null_console, 1 << 30, tasks);
  } catch (const StretchOver&) {
    ++s.it;  // the step was complete; the loop stopped before moving on
  }
  return static_cast<double>(steps) / std::chrono::duration<double>(steady::now() - t0).count();
}

}  // namespace cheb2d::bench
