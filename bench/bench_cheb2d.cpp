// Benchmarks of the derivative operator, the time step, snapshot writing and
// a whole run of the bundled example, closed by a table of the ratios that
// the performance targets are stated in. All figures of the table come from
// the one run of this program, so that a loaded machine shifts them alike.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif
#ifdef CHEB2D_HAVE_OPENBLAS
#include <cblas.h>
#endif

#include "derivative.hpp"
#include "el_main.hpp"
#include "step_reference.hpp"
#include "steps.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

using testing::ParamFile;
using testing::ScratchDir;

// Steps run before any timing, so that the field holds the mix of large,
// tiny and subnormal values of a real run rather than zeros.
constexpr int warm_up_steps = 300;
// Steps per timed iteration of the step benchmarks (one team for all).
constexpr int steps_per_iteration = 10;

int cores() {
#ifdef _OPENMP
  return omp_get_num_procs();
#else
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
#endif
}

// The bundled example, with the receivers scaled to the build's grid and the
// time step to its smallest spacing (which shrinks as the square of the
// points per side), so that the field stays finite at every size.
std::string example_params(int nt) {
  ParamFile p;
  char dt[16];
  std::snprintf(dt, sizeof dt, "%.6f", 0.17 * (100.0 / default_grid.nx) * (100.0 / default_grid.nx));
  p.set("seisfile", "bench").set("nt", std::to_string(nt)).set("dt", dt).set("tord", "4");
  p.set("xxs", "500.0").set("zzs", "200.0").set("source_type", "1").set("aa", "25.0").set("alpha", "10.0");
  p.set("ixa", std::to_string(default_grid.nx / 10))
      .set("ixe", std::to_string(default_grid.nx * 9 / 10))
      .set("irec", "5");
  p.set("izrec", std::to_string(default_grid.nz / 10)).set("isamp", "2").set("ssamp", "300").set("ibound", "2");
  p.set("icheck", "100").set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.99");
  return p.text();
}

// A state after set-up and warm_up_steps steps of the example.
struct Prepared {
  ScratchDir dir;
  std::unique_ptr<State> state = std::make_unique<State>();
  std::ostream null_console{nullptr};

  // layer: width of an absorbing layer, m (0: none).
  explicit Prepared(float layer = 0.0f) {
    State& s = *state;
    s.outdir = dir.path();
    std::istringstream in(example_params(1800));
    el_input(s, in, null_console);
    el_init(s, null_console);
    el_model(s);
    s.settings.absorbing_layer = layer;
    prepare_absorbing_layer(s);
    el_check(s, null_console);
    s.it = 1;
    s.threads = std::min(8, cores());
    time_loop(s, null_console, warm_up_steps, {});
  }
};

Prepared& prepared() {
  static Prepared p;
  return p;
}

// The example with a 100 m absorbing layer inside its four edges (a tenth
// of the model side), for the cost of the layer.
Prepared& prepared_with_layer() {
  static Prepared p(100.0f);
  return p;
}

// A second state for the library yardstick, whose inexact products must not
// change the field the exact benchmarks run on.
Prepared& prepared_for_library() {
  static Prepared p;
  return p;
}

