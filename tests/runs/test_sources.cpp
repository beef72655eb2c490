// Whole runs with the source and receiver settings: what must give the
// bytes of a run without them, and what must add up as the field is linear.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/text.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

namespace fs = std::filesystem;
using testing::ParamFile;
using testing::ScratchDir;

// 30 steps on a stretched grid, snapshots after steps 15 and 30.
ParamFile waves() {
  ParamFile p;
  p.set("nt", "30").set("dt", "0.2").set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.99");
  p.set("ssamp", "15").set("icheck", "100").set("xxs", "480.0").set("zzs", "530.0");
  return p;
}

// Every output file of a run, by suffix; the run must succeed.
struct RunFiles {
  std::map<std::string, std::string> files;
  std::string console;
};

RunFiles run(const ParamFile& p) {
  ScratchDir dir;
  const testing::RunResult r = testing::run_program(p.text(), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  RunFiles out{{}, r.console};
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    out.files[name.substr(name.find('_'))] = testing::read_file(e.path());
  }
  return out;
}

// The values of a file of one real a line (subnormal values as strtof
// reads them).
std::vector<double> values(const std::string& text) {
  std::vector<double> v;
  for (const std::string& r : testing::records(text)) v.push_back(std::strtod(r.c_str(), nullptr));
  return v;
}

// The files a seismogram or snapshot holds, compared byte for byte.
const char* const field_files[] = {"_x", "_z", "_x_snp", "_z_snp"};

void expect_same_fields(const RunFiles& a, const RunFiles& b, const std::string& what) {
  for (const char* f : field_files) {
    ASSERT_TRUE(a.files.count(f) && b.files.count(f)) << what << ": " << f;
    EXPECT_FALSE(a.files.at(f).empty()) << what << ": " << f;
    EXPECT_TRUE(a.files.at(f) == b.files.at(f)) << what << ": " << f << " differs";
  }
}

// Largest |got - sum of weight * part| over the field files, relative to
// the largest |got|.
double superposition_error(const RunFiles& got, const std::vector<std::pair<double, const RunFiles*>>& parts) {
  double worst = 0.0, peak = 0.0;
  for (const char* f : field_files) {
    const std::vector<double> g = values(got.files.at(f));
    std::vector<double> sum(g.size(), 0.0);
    for (const auto& [weight, part] : parts) {
      const std::vector<double> p = values(part->files.at(f));
      for (std::size_t i = 0; i < g.size(); ++i) sum[i] += weight * p[i];
    }
    for (std::size_t i = 0; i < g.size(); ++i) {
      worst = std::max(worst, std::fabs(g[i] - sum[i]));
      peak = std::max(peak, std::fabs(g[i]));
    }
  }
  EXPECT_GT(peak, 0.0);
  return worst / peak;
}

TEST(SourceTimeFunctionFile, TheBuiltInSamplesAtTheBuiltInTimesGiveTheBuiltInRun) {
  for (const char* aa : {"25.0", "0.0"}) {
    const ParamFile p = waves().set("aa", aa);
    // The built-in samples, sample 2 (t = 0) on, exactly as the run makes them.
    State s;
    {
      std::istringstream in(p.text());
      std::ostringstream console;
      el_input(s, in, console);
      build_source_time_function(s);
    }
    ScratchDir files;
    std::string text = "interval = " + shortest_text(static_cast<float>(s.dt / 2.0)) + "\n";
    for (int m = 2; m <= 2 * s.nt; ++m) text += shortest_text(s.src[m]) + "\n";
    testing::write_file(files / "wavelet.txt", text);
    const RunFiles builtin = run(p);
    const RunFiles from_file = run(ParamFile(p).setting("source_time_function", (files / "wavelet.txt").string()));
    expect_same_fields(builtin, from_file, aa);
    EXPECT_EQ(from_file.files.at("_gauss"), builtin.files.at("_gauss")) << aa;
    // _src holds the same samples but the first, t = -dt/2, which no stage
    // reads: before t = 0 a file's function is 0.
    auto want = testing::records(builtin.files.at("_src"));
    want[0] = "  0.0000000E+00";
    EXPECT_EQ(testing::records(from_file.files.at("_src")), want) << aa;
  }
}

TEST(ForceAngle, MultiplesOf90DegreesAreTheForcesAlongXAndZ) {
  const RunFiles along_x = run(waves().set("source_type", "1"));
  const RunFiles along_z = run(waves().set("source_type", "2"));
  expect_same_fields(along_x, run(waves().set("source_type", "1").setting("force_angle", "0")), "0 degrees");
  expect_same_fields(along_z, run(waves().set("source_type", "1").setting("force_angle", "90")), "90 degrees");
  expect_same_fields(along_x, run(waves().set("source_type", "2").setting("force_angle", "-360")), "-360 degrees");
}

