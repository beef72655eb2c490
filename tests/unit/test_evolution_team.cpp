// The threaded time step against the step done the plain way (separate
// passes in the order they are listed, one thread, no fusion), with the
// single-call derivative, whose bits the derivative tests tie to the loops
// as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "solver/derivative_fast.hpp"
#include "solver/step_reference.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

bool same_bits(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

std::string first_difference(const GridShape& g, const float* want, const float* got, const std::string& what) {
  for (int p = 0; p < g.npts(); ++p)
    if (!same_bits(want[p], got[p]))
      return what + " differs at (" + std::to_string(p % g.npx()) + ", " + std::to_string(p / g.npx()) +
             "): " + std::to_string(want[p]) + " vs " + std::to_string(got[p]);
  return "";
}

// --- Fixtures ---------------------------------------------------------------

struct Case {
  const char* name;
  int tord, ibound, source_type, model_type;
  const char* alpha;  // "0.0": a point source
  const char* aa;     // "0.0": the two-sample pulse
  int istretch;
  const char* dt;
  int threads;
  bool one_team;  // all steps in one call of the time loop, else one call per step (a team each)
  // The union grid (a patch run gives its nx and nz per column and row in
  // its settings; the receivers of lines 19-22 follow the union grid).
  GridShape grid = {};
  // Settings after line 32, and the texts of the files they name
  // ("sources.txt" and "receivers.txt" in the case's folder).
  std::vector<std::pair<std::string, std::string>> settings = {};
  const char* sources = nullptr;
  const char* receivers = nullptr;
  float layer = 0.0f;  // width of the absorbing layer, m
};

// A set-up state; tord is set after the reader, which accepts only 1, 2, 4.
struct Prepared {
  testing::ScratchDir dir;
  std::unique_ptr<State> state = std::make_unique<State>();
  std::ostringstream console;

  explicit Prepared(const Case& c) {
    testing::ParamFile p;
    p.set("tord", "4").set("ibound", std::to_string(c.ibound)).set("source_type", std::to_string(c.source_type));
    p.set("model_type", std::to_string(c.model_type)).set("alpha", c.alpha).set("aa", c.aa);
    p.set("istretch", std::to_string(c.istretch)).set("gammax", "0.95").set("gammaz", "0.9");
    p.set("dt", c.dt).set("nt", "40").set("icheck", "2").set("xxs", "300.0").set("zzs", "700.0");
    const bool patches =
        std::any_of(c.settings.begin(), c.settings.end(), [](const auto& kv) { return kv.first == "nx"; });
    if (!(c.grid == GridShape{})) {
      if (!patches) p.setting("nx", std::to_string(c.grid.nx)).setting("nz", std::to_string(c.grid.nz));
      p.set("ixa", "1").set("ixe", std::to_string(c.grid.nx - 1)).set("irec", "3").set("izrec", "2");
    }
    for (const auto& [key, value] : c.settings) p.setting(key, value);
    for (const auto& [name, text] : {std::pair{"sources", c.sources}, std::pair{"receivers", c.receivers}}) {
      if (text == nullptr) continue;
      testing::write_file(dir / (std::string(name) + ".txt"), text);
      p.setting(name, (dir / (std::string(name) + ".txt")).string());
    }
    if (c.layer > 0.0f) p.setting("absorbing_layer", std::to_string(c.layer));
    State& s = *state;
    s.outdir = dir.path();
    std::istringstream in(p.text());
    std::ostringstream setup;
    el_input(s, in, setup);
    el_init(s, setup);
    el_model(s);
    prepare_absorbing_layer(s);
    s.tord = c.tord;
    s.it = 1;
  }
};

// Both states after the same number of steps: every slot and every stage
// store that the step writes, patch by patch.
std::string compare_states(const State& want, const State& got, int stages) {
  const auto name = [](const char* what, int n, int c) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%d component %d", what, n, c);
    return std::string(buf);
  };
  for (std::size_t n = 0; n < want.patches.size(); ++n) {
    const Patch &pw = want.patches[n], &pg = got.patches[n];
    const std::string in = want.patches.size() > 1 ? " of patch " + std::to_string(n) : "";
    for (int slot = 1; slot <= 3; ++slot)
      for (int c = 1; c <= ncomp; ++c) {
        const std::string d = first_difference(pw.grid, pw.wavefield.plane(slot, c), pg.wavefield.plane(slot, c),
                                               name("slot ", slot, c) + in);
        if (!d.empty()) return d;
      }
    for (int k = 0; k < std::min(stages, 4); ++k)
      for (int c = 1; c <= ncomp; ++c) {
        const std::string d = first_difference(pw.grid, pw.k[k].plane(c), pg.k[k].plane(c), name("k", k + 1, c) + in);
        if (!d.empty()) return d;
      }
    const MemoryVariables &qw = pw.memory, &qg = pg.memory;
    if (qw.mechanisms != qg.mechanisms) return "different mechanisms" + in;
    for (std::size_t j = 0; j < qw.r.size(); ++j) {
      const GridShape& g = pw.grid;
      const int jj = static_cast<int>(j);
      std::string d = first_difference(g, qw.r[j].data(), qg.r[j].data(), name("stress memory ", jj, 0) + in);
      if (d.empty())
        d = first_difference(g, qw.r0[j].data(), qg.r0[j].data(), name("saved stress memory ", jj, 0) + in);
      for (int k = 0; k < std::min(stages, 4) && d.empty(); ++k)
        d = first_difference(g, qw.k[k][j].data(), qg.k[k][j].data(), name("stress memory rate k", k + 1, jj) + in);
      if (!d.empty()) return d;
    }
    if (pw.layer.active() != pg.layer.active()) return "layer in one state only" + in;
    if (!pw.layer.active()) continue;
    const AbsorbingLayer &lw = pw.layer, &lg = pg.layer;
    for (int j = 0; j < layer_derivatives; ++j) {
      const GridShape& g = pw.grid;
      std::string d = first_difference(g, lw.psi[j].data(), lg.psi[j].data(), name("memory variable ", j, 0) + in);
      if (d.empty())
        d = first_difference(g, lw.psi0[j].data(), lg.psi0[j].data(), name("saved memory variable ", j, 0) + in);
      for (int k = 0; k < std::min(stages, 4) && d.empty(); ++k)
        d = first_difference(g, lw.k[k][j].data(), lg.k[k][j].data(), name("memory rate k", k + 1, j) + in);
      if (!d.empty()) return d;
    }
  }
  return "";
}