void pder_reference_bench(benchmark::State& st, char dir) {
  State& s = *prepared().state;
  const float* in = s.wavefield.plane(current, sigma_xx);
  Plane out(default_grid.npts()), work(default_grid.npts());
  for (auto _ : st) {
    pder_reference(s, out.data(), in, dir, work.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void pder_fast_bench(benchmark::State& st, char dir, TileKernel kernel) {
  State& s = *prepared().state;
  const float* in = s.wavefield.plane(current, sigma_xx);
  Plane out(default_grid.npts());
  for (auto _ : st) {
    pder_with(s, out.data(), in, dir, kernel);
    benchmark::DoNotOptimize(out.data());
  }
}

void step_bench(benchmark::State& st, int threads) {
  Prepared& p = prepared();
  State& s = *p.state;
  s.threads = threads;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    time_loop(s, p.null_console, steps_per_iteration, {});
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    st.SetIterationTime(dt.count() / steps_per_iteration);
    // Stay inside the source time function.
    if (s.it > 15000) s.it = warm_up_steps + 1;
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
  long long iterations = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    time_loop(without, null_console, steps_per_iteration, {});
    const auto t1 = std::chrono::steady_clock::now();
    time_loop(with, null_console, steps_per_iteration, {});
    const auto t2 = std::chrono::steady_clock::now();
    st.SetIterationTime(std::chrono::duration<double>(t2 - t1).count() / steps_per_iteration);
    without_total += std::chrono::duration<double>(t1 - t0).count() / steps_per_iteration;
    ++iterations;
    for (State* s : {&with, &without})
      if (s->it > 15000) s->it = warm_up_steps + 1;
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
      s.snap_x_file.close();
      s.snap_z_file.close();
      s.snap_x_file.open(s.output_path("_x_snp"));
      s.snap_z_file.open(s.output_path("_z_snp"));
      written = 0;
      st.ResumeTiming();
    }
  }
  s.snap_x_file.close();
  s.snap_z_file.close();
  s.nt = saved_nt;
  s.isamp = saved_isamp;
  s.ssamp = saved_ssamp;
  s.it = saved_it;
}

#ifdef CHEB2D_HAVE_OPENBLAS
void sgemm_derivative(State& s, float* out, const float* in, char dir);

// The same product as single-precision BLAS computes it: not the stated
// sums, only the speed a library product reaches.
void sgemm_bench(benchmark::State& st, char dir) {
  openblas_set_num_threads(1);
  State& s = *prepared().state;
  const float* in = s.wavefield.plane(current, sigma_xx);
  Plane out(default_grid.npts());
  for (auto _ : st) {
    sgemm_derivative(s, out.data(), in, dir);
    benchmark::DoNotOptimize(out.data());
  }
}

void sgemm_derivative(State& s, float* out, const float* in, char dir) {
  if (dir == 'x')
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, default_grid.npx(), default_grid.npz(), default_grid.npx(),
                1.0f, s.dmx.data(), default_grid.npx(), in, default_grid.npx(), 0.0f, out, default_grid.npx());
  else
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, default_grid.npx(), default_grid.npz(), default_grid.npz(),
                1.0f, in, default_grid.npx(), s.dmz.data(), default_grid.npz(), 0.0f, out, default_grid.npx());
}

// A single-thread fourth-order step built on sgemm: the plain passes of the
// step with the library product for every derivative.
void sgemm_step_bench(benchmark::State& st) {
  openblas_set_num_threads(1);
  Prepared& p = prepared_for_library();
  State& s = *p.state;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < steps_per_iteration; ++n) {
      reference_step(s, p.null_console, sgemm_derivative);
      ++s.it;
    }
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    st.SetIterationTime(dt.count() / steps_per_iteration);
    if (s.it > 15000) s.it = warm_up_steps + 1;
  }
}
#endif

// The program itself on the bundled example in a scratch directory: elapsed
// time and peak resident memory of the process.
struct WholeRun {
  double seconds = 0.0;
  double peak_mb = 0.0;
  int nt = 0;
  bool ok = false;
};