TEST(ForceAngle, IsTheForceAlongXTimesItsCosinePlusTheForceAlongZTimesItsSine) {
  const RunFiles along_x = run(waves().set("source_type", "1"));
  const RunFiles along_z = run(waves().set("source_type", "2"));
  for (double degrees : {30.0, 145.0}) {
    const RunFiles angle = run(waves().set("source_type", "1").setting("force_angle", std::to_string(degrees)));
    const double a = degrees * M_PI / 180.0;
    const double error = superposition_error(angle, {{std::cos(a), &along_x}, {std::sin(a), &along_z}});
    std::printf("force at %.0f degrees: largest difference from the sum %.2e of the largest value\n", degrees, error);
    EXPECT_LT(error, 1e-6) << degrees;
  }
}

TEST(MomentTensor, OneOneZeroIsTheExplosionAndZeroZeroOneTheShearSource) {
  expect_same_fields(run(waves().set("source_type", "3")),
                     run(waves().set("source_type", "4").setting("moment_tensor", "1 1 0")), "1 1 0");
  expect_same_fields(run(waves().set("source_type", "4")),
                     run(waves().set("source_type", "3").setting("moment_tensor", "0 0 1")), "0 0 1");
}

TEST(SeveralSources, OneSourceAtTheParametersPositionIsTheRunWithoutTheFile) {
  ScratchDir files;
  testing::write_file(files / "one.txt", "# x z amplitude delay\n480 530 1 0\n");
  for (const char* alpha : {"40.0", "0.0"}) {
    const RunFiles plain = run(waves().set("alpha", alpha));
    const RunFiles file = run(waves().set("alpha", alpha).setting("sources", (files / "one.txt").string()));
    expect_same_fields(plain, file, alpha);
    EXPECT_EQ(file.files.at("_gauss"), plain.files.at("_gauss")) << alpha;
  }
}

TEST(SeveralSources, AreTheSumOfTheirSingleRuns) {
  ScratchDir files;
  // Two sources, the second 0.8 ms (four steps) later; and each alone.
  testing::write_file(files / "both.txt", "400 500 1 0\n620.5 455 -0.7 0.0008\n");
  testing::write_file(files / "first.txt", "400 500 1 0\n");
  testing::write_file(files / "second.txt", "620.5 455 1 0.0008\n");
  for (const char* spread : {"bell", "point"}) {
    const auto with = [&](const char* file) {
      ParamFile p = waves().set("source_type", "3").setting("sources", (files / file).string());
      if (std::string(spread) == "point") p.setting("point_source", "yes");
      return run(p);
    };
    const RunFiles both = with("both.txt"), first = with("first.txt"), second = with("second.txt");
    const double error = superposition_error(both, {{1.0, &first}, {-0.7, &second}});
    std::printf("two sources (%s): largest difference from the sum of the single runs %.2e of the largest value\n",
                spread, error);
    EXPECT_LT(error, 1e-6) << spread;
    // _gauss holds the amplitude-weighted sum of the distributions.
    const std::vector<double> g = values(both.files.at("_gauss")), g1 = values(first.files.at("_gauss")),
                              g2 = values(second.files.at("_gauss"));
    double peak = 0.0;
    for (double v : g) peak = std::max(peak, std::fabs(v));
    for (std::size_t p = 0; p < g.size(); ++p) ASSERT_NEAR(g[p], g1[p] - 0.7 * g2[p], 1e-6 * peak) << p;
  }
}

TEST(ReceiversFile, ReceiversOnGridPointsRecordTheTracesOfTheReceiverLine) {
  const RunFiles line = run(waves());
  // The receivers of lines 19-22 (ix = 10, 20, ..., 90 at iz = 10) by their
  // coordinates as _xco and _zco print them.
  const auto xco = testing::records(line.files.at("_xco")), zco = testing::records(line.files.at("_zco"));
  std::string text = "# the receiver line\n";
  for (int ix = 10; ix <= 90; ix += 10) text += xco[ix] + " " + zco[10] + "\n";
  ScratchDir files;
  testing::write_file(files / "receivers.txt", text);
  // With a receivers file lines 19-22 place no receiver: a line outside
  // the grid is no refusal.
  const RunFiles file = run(waves().set("ixe", "500").setting("receivers", (files / "receivers.txt").string()));
  expect_same_fields(line, file, "receivers on grid points");
  EXPECT_EQ(file.files.at("_rec"), line.files.at("_rec"));
  // _receivers: the count, then x and z of each receiver.
  const auto r = testing::records(file.files.at("_receivers"));
  ASSERT_EQ(r.size(), 19u);
  EXPECT_EQ(r[0], "           9");
  EXPECT_EQ(r[1], xco[10]);
  EXPECT_EQ(r[2], zco[10]);
  EXPECT_EQ(r[17], xco[90]);
  EXPECT_FALSE(line.files.count("_receivers"));
}

}  // namespace
}  // namespace cheb2d