const Case cases[] = {
    {"rk4 absorbing, gauss, stretched", 4, 2, 1, 1, "40.0", "25.0", 1, "0.2", 3, true},
    {"rk4 free surfaces, layers, point", 4, 1, 2, 2, "0.0", "25.0", 0, "0.2", 2, false},
    {"rk4 mixed, pressure source, pulse", 4, 3, 3, 1, "30.0", "0.0", 1, "0.2", 7, true},
    {"rk4 circular, shear source", 4, 4, 4, 2, "40.0", "25.0", 0, "0.2", 1, true},
    {"euler, no boundary", 1, 0, 1, 2, "40.0", "25.0", 1, "0.1", 3, false},
    {"midpoint, absorbing, point", 2, 2, 3, 1, "0.0", "25.0", 0, "0.2", 5, true},
    {"three stages, no combination", 3, 2, 2, 1, "40.0", "25.0", 1, "0.2", 3, true},
    {"six stages, no combination", 6, 1, 4, 2, "40.0", "25.0", 0, "0.2", 2, false},
    {"no stage", 0, 4, 1, 1, "40.0", "25.0", 0, "0.2", 3, true},
    {"no source", 4, 2, 9, 1, "40.0", "25.0", 1, "0.2", 3, true},
    // Rows that fill no whole tile, odd and even sizes, one grid wider than
    // the pieces of a strip.
    {"rk4 absorbing, 64 x 40", 4, 2, 1, 1, "40.0", "25.0", 1, "0.2", 3, true, {63, 39}},
    {"midpoint, free surfaces, 33 x 11", 2, 1, 3, 2, "0.0", "25.0", 0, "0.2", 2, true, {32, 10}},
    {"rk4 circular, 131 x 9", 4, 4, 2, 1, "30.0", "0.0", 1, "0.2", 5, true, {130, 8}},
    // The source settings: mechanisms, point sources, sources of several
    // delays (their own terms, in every kind of stage), receivers sampled on
    // the team.
    {"rk4 force at 30 degrees", 4, 2, 1, 1, "40.0", "25.0", 1, "0.2", 3, true, {}, {{"force_angle", "30"}}},
    {"midpoint, moment tensor, point source",
     2,
     3,
     3,
     2,
     "0.0",
     "25.0",
     0,
     "0.2",
     2,
     false,
     {},
     {{"moment_tensor", "1 -0.5 0.25"}, {"point_source", "yes"}}},
    {"rk4 sources of two delays, point source, receivers",
     4,
     2,
     2,
     1,
     "40.0",
     "25.0",
     1,
     "0.2",
     4,
     true,
     {},
     {{"force_angle", "-60"}, {"point_source", "yes"}},
     "300 700 1 0\n455.5 640 -2 0.0001\n310 690 0.5 0.0001\n",
     "101.5 903.25\n300 700\n0 0\n1000 1000\n"},
    {"euler, sources of one delay, bells",
     1,
     1,
     4,
     2,
     "30.0",
     "0.0",
     0,
     "0.1",
     3,
     false,
     {},
     {},
     "300 700 1 0\n600 200 -1 0\n"},
    {"three stages, delayed sources",
     3,
     2,
     3,
     1,
     "40.0",
     "25.0",
     1,
     "0.2",
     3,
     true,
     {},
     {},
     "300 700 1 0.00002\n600 200 -1 0\n"},
    {"six stages, delayed sources, receivers",
     6,
     4,
     1,
     2,
     "40.0",
     "25.0",
     0,
     "0.2",
     5,
     true,
     {},
     {},
     "300 700 1 0.00002\n",
     "12 34\n500 500\n300 701\n310 690\n"},
    {"rk4 64 x 40, delayed sources, receivers",
     4,
     2,
     3,
     1,
     "0.0",
     "25.0",
     1,
     "0.2",
     6,
     true,
     {63, 39},
     {{"moment_tensor", "0.5 1 -1"}},
     "300 700 1 0.00002\n700 710 1 0\n",
     "999 1\n1 999\n250 250\n301 699\n700 705\n"},
    {"unstable: infinities and NaN", 4, 2, 1, 1, "40.0", "25.0", 1, "5000.0", 4, true},
    // Patches: the welded shared edges at every stage, the outer edges'
    // nodes welded again after the step; unequal columns and rows, a
    // material that jumps on a break, a node where four patches meet.
    {"rk4 absorbing, 3 x 2 patches",
     4,
     2,
     1,
     1,
     "40.0",
     "25.0",
     1,
     "0.2",
     3,
     true,
     {63, 47},
     {{"x_breaks", "300 650"}, {"z_breaks", "500"}, {"nx", "20 24 19"}, {"nz", "30 17"}}},
    {"euler, free surfaces, layers on breaks, 2 x 3 patches",
     1,
     1,
     2,
     2,
     "30.0",
     "25.0",
     0,
     "0.1",
     4,
     false,
     {49, 62},
     {{"x_breaks", "450"}, {"z_breaks", "200 300"}, {"nx", "22 27"}, {"nz", "14 8 40"}}},
    {"midpoint, mixed, patches, point source, delayed sources, receivers",
     2,
     3,
     3,
     2,
     "0.0",
     "25.0",
     1,
     "0.2",
     5,
     true,
     {50, 50},
     {{"x_breaks", "500"}, {"z_breaks", "250 700"}, {"nx", "25"}, {"nz", "12 20 18"}, {"point_source", "yes"}},
     "300 700 1 0.00002\n500 250 -1 0\n",
     "500 250\n500 400\n250 250\n999 1\n"},
    // The source lies in the layers of the edges ix = 0 and iz = nz, so that
    // the memory variables work from the first step.
    {"rk4 absorbing, layer", 4, 2, 1, 1, "40.0", "25.0", 1, "0.2", 3, true, {}, {}, nullptr, nullptr, 320.0f},
    {"rk4 mixed, layer", 4, 3, 4, 2, "40.0", "25.0", 0, "0.2", 5, false, {}, {}, nullptr, nullptr, 320.0f},
    {"midpoint, absorbing, layer", 2, 2, 3, 1, "30.0", "25.0", 1, "0.2", 2, true, {}, {}, nullptr, nullptr, 320.0f},
    {"euler, mixed, layer", 1, 3, 2, 1, "30.0", "25.0", 0, "0.1", 4, true, {}, {}, nullptr, nullptr, 320.0f},
    {"rk4 absorbing, layer, 64 x 40",
     4,
     2,
     1,
     1,
     "40.0",
     "25.0",
     1,
     "0.2",
     3,
     true,
     {63, 39},
     {},
     nullptr,
     nullptr,
     320.0f},
    {"unstable with a layer", 4, 2, 1, 1, "40.0", "25.0", 1, "5000.0", 4, true, {}, {}, nullptr, nullptr, 320.0f},
    // Attenuation: the memory variables of the standard linear solids in
    // every kind of stage, with the absorbing layer's, in patches.
    {"rk4 absorbing, qp and qs", 4, 2, 1, 1, "40.0", "25.0", 1, "0.2", 3, true, {}, {{"qp", "40"}, {"qs", "20"}}},
    {"midpoint, mixed, qs, layer",
     2,
     3,
     3,
     2,
     "40.0",
     "25.0",
     0,
     "0.2",
     4,
     true,
     {},
     {{"qs", "10"}, {"q_mechanisms", "2"}},
     nullptr,
     nullptr,
     320.0f},
    {"euler, qp, 5 mechanisms",
     1,
     2,
     2,
     1,
     "30.0",
     "25.0",
     0,
     "0.1",
     2,
     false,
     {},
     {{"qp", "8"}, {"q_mechanisms", "5"}}},
    {"three stages, qp and qs", 3, 1, 4, 2, "40.0", "25.0", 1, "0.2", 3, true, {}, {{"qp", "30"}, {"qs", "30"}}},
    {"no stage, qs", 0, 2, 1, 1, "40.0", "25.0", 0, "0.2", 3, true, {}, {{"qs", "20"}}},
    {"rk4 absorbing, 3 x 2 patches, qp and qs",
     4,
     2,
     1,
     1,
     "40.0",
     "25.0",
     1,
     "0.2",
     5,
     true,
     {63, 47},
     {{"x_breaks", "300 650"},
      {"z_breaks", "500"},
      {"nx", "20 24 19"},
      {"nz", "30 17"},
      {"qp", "25"},
      {"qs", "12"},
      {"q_band", "2 20"}}},
};

