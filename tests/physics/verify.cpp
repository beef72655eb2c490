// The longer verification runs behind `make verify`: the closed-form
// comparisons over longer records, the convergence orders with and without
// edge treatment, the Rayleigh speed over longer offsets, the energy as the
// waves leave through the absorbing edges, the stability limits by
// bisection, and the closed box of ibound 1 over 20,000 steps.
// Writes every figure to <dir>/report.txt (and to standard output); names
// after the directory run only those sections.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "convergence.hpp"
#include "closed_box.hpp"
#include "free_surface.hpp"
#include "greens_case.hpp"
#include "lamb.hpp"

namespace cheb2d::physics {
namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Runs the tasks, at most `width` at a time, and returns their texts in order.
std::vector<std::string> run_parallel(const std::vector<std::function<std::string()>>& tasks, int width) {
  std::vector<std::string> out(tasks.size());
  for (std::size_t start = 0; start < tasks.size(); start += width) {
    std::vector<std::future<std::string>> batch;
    for (std::size_t i = start; i < std::min(tasks.size(), start + width); ++i)
      batch.push_back(std::async(std::launch::async, tasks[i]));
    for (std::size_t i = 0; i < batch.size(); ++i) out[start + i] = batch[i].get();
  }
  return out;
}

std::string greens_section() {
  const HomogeneousModel model;
  std::vector<std::function<std::string()>> tasks;
  for (int type : {1, 2, 3})
    tasks.push_back([model, type] {
      // Six receivers 130 m below the source, 119 m left to 98 m right; 700
      // steps (0.19 s) end before the first edge reflection (0.25 s).
      const GreensRun run = run_greens_case(model, type, 700, 2, 62, 39, 59, 4, 0.8);
      std::string text = format("source_type %d (stability factor %.3f, 700 steps, sampled every 2 steps):\n", type,
                                run.stability_factor);
      double worst = 0.0, worst_shift = 0.0;
      for (const TraceFigures& t : run.traces) {
        text += format("  receiver %d (dx %7.1f m, dz %6.1f m) v_%c: %s\n", t.receiver, t.dx, t.dz, t.component,
                       describe(t.figures).c_str());
        if (type == 3) text += format("      residual in the S window %.3e of the trace norm\n", t.s_window_residual);
        worst = std::max(worst, t.figures.misfit);
        worst_shift = std::max(worst_shift, std::fabs(t.figures.shift));
      }
      text += format("  largest misfit %.3e (target 1e-3), largest |shift| %.4f samples (target 0.05): %s\n", worst,
                     worst_shift, worst <= 1e-3 && worst_shift <= 0.05 ? "pass" : "FAIL");
      return text;
    });
  std::string text = "== Full-space Green's functions (homogeneous, ibound 2, 25 m bell, 50 Hz) ==\n";
  for (const std::string& s : run_parallel(tasks, 3)) text += s;
  return text;
}

std::string convergence_section() {
  struct Case {
    int tord, ibound;
    double alpha, f0, dt0_ms;
    int steps;
    const char* note;
  };
  const Case cases[] = {
      {1, 0, 8.0, 500.0, 0.03125, 20, "no edge treatment"},
      {2, 0, 8.0, 500.0, 0.0625, 20, "no edge treatment"},
      {4, 0, 8.0, 500.0, 0.25, 20, "no edge treatment"},
      {4, 0, 8.0, 500.0, 0.25, 40, "no edge treatment, twice as long"},
      {1, 2, 25.0, 100.0, 0.0625, 20, "absorbing edges, resolved 25 m bell (edges quiet)"},
      {2, 2, 25.0, 250.0, 0.25, 20, "absorbing edges, resolved 25 m bell (edges quiet)"},
      {4, 2, 25.0, 250.0, 0.25, 20, "absorbing edges, resolved 25 m bell (edges quiet)"},
      {4, 2, 8.0, 500.0, 0.25, 20, "absorbing edges, 8 m bell (field at the edges)"},
  };
  std::vector<std::function<std::string()>> tasks;
  for (const Case& c : cases)
    tasks.push_back([c] {
      const ConvergenceFigures f = convergence(c.tord, c.ibound, c.alpha, c.f0, c.dt0_ms, c.steps);
      return format(
          "tord %d, ibound %d, %s; bell %.0f m, %.0f Hz, %d coarse steps, coarsest factor %.3f\n"
          "  errors against the finest run %.3e %.3e %.3e; orders from successive runs %.3f %.3f"
          " (from the finest run alone %.3f %.3f)\n",
          c.tord, c.ibound, c.note, c.alpha, c.f0, c.steps, f.factor, f.vs_finest[0], f.vs_finest[1], f.vs_finest[2],
          f.orders[0], f.orders[1], f.finest_orders[0], f.finest_orders[1]);
    });
  std::string text = "== Time convergence (dt halved three times, same final time) ==\n";
  for (const std::string& s : run_parallel(tasks, 8)) text += s;
  return text;
}

std::string free_surface_section() {
  const HomogeneousModel model;
  const SurfaceFigures f = free_surface_run(1000, 15.0, 80.0, 15.0, 56, 76, 2);
  const double cr = rayleigh_speed(model.medium.vp, model.medium.vs);
  std::string text = "== Free surface (ibound 3, vertical force 15 m deep, 80 Hz, 15 m bell, 1000 steps) ==\n";
  for (std::size_t r = 0; r < f.offsets.size(); ++r)
    text +=
        format("  offset %6.1f m: Rayleigh wave %.4f s after the first receiver\n", f.offsets[r], f.arrival_times[r]);
  text += format("  moveout speed %.1f m/s, Rayleigh equation %.1f m/s (%.4f vs), ratio %.4f\n", f.rayleigh_speed, cr,
                 cr / model.medium.vs, f.rayleigh_speed / cr);
  return text;
}

// Garvin's problem: an explosion 75 m below the free surface of ibound 3,
// the surface records against the exact half-space solution; 800 steps end
// before the first reflection from a side edge reaches the receivers.
std::string lamb_run(double factor, int nt, int isamp) {
  using cheb2d::testing::read_reals;
  const HomogeneousModel model;
  const double depth = 75.0;
  const int ixa = 54, ixe = 68, irec = 2;
  cheb2d::testing::ScratchDir dir;
  ParamFile p = model.params(factor, nt);
  p.set("source_type", "3")
      .set("ibound", "3")
      .set("zzs", real_text(depth))
      .set("izrec", "0")
      .set("isamp", std::to_string(isamp))
      .set("ixa", std::to_string(ixa))
      .set("ixe", std::to_string(ixe))
      .set("irec", std::to_string(irec));
  const auto result = cheb2d::testing::run_program(p.text(), dir.path());
  if (result.status != 0) return "== Lamb's problem: the run failed ==\n";
  const float dt = program_dt(model.dt_ms(factor));
  const auto xco = read_reals(dir / "run_xco");
  const auto sx = read_reals(dir / "run_x");
  const auto sz = read_reals(dir / "run_z");
  std::vector<double> offsets;
  for (int ix = ixa; ix <= ixe; ix += irec) offsets.push_back(xco[ix] - model.extent / 2.0);
  const ProgramWavelet wavelet(50.0f, dt, nt);
  const int samples = nt / isamp;
  const auto refs = lamb_explosion_traces(model.medium, 25.0, depth, wavelet, offsets, isamp * double(dt), samples);
  std::string text = format("stability factor %.1f, %d steps, sampled every %d steps:\n", factor, nt, isamp);
  double worst = 0.0;
  for (std::size_t r = 0; r < offsets.size(); ++r)
    for (char comp : {'x', 'z'}) {
      const auto& file = comp == 'x' ? sx : sz;
      std::vector<double> trace(file.begin() + r * samples, file.begin() + (r + 1) * samples);
      const Comparison c = compare(trace, comp == 'x' ? refs[r].vx : refs[r].vz);
      worst = std::max(worst, c.misfit);
      text += format("  offset %6.1f m v_%c: %s\n", offsets[r], comp, describe(c).c_str());
    }
  text += format("  largest misfit %.3e\n", worst);
  return text;
}

std::string lamb_section() {
  // The same record with half the step: the surface correction runs twice as often.
  const std::vector<std::function<std::string()>> tasks = {[] { return lamb_run(0.8, 800, 2); },
                                                           [] { return lamb_run(0.4, 1600, 4); }};
  std::string text =
      "== Lamb's problem (Garvin): explosion 75 m below the free surface of ibound 3, surface receivers ==\n";
  for (const std::string& s : run_parallel(tasks, 2)) text += s;
  return text;
}

std::string energy_section() {
  const HomogeneousModel model;
  cheb2d::testing::ScratchDir dir;
  ParamFile p = model.params(0.8, 1200);
  p.set("source_type", "3");
  Simulation sim(p, dir.path());
  const ProgramWavelet wavelet(50.0f, sim.state().dt, 1200);
  const int source_end = static_cast<int>(std::ceil(wavelet.hold_time() / sim.state().dt)) + 1;
  std::string text = "== Energy of an explosion at the centre (ibound 2, 1200 steps) ==\n";
  double e0 = 0.0;
  for (int it = 1; it <= 1200; ++it) {
    sim.step();
    if (it == source_end) {
      e0 = elastic_energy(sim.state());
      text += format("  step %4d (source stopped): energy %.9e\n", it, e0);
    }
    if (it % 100 == 0 && it > source_end) {
      const double e = elastic_energy(sim.state());
      text += format("  step %4d (t = %.3f s): energy %.9e, %.6f of the energy at the source's end\n", it, sim.time(),
                     e, e / e0);
    }
  }
  text += "  (the explosion radiates P only; its front reaches the nearest edges at about step 600)\n";
  return text;
}

// A step is stable if it does not amplify any pattern of the field: from
// white noise in all five components (stresses scaled by the P impedance,
// so that both halves carry energy), the elastic energy after `steps`
// steps without a source must not exceed ten times its start. Any mode the
// step amplifies by 1 % per step passes that bound within 600 steps.
bool stable(int tord, int ibound, int stretch, double factor, int steps) {
  HomogeneousModel model;
  model.stretch = stretch;
  cheb2d::testing::ScratchDir dir;
  ParamFile p = model.params(factor, steps);
  p.set("tord", std::to_string(tord)).set("ibound", std::to_string(ibound)).set("source_type", "0");
  Simulation sim(p, dir.path());
  State& s = sim.state();
  unsigned long long seed = 12345;
  const auto noise = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  };
  const double impedance = model.medium.rho * model.medium.vp;
  for (int c = 1; c <= ncomp; ++c)
    for (int q = 0; q < default_grid.npts(); ++q)
      s.wavefield.plane(current, c)[q] = static_cast<float>(noise() * (c <= v_z ? 1.0 : impedance));
  const double start = elastic_energy(s);
  for (int it = 1; it <= steps; ++it) {
    sim.step();
    if (it % 20 == 0 && !(elastic_energy(s) <= 10.0 * start)) return false;
  }
  return elastic_energy(s) <= 10.0 * start;
}

