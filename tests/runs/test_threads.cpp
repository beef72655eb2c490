// The program as a process, run with 1, 2, 3 and as many threads as the
// machine has: every output file and the console log come out the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "solver/derivative.hpp"
#include "solver/derivative_fast.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

namespace fs = std::filesystem;

// Runs the program in dir with the given thread count; returns every file it
// left there, by name, with the masked console log under "console".
std::map<std::string, std::string> run_with_threads(const std::string& params, int threads) {
  testing::ScratchDir dir;
  testing::ProcessOptions o;
  o.env = {"OMP_NUM_THREADS=" + std::to_string(threads)};
  const testing::ProcessResult r = testing::run_process(params, dir.path(), o);
  std::map<std::string, std::string> files;
  files["exit status"] = std::to_string(r.status);
  files["errors"] = r.err;
  files["console"] = testing::masked_log(r.out);
  for (const auto& e : fs::directory_iterator(dir.path()))
    files[e.path().filename().string()] = testing::read_file(e.path());
  return files;
}

struct Case {
  const char* name;
  testing::ParamFile params;
  const char* status;  // the exit status every thread count gives
};

std::vector<Case> cases() {
  testing::ParamFile waves;
  waves.set("nt", "12").set("ssamp", "4").set("icheck", "3").set("istretch", "1").set("gammax", "0.99");
  waves.set("gammaz", "0.99").set("ibound", "2").set("dt", "0.2");
  testing::ParamFile layers;
  layers.set("nt", "10").set("tord", "2").set("model_type", "2").set("ibound", "4").set("alpha", "0.0");
  layers.set("aa", "0.0").set("source_type", "3").set("ssamp", "5").set("icheck", "2").set("isamp", "2");
  testing::ParamFile unstable;
  unstable.set("nt", "14").set("dt", "5000.0").set("ssamp", "7").set("icheck", "7").set("istretch", "1");
  unstable.set("gammax", "0.99").set("gammaz", "0.99").set("ibound", "3");
  // Receivers interpolated on the team, sources of two delays spread as
  // point sources, a force at an angle.
  static const testing::ScratchDir files;
  testing::write_file(files / "receivers.txt", "10 20\n500.5 333.25\n999 999\n480 500\n");
  testing::write_file(files / "sources.txt", "400 400 1 0\n600 420 -1 0.0004\n");
  testing::ParamFile settings = waves;
  settings.setting("receivers", (files / "receivers.txt").string())
      .setting("sources", (files / "sources.txt").string())
      .setting("point_source", "yes")
      .setting("force_angle", "-20");
  // Patches: 3 x 2 of unequal sizes, the built-in layers' first interface
  // on a break, receivers on the breaks and where four patches meet.
  testing::write_file(files / "on_breaks.txt", "400 200\n400 500\n730 200\n123 456\n");
  testing::ParamFile patches = waves;
  patches.set("model_type", "2").set("ixe", "60").set("irec", "6").set("izrec", "4");
  patches.setting("x_breaks", "400 730").setting("z_breaks", "200").setting("nx", "24 20 18").setting("nz", "12 40");
  testing::ParamFile patch_receivers = patches;
  patch_receivers.setting("receivers", (files / "on_breaks.txt").string());
  // Water over rock, the interface on a break, an explosion in the water
  // under a free surface, the pressure recorded, an absorbing layer in both.
  testing::write_file(files / "water.txt", "0 1500 0 1000\n300 3000 1700 2200\n");
  testing::ParamFile water = waves;
  water.set("model_type", "3").set("spare_name", (files / "water.txt").string()).set("ibound", "3");
  water.set("source_type", "3").set("zzs", "150.0").set("izrec", "20");
  water.setting("z_breaks", "layers").setting("nz", "30 40").setting("pressure", "yes");
  testing::ParamFile water_layer = water;
  water_layer.setting("absorbing_layer", "100");
  // Attenuation in patches, with the absorbing layer.
  testing::ParamFile attenuating = patches;
  attenuating.set("ibound", "2").setting("qp", "30").setting("qs", "15").setting("absorbing_layer", "100");
  return {{"absorbing, stretched, snapshots", waves, "0"},
          {"circular, layers, point pulse", layers, "0"},
          {"unstable, mixed edges", unstable, "4"},
          {"receivers and sources files, force at an angle", settings, "0"},
          {"3 x 2 patches, layers on a break", patches, "0"},
          {"3 x 2 patches, receivers on the breaks", patch_receivers, "0"},
          {"water over rock on a break, pressure", water, "0"},
          {"water over rock on a break, pressure, absorbing layer", water_layer, "0"},
          {"3 x 2 patches, qp and qs, absorbing layer", attenuating, "0"}};
}

