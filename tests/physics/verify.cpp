// The longer verification runs behind `make verify`: the closed-form
// comparisons over longer records, the convergence orders with and without
// edge treatment, the Rayleigh speed over longer offsets, the energy as the
// waves leave through the absorbing edges, the stability limits by
// bisection, the closed box of ibound 1 over 20,000 steps, the absorbing
// layer's energy, misfits and long runs, the ringing of coarse grids
// behind the coarse-grid warning, and the independent references (the
// layered medium, water, attenuation) against their closed forms.
// Writes every figure to <dir>/report.txt (and to standard output); names
// after the directory run only those sections.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "absorbing_layer.hpp"
#include "attenuation_case.hpp"
#include "closed_box.hpp"
#include "convergence.hpp"
#include "free_surface.hpp"
#include "greens_case.hpp"
#include "half_spaces.hpp"
#include "lamb.hpp"
#include "layered.hpp"
#include "point_candidates.hpp"
#include "sources_case.hpp"
#include "viscoelastic.hpp"
#include "water.hpp"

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
// white noise, the elastic energy after `steps` steps without a source must
// not exceed ten times its start. Any mode the step amplifies by 1 % per
// step passes that bound within 600 steps. layer: an absorbing layer, m.
bool stable(int tord, int ibound, double layer, int stretch, double factor, int steps) {
  HomogeneousModel model;
  model.stretch = stretch;
  cheb2d::testing::ScratchDir dir;
  ParamFile p = model.params(factor, steps);
  p.set("tord", std::to_string(tord)).set("ibound", std::to_string(ibound)).set("source_type", "0");
  if (layer > 0.0) p.setting("absorbing_layer", real_text(layer));
  Simulation sim(p, dir.path());
  State& s = sim.state();
  fill_with_noise(s, model.medium.rho * model.medium.vp);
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
  // ibound, and the width of an absorbing layer (m).
  const std::pair<int, double> edges[] = {{1, 0.0}, {2, 0.0}, {3, 0.0}, {4, 0.0}, {2, 100.0}, {3, 100.0}};
  for (int stretch : {0, 1})
    for (int tord : {1, 2, 4})
      for (const auto& [ibound, layer] : edges)
        tasks.push_back([=] {
          double lo = 0.0, hi = 2.5;
          for (int i = 0; i < 9; ++i) {
            const double mid = 0.5 * (lo + hi);
            (stable(tord, ibound, layer, stretch, mid, steps) ? lo : hi) = mid;
          }
          const char* grid = stretch ? "stretched" : "unstretched";
          const std::string edge =
              "ibound " + std::to_string(ibound) + (layer > 0.0 ? format(" with a %.0f m layer", layer) : "");
          if (lo == 0.0)
            return format("  %-11s tord %d %s: no stable factor (unstable at %.4f)\n", grid, tord, edge.c_str(), hi);
          return format("  %-11s tord %d %s: largest stable factor %.3f\n", grid, tord, edge.c_str(), lo);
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
  std::string text =
      format("== ibound 1: explosion at the centre of the closed box (stretched, factor 0.5, %d steps) ==\n", nt);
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

// A 1 km water layer over a layered seabed (sediment, then rock), the
// seabed and the sediment's base on breaks, a free surface on the water,
// absorbing edges elsewhere: an explosion 100 m under the surface, 20,000
// steps, the energy every 2000 steps after the source's end.
std::string water_long_section() {
  const int nt = 20000;
  cheb2d::testing::ScratchDir dir;
  cheb2d::testing::write_file(dir / "seabed.txt", "0 1500 0 1000\n1000 1800 600 1900\n1400 3000 1700 2200\n");
  HomogeneousModel model;
  model.medium = {3000.0, 1700.0, 2200.0};
  model.extent = 2000.0;
  ParamFile p = model.params(0.5, nt);
  p.set("model_type", "3")
      .set("spare_name", (dir / "seabed.txt").string())
      .set("source_type", "3")
      .set("aa", "10.0")
      .set("alpha", "40.0")
      .set("xxs", "1000.")
      .set("zzs", "100.")
      .set("ibound", "3")
      .setting("z_breaks", "layers")
      .setting("nz", "40 24 36");
  Simulation sim(p, dir.path());
  sim.state().threads = 4;
  const ProgramWavelet wavelet(10.0f, sim.state().dt, nt);
  const int source_end = static_cast<int>(std::ceil(wavelet.hold_time() / sim.state().dt)) + 1;
  std::string text = format(
      "== water: a 1000 m water layer over sediment and rock (breaks at 1000 m and 1400 m, rows of 40, 24, 36 "
      "intervals), free surface on the water, absorbing elsewhere, explosion at 100 m depth, %d steps ==\n",
      nt);
  double at_end = 0.0, largest = 0.0;
  text += "  energy after every 2000 steps, relative to the source's end:";
  for (int it = 1; it <= nt; ++it) {
    sim.step();
    if (it == source_end) at_end = elastic_energy(sim.state());
    if (it > source_end && it % 500 == 0) largest = std::max(largest, elastic_energy(sim.state()) / at_end);
    if (it % 2000 == 0) text += format(" %.3e", elastic_energy(sim.state()) / at_end);
  }
  text += format("\n  largest energy after the source's end: %.6f of it; unstable step %d\n", largest,
                 sim.state().unstable_step);
  return text;
}

// The absorbing layer: the energy left after the direct waves have gone,
// for sources at the centre and near an edge, without a layer and with
// layers of 50 m and 100 m (a twentieth and a tenth of the side).
std::string layer_energy_section() {
  struct Case {
    const char* what;
    LayerRun run;
  };
  std::vector<Case> cases;
  for (double width : {0.0, 50.0, 100.0}) {
    cases.push_back({"explosion at the centre", {500.0, 500.0, 3, 2, width, 1}});
    cases.push_back({"explosion 150 m from the edge ix = 0", {150.0, 500.0, 3, 2, width, 1}});
    cases.push_back({"vertical force 150 m from the edge ix = 0", {150.0, 500.0, 2, 2, width, 1}});
    cases.push_back({"explosion 300 m below the free surface", {500.0, 300.0, 3, 3, width, 1}});
    cases.push_back({"vertical force 150 m from the corner (0, nz)", {150.0, 850.0, 2, 2, width, 1}});
  }
  const std::vector<int> steps = {1200, 1500, 2000, 3000};
  std::vector<std::function<std::string()>> tasks;
  for (const Case& c : cases)
    tasks.push_back([c, steps] {
      const EnergyLeft e = energy_left(c.run, steps);
      std::string line = format("  %-45s ibound %d, layer %3.0f m: source stops at step %d;", c.what, c.run.ibound,
                                c.run.width, e.source_end);
      for (double r : e.relative) line += format(" %.2e", r);
      return line + "\n";
    });
  std::string text =
      "== Absorbing layer: energy left (relative to the energy when the source stops) after 1200, 1500, 2000 and"
      " 3000 steps (0.33, 0.41, 0.55, 0.82 s; factor 0.8, stretched 1000 m square) ==\n";
  for (const std::string& s : run_parallel(tasks, 8)) text += s;
  return text;
}

// Seismograms 100 m inside the inner edge of the bottom layer (of a 100 m
// layer when there is none), where the wave reflected by that edge would
// arrive at 0 to 60 degrees, against the closed-form full space; without a
// layer, and with layers of 50, 100 and 150 m.
std::string layer_misfit_section() {
  const std::vector<double> angles = {0.0, 15.0, 30.0, 45.0, 60.0};
  std::vector<std::function<std::string()>> tasks;
  struct Case {
    int type;
    double width, aa, xs, zs;
  };
  std::vector<Case> cases;
  for (int type : {1, 2, 3})
    for (double width : {0.0, 50.0, 100.0}) cases.push_back({type, width, 50.0, 250.0, 700.0});
  // A lower frequency: the longest waves are absorbed least. The source of
  // the wider layer moves up and left with the layer's inner edges, so that
  // every receiver stays two bell widths and more from it.
  cases.push_back({2, 100.0, 25.0, 250.0, 700.0});
  cases.push_back({2, 150.0, 25.0, 200.0, 600.0});
  for (const Case& c : cases)
    tasks.push_back([=] {
      const LayerRun run{c.xs, c.zs, c.type, 2, c.width, 1, c.aa};
      std::string line =
          format("  source_type %d at (%.0f, %.0f), %2.0f Hz, layer %3.0f m:", c.type, c.xs, c.zs, c.aa, c.width);
      double worst = 0.0;
      for (const ReceiverMisfit& m : layer_misfits(run, angles, 1700)) {
        line += format("  %4.1f deg %.2e", m.angle, m.misfit);
        worst = std::max(worst, m.misfit);
      }
      return line + format("  (largest %.2e)\n", worst);
    });
  std::string text =
      "== Absorbing layer: relative L2 misfit of (v_x, v_z) against the full space, 1700 steps (0.47 s), receivers on"
      " the grid row nearest 100 m inside the layer's inner edge ==\n";
  for (const std::string& s : run_parallel(tasks, 11)) text += s;
  return text;
}

// The same receivers against a reference run: the model three times wider
// on three times the grid intervals (the same spacing and time step), whose
// edges are far enough that nothing returns within the record; and the two
// references against each other.
std::string layer_reference_section() {
  const std::vector<double> angles = {0.0, 15.0, 30.0, 45.0, 60.0};
  const int nt = 1700;
  std::string text =
      "== Absorbing layer: misfits against a reference run on a 3000 m square, 301 x 301 grid (gamma 0.9995, the"
      " same dt), 1700 steps ==\n";
  for (int type : {2, 3}) {
    const LayerRun with{250.0, 700.0, type, 2, 100.0, 2};
    const LayerRun without{250.0, 700.0, type, 2, 0.0, 2};
    std::vector<std::function<LayerTraces()>> runs = {[&] { return layer_traces(with, angles, nt); },
                                                      [&] { return layer_traces(without, angles, nt); }};
    std::future<LayerTraces> a = std::async(std::launch::async, runs[0]);
    std::future<LayerTraces> b = std::async(std::launch::async, runs[1]);
    const LayerTraces layered = a.get(), bare = b.get();
    const std::vector<Trace> wide = wide_model_traces(with, layered, nt, 3, 0.9995, 8);
    const std::vector<Trace> exact = full_space_traces(with, layered, nt);
    const auto line = [&](const char* what, const LayerTraces* run, const std::vector<Trace>* other) {
      std::string l = format("  source_type %d, %-34s", type, what);
      for (std::size_t k = 0; k < wide.size(); ++k)
        l += format("  %4.1f deg %.2e", layered.angles[k], misfit(run ? run->traces[k] : (*other)[k], wide[k]));
      return l + "\n";
    };
    text += line("100 m layer against the wide run:", &layered, nullptr);
    text += line("no layer against the wide run:", &bare, nullptr);
    text += line("full space against the wide run:", nullptr, &exact);
  }
  return text;
}

// Long runs with the layer: the energy of an explosion over 20,000 steps
// (at the centre of the homogeneous square and in the three-layer medium),
// and white noise over 6,000 steps with and without a layer.
std::string layer_long_section() {
  std::vector<std::function<std::string()>> tasks;
  for (int model_type : {1, 2})
    tasks.push_back([model_type] {
      const int nt = 20000;
      const HomogeneousModel model;
      cheb2d::testing::ScratchDir dir;
      // Factor 0.8 of the fastest medium (vp 5000 m/s in the three layers).
      // One step more than measured: the last step of a run reads source
      // samples past the wavelet, which end its hold with a jump.
      ParamFile p = model.params(model_type == 2 ? 0.8 * 3500.0 / 5000.0 : 0.8, nt + 1);
      p.set("source_type", "3").set("model_type", std::to_string(model_type)).setting("absorbing_layer", "100");
      Simulation sim(p, dir.path());
      const ProgramWavelet wavelet(50.0f, sim.state().dt, 2000);
      const int source_end = static_cast<int>(std::ceil(wavelet.hold_time() / sim.state().dt)) + 1;
      double e0 = 0.0, largest = 0.0;
      std::string line = format(
          "  explosion at the centre, model_type %d, 100 m layer, %d steps; energy / energy"
          " when the source stops, every 2000 steps:",
          model_type, nt);
      for (int it = 1; it <= nt; ++it) {
        sim.step();
        if (it < source_end || (it % 100 != 0 && it != source_end)) continue;
        const double e = elastic_energy(sim.state());
        if (it == source_end) e0 = e;
        if (it >= 2000) largest = std::max(largest, e / e0);
        if (it % 2000 == 0) line += format(" %.2e", e / e0);
      }
      return line + format("; largest from step 2000 on %.2e\n", largest);
    });
  for (double width : {0.0, 100.0})
    tasks.push_back([width] {
      const int nt = 6000;
      const HomogeneousModel model;
      cheb2d::testing::ScratchDir dir;
      ParamFile p = model.params(0.8, nt);
      p.set("source_type", "0");
      if (width > 0.0) p.setting("absorbing_layer", real_text(width));
      Simulation sim(p, dir.path());
      fill_with_noise(sim.state(), model.medium.rho * model.medium.vp);
      const double start = elastic_energy(sim.state());
      std::string line = format("  white noise, ibound 2, layer %3.0f m; energy / start every 1000 steps:", width);
      for (int it = 1; it <= nt; ++it) {
        sim.step();
        if (it % 1000 == 0) line += format(" %.3e", elastic_energy(sim.state()) / start);
      }
      return line + "\n";
    });
  std::string text = "== Absorbing layer: long runs (factor 0.8, stretched 1000 m square) ==\n";
  for (const std::string& s : run_parallel(tasks, 4)) text += s;
  return text;
}

// Long runs: an explosion at the centre (factor 0.79) with the absorbing
// edges of ibound 2 and 3 alone (30,000 steps, enough to see them grow from
// round-off) and lined by a 100 m layer (100,000 steps). The kinetic and
// the whole energy, relative to their peaks over the direct waves (the
// first 2000 steps), every tenth of the run, and the largest of each from
// step 10,000 on. Without the source's hold at rest, the kinetic energy is
// what moves: the whole energy keeps the static field that the wavelet's
// last value holds around the source.
std::string long_runs_section() {
  struct Case {
    int ibound;
    double width;
    int nt;
  };
  const Case cases[] = {{2, 0.0, 30000}, {3, 0.0, 30000}, {2, 100.0, 100000}, {3, 100.0, 100000}};
  std::vector<std::function<std::string()>> tasks;
  for (const Case& c : cases)
    tasks.push_back([c] {
      const HomogeneousModel model;
      cheb2d::testing::ScratchDir dir;
      // One step more than measured: the last step of a run reads source
      // samples past the wavelet.
      ParamFile p = model.params(0.79, c.nt + 1);
      p.set("source_type", "3").set("ibound", std::to_string(c.ibound));
      if (c.width > 0.0) p.setting("absorbing_layer", real_text(c.width));
      Simulation sim(p, dir.path());
      std::string kinetic_line, total_line;
      EnergyParts peak, late;
      int not_finite = 0;
      for (int it = 1; it <= c.nt; ++it) {
        sim.step();
        if (it % 100 != 0) continue;
        const EnergyParts e = energy_parts(sim.state());
        if (!std::isfinite(e.total)) {
          not_finite = it;
          break;
        }
        if (it <= 2000) {
          peak.kinetic = std::max(peak.kinetic, e.kinetic);
          peak.total = std::max(peak.total, e.total);
        }
        if (it >= 10000) {
          late.kinetic = std::max(late.kinetic, e.kinetic);
          late.total = std::max(late.total, e.total);
        }
        if (it % (c.nt / 10) == 0) {
          kinetic_line += format(" %.1e", e.kinetic / peak.kinetic);
          total_line += format(" %.1e", e.total / peak.total);
        }
      }
      std::string text = format("  ibound %d, layer %3.0f m, every %d steps: kinetic%s; whole%s", c.ibound, c.width,
                                c.nt / 10, kinetic_line.c_str(), total_line.c_str());
      text += format("; largest from step 10000 on: kinetic %.1e, whole %.1e", late.kinetic / peak.kinetic,
                     late.total / peak.total);
      if (not_finite > 0) text += format("; not finite from step %d", not_finite);
      return text + "\n";
    });
  std::string text =
      "== Long runs: explosion at the centre, factor 0.79, stretched 1000 m square; energy relative to its peak over "
      "the direct waves ==\n";
  for (const std::string& s : run_parallel(tasks, 4)) text += s;
  return text;
}

// The point source against the point Green's functions, 250 m away, at three
// resolutions of the wavelet, on a model of 1600 m (161 x 161 points, 10.9 m
// at the centre) whose edges are far enough for the whole record.
std::string point_source_section() {
  std::vector<std::function<std::string()>> tasks;
  for (double f0 : {15.0, 25.0, 35.0})
    for (int type : {1, 3})
      tasks.push_back([f0, type] {
        const SourcesRun run = run_sources_case(far_field_case(type, f0, 1.6, 250.0, 0.23));
        if (run.status != 0)
          return format("  f0 %.0f Hz source_type %d: the run failed: %s", f0, type, run.err.c_str());
        double worst = 0.0, worst_shift = 0.0;
        for (const SourceTrace& tr : run.traces) {
          worst = std::max(worst, tr.figures.misfit);
          worst_shift = std::max(worst_shift, std::fabs(tr.figures.shift));
        }
        return format(
            "  %s, f0 %.0f Hz (%.1f grid spacings per S wavelength at f0): largest misfit %.3e, largest |shift| %.4f "
            "samples\n",
            type == 1 ? "point force x" : "point explosion", f0, run.points_per_s_wavelength, worst, worst_shift);
      });
  std::string text = "== Point source (point_source = yes) in the far field, 250 m, between grid points ==\n";
  for (const std::string& s : run_parallel(tasks, 3)) text += s;
  return text;
}

// The case in the fast arithmetic where the suite's own arithmetic is not
// set, on one thread.
SourcesCase fast_on_one_thread(SourcesCase c) {
  if (std::getenv("CHEB2D_PHYSICS_ARITHMETIC") == nullptr) c.settings.push_back({"arithmetic", "fast"});
  c.threads = 1;
  return c;
}

const char* mechanism_name(int source_type) {
  return source_type == 2 ? "vertical force" : source_type == 3 ? "explosion" : "double couple";
}

// The problem of peers_case (gamma 0.995) on 67 and 80 intervals a side,
// on every grid from 100 to 161 and on 200, 201, 250 and 251, for the
// three mechanisms: the worst receiver's misfit by grid, the smallest grid
// and its time for each figure (the processor time of its thread), the
// largest change between neighbouring grids and the largest ratio of an
// even grid's misfit to that of the odd grid below it, both above the
// misfits' floor of 5e-5 (docs/physics.md); the floor on 250 and 251
// intervals with other sources; then the exact arithmetic on two grids.
std::string peers_section() {
  // 67 and 80 intervals: 1.7 and 2 points per shortest S wavelength of the
  // wavelet, vs / (2.5 f0), over the largest spacing (the coarse-grid
  // warning's measure).
  std::vector<int> sizes = {67, 80};
  for (int n = 100; n <= 161; ++n) sizes.push_back(n);
  for (int n : {200, 201, 250, 251}) sizes.push_back(n);
  struct Result {
    int n;
    double misfit, seconds;
  };
  std::string text =
      "== Point source on the peers' problem (2 km box, 15 Hz Ricker from a file, 7 receivers 300 m below the "
      "source, worst receiver misfit over 0-0.44 s; gamma 0.995, fast arithmetic, one thread) ==\n";
  for (int type : {2, 3, 4}) {
    std::vector<std::function<std::string()>> tasks;
    std::vector<Result> results(sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k)
      tasks.push_back([&results, &sizes, k, type] {
        const SourcesRun run = run_sources_case(fast_on_one_thread(peers_case(type, sizes[k])));
        results[k] = {sizes[k], run.status == 0 ? run.worst_misfit() : -1.0, run.thread_seconds};
        return std::string();
      });
    run_parallel(tasks, 6);
    text += format("  %s:\n", mechanism_name(type));
    for (std::size_t k = 0; k < results.size(); ++k)
      text += format("%s%4d %.2e%s", k % 8 == 0 ? "   " : "  ", results[k].n, results[k].misfit,
                     k % 8 == 7 || k + 1 == results.size() ? "\n" : "");
    for (double figure : {1e-2, 1e-3, 1e-4})
      for (const Result& r : results)
        if (r.misfit >= 0.0 && r.misfit <= figure) {
          text += format("    %.0e first at %d intervals, %.2f s\n", figure, r.n, r.seconds);
          break;
        }
    constexpr double floor = 5e-5;
    double change = 1.0, even = 0.0;
    int change_at = 0, even_at = 0;
    for (std::size_t k = 0; k + 1 < results.size(); ++k) {
      const Result &a = results[k], &b = results[k + 1];
      if (b.n != a.n + 1 || std::min(a.misfit, b.misfit) < floor) continue;
      const double ratio = std::max(a.misfit, b.misfit) / std::min(a.misfit, b.misfit);
      if (ratio > change) change = ratio, change_at = a.n;
      if (b.n % 2 == 0 && b.misfit / a.misfit > even) even = b.misfit / a.misfit, even_at = b.n;
    }
    text += format(
        "    largest change between neighbouring grids %.2fx (%d to %d); largest even over the odd grid "
        "below %.2f (%d)\n",
        change, change_at, change_at + 1, even, even_at);
  }
  // The floor on 250 and 251 intervals: the force as a 20 m bell, and as
  // the point source 3.3 m right of and 2.9 m above the centre.
  std::vector<std::function<std::string()>> floor;
  for (int n : {250, 251})
    for (bool bell : {true, false})
      floor.push_back([n, bell] {
        SourcesCase c = peers_case(2, n);
        if (bell) {
          c.alpha = 20.0;
        } else {
          c.xs += 3.3;
          c.zs -= 2.9;
          for (ModelPoint& r : c.receivers) r.x += 3.3f, r.z -= 2.9f;
        }
        return format("  floor, vertical force, %s, %d intervals: %.2e\n",
                      bell ? "a 20 m bell" : "the point 3.3 m and 2.9 m off the centre", n,
                      run_sources_case(fast_on_one_thread(c)).worst_misfit());
      });
  for (const std::string& line : run_parallel(floor, 4)) text += line;
  std::vector<std::function<std::string()>> exact;
  for (int type : {2, 4})
    for (int n : {120, 161})
      exact.push_back([type, n] {
        SourcesCase c = peers_case(type, n);
        c.threads = 1;
        const SourcesRun e = run_sources_case(c), f = run_sources_case(fast_on_one_thread(c));
        return format("  exact arithmetic, %s, %d intervals: %.4e (fast %.4e), %.2f s (fast %.2f s)\n",
                      mechanism_name(type), n, e.worst_misfit(), f.worst_misfit(), e.thread_seconds, f.thread_seconds);
      });
  for (const std::string& line : run_parallel(exact, 4)) text += line;
  return text;
}

// The representations a point source could take, on the peers' problem at
// 120, 121, 160 and 161 intervals: the worst receiver's misfit of each.
std::string point_candidates_section() {
  const std::vector<Candidate> candidates = point_candidates();
  const int sizes[] = {120, 121, 160, 161};
  std::vector<std::function<std::string()>> tasks;
  for (const Candidate& cand : candidates)
    for (int type : {2, 3, 4})
      tasks.push_back([&cand, type, &sizes] {
        std::string line = format("  %-62s %-14s", cand.name.c_str(), mechanism_name(type));
        for (int n : sizes)
          line += format(" %d: %.2e", n,
                         run_candidate(fast_on_one_thread(peers_case(type, n)), cand.spread).worst_misfit());
        return line + "\n";
      });
  std::string text =
      "== Representations of the point source on the peers' problem (worst receiver misfit; gamma 0.995, fast "
      "arithmetic) ==\n";
  for (const std::string& line : run_parallel(tasks, 6)) text += line;
  return text;
}

// Receivers near the source on the peers' problem, 161 intervals (13.2 m
// apart at the centre): 100 m away at 0, 30, 45 and 90 degrees from the
// source's row, 200 m away at 0, 45 and 90, and 50 m below; the program's
// delta and the delta of 4 lines with the cutoff 1.
std::string point_near_section() {
  const std::vector<Candidate> all = point_candidates();
  const Candidate* chosen[] = {&all[0], &all[4]};
  std::vector<std::function<std::string()>> tasks;
  for (const Candidate* cand : chosen)
    for (int type : {2, 3})
      tasks.push_back([cand, type] {
        SourcesCase c = fast_on_one_thread(peers_case(type, 161));
        c.receivers.clear();
        const auto at = [&](double distance, double degrees) {
          const double a = degrees * M_PI / 180.0;
          c.receivers.push_back(
              {static_cast<float>(c.xs + distance * std::cos(a)), static_cast<float>(c.zs + distance * std::sin(a))});
        };
        for (double degrees : {0.0, 30.0, 45.0, 90.0}) at(100.0, degrees);
        for (double degrees : {0.0, 45.0, 90.0}) at(200.0, degrees);
        at(50.0, 90.0);
        const SourcesRun run = run_candidate(c, cand->spread);
        std::string line = format("  %-62s %-14s", cand->name.c_str(), mechanism_name(type));
        for (double m : run.receiver_misfits) line += format(" %.1e", m);
        return line + "\n";
      });
  std::string text =
      "== Receivers near the point source, peers' problem on 161 intervals (misfit at 100 m: 0, 30, 45, 90 degrees; "
      "200 m: 0, 45, 90; 50 m: 90) ==\n";
  for (const std::string& line : run_parallel(tasks, 4)) text += line;
  return text;
}

// The point source driven by the built-in 50 Hz wavelet: the point
// source's own, which starts at 1e-8 of its peak, against the parameter
// file's, which starts at 1e-3 of it (given as a file of its samples): a
// 500 m model on 101 x 101 points (5.7 m apart at the centre, 7 points per
// S wavelength at 50 Hz), the source between grid points, four receivers
// 100 m away, 0.1 s.
std::string wavelet_start_section() {
  std::vector<std::function<std::string()>> tasks;
  for (int type : {1, 3})
    for (bool step : {false, true})
      tasks.push_back([type, step] {
        SourcesCase c = far_field_case(type, 50.0, 0.5, 100.0, 0.1);
        c.model.intervals = 100;
        c.file_f0.reset();
        const float dt = program_dt(c.model.dt_ms(c.factor));
        c.nt = static_cast<int>(std::ceil(0.1 / dt));
        if (step) c.builtin_shape = classic_ricker;
        const SourcesRun run = run_sources_case(c);
        return format("  %s, %s: worst receiver misfit %.3e\n", type == 1 ? "point force x" : "point explosion",
                      step ? "the parameter file's wavelet (a step of 1e-3 at t = 0)" : "its own wavelet",
                      run.worst_misfit());
      });
  std::string text = "== Point source: the start of the built-in wavelet ==\n";
  for (const std::string& line : run_parallel(tasks, 4)) text += line;
  return text;
}

// The acausal ringing behind the coarse-grid warning: the largest value of
// either component ahead of the first arrival, over the trace maximum, for
// a force along z at the centre of a 2000 m square (vs 1000 m/s, vp 2000
// m/s, unstretched 101 x 101 grid, largest spacing 31.4 m), against the
// points per shortest S wavelength vs / (2.5 aa) over that spacing. The
// receivers lie on the row iz = 25, 707 m above the source and 0 to 891 m
// beside it, away from the edges; the window ends 3 bell widths (at least
// 3 spacings) before the P arrival. alpha_spacings 0 is the one grid point
// of alpha 0, below 0 the point source of point_source = yes.
std::string ringing_run(double ppw, double alpha_spacings) {
  const int n = 100;
  const double extent = 2000.0, vs = 1000.0, vp = 2000.0, half = extent / 2.0;
  std::vector<double> co(n + 1);
  for (int i = 0; i <= n; ++i) co[i] = half * (1.0 - std::cos(i * M_PI / n));
  double largest = 0.0, smallest = extent;
  for (int i = 0; i < n; ++i) {
    largest = std::max(largest, co[i + 1] - co[i]);
    smallest = std::min(smallest, co[i + 1] - co[i]);
  }
  const double aa = vs / (2.5 * ppw * largest), alpha = alpha_spacings * largest;
  const std::string dt_ms = real_text(0.5 * smallest / vp * 1000.0);
  const float dt = program_dt(dt_ms);
  const int iz = n / 4, ixa = n / 2, ixe = n / 2 + static_cast<int>(0.35 * n), isamp = 4;
  const double rise = std::hypot(co[iz] - half, 0.0);
  const int nt = static_cast<int>((std::hypot(co[ixe] - half, rise) / vs + 2.5 / aa) / dt);
  ParamFile p;
  p.set("nt", std::to_string(nt)).set("dt", dt_ms).set("vs0", real_text(vs)).set("vp0", real_text(vp));
  p.set("rho0", "2000.0").set("xmax", real_text(extent)).set("zmax", real_text(extent));
  p.set("xxs", real_text(half)).set("zzs", real_text(half)).set("source_type", "2").set("aa", real_text(aa));
  p.set("alpha", real_text(alpha)).set("ixa", std::to_string(ixa)).set("ixe", std::to_string(ixe)).set("irec", "1");
  p.set("izrec", std::to_string(iz)).set("isamp", std::to_string(isamp)).set("ibound", "2");
  p.set("icheck", "1000000").setting("nx", std::to_string(n)).setting("nz", std::to_string(n));
  if (alpha_spacings < 0.0) p.set("alpha", "0.0").setting("point_source", "yes");
  cheb2d::testing::ScratchDir dir;
  const auto result = cheb2d::testing::run_program(p.text(), dir.path());
  if (result.status != 0) return format("  run failed with status %d\n", result.status);
  const auto sx = cheb2d::testing::read_reals(dir / "run_x"), sz = cheb2d::testing::read_reals(dir / "run_z");
  const int samples = nt / isamp;
  // The receiver on the source's own grid column apart: a point source
  // reaches it along the column at once, whatever its wavelet.
  double worst = 0.0, column = 0.0;
  for (int r = 0; r <= ixe - ixa; ++r) {
    const double distance = std::hypot(co[ixa + r] - half, co[iz] - half);
    const double window_end = (distance - 3.0 * std::max(alpha, largest)) / vp;
    double peak = 0.0, ahead = 0.0;
    for (int m = 0; m < samples; ++m) {
      const double v = std::max(std::fabs(sx[r * samples + m]), std::fabs(sz[r * samples + m]));
      peak = std::max(peak, v);
      if ((m + 1) * isamp * static_cast<double>(dt) < window_end) ahead = std::max(ahead, v);
    }
    if (r == 0)
      column = ahead / peak;
    else
      worst = std::max(worst, ahead / peak);
  }
  return format(
      "  %s, %.2f points per shortest S wavelength (aa %.1f Hz): ringing %.3f %% of the trace maximum (%.3f %% on "
      "the source's grid column)\n",
      alpha_spacings < 0.0    ? "point source (point_source = yes)"
      : alpha_spacings == 0.0 ? "one grid point (alpha 0)"
                              : format("bell of %.0f spacings", alpha_spacings).c_str(),
      ppw, aa, 100.0 * worst, 100.0 * column);
}

std::string ringing_section() {
  std::vector<std::function<std::string()>> tasks;
  for (double ppw : {5.0, 2.5, 2.0, 1.3, 0.85, 0.42}) tasks.push_back([ppw] { return ringing_run(ppw, 0.0); });
  for (double ppw : {0.85, 0.42, 0.21}) tasks.push_back([ppw] { return ringing_run(ppw, 2.0); });
  for (double ppw : {5.0, 2.5, 2.0, 1.3, 0.85, 0.42}) tasks.push_back([ppw] { return ringing_run(ppw, -1.0); });
  std::string text = "== ringing ahead of the first arrival against points per wavelength (coarse-grid warning) ==\n";
  for (const std::string& s : run_parallel(tasks, 4)) text += s;
  return text;
}

double relative_misfit(const std::vector<double>& trace, const std::vector<double>& ref) {
  double e2 = 0.0, r2 = 0.0;
  for (std::size_t i = 0; i < ref.size(); ++i) e2 += (trace[i] - ref[i]) * (trace[i] - ref[i]), r2 += ref[i] * ref[i];
  return std::sqrt(e2 / r2);
}

// The relative L2 misfit of a receiver's (v_x, v_z) together: a component
// that vanishes by symmetry counts against the other.
double station_misfit(const LayeredTraces& a, const LayeredTraces& ref) {
  double e2 = 0.0, r2 = 0.0;
  for (std::size_t i = 0; i < ref.vx.size(); ++i) {
    e2 += (a.vx[i] - ref.vx[i]) * (a.vx[i] - ref.vx[i]) + (a.vz[i] - ref.vz[i]) * (a.vz[i] - ref.vz[i]);
    r2 += ref.vx[i] * ref.vx[i] + ref.vz[i] * ref.vz[i];
  }
  return std::sqrt(e2 / r2);
}

// The layered reference in the full space: its wavenumber sums (direct
// waves in wavenumbers) and its closed form at damped frequencies against
// greens.hpp at real frequencies, six receivers 130 m below the source as
// in the greens section, 0.19 s.
std::string references_full_space() {
  const Medium medium{3500.0, 2000.0, 2500.0};
  const LayeredMedium full{{Material::elastic(medium.vp, medium.vs, medium.rho)}, {}};
  const ProgramWavelet wavelet(50.0f, 1.37e-4f, 1400);
  const double interval = 2.0 * 1.37e-4;
  const int samples = 700;
  std::vector<Station> stations;
  for (double dx : {-119.0, -76.0, -33.0, 11.0, 54.0, 98.0}) stations.push_back({500.0 + dx, 630.0});
  struct Case {
    const char* name;
    Mechanism m;
    double alpha;
  };
  const Case cases[] = {{"force along x, 25 m bell", Mechanism::force(0.0), 25.0},
                        {"force along z, 25 m bell", Mechanism::force(90.0), 25.0},
                        {"force at 30 degrees, 25 m bell", Mechanism::force(30.0), 25.0},
                        {"explosion, 25 m bell", Mechanism::tensor(1, 1, 0), 25.0},
                        {"moment 1 -0.5 0.7, 25 m bell", Mechanism::tensor(1.0, -0.5, 0.7), 25.0}};
  std::string text = "-- full space (vp 3500, vs 2000, rho 2500), 6 receivers 130 m below the source, 0.19 s --\n";
  for (const Case& c : cases) {
    const LineSource src{500.0, 500.0, c.m, c.alpha};
    WavenumberSum in_k;
    in_k.direct_in_wavenumbers = true;
    const auto summed = layered_traces(full, src, spectrum_of(wavelet), stations, interval, samples, in_k);
    const auto closed = layered_traces(full, src, spectrum_of(wavelet), stations, interval, samples);
    double sum_vs_greens = 0.0, closed_vs_greens = 0.0, sum_vs_closed = 0.0;
    for (std::size_t r = 0; r < stations.size(); ++r) {
      const double dx = stations[r].x - src.x, dz = stations[r].z - src.z;
      const auto response = [&](double w, cplx& vx, cplx& vz) {
        if (c.m.moment && c.m.m[0][1] == 0.0)
          velocity_response(SourceKind::explosion, medium, c.alpha, dx, dz, w, vx, vz);
        else
          mechanism_response(c.m, medium, c.alpha, dx, dz, w, vx, vz);
      };
      const ReferenceTraces ref =
          reference_traces_of(response, wavelet, 2.0 * medium.vp * 6.0 / c.alpha, interval, samples);
      for (int comp = 0; comp < 2; ++comp) {
        const auto& g = comp == 0 ? ref.vx : ref.vz;
        const auto& a = comp == 0 ? summed[r].vx : summed[r].vz;
        const auto& b = comp == 0 ? closed[r].vx : closed[r].vz;
        sum_vs_greens = std::max(sum_vs_greens, relative_misfit(a, g));
        closed_vs_greens = std::max(closed_vs_greens, relative_misfit(b, g));
        sum_vs_closed = std::max(sum_vs_closed, relative_misfit(a, b));
      }
      sum_vs_closed = std::max(sum_vs_closed, relative_misfit(summed[r].p, closed[r].p));
    }
    text += format(
        "  %-32s wavenumbers vs greens.hpp %.2e, closed form vs greens.hpp %.2e, wavenumbers vs closed form %.2e (p "
        "too)\n",
        c.name, sum_vs_greens, closed_vs_greens, sum_vs_closed);
  }
  return text;
}

// Lamb's problem of the lamb section: the layered reference against
// lamb.hpp's plane-wave integral.
std::string references_lamb() {
  const Medium medium{3500.0, 2000.0, 2500.0};
  const LayeredMedium half{{Material::elastic(medium.vp, medium.vs, medium.rho)}, {}, true, 0.0};
  const float dt = program_dt(HomogeneousModel().dt_ms(0.8));
  const ProgramWavelet wavelet(50.0f, dt, 800);
  const std::vector<double> offsets = {44.0, 82.0, 120.0, 158.0, 196.0};
  const double interval = 2.0 * dt;
  const auto ref = lamb_explosion_traces(medium, 25.0, 75.0, wavelet, offsets, interval, 400);
  std::vector<Station> stations;
  for (double x : offsets) stations.push_back({500.0 + x, 0.0});
  const auto t = layered_traces(half, {500.0, 75.0, Mechanism::tensor(1, 1, 0), 25.0}, spectrum_of(wavelet), stations,
                                interval, 400);
  std::string text =
      "-- Lamb's problem (explosion 75 m deep, 25 m bell, 800 steps at factor 0.8) against lamb.hpp --\n";
  for (std::size_t r = 0; r < offsets.size(); ++r)
    text += format("  offset %5.0f m: v_x %.2e v_z %.2e\n", offsets[r], relative_misfit(t[r].vx, ref[r].vx),
                   relative_misfit(t[r].vz, ref[r].vz));
  return text;
}

// Two welded half-spaces (a slow medium over a fast one): its sums, the change
// of the traces when each is widened, continuity at the interface and
// reciprocity across it.
std::string references_two_half_spaces() {
  const LayeredMedium stack{{Material::elastic(2000.0, 1155.0, 2000.0), Material::elastic(4000.0, 2300.0, 2500.0)},
                            {1000.0}};
  const ProgramWavelet wavelet(15.0f, 2.0e-4f, 2700);
  const LineSource src{1000.0, 700.0, Mechanism::force(90.0), 40.0};
  const std::vector<Station> stations = {{600.0, 600.0},   {1000.0, 900.0},  {1500.0, 950.0}, {800.0, 1050.0},
                                         {1300.0, 1200.0}, {1000.0, 1000.0}, {1700.0, 700.0}};
  const std::size_t on_interface = 5, at_source_depth = 6;
  const double interval = 4.0e-4;
  const int samples = 1350;
  const WavenumberSum chosen = layered_traces_sums(stack, src, spectrum_of(wavelet), stations, interval, samples);
  const auto start = std::chrono::steady_clock::now();
  const auto base = layered_traces(stack, src, spectrum_of(wavelet), stations, interval, samples, chosen);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string text = format(
      "-- two welded half-spaces (2000/1155/2000 over 4000/2300/2500 at 1000 m), 40 m bell z-force at 700 m, 15 Hz, "
      "0.54 s, %zu receivers on both sides --\n  sums: w_max %.0f rad/s, period %.2f s, image distance %.0f m, k_max "
      "%.3f 1/m (%d frequencies, %d wavenumbers), %.1f s\n",
      stations.size(), chosen.w_max, chosen.period, chosen.image_distance, chosen.k_max,
      static_cast<int>(std::ceil(chosen.w_max * chosen.period / (2.0 * M_PI))),
      2 * static_cast<int>(std::ceil(chosen.k_max * chosen.image_distance / (2.0 * M_PI))) + 1, seconds);
  struct Change {
    const char* name;
    WavenumberSum sums;
  };
  std::vector<Change> changes(4, Change{"", chosen});
  changes[0].name = "image distance x 1.5";
  changes[0].sums.image_distance *= 1.5;
  changes[1].name = "k_max x 2";
  changes[1].sums.k_max *= 2.0;
  changes[2].name = "w_max x 1.3";
  changes[2].sums.w_max *= 1.3;
  changes[3].name = "period x 2, damping 1e-12";
  changes[3].sums.period *= 2.0;
  changes[3].sums.damping_at_period = 1e-12;
  for (const Change& c : changes) {
    const auto t = layered_traces(stack, src, spectrum_of(wavelet), stations, interval, samples, c.sums);
    double worst = 0.0;
    for (std::size_t r = 0; r < stations.size(); ++r) worst = std::max(worst, station_misfit(t[r], base[r]));
    text += format("  %-30s largest change at a receiver %.2e\n", c.name, worst);
  }
  {
    // Every receiver but the one at the source's depth, the direct waves
    // summed over wavenumbers instead of in closed form.
    std::vector<Station> off(stations.begin(), stations.begin() + at_source_depth);
    WavenumberSum sums;
    sums.direct_in_wavenumbers = true;
    const auto t = layered_traces(stack, src, spectrum_of(wavelet), off, interval, samples, sums);
    double worst = 0.0;
    for (std::size_t r = 0; r < off.size(); ++r) worst = std::max(worst, station_misfit(t[r], base[r]));
    text += format("  %-30s largest change at a receiver %.2e\n", "direct waves in wavenumbers", worst);
  }
  const auto above = layered_traces(stack, src, spectrum_of(wavelet), {{1000.0, 1000.0 - 1e-9}}, interval, samples);
  text += format("  at the interface below the source, 1e-9 m above against on it: %.2e\n",
                 station_misfit(above[0], base[on_interface]));
  const RickerWavelet ricker(15.0, 0.1);
  const Station a{900.0, 700.0}, b{1350.0, 1240.0};
  const auto from = [&](Station s, double degrees, Station at) {
    LayeredTraces t =
        layered_traces(stack, {s.x, s.z, Mechanism::force(degrees), 0.0}, spectrum_of(ricker), {at}, 1.0e-3, 540)[0];
    for (double& v : t.vz) v /= stack.materials[stack.layer_at(s.z)].rho;
    for (double& v : t.vx) v /= stack.materials[stack.layer_at(s.z)].rho;
    return t;
  };
  const LayeredTraces ab = from(a, 90.0, b), ba_z = from(b, 90.0, a), ba_x = from(b, 0.0, a);
  text += format(
      "  reciprocity, point forces over the source's density, A (900, 700) and B (1350, 1240): "
      "z-z %.2e, z-x %.2e\n",
      relative_misfit(ab.vz, ba_z.vz), relative_misfit(ab.vx, ba_x.vz));
  return text;
}

// Water on rock: the Scholte speed from its secular equation, from the
// layered reference's conditions, and from the moveout of its traces.
std::string references_water() {
  const double cf = 1500.0, rho_f = 1000.0, vp = 3000.0, vs = 1700.0, rho = 2200.0;
  const double secular = scholte_speed(cf, rho_f, vp, vs, rho);
  const LayeredMedium stack{{Material::elastic(cf, 0.0, rho_f), Material::elastic(vp, vs, rho)}, {1000.0}};
  // The explosion 20 m above the bottom, two receivers 1 m above it.
  const RickerWavelet ricker(20.0, 0.075);
  const double interval = 1.0e-3;
  const int samples = 1800;
  const std::vector<Station> stations = {{1000.0, 999.0}, {2000.0, 999.0}};
  const auto t = layered_traces(stack, {0.0, 980.0, Mechanism::tensor(1, 1, 0), 0.0}, spectrum_of(ricker), stations,
                                interval, samples);
  // The Scholte wave in a window of +-0.06 s about its arrival, then the lag
  // of the far receiver's window behind the near one's.
  const auto window = [&](const std::vector<double>& v, double x) {
    std::vector<double> w(v.size(), 0.0);
    const double centre = ricker.delay() + x / secular;
    for (std::size_t m = 0; m < v.size(); ++m) {
      const double u = ((m + 1) * interval - centre) / 0.06;
      if (std::fabs(u) < 1.0) w[m] = v[m] * 0.5 * (1.0 + std::cos(M_PI * u));
    }
    return w;
  };
  const std::vector<double> near = window(t[0].vz, 1000.0), far = window(t[1].vz, 2000.0);
  const double lag = trailing_lag(near, far, 900) * interval;
  const double moveout = 1000.0 / lag;
  std::string text = format(
      "-- water (1500, 1000) on rock (3000/1700/2200): Scholte speed %.3f m/s from the secular equation (%.4f cf) --\n"
      "  from the moveout of v_z 1 m above the bottom, 1000 m and 2000 m from an explosion 20 m above it, 20 Hz: "
      "%.3f m/s (ratio %.5f)\n"
      "  normal-incidence reflection coefficient %.5f (pressure; the velocity's is its negative)\n",
      secular, secular / cf, moveout, moveout / secular, normal_incidence_reflection(rho_f * cf, rho * vp));
  return text;
}

std::string references_section() {
  const std::vector<std::function<std::string()>> tasks = {references_full_space, references_lamb,
                                                           references_two_half_spaces, references_water};
  std::string text = "== The layered-medium reference against the closed forms (relative L2 misfits) ==\n";
  for (const std::string& s : run_parallel(tasks, 4)) text += s;
  return text;
}

// The constant-Q fit, the mechanisms against a true constant Q, and Q
// measured by spectral ratios on the reference's traces.
std::string attenuation_section() {
  std::string text = "== Constant Q by standard linear solids (src/setup/attenuation) ==\n";
  text += "-- worst deviation of the fitted Q over the band --\n";
  for (const auto& [fmin, fmax] : {std::pair{1.0f, 100.0f}, std::pair{5.0f, 50.0f}, std::pair{1.0f, 1000.0f}})
    for (int l = 1; l <= 5; ++l) {
      text += format("  %5.0f Hz to %5.0f Hz, L %d:", fmin, fmax, l);
      for (float q : {20.0f, 50.0f, 200.0f})
        text += format("  Q %3.0f %.4f", q, fit_constant_q(q, fmin, fmax, l).worst_deviation);
      const std::vector<float> tau = fit_relaxation_times(fmin, fmax, l);
      text += "  relaxation frequencies";
      for (float t : tau) text += format(" %.3g", 1.0 / (2.0 * M_PI * t));
      text += " Hz\n";
    }
  text +=
      "-- a vertical force in the mechanisms' medium against Kjartansson's (vp 3000, vs 1700, rho 2400, Qp = Qs, "
      "25 Hz Ricker, receivers 340 m and 640 m away, f_ref 25 Hz): largest misfit --\n";
  struct Band {
    float fmin, fmax;
    int mechanisms;
  };
  for (const Band& b : {Band{1.0f, 100.0f, 3}, Band{1.0f, 100.0f, 4}, Band{1.0f, 100.0f, 5}, Band{3.0f, 100.0f, 3},
                        Band{5.0f, 50.0f, 3}, Band{2.5f, 250.0f, 3}}) {
    text += format("  %4.1f Hz to %5.0f Hz, L %d:", b.fmin, b.fmax, b.mechanisms);
    for (float q : {20.0f, 50.0f, 200.0f}) {
      const ConstantQ fit = fit_constant_q(q, b.fmin, b.fmax, b.mechanisms);
      const LayeredMedium sls{{sls_material(3000.0, 1700.0, 2400.0, fit.mechanisms, fit.mechanisms, 25.0)}, {}};
      const LayeredMedium kj{{kjartansson_material(3000.0, 1700.0, 2400.0, q, q, 25.0)}, {}};
      const RickerWavelet ricker(25.0, 0.06);
      const LineSource src{0.0, 0.0, Mechanism::force(90.0), 0.0};
      const std::vector<Station> stations{{150.0, 300.0}, {-400.0, 500.0}};
      const auto a = layered_traces(sls, src, spectrum_of(ricker), stations, 5e-4, 1000);
      const auto k = layered_traces(kj, src, spectrum_of(ricker), stations, 5e-4, 1000);
      double worst = 0.0;
      for (std::size_t r = 0; r < stations.size(); ++r)
        worst = std::max({worst, relative_misfit(a[r].vx, k[r].vx), relative_misfit(a[r].vz, k[r].vz)});
      text += format("  Q %3.0f %.2e", q, worst);
    }
    text += "\n";
  }
  text +=
      "-- Q by spectral ratio, explosion, receivers 300 m and 900 m on one ray, 12 Hz to 50 Hz, mechanisms fitted "
      "over 1 Hz to 100 Hz (L 3) --\n";
  for (float q : {20.0f, 50.0f, 200.0f}) {
    const ConstantQ fit = fit_constant_q(q, 1.0f, 100.0f);
    const LayeredMedium medium{{sls_material(3000.0, 1700.0, 2400.0, fit.mechanisms, fit.mechanisms, 25.0)}, {}};
    const std::vector<Station> ray{{300.0 * std::cos(0.5), 300.0 * std::sin(0.5)},
                                   {900.0 * std::cos(0.5), 900.0 * std::sin(0.5)}};
    const auto t = layered_traces(medium, {0.0, 0.0, Mechanism::tensor(1, 1, 0), 0.0},
                                  spectrum_of(RickerWavelet(25.0, 0.06)), ray, 1e-3, 1500);
    std::vector<double> f;
    for (double x = 12.0; x <= 50.0; x += 2.0) f.push_back(x);
    const MeasuredQ m = spectral_ratio_q(t[0].vz, t[1].vz, 1e-3, 600.0, 3000.0, f, p_wave_ratio(3000.0, 300.0, 900.0));
    double worst_model = 0.0, worst_target = 0.0, lo = 1e300, hi = 0.0;
    for (std::size_t i = 0; i < f.size(); ++i) {
      worst_model = std::max(worst_model, std::fabs(m.q[i] / quality_factor(fit.mechanisms, 2.0 * M_PI * f[i]) - 1.0));
      worst_target = std::max(worst_target, std::fabs(m.q[i] / q - 1.0));
      lo = std::min(lo, m.q[i]);
      hi = std::max(hi, m.q[i]);
    }
    text +=
        format("  Q %3.0f: measured %.2f to %.2f; against the mechanisms' Q(f) within %.2e, against %.0f within %.2e\n",
               q, lo, hi, worst_model, q, worst_target);
  }
  return text;
}

// Two welded half-spaces (half_spaces.hpp): 2 x 2 patches with the
// interface on the z break at n = 25, 50, 100 intervals per patch, and one
// box of 100 and of 200 with the interface inside, each against the layered
// reference, and the difference between runs at n and 2n (the same dt);
// reciprocity across the interface at n = 100.
std::string patches_section() {
  struct Run {
    const char* name;
    HalfSpaceRun run;
  };
  const auto make = [](int n, bool patches, const char* dt, int isamp) {
    HalfSpaceRun r;
    r.n = n;
    r.patches = patches;
    r.dt = dt;
    r.isamp = isamp;
    r.threads = 3;
    return r;
  };
  std::string text =
      "== Patches: two welded half-spaces, the interface on a break, against the layered reference (worst receiver, "
      "relative L2 of (v_x, v_z)) ==\n";
  const auto series = [&](bool patches, const std::vector<int>& ns, const char* dt, int isamp) {
    std::vector<HalfSpaceTraces> runs;
    std::vector<HalfSpaceRun> setups;
    for (int n : ns) {
      setups.push_back(make(n, patches, dt, isamp));
      runs.push_back(run_half_spaces(setups.back()));
    }
    const std::vector<LayeredTraces> ref = half_space_reference(setups.front(), runs.front().dt);
    for (std::size_t k = 0; k < ns.size(); ++k) {
      const int points = 2 * ns[k] + 1;
      text += format("  %s, %s %d (%d x %d points), dt %s ms: status %d, misfit %.2e",
                     patches ? "2 x 2 patches" : "one box", patches ? "n" : "N", patches ? ns[k] : 2 * ns[k], points,
                     points, dt, runs[k].status, runs[k].status == 0 ? worst_difference(runs[k].traces, ref) : -1.0);
      if (k > 0 && runs[k].status == 0 && runs[k - 1].status == 0)
        text += format(", difference from the run at half the intervals %.2e",
                       worst_difference(runs[k - 1].traces, runs[k].traces));
      text += "\n";
    }
  };
  series(true, {25, 50, 100}, "0.2", 5);
  series(false, {50, 100}, "0.1", 10);
  HalfSpaceRun a = make(100, true, "0.2", 5);
  a.xs = 900.0;
  a.zs = 700.0;
  HalfSpaceRun b = a;
  b.xs = 1350.0;
  b.zs = 1240.0;
  HalfSpaceRun x_at_b = b;
  x_at_b.source_type = 1;
  const LayeredTraces ab = recorded_by_bell(a, b, 2000.0), ba = recorded_by_bell(b, a, 2500.0),
                      x_ba = recorded_by_bell(x_at_b, a, 2500.0);
  text += format("  reciprocity at n 100, bells at A (900, 700) and B (1350, 1240): z-z %.2e, z-x %.2e\n",
                 compare(ab.vz, ba.vz).misfit, compare(ab.vx, x_ba.vz).misfit);
  return text;
}

// White noise in all five fields of a closed box (ibound 1) of 2 x 2
// patches of 80, 20,000 steps at factor 0.8 of the patches' smallest
// spacing: the elastic energy every 1000 steps, relative to the start.
std::string patches_noise_section() {
  HomogeneousModel model;
  model.settings = {{"x_breaks", "500"}, {"z_breaks", "500"}, {"nx", "80"}, {"nz", "80"}};
  HomogeneousModel patch;
  patch.extent = 500.0;
  patch.intervals = 80;
  const int steps = 20000;
  cheb2d::testing::ScratchDir dir;
  ParamFile p = model.params(0.8, steps);
  p.set("ibound", "1").set("source_type", "0").set("izrec", "10").set("dt", patch.dt_ms(0.8));
  Simulation sim(p, dir.path());
  sim.state().threads = 2;
  fill_with_noise(sim.state(), model.medium.rho * model.medium.vp);
  const double start = elastic_energy(sim.state());
  std::string text = format(
      "== Patches: white noise in a closed box (ibound 1) of 2 x 2 patches of 80, factor 0.8, %d steps ==\n  energy / "
      "start every 1000 steps:",
      steps);
  double largest = 0.0;
  for (int it = 1000; it <= steps; it += 1000) {
    sim.run_to(it);
    const double e = elastic_energy(sim.state()) / start;
    largest = std::max(largest, e);
    text += format(" %.4f", e);
  }
  text += format("\n  largest %.4f\n", largest);
  return text;
}

// The program with attenuation: the full space against the closed forms
// over Q and the number of mechanisms, Q by the spectral ratio at more
// frequencies, and a long run of white noise in a closed box.
std::string attenuation_runs_section() {
  std::string text = "== Attenuation in runs (settings qp, qs; tests/physics/test_attenuation.cpp) ==\n";
  text +=
      "-- force (v_z) and explosion, 101 x 101 stretched, 50 Hz wavelet, band 2 Hz to 90 Hz, Qs = Qp / 2, four "
      "receivers 100 m below the source: largest misfit against the mechanisms' closed form / Kjartansson's / the "
      "elastic medium --\n";
  for (int l : {1, 3, 5})
    for (float q : {10.0f, 20.0f, 50.0f, 200.0f}) {
      text += format("  L %d, Qp %3.0f:", l, q);
      for (int source_type : {2, 3}) {
        AttenuationModel a;
        a.qp = q;
        a.qs = q / 2.0f;
        a.mechanisms = l;
        a.source_type = source_type;
        const AttenuationTraces t = run_attenuation_case(a);
        if (t.status != 0) {
          text += " (the run failed)";
          continue;
        }
        double sls = 0.0, kj = 0.0, away = 0.0;
        for (std::size_t r = 0; r < t.stations.size(); ++r) {
          sls = std::max({sls, trace_misfit(t.vx[r], t.mechanisms[r].vx), trace_misfit(t.vz[r], t.mechanisms[r].vz)});
          kj = std::max({kj, trace_misfit(t.vx[r], t.constant_q[r].vx), trace_misfit(t.vz[r], t.constant_q[r].vz)});
          away = std::max({away, trace_misfit(t.vx[r], t.elastic[r].vx), trace_misfit(t.vz[r], t.elastic[r].vz)});
        }
        text += format("  %s %.2e / %.2e", source_type == 2 ? "force" : "explosion", sls, kj);
        text += format(" / %.2e", away);
      }
      text += "\n";
    }
  text += "-- Q by spectral ratio, explosion, receivers 100 m and 380 m on one ray, 10 Hz to 90 Hz --\n";
  std::vector<double> f;
  for (double x = 10.0; x <= 90.0; x += 2.5) f.push_back(x);
  for (float q : {20.0f, 50.0f, 200.0f}) {
    const SpectralRatioRun r = run_spectral_ratio_case(q, 100.0, 380.0, 0.5, 740, f);
    double worst = 0.0, worst_closed = 0.0, lo = 1e300, hi = 0.0;
    for (std::size_t i = 0; i < f.size() && r.status == 0; ++i) {
      worst = std::max(worst, std::fabs(r.program.q[i] / q - 1.0));
      worst_closed = std::max(worst_closed, std::fabs(r.closed_form.q[i] / q - 1.0));
      lo = std::min(lo, r.program.q[i]);
      hi = std::max(hi, r.program.q[i]);
    }
    text += format("  Q %3.0f: measured %.2f to %.2f, within %.2e of the target", q, lo, hi, worst);
    text += format(" (the closed form's traces within %.2e)\n", worst_closed);
  }
  text += "-- white noise in a closed box (ibound 1), 5000 steps at factor 0.8: energy / start --\n";
  for (int attenuates : {0, 1}) {
    HomogeneousModel model;
    if (attenuates) model.settings = {{"qp", "20"}, {"qs", "10"}, {"q_band", "2 80"}};
    cheb2d::testing::ScratchDir dir;
    ParamFile p = model.params(0.8, 5000);
    p.set("ibound", "1").set("source_type", "0");
    Simulation sim(p, dir.path());
    fill_with_noise(sim.state(), model.medium.rho * model.medium.vp);
    const double start = elastic_energy(sim.state());
    double largest = 0.0;
    std::string trail;
    for (int it = 1; it <= 5000; ++it) {
      sim.step();
      if (it % 100 == 0) largest = std::max(largest, elastic_energy(sim.state()) / start);
      if (it % 1000 == 0) trail += format(" %.2e", elastic_energy(sim.state()) / start);
    }
    text += format("  %s: largest %.3e; every 1000 steps", attenuates ? "Qp 20, Qs 10" : "elastic", largest);
    text += trail + "\n";
  }
  return text;
}

// The largest difference between the seismograms of exact and fast
// arithmetic, relative to the largest value of each file, over the bundled
// examples (1800 steps; the oblong grid 1500), without and with a 100 m
// absorbing layer; OMP_NUM_THREADS=1 each, eight runs at a time.
std::string arithmetic_section() {
  namespace fs = std::filesystem;
  const fs::path examples = fs::path(CHEB2D_SOURCE_DIR) / "examples";
  const char* names[] = {"homogeneous", "layered", "gridded", "oblong"};
  struct Run {
    const char* name;
    bool layer;
  };
  std::vector<Run> runs;
  for (const char* name : names)
    for (bool layer : {false, true}) runs.push_back({name, layer});
  std::vector<std::function<std::string()>> tasks;
  for (const Run& r : runs)
    tasks.push_back([r, examples] {
      std::map<std::string, std::vector<float>> files[2];
      const char* modes[] = {"exact", "fast"};
      for (int m = 0; m < 2; ++m) {
        cheb2d::testing::ScratchDir dir;
        for (const auto& e : fs::directory_iterator(examples))
          if (e.path().extension() == ".txt") fs::copy_file(e.path(), dir / e.path().filename().string());
        std::string params = cheb2d::testing::read_file(examples / (std::string(r.name) + ".par"));
        params += std::string("\narithmetic = ") + modes[m] + "\n";
        if (r.layer) params += "absorbing_layer = 100\n";
        cheb2d::testing::ProcessOptions o;
        o.env = {"OMP_NUM_THREADS=1"};
        const cheb2d::testing::ProcessResult p = cheb2d::testing::run_process(params, dir.path(), o);
        if (p.status != 0)
          return format("  %s: %s arithmetic failed (%d): %s", r.name, modes[m], p.status, p.err.c_str());
        for (const char* suffix : {"_x", "_z"})
          files[m][suffix] = cheb2d::testing::read_reals(dir / (std::string(r.name) + suffix));
      }
      std::string line = format("  %-12s %-17s", r.name, r.layer ? "100 m layer:" : "no layer:");
      for (const char* suffix : {"_x", "_z"}) {
        const std::vector<float>& a = files[0][suffix];
        const std::vector<float>& b = files[1][suffix];
        double largest = 0.0, worst = 0.0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
          largest = std::max(largest, std::fabs(static_cast<double>(a[i])));
          worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
        }
        line += format("  %s %.2e", suffix, a.size() == b.size() && largest > 0.0 ? worst / largest : 1.0);
      }
      return line + "\n";
    });
  std::string text =
      "== Arithmetic: largest |fast - exact| over each seismogram file, relative to the file's largest value, the"
      " bundled examples ==\n";
  for (const std::string& s : run_parallel(tasks, 8)) text += s;
  return text;
}

}  // namespace
}  // namespace cheb2d::physics

