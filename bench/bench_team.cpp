// The team against what the machine allows it. For each grid, arithmetic
// and team size R, in one run of this program: R single-thread steps side
// by side, each on a state and a thread of its own, sharing nothing (the
// most R threads of this machine can do at once: its ceiling for R), and
// the team of R threads on one of those states, timed between two halves
// of the side-by-side stretch so that a drifting load meets both alike.
// The ratio team / ceiling is the team's speed over the summed speed of
// the single-thread steps: the speed of a step alone, which expresses both
// in single runs, cancels from it. Beside it, where the team's time went:
// a stretch with the team's clocks on (TeamTimes). Every round repeats
// every configuration, the rounds one after another, and the summary gives
// the spread over the rounds.
//
//   cheb2d_bench_team [--points=101,401] [--teams=8,15] [--arithmetic=exact,fast]
//                     [--rounds=3] [--seconds=2]
//
// --seconds is the shortest stretch a measurement lasts (longer on grids
// whose single-thread step is long, so that every stretch holds at least
// a dozen steps of it).
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_support.hpp"

namespace cheb2d {
namespace {

using bench::Prepared;
using steady = std::chrono::steady_clock;

struct Options {
  std::vector<int> points{101, 401};
  std::vector<int> teams{8, 15};
  std::vector<Arithmetic> arithmetics{Arithmetic::exact, Arithmetic::fast};
  int rounds = 3;
  double seconds = 2.0;
};

// Where a team's time went over a stretch: between barriers a thread
// computes (or is descheduled while it holds work); at the barriers it
// waits for the stragglers of each stage and for the serial part between
// steps, spinning and then asleep. Means over the threads, as shares of
// the elapsed time; "on a processor" is the process's processor time over
// the team's, which the sleep at the barriers and descheduling leave out.
struct Breakdown {
  double computing = 0, waiting = 0, serial = 0, on_processor = 0, barriers_per_step = 0;
  double steps_per_second = 0;  // of the team with its clocks on
};

struct Measurement {
  double alone_ms = 0;   // a single-thread step alone
  double ceiling = 0;    // summed speed of the steps side by side, in steps alone
  double speed_up = 0;   // the team's speed in steps alone
  double clocked = 0;    // the same with the team's clocks on
  double ratio = 0;      // team / ceiling
  double load[2] = {0};  // the load average before and after
  Breakdown breakdown;
};

// The states of one grid and arithmetic: as many as the largest team, all
// at the same step of the same field.
struct States {
  std::vector<std::unique_ptr<Prepared>> copies;
  double stretch = 0;  // seconds a measurement lasts
};

// Processor time of this process, every thread.
double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double load_average() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1.0;
}

States make_states(const GridShape& g, Arithmetic a, int count, double seconds) {
  States st;
  st.copies.push_back(std::make_unique<Prepared>(g, a));
  for (int c = 1; c < count; ++c) {
    st.copies.push_back(std::make_unique<Prepared>(g, a, 0.0f, 0));
    st.copies.back()->take_field_of(*st.copies[0]->state);
  }
  // A pilot of the step alone gives the stretch.
  const double alone = bench::steps_per_second(*st.copies[0], 1, steady::now() + std::chrono::milliseconds(300));
  st.stretch = std::max(seconds, 12.0 / alone);
  return st;
}

std::chrono::nanoseconds span(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// The summed speed of `copies` single-thread steps side by side for
// `seconds`, in steps per second.
double side_by_side(States& st, int copies, double seconds) {
  std::vector<double> rates(static_cast<std::size_t>(copies));
  std::atomic<int> ready{0};
  std::atomic<long long> until_ns{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < copies; ++c)
    threads.emplace_back([&, c] {
      if (ready.fetch_add(1) == copies - 1) until_ns.store((steady::now() + span(seconds)).time_since_epoch().count());
      while (until_ns.load() == 0) std::this_thread::yield();
      const steady::time_point until{steady::duration(until_ns.load())};
      rates[static_cast<std::size_t>(c)] = bench::steps_per_second(*st.copies[static_cast<std::size_t>(c)], 1, until);
    });
  for (std::thread& t : threads) t.join();
  double sum = 0;
  for (double r : rates) sum += r;
  return sum;
}

Breakdown breakdown(Prepared& p, int threads, double seconds) {
  TeamTimes times(threads);
  team_times = &times;
  const int first = p.state->it;
  const double cpu0 = process_seconds();
  const auto t0 = steady::now();
  bench::steps_per_second(p, threads, t0 + span(seconds));
  const double elapsed = std::chrono::duration<double>(steady::now() - t0).count();
  const double cpu = process_seconds() - cpu0;
  team_times = nullptr;
  Breakdown b;
  const int size = p.state->team_size;
  for (int r = 0; r < size; ++r) {
    const TeamTimes::Rank& t = times.per_rank[static_cast<std::size_t>(r)];
    b.computing += t.working / size / elapsed;
    b.waiting += t.waiting / size / elapsed;
  }
  b.on_processor = cpu / size / elapsed;
  b.serial = times.serial / elapsed;
  const int steps = p.state->it - first;
  b.barriers_per_step = steps > 0 ? static_cast<double>(times.barriers) / steps : 0.0;
  b.steps_per_second = steps / elapsed;
  return b;
}

Measurement measure(States& st, int team) {
  Measurement m;
  m.load[0] = load_average();
  const double t = st.stretch;
  Prepared& first = *st.copies[0];
  const double alone = bench::steps_per_second(first, 1, steady::now() + span(t / 2));
  const double before = side_by_side(st, team, t / 2);
  const double together = bench::steps_per_second(first, team, steady::now() + span(t));
  const double after = side_by_side(st, team, t / 2);
  const double ceiling = (before + after) / 2;
  m.alone_ms = 1e3 / alone;
  m.ceiling = ceiling / alone;
  m.speed_up = together / alone;
  m.ratio = together / ceiling;
  m.breakdown = breakdown(first, team, t / 2);
  m.clocked = m.breakdown.steps_per_second / alone;
  m.load[1] = load_average();
  return m;
}

const char* name_of(Arithmetic a) { return a == Arithmetic::fast ? "fast" : "exact"; }

double target_for(int team) { return team <= 8 ? 0.9 : 0.8; }

void print_round_header() {
  std::printf("%-6s %-6s %-6s %-5s %9s %9s %9s %8s %8s %6s %6s %7s %6s %9s %11s\n", "round", "points", "arith", "team",
              "alone ms", "ceiling", "team", "ratio", "clocked", "comp%", "wait%", "serial%", "cpu%", "barriers",
              "load");
}

void print_round(int round, int points, Arithmetic a, int team, const Measurement& m) {
  const Breakdown& b = m.breakdown;
  std::printf("%-6d %-6d %-6s %-5d %9.3f %9.2f %9.2f %8.3f %8.2f %6.1f %6.1f %7.1f %6.1f %9.1f %5.1f-%5.1f\n", round,
              points, name_of(a), team, m.alone_ms, m.ceiling, m.speed_up, m.ratio, m.clocked, 100 * b.computing,
              100 * b.waiting, 100 * b.serial, 100 * b.on_processor, b.barriers_per_step, m.load[0], m.load[1]);
  std::fflush(stdout);
}

using Key = std::tuple<int, int, int>;  // points, arithmetic, team

void print_summary(const Options& o, const std::map<Key, std::vector<Measurement>>& all) {
  std::printf("\nTeam / ceiling over %d rounds (min, median, max), in one run of this program\n\n", o.rounds);
  std::printf("| points | arithmetic | team | ceiling (single runs) | team speed-up | team / ceiling | target |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const auto& [key, ms] : all) {
    const auto [points, arith, team] = key;
    std::vector<double> r, c, s;
    for (const Measurement& m : ms) {
      r.push_back(m.ratio);
      c.push_back(m.ceiling);
      s.push_back(m.speed_up);
    }
    const auto spread = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.2f (%.2f to %.2f)", v[v.size() / 2], v.front(), v.back());
      return std::string(buf);
    };
    std::vector<double> sorted = r;
    std::sort(sorted.begin(), sorted.end());
    const double target = target_for(team);
    std::printf("| %d | %s | %d | %s | %s | %s | >= %.1f: %s |\n", points, name_of(static_cast<Arithmetic>(arith)),
                team, spread(c).c_str(), spread(s).c_str(), spread(r).c_str(), target,
                sorted[sorted.size() / 2] >= target ? "holds" : "missed");
  }
}

std::vector<int> numbers(const char* list) {
  std::vector<int> v;
  for (const char* p = list; *p;) {
    v.push_back(std::atoi(p));
    p = std::strchr(p, ',');
    if (p == nullptr) break;
    ++p;
  }
  return v;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--points=", 9) == 0) {
      o.points = numbers(a + 9);
    } else if (std::strncmp(a, "--teams=", 8) == 0) {
      o.teams = numbers(a + 8);
    } else if (std::strncmp(a, "--rounds=", 9) == 0) {
      o.rounds = std::atoi(a + 9);
    } else if (std::strncmp(a, "--seconds=", 10) == 0) {
      o.seconds = std::atof(a + 10);
    } else if (std::strcmp(a, "--arithmetic=exact") == 0) {
      o.arithmetics = {Arithmetic::exact};
    } else if (std::strcmp(a, "--arithmetic=fast") == 0) {
      o.arithmetics = {Arithmetic::fast};
    } else if (std::strcmp(a, "--arithmetic=exact,fast") != 0) {
      std::fprintf(stderr, "cheb2d_bench_team: unknown argument %s\n", a);
      return false;
    }
  }
  for (int p : o.points)
    if (p - 1 < min_intervals || p - 1 > max_intervals) {
      std::fprintf(stderr, "cheb2d_bench_team: points must be from %d to %d\n", min_intervals + 1, max_intervals + 1);
      return false;
    }
  for (int t : o.teams)
    if (t < 1) {
      std::fprintf(stderr, "cheb2d_bench_team: a team has at least one thread\n");
      return false;
    }
  return o.rounds >= 1 && o.seconds > 0;
}

}  // namespace
}  // namespace cheb2d

