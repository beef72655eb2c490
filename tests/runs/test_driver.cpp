// The driver's hooks for a caller that runs in-process: parameters already
// read, a run without files, the set-up and end-of-step hooks, and a task
// that ends the run.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace cheb2d {
namespace {

namespace fs = std::filesystem;
using testing::ParamFile;
using testing::ScratchDir;

// An oblong grid with snapshots and more than one receiver.
ParamFile oblong() {
  ParamFile p;
  p.set("nt", "8").set("ssamp", "3").set("isamp", "2").set("ixa", "2").set("ixe", "14").set("irec", "4");
  p.set("izrec", "3").set("icheck", "4").setting("nx", "16").setting("nz", "9");
  return p;
}

Parameters parameters_of(const ParamFile& p) {
  std::istringstream in(p.text());
  return read_parameter_file(in);
}

std::string records_of(const float* v, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) append_real_record(out, v[i]);
  return out;
}

TEST(Driver, ParametersAlreadyReadRunAsTheirFile) {
  ScratchDir a, b;
  const auto from_file = testing::run_program(oblong().text(), a.path());
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  std::ostringstream console, err;
  RunOptions options;
  options.outdir = b.path();
  ASSERT_EQ(run(parameters_of(oblong()), console, err, options), exit_ok) << err.str();
  EXPECT_EQ(testing::masked_log(console.str()), testing::masked_log(from_file.console));
  int files = 0;
  for (const auto& entry : fs::directory_iterator(a.path())) {
    EXPECT_EQ(testing::read_file(b / entry.path().filename().string()), testing::read_file(entry.path()));
    ++files;
  }
  EXPECT_EQ(files, 10);  // the nine outputs and the run record

  // Refusals name the lines the parameters were read from.
  ParamFile bad = oblong();
  bad.set("isamp", "0");
  std::ostringstream console2, err2;
  EXPECT_EQ(run(parameters_of(bad), console2, err2, options), exit_bad_parameters);
  EXPECT_EQ(err2.str(), "cheb2d: line 23 (isamp): must be at least 1, got 0\n");
}

// Without files, the state that on_setup and the tasks see holds what the
// files would: the grid, the snapshots as they are taken and the
// seismograms at the last step.
TEST(Driver, WithoutFilesTheStateHoldsWhatTheFilesWould) {
  ScratchDir with_files, without;
  const auto reference = testing::run_program(oblong().text(), with_files.path());
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto file = [&](const char* suffix) { return testing::read_file(with_files / (std::string("run") + suffix)); };

  std::string xco, snapshots, seismograms;
  int setups = 0, steps = 0;
  RunOptions options;
  options.outdir = without.path();
  options.write_files = false;
  options.threads = 2;
  options.on_setup = [&](const State& s) {
    ++setups;
    EXPECT_EQ(s.it, 0);
    xco = records_of(s.xco.data(), s.xco.size());
  };
  options.tasks.push_back({[](const State&) { return true; }, [&](State& s) { EXPECT_EQ(s.it, ++steps); }});
  options.tasks.push_back({[](const State& s) { return s.it % s.ssamp == 0; },
                           [&](State& s) {
                             const float* vx = s.patches[0].wavefield.plane(current, v_x);
                             for (int ix = 0; ix <= s.grid.nx; ++ix)
                               for (int iz = 0; iz <= s.grid.nz; ++iz)
                                 append_real_record(snapshots, vx[s.grid.at(ix, iz)]);
                           }});
  options.tasks.push_back({[](const State& s) { return s.it == s.nt; },
                           [&](State& s) { seismograms = records_of(s.seisx.data(), 4 * receiver_count(s)); }});
  std::ostringstream console, err;
  ASSERT_EQ(run(parameters_of(oblong()), console, err, options), exit_ok) << err.str();
  EXPECT_TRUE(fs::is_empty(without.path()));
  EXPECT_EQ(testing::masked_log(console.str()), testing::masked_log(reference.console));
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(steps, 8);
  EXPECT_EQ(xco, file("_xco"));
  EXPECT_EQ(snapshots, file("_x_snp"));
  EXPECT_EQ(seismograms, file("_x"));
}

struct Stop {
  int after;
};

TEST(Driver, ATaskThatThrowsEndsTheRunAfterItsStep) {
  for (int threads : {1, 3}) {
    ScratchDir dir;
    RunOptions options;
    options.outdir = dir.path();
    options.threads = threads;
    int last_step = 0;
    options.on_step = [&](int it, int) { last_step = it; };
    options.tasks.push_back({[](const State& s) { return s.it == 5; }, [](State& s) { throw Stop{s.it}; }});
    std::istringstream in(oblong().text());
    std::ostringstream console, err;
    try {
      run(in, console, err, options);
      ADD_FAILURE() << "the run went to its end";
    } catch (const Stop& stop) {
      EXPECT_EQ(stop.after, 5);
    }
    EXPECT_EQ(last_step, 5) << threads << " threads";
    EXPECT_NE(console.str().find("Writing snapshot            1"), std::string::npos);
    EXPECT_EQ(console.str().find("Writing snapshot            2"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "run_x"));
    EXPECT_FALSE(fs::exists(dir / "run_lock"));
    EXPECT_EQ(read_run_record(dir / "run_run").status, RunStatus::interrupted);
  }
}

// A caller that runs in its own process gets predictions of its run, not
// of everything the process did before it.
TEST(Driver, ThePredictionCountsFromTheRunsStart) {
  // Half a second of processor time before the run: counted from process
  // start, the first prediction of 4 steps, made after 2, would be at
  // least 0.5 / 2 * 4 / 60 = 0.017 minutes.
  const std::clock_t burn_until = std::clock() + CLOCKS_PER_SEC / 2;
  volatile double sink = 0.0;
  while (std::clock() < burn_until) sink = sink + 1.0;
  ParamFile p;
  p.set("nt", "4").set("icheck", "2");
  std::istringstream in(p.text());
  std::ostringstream console, err;
  ScratchDir dir;
  RunOptions options;
  options.outdir = dir.path();
  options.threads = 1;
  ASSERT_EQ(run(in, console, err, options), exit_ok) << err.str();
  const std::string log = console.str();
  const std::string label = "Predicted total runtime : ";
  const std::size_t at = log.find(label);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(std::stof(log.substr(at + label.size(), 15)), 0.01f) << log.substr(at, 50);
}

}  // namespace
}  // namespace cheb2d
