// Benchmarks of the derivative operator, the time step in both arithmetics,
// snapshot writing and whole runs of the bundled example, closed by a table
// of the ratios that the performance targets are stated in. All figures
// come from the one run of this program, so that a loaded machine shifts
// them alike. The team against the machine's ceiling is cheb2d_bench_team.
//
//   cheb2d_bench [--points=N] [--sizes-row] [Google Benchmark flags]
//
// --points sets the points per side of the grid (101 by default; the time
// step of the example follows the smallest spacing). --sizes-row runs only
// the steps and the whole runs and prints one row of the table of grid
// sizes (bench/sizes.sh collects them).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "run/driver.hpp"
#include "run/steps.hpp"
#include "solver/derivative.hpp"
#include "solver/derivative_fast.hpp"
#include "solver/step_reference.hpp"
#include "test_support.hpp"

namespace cheb2d {

namespace bench {
double tile_mix(long steps);
double fma_chain(long steps);
}  // namespace bench

namespace {

using bench::Prepared;
using testing::ScratchDir;

// The grid of this run of the benchmarks (--points).
GridShape grid{100, 100};

double work_scale() { return bench::work_scale(grid); }
int steps_per_iteration() { return bench::steps_per_iteration(grid); }
// Steps of the whole runs: the example's 1800 at 101 points, fewer on
// larger grids.
int whole_run_steps() { return std::clamp(static_cast<int>(1800 / work_scale()), 20, 1800); }
void stay_inside_source(State& s) { bench::stay_inside_source(s, grid); }
std::string example_params(int nt, Arithmetic arithmetic) { return bench::example_params(grid, nt, arithmetic); }

// The example set up and stepped past its start, one state per arithmetic.
Prepared& prepared(Arithmetic arithmetic = Arithmetic::exact) {
  if (arithmetic == Arithmetic::fast) {
    static Prepared fast(grid, Arithmetic::fast);
    return fast;
  }
  static Prepared exact(grid, Arithmetic::exact);
  return exact;
}

// The example with a 100 m absorbing layer inside its four edges (a tenth
// of the model side), for the cost of the layer.
Prepared& prepared_with_layer() {
  static Prepared p(grid, Arithmetic::exact, 100.0f);
  return p;
}

void pder_reference_bench(benchmark::State& st, char dir) {
  State& s = *prepared().state;
  const float* in = s.patches[0].wavefield.plane(current, sigma_xx);
  Plane out(grid.npts()), work(grid.npts());
  for (auto _ : st) {
    pder_reference(s.patches[0], out.data(), in, dir, work.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void pder_exact_bench(benchmark::State& st, char dir, TileKernel kernel) {
  State& s = *prepared().state;
  const float* in = s.patches[0].wavefield.plane(current, sigma_xx);
  Plane out(grid.npts());
  for (auto _ : st) {
    pder_with(s.patches[0], out.data(), in, dir, kernel);
    benchmark::DoNotOptimize(out.data());
  }
}

// One whole fast derivative with each library, whichever the grid's rule
// would choose, as the team computes it (tiles or blocks of lines).
void pder_fast_bench(benchmark::State& st, char dir, FastMethod method) {
  State& s = *prepared().state;
  FastProducts f(s.grid, &method);
  f.reserve_threads(1);
  const float* in = s.patches[0].wavefield.plane(current, sigma_xx);
  Plane out(grid.npts());
  for (auto _ : st) {
    f.derivative(s.patches[0], dir, in, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

// The tile's instruction mix (one k-step of twelve 4-lane accumulators per
// loop) and the FMA chain whose 4-cycle latency gives the clock.
constexpr long mix_steps = 1 << 20;
void tile_mix_bench(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(bench::tile_mix(mix_steps));
}
void fma_chain_bench(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(bench::fma_chain(mix_steps));
}

void step_bench(benchmark::State& st, int threads, Arithmetic arithmetic) {
  Prepared& p = prepared(arithmetic);
  State& s = *p.state;
  s.threads = threads;
  const int steps = steps_per_iteration();
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    time_loop(s, p.null_console, steps, {});
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    st.SetIterationTime(dt.count() / steps);
    stay_inside_source(s);
  }
}

// The cost of the absorbing layer: the step with the layer and without,
// run by turns within each iteration, so that a drifting load meets both
// alike. The iteration time is the step with the layer; the counter
// without_ms the step without.
void layer_cost_bench(benchmark::State& st, int threads) {
  State& with = *prepared_with_layer().state;
  State& without = *prepared().state;
  with.threads = without.threads = threads;
  std::ostream null_console{nullptr};
  double without_total = 0.0;
  const int steps = steps_per_iteration();
  long long iterations = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    time_loop(without, null_console, steps, {});
    const auto t1 = std::chrono::steady_clock::now();
    time_loop(with, null_console, steps, {});
    const auto t2 = std::chrono::steady_clock::now();
    st.SetIterationTime(std::chrono::duration<double>(t2 - t1).count() / steps);
    without_total += std::chrono::duration<double>(t1 - t0).count() / steps;
    ++iterations;
    for (State* s : {&with, &without}) stay_inside_source(*s);
  }
  st.counters["without_ms"] = iterations > 0 ? without_total / iterations * 1e3 : 0.0;
}

// The check of v_x and v_z for values that are not finite, which the time
// loop makes after every step on one thread.
void field_check_bench(benchmark::State& st) {
  State& s = *prepared().state;
  NonFinite at{};
  for (auto _ : st) {
    const bool found = find_non_finite(s, at);
    benchmark::DoNotOptimize(found);
  }
}

// One snapshot of both velocity components, records rendered and written.
void snapshot_bench(benchmark::State& st) {
  Prepared& p = prepared();
  State& s = *p.state;
  const int saved_nt = s.nt, saved_isamp = s.isamp, saved_ssamp = s.ssamp, saved_it = s.it;
  s.nt = 1 << 30;
  s.isamp = 1 << 30;
  s.ssamp = 1;
  s.it = 1;
  el_output(s, p.null_console);  // opens the snapshot files
  s.it = 2;
  int written = 0;
  for (auto _ : st) {
    el_output(s, p.null_console);
    if (++written == 64) {
      st.PauseTiming();
      for (const auto& f : s.snapshot_files) f->close();
      s.snapshot_files[0]->open(s.output_path("_x_snp"));
      s.snapshot_files[1]->open(s.output_path("_z_snp"));
      written = 0;
      st.ResumeTiming();
    }
  }
  for (const auto& f : s.snapshot_files) f->close();
  s.nt = saved_nt;
  s.isamp = saved_isamp;
  s.ssamp = saved_ssamp;
  s.it = saved_it;
}

// The program itself on the example in a scratch directory: elapsed time
// and peak resident memory of the process.
struct WholeRun {
  double seconds = 0.0;
  double peak_mb = 0.0;
  bool ok = false;
};

WholeRun run_example(int threads, int nt, Arithmetic arithmetic) {
  WholeRun r;
  ScratchDir dir;
  testing::write_file(dir / "example.par", example_params(nt, arithmetic));
  const std::string cmd = "cd '" + dir.path().string() + "' && OMP_NUM_THREADS=" + std::to_string(threads) +
                          " exec '" CHEB2D_EXE "' < example.par > example.log";
  const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  pid_t pid;
  const auto t0 = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return r;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return r;
  const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
  r.seconds = dt.count();
  r.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

void whole_run_bench(benchmark::State& st, int threads, Arithmetic arithmetic) {
  const int nt = whole_run_steps();
  for (auto _ : st) {
    const WholeRun r = run_example(threads, nt, arithmetic);
    if (!r.ok) st.SkipWithError("the program failed on the example");
    st.SetIterationTime(r.seconds);
    st.counters["peak_MB"] = r.peak_mb;
    st.counters["nt"] = nt;
  }
}

// Collects the adjusted real time of every benchmark, in milliseconds.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // With repetitions only the fastest repetition counts: on a shared
      // machine the others measure the neighbours as well.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "min") continue;
      const double ms = r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                        benchmark::GetTimeUnitMultiplier(r.time_unit);
      const std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Iteration && times.count(name)) continue;
      times[name] = ms;
      for (const auto& [cname, c] : r.counters) counters[name + ":" + cname] = c.value;
    }
  }
  double time(const std::string& n) const {
    const auto it = times.find(n);
    return it == times.end() ? -1.0 : it->second;
  }
  double counter(const std::string& n) const {
    const auto it = counters.find(n);
    return it == counters.end() ? -1.0 : it->second;
  }
  // The mean of the x and z benchmarks of a name.
  double both(const std::string& n) const {
    return time(n + "/x") > 0 && time(n + "/z") > 0 ? (time(n + "/x") + time(n + "/z")) / 2 : -1.0;
  }
  std::map<std::string, double> times, counters;
};

std::string format(const char* fmt, double a, double b = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

void row(const std::string& what, double value, const char* unit, const std::string& target = "") {
  std::printf("  %-52s %9.3f %-3s %s\n", what.c_str(), value, unit, target.c_str());
}

std::string verdict(const std::string& target, bool holds) {
  return "target " + target + (holds ? ": holds" : ": MISSED");
}

std::string step_name(int threads, Arithmetic a) {
  return std::string(a == Arithmetic::fast ? "step_rk4_fast" : "step_rk4") + "/threads:" + std::to_string(threads);
}

void print_table(const TableReporter& rep, int t8, int tall) {
  const bool at_101 = grid == GridShape{}, at_401 = grid == GridShape{400, 400};
  const double ref = rep.both("pder_reference"), fast = rep.both("pder_exact"), portable = rep.both("pder_portable");
  const double gemm = rep.both("pder_fast_gemm"), transform = rep.both("pder_fast_transform");
  const double step1 = rep.time(step_name(1, Arithmetic::exact)), step8 = rep.time(step_name(t8, Arithmetic::exact));
  const double stepall = rep.time(step_name(tall, Arithmetic::exact));
  const double fast1 = rep.time(step_name(1, Arithmetic::fast)), fast8 = rep.time(step_name(t8, Arithmetic::fast));
  const double fastall = rep.time(step_name(tall, Arithmetic::fast));

  std::printf("\nGrid %d x %d, %d processors; times in ms (fastest of the repetitions), ratios from this run\n",
              grid.npx(), grid.npz(), testing::processor_count());
  std::printf(" Exact arithmetic\n");
  if (fast > 0) row("pder exact, vector kernel (x, z mean)", fast, "ms");
  if (ref > 0) row("pder loops as written (x, z mean)", ref, "ms");
  if (portable > 0) row("pder exact, portable kernel (x, z mean)", portable, "ms");
  if (ref > 0 && fast > 0) row("loops as written / vector kernel", ref / fast, "x", verdict(">= 9", ref / fast >= 9));
  const double mix = rep.time("tile_mix"), chain = rep.time("fma_chain");
  if (mix > 0 && chain > 0 && fast > 0) {
    // A k-step of a tile computes 48 output terms; the chain's links take
    // 4 cycles each.
    const double ghz = 4.0 * mix_steps / (chain * 1e6);
    const double cycles_per_4 = mix * 1e6 / mix_steps * ghz / 12.0;
    const TileLayout l(grid);
    const double bound = mix / mix_steps * l.tiles() * static_cast<double>(grid.npx());
    row("clock, from the 4-cycle latency of a dependent FMA chain", ghz, "GHz");
    row("tile mix (FMA + 2 conversions) per 4 outputs per term", cycles_per_4, "cyc");
    row("pder bound for that mix, all tiles with their padding", bound, "ms");
    row("pder exact / bound", fast / bound, "x");
  }
  if (step1 > 0 && fast > 0) {
    const double pointwise = step1 - 32 * fast;
    row("4th-order step, 1 thread", step1, "ms");
    row("step, 1 thread / exact pder", step1 / fast, "x", at_101 ? verdict("<= 34", step1 / fast <= 34) : "");
    row("point-wise share (step - 32 pder) / step", 100 * pointwise / step1, "%",
        at_101 ? verdict("< 6 %", pointwise / step1 < 0.06) : "");
  }
  if (step1 > 0 && step8 > 0 && t8 > 1) {
    row(format("4th-order step, %.0f threads", t8), step8, "ms");
    row(format("speed-up at %.0f threads", t8), step1 / step8, "x",
        at_101 && t8 == 8 ? verdict(">= 6.5", step1 / step8 >= 6.5) : "");
  }
  if (step1 > 0 && stepall > 0 && tall > t8) {
    row(format("4th-order step, %.0f threads", tall), stepall, "ms");
    std::string target;
    if (at_101) target = verdict(">= 11", step1 / stepall >= 11);
    if (at_401) target = verdict(">= 12", step1 / stepall >= 12);
    row(format("speed-up at %.0f threads", tall), step1 / stepall, "x", tall >= 15 ? target : "");
  }
  for (int threads : {1, t8}) {
    const std::string name = "layer_cost/threads:" + std::to_string(threads);
    const double with = rep.time(name), without = rep.counter(name + ":without_ms");
    if (with <= 0 || without <= 0 || (threads == t8 && t8 == 1)) continue;
    row(format("step with a 100 m absorbing layer, %.0f thread(s)", threads), with, "ms");
    row(format("  / step without, by turns, %.0f thread(s)", threads), with / without, "x");
  }
  if (fast1 > 0 || gemm > 0 || transform > 0) std::printf(" Fast arithmetic\n");
  if (gemm > 0) row("pder fast, single-precision products, 1 thread (x, z mean)", gemm, "ms");
  if (transform > 0) row("pder fast, FFTW transform blocks, 1 thread (x, z mean)", transform, "ms");
  if (fast1 > 0) {
    row("fast step, 1 thread", fast1, "ms");
    if (step1 > 0)
      row("exact / fast step, 1 thread", step1 / fast1, "x", at_101 ? verdict(">= 4", step1 / fast1 >= 4) : "");
  }
  if (fast8 > 0 && t8 > 1) {
    row(format("fast step, %.0f threads", t8), fast8, "ms");
    if (step8 > 0)
      row(format("exact / fast step, %.0f threads", t8), step8 / fast8, "x",
          at_401 && t8 == 8 ? verdict(">= 5", step8 / fast8 >= 5) : "");
  }
  if (fastall > 0 && tall > t8) {
    row(format("fast step, %.0f threads", tall), fastall, "ms");
    if (stepall > 0) row(format("exact / fast step, %.0f threads", tall), stepall / fastall, "x");
  }
  if (fast1 > 0 && step8 > 0) row(format("fast step on 1 thread / exact step on %.0f threads", t8), fast1 / step8, "x");
  std::printf(" Output and whole runs\n");
  if (rep.time("snapshot") > 0)
    row(format("snapshot, both files (%.0f records)", 2.0 * grid.npts()), rep.time("snapshot"), "ms");
  const double check = rep.time("field_check");
  if (check > 0) {
    row("finite check of v_x and v_z, after every step", check, "ms");
    if (step1 > 0)
      row("finite check / step, 1 thread", 100 * check / step1, "%",
          at_101 ? verdict("< 1 %", check / step1 < 0.01) : "");
    if (step8 > 0 && t8 > 1)
      row(format("finite check / step at %.0f threads", t8), 100 * check / step8, "%",
          at_101 ? verdict("< 2 %", check / step8 < 0.02) : "");
  }
  const std::string exact_run = "whole_run", fast_run = "whole_run_fast";
  const double run = rep.time(exact_run), nt = rep.counter(exact_run + ":nt");
  if (run > 0 && step8 > 0 && nt > 0) {
    row(format("whole example run, %.0f threads, %.0f steps", t8, nt), run, "ms");
    row(format("run / (nt x step at %.0f threads)", t8), run / (nt * step8), "x",
        at_101 ? verdict("<= 1.15", run / (nt * step8) <= 1.15) : "");
  }
  const double peak = rep.counter(exact_run + ":peak_MB"), fast_peak = rep.counter(fast_run + ":peak_MB");
  if (peak > 0) row("peak resident memory of that run", peak, "MB", at_101 ? verdict("< 40 MB", peak < 40) : "");
  if (fast_peak > 0) row("peak resident memory of the same run, fast", fast_peak, "MB");
}

// One row of the table of grid sizes: points, the step in both arithmetics
// on one and on all threads, the exact step per N^3, the peak memory of a
// run in each arithmetic.
void print_sizes_row(const TableReporter& rep, int tall) {
  const auto t = [&](int threads, Arithmetic a) { return rep.time(step_name(threads, a)); };
  const double n3 = std::pow(static_cast<double>(grid.npx()), 3.0);
  std::printf("| %d | %.3f ms | %.3f ms | %.3f ms | %.3f ms | %.2f ns | %.1f MB | %.1f MB |\n", grid.npx(),
              t(1, Arithmetic::exact), t(tall, Arithmetic::exact), t(1, Arithmetic::fast), t(tall, Arithmetic::fast),
              t(1, Arithmetic::exact) * 1e6 / n3, rep.counter("whole_run:peak_MB"),
              rep.counter("whole_run_fast:peak_MB"));
}

}  // namespace
}  // namespace cheb2d

// The fastest of the repetitions.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

int main(int argc, char** argv) {
  using namespace cheb2d;
  bool sizes_row = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--points=", 9) == 0) {
      const int n = std::atoi(argv[i] + 9) - 1;
      if (n < min_intervals || n > max_intervals) {
        std::fprintf(stderr, "cheb2d_bench: --points must be from %d to %d\n", min_intervals + 1, max_intervals + 1);
        return 2;
      }
      grid = {n, n};
    } else if (std::strcmp(argv[i], "--sizes-row") == 0) {
      sizes_row = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  const auto add = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("min", fastest)->ReportAggregatesOnly(true);
    return b;
  };
  const int tall = testing::processor_count();
  const int t8 = std::min(8, tall);
  const auto add_step = [&](int threads, Arithmetic a) {
    add(benchmark::RegisterBenchmark(step_name(threads, a).c_str(), step_bench, threads, a))
        ->UseManualTime()
        ->MinTime(0.3);
  };
  const auto add_layer_cost = [&](int threads) {
    add(benchmark::RegisterBenchmark(("layer_cost/threads:" + std::to_string(threads)).c_str(), layer_cost_bench,
                                     threads))
        ->UseManualTime()
        ->MinTime(0.3);
  };
  // The whole runs first, while this process is small: a child's peak
  // memory counts the memory of the process it was started from.
  const auto add_run = [&](const char* name, Arithmetic a) {
    benchmark::RegisterBenchmark(name, whole_run_bench, t8, a)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  };
  add_run("whole_run", Arithmetic::exact);
  add_run("whole_run_fast", Arithmetic::fast);
  if (!sizes_row) {
    // The exact derivative, the machine's bound for its mix and the
    // single-thread step next and side by side: their ratios are targets,
    // and the load of a shared machine drifts.
    add(benchmark::RegisterBenchmark("pder_exact/x", pder_exact_bench, 'x', TileKernel::best))->MinTime(0.2);
    add(benchmark::RegisterBenchmark("pder_exact/z", pder_exact_bench, 'z', TileKernel::best))->MinTime(0.2);
    if (vector_tiles_available()) {
      add(benchmark::RegisterBenchmark("tile_mix", tile_mix_bench))->MinTime(0.1);
      add(benchmark::RegisterBenchmark("fma_chain", fma_chain_bench))->MinTime(0.1);
    }
  }
  add_step(1, Arithmetic::exact);
  add_step(1, Arithmetic::fast);
  if (!sizes_row) add_layer_cost(1);
  if (!sizes_row) {
    if (grid.npx() <= 201) {  // the loops as written take seconds beyond
      add(benchmark::RegisterBenchmark("pder_reference/x", pder_reference_bench, 'x'))->MinTime(0.2);
      add(benchmark::RegisterBenchmark("pder_reference/z", pder_reference_bench, 'z'))->MinTime(0.2);
    }
    if (vector_tiles_available()) {
      add(benchmark::RegisterBenchmark("pder_portable/x", pder_exact_bench, 'x', TileKernel::portable))->MinTime(0.2);
      add(benchmark::RegisterBenchmark("pder_portable/z", pder_exact_bench, 'z', TileKernel::portable))->MinTime(0.2);
    }
    for (FastMethod m : {FastMethod::gemm, FastMethod::transform}) {
      if (!fast_method_available(m)) continue;
      const std::string name = m == FastMethod::gemm ? "pder_fast_gemm" : "pder_fast_transform";
      for (char dir : {'x', 'z'})
        add(benchmark::RegisterBenchmark((name + "/" + dir).c_str(), pder_fast_bench, dir, m))->MinTime(0.2);
    }
  }
  for (int threads : {t8, tall}) {
    if (threads == 1 || (threads == tall && tall == t8)) continue;
    if (sizes_row && threads != tall) continue;  // the row has 1 and all threads
    add_step(threads, Arithmetic::exact);
    add_step(threads, Arithmetic::fast);
    if (!sizes_row && threads == t8) add_layer_cost(t8);
  }
  if (!sizes_row) {
    add(benchmark::RegisterBenchmark("snapshot", snapshot_bench))->MinTime(0.2);
    add(benchmark::RegisterBenchmark("field_check", field_check_bench))->MinTime(0.2);
  }

  int bargc = static_cast<int>(args.size());
  benchmark::Initialize(&bargc, args.data());
  if (benchmark::ReportUnrecognizedArguments(bargc, args.data())) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (sizes_row)
    print_sizes_row(reporter, tall);
  else
    print_table(reporter, t8, tall);
  benchmark::Shutdown();
  return 0;
}