std::string stability_section() {
  const int steps = 600;
  std::vector<std::function<std::string()>> tasks;
  for (int stretch : {0, 1})
    for (int tord : {1, 2, 4})
      for (int ibound : {1, 2, 3, 4})
        tasks.push_back([=] {
          double lo = 0.0, hi = 2.5;
          for (int i = 0; i < 9; ++i) {
            const double mid = 0.5 * (lo + hi);
            (stable(tord, ibound, stretch, mid, steps) ? lo : hi) = mid;
          }
          const char* grid = stretch ? "stretched" : "unstretched";
          if (lo == 0.0)
            return format("  %-11s tord %d ibound %d: no stable factor (unstable at %.4f)\n", grid, tord, ibound, hi);
          return format("  %-11s tord %d ibound %d: largest stable factor %.3f\n", grid, tord, ibound, lo);
        });
  std::string text = format(
      "== Stability limits (bisection on dt, 9 halvings of [0, 2.5]; stable = from white noise the elastic energy"
      " stays below ten times its start over %d steps; 1000 m square, vp 3500, vs 2000; stretched = gamma 0.99) ==\n",
      steps);
  for (const std::string& s : run_parallel(tasks, 6)) text += s;
  return text;
}

// Free surfaces on all four edges: an explosion at the centre of the closed
// box, 20,000 steps at factor 0.5 (3.4 s, about 24 crossings of the box by
// the P wave).
std::string free_surface_box_section() {
  const int nt = 20000;
  const BoxFigures f = free_surface_box(nt, 0.5, 100);
  std::string text = format(
      "== ibound 1: explosion at the centre of the closed box (stretched, factor 0.5, %d steps) ==\n", nt);
  text += format("  source stopped at step %d: energy %.9e\n", f.source_end, f.energy_at_source_end);
  text += format("  energy from then on (every 100 steps): %.6f to %.6f of that; at step %d %.6f\n",
                 f.smallest_energy / f.energy_at_source_end, f.largest_energy / f.energy_at_source_end, nt,
                 f.final_energy / f.energy_at_source_end);
  text += format("  largest |v| over all steps %.3e m/s (step %d); over the last %d steps %.3e m/s\n",
                 f.largest_velocity, f.largest_velocity_step, nt / 10, f.largest_velocity_late);
  text += "  energy after each tenth of the run, relative to the source's end:";
  for (double e : f.tenths) text += format(" %.6f", e / f.energy_at_source_end);
  text += "\n";
  return text;
}

}  // namespace
}  // namespace cheb2d::physics

int main(int argc, char** argv) {
  using namespace cheb2d::physics;
  const std::filesystem::path dir = argc > 1 ? argv[1] : "runs/verify";
  const std::pair<const char*, std::function<std::string()>> sections[] = {
      {"greens", greens_section},   {"convergence", convergence_section}, {"free_surface", free_surface_section},
      {"lamb", lamb_section},       {"energy", energy_section},           {"stability", stability_section},
      {"box", free_surface_box_section}};
  std::vector<std::string> chosen(argv + std::min(argc, 2), argv + argc);
  for (const std::string& name : chosen)
    if (std::none_of(std::begin(sections), std::end(sections), [&](const auto& s) { return name == s.first; })) {
      std::cerr << "cheb2d_verify: no section '" << name << "'; sections:";
      for (const auto& s : sections) std::cerr << ' ' << s.first;
      std::cerr << '\n';
      return 2;
    }
  std::filesystem::create_directories(dir);
  std::ofstream report(dir / (chosen.empty() ? "report.txt" : "report_partial.txt"));
  for (const auto& [name, section] : sections) {
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), name) == chosen.end()) continue;
    const std::string text = section();
    std::cout << text << "\n" << std::flush;
    report << text << "\n" << std::flush;
  }
  return 0;
}