WholeRun run_example(int threads) {
  WholeRun r;
  ScratchDir dir;
  const std::string params = example_params(1800);
  testing::write_file(dir / "example.par", params);
  r.nt = 1800;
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

void whole_run_bench(benchmark::State& st, int threads) {
  for (auto _ : st) {
    const WholeRun r = run_example(threads);
    if (!r.ok) st.SkipWithError("the program failed on the example");
    st.SetIterationTime(r.seconds);
    st.counters["peak_MB"] = r.peak_mb;
    st.counters["nt"] = r.nt;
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
  std::map<std::string, double> times, counters;
};

std::string format(const char* fmt, double a, double b = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

void row(const std::string& what, double value, const char* unit, const std::string& target = "") {
  std::printf("  %-50s %9.3f %-3s %s\n", what.c_str(), value, unit, target.c_str());
}

std::string verdict(const std::string& target, bool holds) {
  return "target " + target + (holds ? ": holds" : ": MISSED");
}

void print_table(const TableReporter& rep, int t8, int tall) {
  const auto time = [&](const std::string& n) {
    const auto it = rep.times.find(n);
    return it == rep.times.end() ? -1.0 : it->second;
  };
  const auto counter = [&](const std::string& n) {
    const auto it = rep.counters.find(n);
    return it == rep.counters.end() ? -1.0 : it->second;
  };
  const auto mean2 = [&](const std::string& a, const std::string& b) {
    return time(a) > 0 && time(b) > 0 ? (time(a) + time(b)) / 2 : -1.0;
  };
  const double ref = mean2("pder_reference/x", "pder_reference/z");
  const double fast = mean2("pder_fast/x", "pder_fast/z");
  const double portable = mean2("pder_portable/x", "pder_portable/z");
  const double sgemm = mean2("sgemm/x", "sgemm/z");
  const std::string t8_name = "step_rk4/threads:" + std::to_string(t8);
  const std::string tall_name = "step_rk4/threads:" + std::to_string(tall);
  const double step1 = time("step_rk4/threads:1"), step8 = time(t8_name), stepall = time(tall_name);

  std::printf("\nGrid %d x %d, %d processors; times in ms (fastest of the repetitions), ratios from this run\n",
              default_grid.npx(), default_grid.npz(), cores());
  if (fast > 0) row("pder fast (x, z mean)", fast, "ms");
  if (ref > 0) row("pder reference (x, z mean)", ref, "ms");
  if (portable > 0) row("pder portable kernel (x, z mean)", portable, "ms");
  if (ref > 0 && fast > 0) row("reference / fast", ref / fast, "x", verdict(">= 9", ref / fast >= 9));
  if (step1 > 0 && fast > 0) {
    const double pointwise = step1 - 32 * fast;
    row("4th-order step, 1 thread", step1, "ms");
    row("step, 1 thread / fast pder", step1 / fast, "x", verdict("<= 34", step1 / fast <= 34));
    row("point-wise share (step - 32 pder) / step", 100 * pointwise / step1, "%",
        verdict("< 6 %", pointwise / step1 < 0.06));
  }
  if (step1 > 0 && step8 > 0 && t8 > 1) {
    row(format("4th-order step, %.0f threads", t8), step8, "ms");
    row(format("speed-up at %.0f threads", t8), step1 / step8, "x",
        verdict(format(">= %.1f", 0.6 * t8), step1 / step8 >= 0.6 * t8));
  }
  if (step1 > 0 && stepall > 0 && tall > t8) {
    row(format("4th-order step, %.0f threads", tall), stepall, "ms");
    row(format("speed-up at %.0f threads", tall), step1 / stepall, "x");
  }
  for (int threads : {1, t8}) {
    const std::string name = "layer_cost/threads:" + std::to_string(threads);
    const double with = time(name), without = counter(name + ":without_ms");
    if (with <= 0 || without <= 0 || (threads == t8 && t8 == 1)) continue;
    row(format("step with a 100 m absorbing layer, %.0f thread(s)", threads), with, "ms");
    row(format("  / step without, by turns, %.0f thread(s)", threads), with / without, "x");
  }
  const double sgemm_step = time("step_rk4_sgemm/threads:1");
  if (sgemm > 0) row("sgemm, OpenBLAS 1 thread (x, z mean), inexact", sgemm, "ms");
  if (sgemm_step > 0) {
    row("4th-order step on sgemm, 1 thread, plain passes", sgemm_step, "ms");
    if (step8 > 0)
      row(format("sgemm step / step at %.0f threads", t8), sgemm_step / step8, "x",
          t8 >= 8 ? verdict("> 1", sgemm_step / step8 > 1) : "(target applies from 8 threads)");
    if (stepall > 0 && tall > t8) row(format("sgemm step / step at %.0f threads", tall), sgemm_step / stepall, "x");
  }
#ifndef CHEB2D_HAVE_OPENBLAS
  std::printf("  sgemm yardstick: not built (install libopenblas-dev)\n");
#endif
  if (time("snapshot") > 0) row("snapshot, both files (20402 records)", time("snapshot"), "ms");
  const double check = time("field_check");
  if (check > 0) {
    row("finite check of v_x and v_z, after every step", check, "ms");
    if (step1 > 0)
      row("finite check / step, 1 thread", 100 * check / step1, "%", verdict("< 1 %", check / step1 < 0.01));
    if (step8 > 0 && t8 > 1)
      row(format("finite check / step at %.0f threads", t8), 100 * check / step8, "%",
          verdict("< 2 %", check / step8 < 0.02));
  }
  const double run = time("whole_run"), nt = counter("whole_run:nt"), peak = counter("whole_run:peak_MB");
  if (run > 0 && step8 > 0 && nt > 0) {
    row(format("whole example run, %.0f threads", t8), run, "ms");
    row(format("run / (nt x step at %.0f threads)", t8), run / (nt * step8), "x",
        verdict("<= 1.15", run / (nt * step8) <= 1.15));
  }
  if (peak > 0) row("peak resident memory of the run", peak, "MB", verdict("< 40 MB", peak < 40));
}

}  // namespace
}  // namespace cheb2d

// The fastest of the repetitions.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

int main(int argc, char** argv) {
  using namespace cheb2d;
  const auto add = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("min", fastest)->ReportAggregatesOnly(true);
    return b;
  };
  const int tall = cores();
  const int t8 = std::min(8, tall);
  const auto add_step = [&](int threads) {
    add(benchmark::RegisterBenchmark(("step_rk4/threads:" + std::to_string(threads)).c_str(), step_bench, threads))
        ->UseManualTime()
        ->MinTime(0.3);
  };
  const auto add_layer_cost = [&](int threads) {
    add(benchmark::RegisterBenchmark(("layer_cost/threads:" + std::to_string(threads)).c_str(), layer_cost_bench,
                                     threads))
        ->UseManualTime()
        ->MinTime(0.3);
  };
  // The whole run first, while this process is small: a child's peak memory
  // counts the memory of the process it was started from.
  benchmark::RegisterBenchmark("whole_run", whole_run_bench, t8)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  // The fast derivative and the single-thread step next and side by side:
  // their ratio is a target, and the load of a shared machine drifts.
  add(benchmark::RegisterBenchmark("pder_fast/x", pder_fast_bench, 'x', TileKernel::best))->MinTime(0.2);
  add(benchmark::RegisterBenchmark("pder_fast/z", pder_fast_bench, 'z', TileKernel::best))->MinTime(0.2);
  add_step(1);
  add_layer_cost(1);
  add(benchmark::RegisterBenchmark("pder_reference/x", pder_reference_bench, 'x'))->MinTime(0.2);
  add(benchmark::RegisterBenchmark("pder_reference/z", pder_reference_bench, 'z'))->MinTime(0.2);
  if (vector_tiles_available()) {
    add(benchmark::RegisterBenchmark("pder_portable/x", pder_fast_bench, 'x', TileKernel::portable))->MinTime(0.2);
    add(benchmark::RegisterBenchmark("pder_portable/z", pder_fast_bench, 'z', TileKernel::portable))->MinTime(0.2);
  }
#ifdef CHEB2D_HAVE_OPENBLAS
  add(benchmark::RegisterBenchmark("sgemm/x", sgemm_bench, 'x'))->MinTime(0.2);
  add(benchmark::RegisterBenchmark("sgemm/z", sgemm_bench, 'z'))->MinTime(0.2);
  add(benchmark::RegisterBenchmark("step_rk4_sgemm/threads:1", sgemm_step_bench))->UseManualTime()->MinTime(0.3);
#endif
  if (t8 > 1) add_step(t8);
  if (t8 > 1) add_layer_cost(t8);
  if (tall > t8) add_step(tall);
  add(benchmark::RegisterBenchmark("snapshot", snapshot_bench))->MinTime(0.2);
  add(benchmark::RegisterBenchmark("field_check", field_check_bench))->MinTime(0.2);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table(reporter, t8, tall);
  benchmark::Shutdown();
  return 0;
}
