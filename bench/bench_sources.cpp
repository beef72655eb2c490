// The cost of the source and receiver settings: a fourth-order step of the
// bundled example with 200 receivers of a receivers file sampled at every
// step, and with K sources of a sources file, each delayed so that it has a
// time function of its own, against the step without them, at 1 and 8
// threads. Each configuration is timed in rounds right after the plain step
// of its thread count, and the cost is the median over the rounds of the
// ratio of the two: on a shared machine the load drifts, and a ratio of two
// neighbouring timings drifts with it least. Every figure comes from this
// one run.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run/steps.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

using testing::ParamFile;
using testing::ScratchDir;

constexpr int warm_up_steps = 300;
constexpr int steps_per_round = 5;
constexpr int rounds = 21;
constexpr int nt = 4000;  // 200 receivers x 4000 samples fit the store

// The bundled example, sampled at every step.
ParamFile example() {
  ParamFile p;
  p.set("seisfile", "bench").set("nt", std::to_string(nt)).set("dt", "0.17").set("tord", "4");
  p.set("xxs", "500.0").set("zzs", "200.0").set("source_type", "1").set("aa", "25.0").set("alpha", "10.0");
  p.set("ixa", "10").set("ixe", "90").set("irec", "5").set("izrec", "10").set("isamp", "1").set("ssamp", "0");
  p.set("ibound", "2").set("icheck", "1000000").set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.99");
  return p;
}

struct Config {
  std::string name;
  int threads;
  int receivers = 0;  // from a receivers file, off the grid points
  int sources = 0;    // from a sources file, each with its own delay
  bool one_delay = false;
};

struct Prepared {
  ScratchDir dir;
  std::unique_ptr<State> state = std::make_unique<State>();
  std::ostream null_console{nullptr};
  double fastest = 1e300;  // seconds per step
  double last = 0.0;       // seconds per step of the last round

  explicit Prepared(const Config& c) {
    ParamFile p = example();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(50.0f, 950.0f);
    if (c.receivers > 0) {
      std::string text;
      for (int r = 0; r < c.receivers; ++r) text += std::to_string(u(rng)) + " " + std::to_string(u(rng)) + "\n";
      testing::write_file(dir / "receivers.txt", text);
      p.setting("receivers", (dir / "receivers.txt").string());
    }
    if (c.sources > 0) {
      std::string text;
      for (int k = 0; k < c.sources; ++k)
        text += std::to_string(u(rng)) + " " + std::to_string(u(rng)) + " 1 " +
                std::to_string(c.one_delay ? 0.001 : 0.001 + 0.0001 * k) + "\n";
      testing::write_file(dir / "sources.txt", text);
      p.setting("sources", (dir / "sources.txt").string());
    }
    State& s = *state;
    s.outdir = dir.path();
    std::istringstream in(p.text());
    el_input(s, in, null_console);
    el_init(s, null_console);
    el_model(s);
    el_check(s, null_console);
    s.it = 1;
    s.threads = c.threads;
    time_loop(s, null_console, warm_up_steps, {});
  }

  // One thread runs on the calling thread: its processor time is what the
  // step costs, whatever else the machine runs. A team is timed by the
  // clock on the wall.
  void time_round() {
    State& s = *state;
    if (s.it + steps_per_round > nt) s.it = warm_up_steps + 1;
    const bool alone = s.threads == 1;
    const double t0 = alone ? thread_seconds() : wall_seconds();
    time_loop(s, null_console, steps_per_round, {});
    const double t1 = alone ? thread_seconds() : wall_seconds();
    last = (t1 - t0) / steps_per_round;
    fastest = std::min(fastest, last);
  }

  static double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
  }
  static double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace
}  // namespace cheb2d

int main() {
  using namespace cheb2d;
  const int t8 = std::min(8, testing::processor_count());
  std::vector<Config> configs;
  for (int threads : {1, t8}) {
    const std::string t = " threads:" + std::to_string(threads);
    configs.push_back({"step" + t, threads});
    configs.push_back({"step, 200 receivers" + t, threads, 200});
    for (int k : {1, 10, 50}) configs.push_back({"step, " + std::to_string(k) + " delayed sources" + t, threads, 0, k});
    configs.push_back({"step, 50 sources of one delay" + t, threads, 0, 50, true});
    if (t8 == 1) break;
  }
  std::vector<std::unique_ptr<Prepared>> runs;
  for (const Config& c : configs) runs.push_back(std::make_unique<Prepared>(c));
  // Each configuration after the plain step of its thread count, in every
  // round: the ratios of these pairs.
  std::vector<std::vector<double>> ratios(configs.size());
  for (int r = 0; r < rounds; ++r)
    for (std::size_t base = 0; base < configs.size(); base += 6)
      for (std::size_t i = base + 1; i < std::min(configs.size(), base + 6); ++i) {
        runs[base]->time_round();
        runs[i]->time_round();
        ratios[i].push_back(runs[i]->last / runs[base]->last);
      }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };

  double load[3] = {0.0, 0.0, 0.0};
  getloadavg(load, 3);
  std::printf(
      "Grid 101 x 101, fourth-order step of the example, %d processors; %d rounds of %d steps\n"
      "(1 thread: processor time of the thread; a team: elapsed time); load average %.1f at the end\n",
      testing::processor_count(), rounds, steps_per_round, load[0]);
  for (std::size_t base = 0; base < configs.size(); base += 6) {
    const double step = runs[base]->fastest * 1e3;
    std::printf("\n%d thread(s): step %.3f ms (fastest round)\n", configs[base].threads, step);
    for (std::size_t i = base + 1; i < std::min(configs.size(), base + 6); ++i) {
      const Config& c = configs[i];
      const double added = median(ratios[i]) - 1.0;
      const int n = c.receivers > 0 ? c.receivers : c.sources;
      std::printf("  %-36s +%6.2f %% of the step (median of %d pairs), %7.2f us per %s", c.name.c_str(), 100.0 * added,
                  rounds, 1e3 * added * step / n, c.receivers > 0 ? "receiver" : "source");
      if (c.receivers == 200) std::printf("   target <= 10 %%: %s", added <= 0.10 ? "holds" : "MISSED");
      std::printf("\n");
    }
  }
  return 0;
}