TEST(Evolution, TeamStepMatchesThePlainStepForEveryOrderBoundaryAndTeamSize) {
  constexpr int steps = 14;
  for (const Case& c : cases) {
    Prepared want(c), got(c);
    State& w = *want.state;
    State& g = *got.state;
    g.threads = c.threads;
    std::string failure;
    int compared = 0;
    const auto check = [&] {
      reference_step(w, want.console, pder);
      // The seismogram samples, one thread's way.
      el_output(w, want.console);
      if (failure.empty()) failure = compare_states(w, g, c.tord);
      const auto same_store = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
      };
      if (failure.empty() && !(same_store(w.seisx, g.seisx) && same_store(w.seisz, g.seisz)))
        failure = "the seismogram stores differ";
      if (failure.empty()) ++compared;
      ++w.it;
    };
    const std::vector<PeriodicTask> tasks = {{[](const State&) { return true; },
                                              [&](State& s) {
                                                el_output(s, got.console);
                                                check();
                                              }}};
    if (c.one_team)
      time_loop(g, got.console, steps, tasks);
    else
      for (int n = 0; n < steps; ++n) time_loop(g, got.console, 1, tasks);
    if (c.layer > 0.0f) {
      // Guards the layer cases: every memory variable must have worked.
      for (int j = 0; j < layer_derivatives; ++j)
        EXPECT_TRUE(std::any_of(g.patches[0].layer.psi[j].begin(), g.patches[0].layer.psi[j].end(),
                                [](float v) { return v != 0.0f; }))
            << c.name << ", memory variable " << j;
    }
    EXPECT_EQ(failure, "") << c.name << ", after " << compared << " equal steps";
    EXPECT_EQ(compared, steps) << c.name;
    EXPECT_EQ(want.console.str(), got.console.str()) << c.name;
  }
}

