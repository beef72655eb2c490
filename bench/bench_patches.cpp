// The cost of patches: the time to a worst seismogram misfit of 1e-3 on a
// homogeneous 2 km square (vp 3500, vs 2000, rho 2500, ibound 2, stretched
// 0.99), a 20 m bell z-force at the centre, the 15 Hz wavelet, seven
// receivers 300 m below it at offsets -300 to 300 m, 0.44 s, against the
// closed-form full space. Each configuration runs at stability factor 0.8
// of its own smallest spacing (the patches' per-patch factor), on one
// thread; its misfit and the processor time of its whole time loop are
// measured, each configuration timed in interleaved rounds, the least time
// of the rounds kept. The ratios printed: the most accurate box over the
// cheapest patches at least as accurate, and the cheapest box that reaches
// 1e-3 over the cheapest patches that do (when a box does), every figure
// from this one run, in both arithmetics.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "greens.hpp"
#include "run/steps.hpp"
#include "solver/derivative_fast.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

using testing::ParamFile;
using testing::ScratchDir;

constexpr double record = 0.44;  // s
constexpr int rounds = 2;

struct Config {
  std::string name;
  int patches;    // per direction
  int intervals;  // per patch
};

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The smallest spacing of a stretched patch of width w on n intervals.
double smallest_spacing(double w, int n) {
  double h = w;
  for (int i = 0; i < n; ++i) {
    const double a = std::asin(0.99 * std::cos(i * M_PI / n)), b = std::asin(0.99 * std::cos((i + 1) * M_PI / n));
    h = std::min(h, w / 2.0 * (a - b) / std::asin(0.99));
  }
  return h;
}

struct Measured {
  int steps = 0;
  double misfit = 0.0, seconds = 1e300;
};

// One run of a configuration: its steps, its worst misfit and the
// processor time of its time loop.
Measured run_config(const Config& c, bool fast) {
  ScratchDir dir;
  std::string stations;
  for (int dx = -300; dx <= 300; dx += 100) stations += std::to_string(1000 + dx) + " 1300\n";
  testing::write_file(dir / "stations.txt", stations);
  const double width = 2000.0 / c.patches;
  const double dt_s = 0.8 * smallest_spacing(width, c.intervals) / 3500.0;
  Measured m;
  m.steps = static_cast<int>(std::ceil(record / dt_s));
  std::ostringstream dt_text;
  dt_text.precision(6);
  dt_text << std::fixed << record / m.steps * 1000.0;
  ParamFile p;
  p.set("nt", std::to_string(m.steps)).set("dt", dt_text.str()).set("xmax", "2000.0").set("zmax", "2000.0");
  p.set("xxs", "1000.0").set("zzs", "1000.0").set("source_type", "2").set("aa", "15.0").set("alpha", "20.0");
  p.set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.99").set("ibound", "2").set("icheck", "1000000");
  p.set("ixa", "1").set("ixe", "0").set("isamp", "1");
  p.setting("receivers", (dir / "stations.txt").string());
  p.setting("nx", std::to_string(c.intervals)).setting("nz", std::to_string(c.intervals));
  if (c.patches > 1) {
    std::string breaks;
    for (int k = 1; k < c.patches; ++k) breaks += std::to_string(2000.0 * k / c.patches) + " ";
    p.setting("x_breaks", breaks).setting("z_breaks", breaks);
  }
  if (fast) p.setting("arithmetic", "fast");
  State s;
  s.outdir = dir.path();
  std::istringstream in(p.text());
  std::ostringstream console;
  el_input(s, in, console);
  el_init(s, console);
  el_model(s);
  prepare_absorbing_layer(s);
  el_check(s, console);
  s.threads = 1;
  s.it = 1;
  const double start = cpu_seconds();
  time_loop(s, console, m.steps, {});
  m.seconds = cpu_seconds() - start;
  s.close_files();
  // The seismograms as the store holds them: receiver after receiver.
  const std::vector<float>& sx = s.seisx;
  const std::vector<float>& sz = s.seisz;
  const physics::ProgramWavelet wavelet(15.0f, s.dt, m.steps);
  const physics::Medium medium{3500.0, 2000.0, 2500.0};
  const std::size_t n = static_cast<std::size_t>(m.steps);
  for (int r = 0; r < 7; ++r) {
    const physics::ReferenceTraces ref = physics::reference_traces(physics::SourceKind::force_z, medium, 20.0, wavelet,
                                                                   -300.0 + 100.0 * r, 300.0, s.dt, m.steps);
    double e2 = 0.0, r2 = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double ex = sx[r * n + k] - ref.vx[k], ez = sz[r * n + k] - ref.vz[k];
      e2 += ex * ex + ez * ez;
      r2 += ref.vx[k] * ref.vx[k] + ref.vz[k] * ref.vz[k];
    }
    m.misfit = std::max(m.misfit, std::sqrt(e2 / r2));
  }
  return m;
}