TEST(Threads, EveryThreadCountWritesTheSameBytes) {
  const int cores = testing::processor_count();
  std::set<int> counts = {1, 2, 3, cores};
  for (const Case& c : cases()) {
    const auto one = run_with_threads(c.params.text(), 1);
    ASSERT_EQ(one.at("exit status"), c.status) << c.name << ": " << one.at("errors");
    // The runs must have written what the comparison is about.
    ASSERT_TRUE(one.count("run_x_snp") && one.count("run_x") && one.count("run_gauss")) << c.name;
    EXPECT_FALSE(one.at("run_x_snp").empty()) << c.name;
    for (int t : counts) {
      if (t == 1) continue;
      const auto many = run_with_threads(c.params.text(), t);
      EXPECT_EQ(one.size(), many.size()) << c.name << ", " << t << " threads";
      for (const auto& [name, text] : one) {
        const auto it = many.find(name);
        ASSERT_NE(it, many.end()) << c.name << ", " << t << " threads: no " << name;
        EXPECT_TRUE(it->second == text) << c.name << ", " << t << " threads: " << name << " differs";
      }
    }
  }
}

// Every file of an in-process run, by name, with the masked console log.
std::map<std::string, std::string> run_in_process(const std::string& params) {
  testing::ScratchDir dir;
  const testing::RunResult r = testing::run_program(params, dir.path());
  std::map<std::string, std::string> files{{"exit status", std::to_string(r.status)},
                                           {"console", testing::masked_log(r.console)}};
  for (const auto& e : fs::directory_iterator(dir.path()))
    files[e.path().filename().string()] = testing::read_file(e.path());
  return files;
}

TEST(Kernels, ThePortableDerivativeKernelWritesTheSameBytesAsTheVectorOne) {
  // One build runs on every x86-64 machine: the vector kernel where the
  // processor has AVX2 and FMA, the portable one elsewhere; in both
  // arithmetics (the fast products' fused multiply-adds are the same in
  // vector lanes and in plain loops).
  if (!vector_tiles_available()) GTEST_SKIP() << "this processor has no AVX2 and FMA: only one kernel runs";
  std::vector<Case> all = cases();
  Case fast = all[0];
  fast.name = "absorbing, stretched, snapshots, fast";
  fast.params.setting("arithmetic", "fast");
  all.push_back(fast);
  for (const Case& c : all) {
    const auto vector = run_in_process(c.params.text());
    use_portable_tiles(true);
    const auto portable = run_in_process(c.params.text());
    use_portable_tiles(false);
    ASSERT_EQ(vector.at("exit status"), c.status) << c.name;
    EXPECT_TRUE(vector == portable) << c.name;
    EXPECT_GT(vector.size(), 8u) << c.name;
  }
}