const Case& named(const std::string& name) {
  for (const Case& c : cases)
    if (name == c.name) return c;
  throw std::invalid_argument("no case " + name);
}

TEST(Evolution, UnstableRunReachesInfinitiesAndNaN) {
  // Guards the unstable cases above: their fields must really hold non-finite values.
  for (const char* name : {"unstable: infinities and NaN", "unstable with a layer"}) {
    Prepared run(named(name));
    State& s = *run.state;
    s.threads = 2;
    time_loop(s, run.console, 14, {});
    int nan = 0;
    for (int comp = 1; comp <= ncomp; ++comp)
      for (int p = 0; p < s.grid.npts(); ++p) nan += std::isnan(s.patches[0].wavefield.plane(current, comp)[p]);
    EXPECT_GT(nan, 0) << name;
  }
}

TEST(Evolution, RateEvaluationMatchesThePlainBlocks) {
  for (const Case& c : {cases[0], cases[1], named("rk4 absorbing, layer")}) {
    Prepared want(c), got(c);
    State& w = *want.state;
    State& g = *got.state;
    // A field with something in every component.
    for (int n = 0; n < 5; ++n) {
      reference_step(w, want.console, pder);
      reference_step(g, got.console, pder);
      ++w.it;
      ++g.it;
    }
    reference_rates(w, pder);
    evaluate_rates(g);
    for (int comp = 1; comp <= ncomp; ++comp)
      EXPECT_EQ(
          first_difference(w.grid, w.patches[0].wavefield.plane(rates, comp), g.patches[0].wavefield.plane(rates, comp),
                           "rate of component " + std::to_string(comp)),
          "")
          << c.name;
  }
}