void table(bool fast) {
  const std::vector<Config> configs = {{"one box 119", 1, 119}, {"one box 125", 1, 125}, {"one box 133", 1, 133},
                                       {"one box 137", 1, 137}, {"3 x 3 of 45", 3, 45},  {"3 x 3 of 47", 3, 47},
                                       {"3 x 3 of 49", 3, 49}};
  std::vector<Measured> best(configs.size());
  for (int round = 0; round < rounds; ++round)
    for (std::size_t k = 0; k < configs.size(); ++k) {
      const Measured m = run_config(configs[k], fast);
      best[k].steps = m.steps;
      best[k].misfit = m.misfit;
      best[k].seconds = std::min(best[k].seconds, m.seconds);
    }
  std::printf("%s arithmetic, 1 thread, least of %d rounds:\n", fast ? "fast" : "exact", rounds);
  std::printf("  %-14s %8s %6s %10s %10s\n", "configuration", "points", "steps", "misfit", "seconds");
  // The most accurate box, and the cheapest patches at least as accurate;
  // then, when both reach it, the cheapest of each at 1e-3.
  std::size_t box = configs.size();
  for (std::size_t k = 0; k < configs.size(); ++k)
    if (configs[k].patches == 1 && (box == configs.size() || best[k].misfit < best[box].misfit)) box = k;
  const auto cheapest = [&](bool patches, double misfit) {
    std::size_t c = configs.size();
    for (std::size_t k = 0; k < configs.size(); ++k)
      if ((configs[k].patches > 1) == patches && best[k].misfit <= misfit &&
          (c == configs.size() || best[k].seconds < best[c].seconds))
        c = k;
    return c;
  };
  for (std::size_t k = 0; k < configs.size(); ++k) {
    const Config& c = configs[k];
    const int points = (c.patches * c.intervals + 1) * (c.patches * c.intervals + 1);
    std::printf("  %-14s %8d %6d %10.2e %10.3f\n", c.name.c_str(), points, best[k].steps, best[k].misfit,
                best[k].seconds);
  }
  const std::size_t as_good = cheapest(true, best[box].misfit);
  if (as_good < configs.size())
    std::printf(
        "  the most accurate box, %s (%.2e), %.3f s; the cheapest patches at least as accurate, %s (%.2e), "
        "%.3f s: %.2f times faster\n",
        configs[box].name.c_str(), best[box].misfit, best[box].seconds, configs[as_good].name.c_str(),
        best[as_good].misfit, best[as_good].seconds, best[box].seconds / best[as_good].seconds);
  const std::size_t b = cheapest(false, 1e-3), p = cheapest(true, 1e-3);
  if (b < configs.size() && p < configs.size())
    std::printf("  time to a misfit of 1e-3: %s %.3f s, %s %.3f s: patches %.2f times faster\n",
                configs[b].name.c_str(), best[b].seconds, configs[p].name.c_str(), best[p].seconds,
                best[b].seconds / best[p].seconds);
  else
    std::printf("  time to a misfit of 1e-3: %s\n", b < configs.size() ? "no patches reach it" : "no box reaches it");
}

}  // namespace
}  // namespace cheb2d

int main() {
  std::printf("Patches against one box: time to a worst misfit of 1e-3 (2 km square, 20 m bell z-force, 15 Hz)\n");
  cheb2d::table(false);
  cheb2d::table(true);
  return 0;
}