int main(int argc, char** argv) {
  using namespace cheb2d;
  Options o;
  if (!parse(argc, argv, o)) return 2;
  const int largest = *std::max_element(o.teams.begin(), o.teams.end());
  std::printf("The team against the ceiling: %d processors, load average %.1f\n", testing::processor_count(),
              load_average());
  std::printf(
      "ceiling: R single-thread steps side by side, their summed speed in steps of one alone;\n"
      "team: R threads on one state, the same units; clocked: the same with the team's clocks on, over\n"
      "the stretch of comp/wait/serial: shares of the team's elapsed time between barriers, at barriers,\n"
      "and of rank 0 alone between steps; cpu: the process's processor time over the team's elapsed\n\n");
  // Made once, kept for every round, so that the rounds sample the machine
  // minutes apart rather than back to back.
  std::map<std::pair<int, int>, States> states;
  for (int points : o.points)
    for (Arithmetic a : o.arithmetics)
      states.emplace(std::pair{points, static_cast<int>(a)},
                     make_states(GridShape{points - 1, points - 1}, a, largest, o.seconds));
  print_round_header();
  std::map<Key, std::vector<Measurement>> all;
  for (int round = 1; round <= o.rounds; ++round)
    for (int points : o.points)
      for (Arithmetic a : o.arithmetics)
        for (int team : o.teams) {
          const Measurement m = measure(states.at({points, static_cast<int>(a)}), team);
          all[{points, static_cast<int>(a), team}].push_back(m);
          print_round(round, points, a, team, m);
        }
  print_summary(o, all);
  return 0;
}
