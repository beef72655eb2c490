// Benchmarks of the derivative operator, the time step in both arithmetics,
// snapshot writing and whole runs of the bundled example, closed by a table
// of the ratios that the performance targets are stated in, where the
// team's time goes, and what the machine allows a team (independent
// single-thread steps side by side). All figures come from the one run of
// this program, so that a loaded machine shifts them alike.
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
#include <atomic>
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
#include <thread>
#include <vector>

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

using testing::ParamFile;
using testing::ScratchDir;

// The grid of this run of the benchmarks (--points).
GridShape grid{100, 100};

// Work relative to the 101-point grid, which the fixed counts below are
// set for.
double work_scale() { return std::pow(grid.npx() / 101.0, 3.0); }

// Steps run before any timing, so that the field holds the mix of large,
// tiny and subnormal values of a real run rather than zeros; fewer on large
// grids, whose steps are long.
int warm_up_steps() { return std::clamp(static_cast<int>(300 / work_scale()), 20, 300); }
// Steps per timed iteration of the step benchmarks (one team for all).
int steps_per_iteration() { return std::clamp(static_cast<int>(10 / work_scale()), 1, 10); }
// Steps of the whole runs: the example's 1800 at 101 points, fewer on
// larger grids.
int whole_run_steps() { return std::clamp(static_cast<int>(1800 / work_scale()), 20, 1800); }

// Steps the timed runs back to just after the warm-up once they near the
// end of the source time function, so that they time the same kind of
// field for as long as they run.
void stay_inside_source(State& s) {
  if (s.it > 15000) s.it = warm_up_steps() + 1;
}

// The bundled example, with the receivers scaled to the grid and the time
// step to its smallest spacing (which shrinks as the square of the points
// per side), so that the field stays finite at every size.
std::string example_params(int nt, Arithmetic arithmetic, bool attenuates = false) {
  ParamFile p;
  char dt[16];
  std::snprintf(dt, sizeof dt, "%.6f", 0.17 * (100.0 / grid.nx) * (100.0 / grid.nx));
  p.set("seisfile", "bench").set("nt", std::to_string(nt)).set("dt", dt).set("tord", "4");
  p.set("xxs", "500.0").set("zzs", "200.0").set("source_type", "1").set("aa", "25.0").set("alpha", "10.0");
  p.set("ixa", std::to_string(grid.nx / 10)).set("ixe", std::to_string(grid.nx * 9 / 10)).set("irec", "5");
  p.set("izrec", std::to_string(grid.nz / 10)).set("isamp", "2").set("ssamp", "300").set("ibound", "2");
  p.set("icheck", "100").set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.99");
  if (!(grid == GridShape{})) p.setting("nx", std::to_string(grid.nx)).setting("nz", std::to_string(grid.nz));
  if (arithmetic == Arithmetic::fast) p.setting("arithmetic", "fast");
  // Attenuation: three mechanisms over the wavelet's band.
  if (attenuates) p.setting("qp", "50").setting("qs", "30");
  return p.text();
}

// A state after set-up and the warm-up steps of the example.
struct Prepared {
  ScratchDir dir;
  std::unique_ptr<State> state = std::make_unique<State>();
  std::ostream null_console{nullptr};

  explicit Prepared(Arithmetic arithmetic, float layer = 0.0f, bool attenuates = false) {
    State& s = *state;
    s.outdir = dir.path();
    std::istringstream in(example_params(1 << 20, arithmetic, attenuates));
    el_input(s, in, null_console);
    el_init(s, null_console);
    el_model(s);
    s.settings.absorbing_layer = layer;
    prepare_absorbing_layer(s);
    el_check(s, null_console);
    s.it = 1;
    s.threads = std::min(8, testing::processor_count());
    time_loop(s, null_console, warm_up_steps(), {});
  }
};

Prepared& prepared(Arithmetic arithmetic = Arithmetic::exact) {
  if (arithmetic == Arithmetic::fast) {
    static Prepared fast(Arithmetic::fast);
    return fast;
  }
  static Prepared exact(Arithmetic::exact);
  return exact;
}

// The example with a 100 m absorbing layer inside its four edges (a tenth
// of the model side), for the cost of the layer.
Prepared& prepared_with_layer() {
  static Prepared p(Arithmetic::exact, 100.0f);
  return p;
}