TEST(Evolution, FastTeamStepMatchesThePlainStepOnTheFastProductsForEveryTeamSize) {
  // With `arithmetic = fast` the team's blocks of each derivative plane and
  // its shares of the points must give the bits of the plain step on the
  // whole-plane fast derivative, whatever the team size, with the absorbing
  // layer's corrections too.
  constexpr int steps = 8;
  const Case* picked[] = {&cases[0],
                          &cases[4],
                          &cases[5],
                          &cases[6],
                          &cases[7],
                          &cases[10],
                          &cases[11],
                          &cases[12],
                          &cases[13],
                          &named("rk4 absorbing, layer"),
                          &named("rk4 mixed, layer"),
                          &named("midpoint, absorbing, layer"),
                          &named("euler, mixed, layer"),
                          &named("rk4 absorbing, layer, 64 x 40"),
                          &named("rk4 absorbing, 3 x 2 patches"),
                          &named("midpoint, mixed, patches, point source, delayed sources, receivers"),
                          &named("rk4 absorbing, qp and qs"),
                          &named("euler, qp, 5 mechanisms"),
                          &named("three stages, qp and qs"),
                          &named("rk4 absorbing, 3 x 2 patches, qp and qs")};
  for (FastMethod method : {FastMethod::gemm, FastMethod::transform}) {
    if (!fast_method_available(method)) continue;
    for (const Case* c : picked) {
      for (int threads : {1, 2, 5}) {
        Prepared want(*c), got(*c);
        State& w = *want.state;
        State& g = *got.state;
        for (State* s : {&w, &g})
          for (Patch& p : s->patches) p.fast = std::make_unique<FastProducts>(p.grid, &method);
        g.threads = threads;
        std::string failure;
        int compared = 0;
        time_loop(g, got.console, steps,
                  {{[](const State&) { return true; },
                    [&](State&) {
                      reference_step(w, want.console, pder_fast);
                      if (failure.empty()) failure = compare_states(w, g, c->tord);
                      if (failure.empty()) ++compared;
                      ++w.it;
                    }}});
        const std::string what =
            std::string(c->name) + ", " + fast_method_name(method) + ", " + std::to_string(threads) + " threads";
        EXPECT_EQ(failure, "") << what << ", after " << compared << " equal steps";
        EXPECT_EQ(compared, steps) << what;
      }
    }
  }
}

}  // namespace
}  // namespace cheb2d
