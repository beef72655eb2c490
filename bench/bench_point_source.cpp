// Time to misfit on the peers' problem (peers_case: a vertical point force
// in a 2 km box, a 15 Hz Ricker wavelet from a file, seven receivers 300 m
// below it, the worst receiver's misfit against the closed form over
// 0-0.44 s): for each figure the grid that reaches it, the misfit it gives
// and the time of the whole run (set-up, steps and files) in the exact and
// the fast arithmetic on 1 and 8 threads, the fastest of a few repeats;
// beside the team of 8, the ceiling of the machine: 8 single-thread runs
// side by side, in the same run. One thread is timed by its processor time
// (what the run costs, whatever else the machine runs), a team and the runs
// side by side by the clock on the wall.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "sources_case.hpp"

namespace cheb2d::physics {
namespace {

// The figures and the grids of gamma 0.995 that reach them, the smallest
// of that family (make verify, section peers; docs/performance.md).
struct Row {
  double figure;
  int intervals;
};
constexpr Row rows[] = {{1e-2, 102}, {1e-3, 122}, {1e-4, 141}};

SourcesCase case_of(int intervals, bool fast, int threads) {
  SourcesCase c = peers_case(2, intervals);
  if (fast) c.settings.push_back({"arithmetic", "fast"});
  c.threads = threads;
  return c;
}

struct Timing {
  double seconds = 1e300;  // processor time of one thread, the wall's for a team
  double wall = 1e300;
  double misfit = 0.0;
};

// The fastest of `repeats` runs.
Timing time_case(const SourcesCase& c, int repeats) {
  Timing t;
  for (int k = 0; k < repeats; ++k) {
    const SourcesRun run = run_sources_case(c);
    if (run.status != 0) {
      std::printf("  the run failed: %s\n", run.err.c_str());
      return t;
    }
    t.seconds = std::min(t.seconds, c.threads == 1 ? run.thread_seconds : run.seconds);
    t.wall = std::min(t.wall, run.seconds);
    t.misfit = run.worst_misfit();
  }
  return t;
}

// The wall time of `count` single-thread runs side by side.
double side_by_side(const SourcesCase& c, int count) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<SourcesRun>> runs;
  for (int k = 0; k < count; ++k) runs.push_back(std::async(std::launch::async, [c] { return run_sources_case(c); }));
  for (auto& r : runs) r.get();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace
}  // namespace cheb2d::physics

int main() {
  using namespace cheb2d::physics;
  const int team = std::min(8, cheb2d::testing::processor_count());
  std::printf(
      "Time to misfit, vertical point force, 2 km box, gamma 0.995 (%d processors); the fastest of 3 runs (2 for "
      "1e-4 in exact arithmetic)\n",
      cheb2d::testing::processor_count());
  std::printf("%-8s %-10s %-10s %-6s %10s %10s %9s %14s\n", "figure", "intervals", "misfit", "arith.", "1 thread",
              (std::to_string(team) + " threads").c_str(), "speed-up", "ceiling");
  bool all_reached = true;
  for (const Row& row : rows)
    for (bool fast : {false, true}) {
      const int repeats = !fast && row.figure < 1e-3 ? 2 : 3;
      const Timing one = time_case(case_of(row.intervals, fast, 1), repeats);
      const Timing many = time_case(case_of(row.intervals, fast, team), repeats);
      const double ceiling = team * one.wall / side_by_side(case_of(row.intervals, fast, 1), team);
      const bool reached = one.misfit <= row.figure && many.misfit == one.misfit;
      all_reached = all_reached && reached;
      std::printf("%-8.0e %-10d %-10.2e %-6s %9.2fs %9.2fs %8.2fx %13.2fx%s\n", row.figure, row.intervals, one.misfit,
                  fast ? "fast" : "exact", one.seconds, many.seconds, one.wall / many.wall, ceiling,
                  reached ? "" : "   MISSED");
      std::fflush(stdout);
    }
  double load[3] = {0.0, 0.0, 0.0};
  getloadavg(load, 3);
  std::printf(
      "load average %.1f at the end; 1 thread: processor time; speed-up: the wall time of 1 thread over that of %d; "
      "ceiling: %d times the wall time of one single-thread run over that of %d side by side\n",
      load[0], team, team, team);
  return all_reached ? 0 : 1;
}