// cheb2d_verify [DIR [SECTION...]]: every section, or those named.
int main(int argc, char** argv) {
  using namespace cheb2d::physics;
  const std::filesystem::path dir = argc > 1 ? argv[1] : "runs/verify";
  using Section = std::pair<const char*, std::function<std::string()>>;
  const Section sections[] = {
      {"greens", greens_section},
      {"convergence", convergence_section},
      {"free_surface", free_surface_section},
      {"lamb", lamb_section},
      {"energy", energy_section},
      {"stability", stability_section},
      {"box", free_surface_box_section},
      {"layer_energy", layer_energy_section},
      {"layer_misfit", layer_misfit_section},
      {"layer_reference", layer_reference_section},
      {"layer_long", layer_long_section},
      {"long_runs", long_runs_section},
      {"point_source", point_source_section},
      {"peers", peers_section},
      {"point_candidates", point_candidates_section},
      {"point_near", point_near_section},
      {"wavelet_start", wavelet_start_section},
      {"ringing", ringing_section},
      {"references", references_section},
      {"attenuation", attenuation_section},
      {"water_long", water_long_section},
      {"attenuation_runs", attenuation_runs_section},
      {"patches", patches_section},
      {"patches_noise", patches_noise_section},
      {"arithmetic", arithmetic_section},
  };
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