// The example with Qp 50 and Qs 30 by three standard linear solids, for
// the cost of the memory variables.
Prepared& prepared_with_attenuation(Arithmetic arithmetic) {
  if (arithmetic == Arithmetic::fast) {
    static Prepared fast(Arithmetic::fast, 0.0f, true);
    return fast;
  }
  static Prepared exact(Arithmetic::exact, 0.0f, true);
  return exact;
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
// would choose.
void pder_fast_bench(benchmark::State& st, char dir, FastMethod method) {
  State& s = *prepared().state;
  FastProducts f(s.grid, &method);
  f.reserve_threads(1);
  const float* in = s.patches[0].wavefield.plane(current, sigma_xx);
  Plane out(grid.npts());
  for (auto _ : st) {
    for (int b = 0; b < f.along(dir).blocks; ++b) f.block(s.patches[0], dir, b, in, out.data(), 0);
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

// The cost of a feature: the step with it and without, run by turns
// within each iteration, so that a drifting load meets both alike. The
// iteration time is the step with it; the counter without_ms the step
// without.
void cost_bench(benchmark::State& st, int threads, State& with, State& without) {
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

// The absorbing layer's cost.
void layer_cost_bench(benchmark::State& st, int threads) {
  cost_bench(st, threads, *prepared_with_layer().state, *prepared().state);
}

// The cost of attenuation by three mechanisms, in either arithmetic.
void attenuation_cost_bench(benchmark::State& st, int threads, Arithmetic arithmetic) {
  cost_bench(st, threads, *prepared_with_attenuation(arithmetic).state, *prepared(arithmetic).state);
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
  for (int threads : {1, t8})
    for (const char* kind : {"", "_fast"}) {
      const std::string name = std::string("attenuation_cost") + kind + "/threads:" + std::to_string(threads);
      const double with = rep.time(name), without = rep.counter(name + ":without_ms");
      if (with <= 0 || without <= 0 || (threads == t8 && t8 == 1)) continue;
      const std::string arithmetic = *kind ? "fast" : "exact";
      row(format(("step with Qp, Qs by 3 mechanisms, " + arithmetic + ", %.0f thread(s)").c_str(), threads), with,
          "ms");
      row(format("  / step without, by turns, %.0f thread(s)", threads), with / without, "x",
          verdict("<= 1.6", with / without <= 1.6));
    }
  for (int threads : {1, t8}) {
    const std::string name = "layer_cost/threads:" + std::to_string(threads);
    const double with = rep.time(name), without = rep.counter(name + ":without_ms");
    if (with <= 0 || without <= 0 || (threads == t8 && t8 == 1)) continue;
    row(format("step with a 100 m absorbing layer, %.0f thread(s)", threads), with, "ms");
    row(format("  / step without, by turns, %.0f thread(s)", threads), with / without, "x");
  }
  if (fast1 > 0 || gemm > 0 || transform > 0) std::printf(" Fast arithmetic\n");
  if (gemm > 0) row("pder fast, OpenBLAS sgemm blocks, 1 thread (x, z mean)", gemm, "ms");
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

// Where a team's time goes: steps run with the team's clocks on. Between
// barriers a thread computes (its processor time) or is descheduled while
// it holds work (elapsed minus processor time); at the barriers it waits
// for the stragglers of each stage and for the serial part between steps.
// Means over the threads, as shares of the elapsed time; the fastest of a
// few repetitions.
struct Breakdown {
  double step_ms = 0, computing = 0, descheduled = 0, waiting = 0, serial = 0, barriers_per_step = 0;
};

Breakdown measure_breakdown(int threads, Arithmetic arithmetic) {
  Prepared& p = prepared(arithmetic);
  State& s = *p.state;
  s.threads = threads;
  TeamTimes times(threads);
  Breakdown best;
  const int steps = std::max(5, 4 * steps_per_iteration());
  for (int rep = 0; rep < 5; ++rep) {
    times.clear();
    team_times = &times;
    const auto t0 = std::chrono::steady_clock::now();
    time_loop(s, p.null_console, steps, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    team_times = nullptr;
    stay_inside_source(s);
    Breakdown b;
    for (int r = 0; r < threads; ++r) {
      const TeamTimes::Rank& t = times.per_rank[static_cast<std::size_t>(r)];
      b.computing += t.working_cpu / threads / seconds;
      b.descheduled += (t.working - t.working_cpu) / threads / seconds;
      b.waiting += t.waiting / threads / seconds;
    }
    b.step_ms = seconds * 1e3 / steps;
    b.serial = times.serial / seconds;
    b.barriers_per_step = static_cast<double>(times.barriers) / steps;
    if (rep == 0 || b.step_ms < best.step_ms) best = b;
  }
  return best;
}

void print_breakdown(int threads, Arithmetic arithmetic) {
  const Breakdown b = measure_breakdown(threads, arithmetic);
  const std::string what = arithmetic == Arithmetic::fast ? "fast" : "exact";
  row(what + format(" step, %.0f threads, the team's clocks on", threads), b.step_ms, "ms");
  row("  computing (processor time between barriers)", 100 * b.computing, "%");
  row("  descheduled while holding work", 100 * b.descheduled, "%");
  row("  waiting at barriers", 100 * b.waiting, "%");
  row("  the serial part between steps (rank 0)", 100 * b.serial, "%");
  row("  barriers per step", b.barriers_per_step, "");
}

// The most a team of `copies` threads could reach on this machine: as many
// single-thread steps side by side, each on a state and a thread of its
// own, sharing nothing, all stepping for the same stretch of time. Their
// summed speed is in steps of one state alone, timed the same way just
// before; the team of as many threads is timed just after, on that state.
struct SideBySide {
  double summed_speed = 0.0, team_speed_up = 0.0;
};

SideBySide side_by_side(int copies) {
  using clock = std::chrono::steady_clock;
  std::vector<std::unique_ptr<Prepared>> states;
  for (int c = 0; c < copies; ++c) {
    states.push_back(std::make_unique<Prepared>(Arithmetic::exact));
    states.back()->state->threads = 1;
  }
  // Steps per second of one state until `until`, counting whole iterations.
  const auto rate = [](Prepared& p, clock::time_point until) {
    State& s = *p.state;
    const int steps = steps_per_iteration();
    const auto t0 = clock::now();
    long done = 0;
    do {
      time_loop(s, p.null_console, steps, {});
      done += steps;
      stay_inside_source(s);
    } while (clock::now() < until);
    return static_cast<double>(done) / std::chrono::duration<double>(clock::now() - t0).count();
  };
  const auto stretch = std::chrono::seconds(2);
  const double alone = rate(*states[0], clock::now() + stretch);
  std::vector<double> together(static_cast<std::size_t>(copies));
  std::atomic<int> ready{0};
  clock::time_point until;
  std::vector<std::thread> threads;
  for (int c = 0; c < copies; ++c)
    threads.emplace_back([&, c] {
      if (ready.fetch_add(1) == copies - 1) {
        until = clock::now() + stretch;
        ready.store(-1);
      }
      while (ready.load() != -1) {
      }
      together[static_cast<std::size_t>(c)] = rate(*states[static_cast<std::size_t>(c)], until);
    });
  for (std::thread& t : threads) t.join();
  SideBySide r;
  for (double x : together) r.summed_speed += x / alone;
  states[0]->state->threads = copies;
  r.team_speed_up = rate(*states[0], clock::now() + stretch) / alone;
  return r;
}

void print_side_by_side(int threads) {
  const SideBySide r = side_by_side(threads);
  row(format("%.0f single-thread steps side by side, summed speed", threads), r.summed_speed, "x");
  row(format("  a team of %.0f threads timed next to them, speed-up", threads), r.team_speed_up, "x");
  row("  team / side by side", r.team_speed_up / r.summed_speed, "x");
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
  const bool fast_built = fast_arithmetic_available();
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
  const auto add_attenuation_cost = [&](int threads, Arithmetic a) {
    const std::string name = std::string("attenuation_cost") + (a == Arithmetic::fast ? "_fast" : "") +
                             "/threads:" + std::to_string(threads);
    add(benchmark::RegisterBenchmark(name.c_str(), attenuation_cost_bench, threads, a))->UseManualTime()->MinTime(0.3);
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
  if (fast_built) add_run("whole_run_fast", Arithmetic::fast);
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
  if (fast_built) add_step(1, Arithmetic::fast);
  if (!sizes_row) add_layer_cost(1);
  if (!sizes_row) add_attenuation_cost(1, Arithmetic::exact);
  if (!sizes_row && fast_built) add_attenuation_cost(1, Arithmetic::fast);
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
    if (fast_built) add_step(threads, Arithmetic::fast);
    if (!sizes_row && threads == t8) add_layer_cost(t8);
    if (!sizes_row && threads == t8) add_attenuation_cost(t8, Arithmetic::exact);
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
  if (!sizes_row) {
    std::printf(" Where the team's time goes\n");
    for (int threads : {t8, tall}) {
      if (threads == 1 || (threads == tall && tall == t8)) continue;
      print_breakdown(threads, Arithmetic::exact);
      if (fast_built) print_breakdown(threads, Arithmetic::fast);
    }
    std::printf(" What this machine allows (no team of as many threads can pass it)\n");
    for (int threads : {t8, tall})
      if (threads > 1 && !(threads == tall && tall == t8)) print_side_by_side(threads);
  }
  benchmark::Shutdown();
  return 0;
}