TEST(Threads, FastArithmeticWritesTheSameBytesAtEveryThreadCount) {
  // The bundled grid (products along both directions) and one whose rows
  // are long enough for the transform along x.
  testing::ParamFile square = cases()[0].params;
  square.setting("arithmetic", "fast");
  testing::ParamFile oblong = cases()[0].params;
  oblong.setting("nx", "400").setting("nz", "20").setting("arithmetic", "fast");
  oblong.set("ixa", "40").set("ixe", "360").set("irec", "40").set("izrec", "5").set("dt", "0.01");
  // Products of 201 points a line: many tiles, the last ones of each part
  // and strip cut by the grid's edge.
  testing::ParamFile large = cases()[0].params;
  large.setting("nx", "200").setting("nz", "200").setting("arithmetic", "fast");
  large.set("ixa", "20").set("ixe", "180").set("irec", "20").set("izrec", "20").set("dt", "0.04");
  // The absorbing layer's corrections beside the fast products.
  testing::ParamFile layered = square;
  layered.setting("absorbing_layer", "100");
  testing::ParamFile patches = cases()[4].params;
  patches.setting("arithmetic", "fast");
  testing::ParamFile water = cases()[6].params;
  water.setting("arithmetic", "fast");
  testing::ParamFile attenuating = cases()[0].params;
  attenuating.setting("qp", "30").setting("qs", "15").setting("arithmetic", "fast");
  const int cores = testing::processor_count();
  const struct {
    const testing::ParamFile& params;
    std::string report;  // in the set-up report
  } runs[] = {{square, "arithmetic  :  fast (x: "},
              {layered, " absorbing_layer      : "},
              {oblong, std::string("fast (x: ") + fast_method_name(fast_method_for(401))},
              {large, std::string("fast (x: ") + fast_method_name(fast_method_for(201))},
              {patches, "arithmetic  :  fast (x: "},
              {water, "arithmetic  :  fast (x: "},
              {attenuating, "qs                   :    15.00000      worst deviation"}};
  for (const auto& r : runs) {
    const auto one = run_with_threads(r.params.text(), 1);
    ASSERT_EQ(one.at("exit status"), "0") << one.at("errors");
    EXPECT_NE(one.at("console").find(r.report), std::string::npos) << r.report;
    for (int t : std::set<int>{2, 3, cores}) {
      if (t == 1) continue;
      EXPECT_TRUE(run_with_threads(r.params.text(), t) == one) << r.report << ", " << t << " threads";
    }
  }
}

TEST(Threads, TheDefaultTeamTakesTheProcessorsTheLoadLeavesFreeAtLeastTwo) {
  const struct {
    int processors;
    double load;
    int threads;
  } cases[] = {
      {15, 0.0, 15}, {15, 0.4, 15}, {15, 4.6, 10},  {15, 12.5, 2},
      {15, 13.4, 2}, {15, 40.0, 2}, {15, -1.0, 15},  // the load is not known
      {1, 0.0, 1},   {1, 3.0, 1},   {2, 5.0, 2},    {0, 0.0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(default_thread_count(c.processors, c.load), c.threads) << c.processors << " processors, load " << c.load;
}

TEST(Threads, UnstableRunShowsNonFiniteValues) {
  // Guards the last case above: it must carry NaN into the files.
  const auto files = run_with_threads(cases()[2].params.text(), 2);
  EXPECT_NE(files.at("run_x_snp").find("NaN"), std::string::npos);
  EXPECT_NE(files.at("run_z_snp").find("NaN"), std::string::npos);
}

TEST(Threads, FileErrorDuringTheStepsEndsTheRunFromTheTeam) {
  // The seismogram file's temporary name, which could be created at
  // set-up, is made a directory during the run: the failure to open it at
  // the last step travels out of the team and ends the run with the file
  // error status.
  testing::ScratchDir dir;
  testing::ParamFile p;
  p.set("nt", "6").set("ssamp", "2").set("icheck", "1");
  std::istringstream in(p.text());
  std::ostringstream console, err;
  RunOptions options;
  options.outdir = dir.path();
  options.threads = 3;
  int steps_done = 0;
  options.on_step = [&](int, int) {
    if (++steps_done == 1) fs::create_directory(dir / "run_x.partial");
  };
  EXPECT_EQ(run(in, console, err, options), exit_file_error);
  EXPECT_EQ(err.str(), "cheb2d: cannot open " + (dir / "run_x.partial").string() + ": Is a directory\n");
  EXPECT_EQ(steps_done, 5);
  EXPECT_EQ(console.str().find("Outputting seismograms"), std::string::npos);
}

}  // namespace
}  // namespace cheb2d
