// The pressure recorded with the setting pressure (and the snapshot field
// p): p = -(sigma_xx + sigma_zz) / 2 of the physical stresses at every
// receiver and snapshot, the velocities' files
// the same bytes as without it, the same bytes at every thread count.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "files/text.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

namespace fs = std::filesystem;
using testing::ParamFile;
using testing::ScratchDir;

// An oblong grid, a snapshot and a seismogram sample at the last step.
ParamFile oblong() {
  ParamFile p;
  p.set("nt", "9").set("ssamp", "3").set("isamp", "3").set("ixa", "2").set("ixe", "14").set("irec", "4");
  p.set("izrec", "3").set("icheck", "4").set("source_type", "3").setting("nx", "16").setting("nz", "9");
  return p;
}

std::string text_of(const fs::path& dir, const char* suffix) {
  return testing::read_file(dir / (std::string("run") + suffix));
}

// The pressure of the field at the last step: at the receivers of lines
// 19-22 and over the union grid in the files' order.
struct LastPressure {
  std::string receivers, snapshot;
};

int run_with_pressure(const ParamFile& p, const fs::path& dir, int threads, LastPressure* last) {
  RunOptions options;
  options.outdir = dir;
  options.threads = threads;
  options.quiet = true;
  if (last != nullptr)
    options.tasks.push_back({[](const State& s) { return s.it == s.nt; },
                             [last](State& s) {
                               const auto p_at = [&](int patch, int point) {
                                 const Wavefield& w = s.patches[static_cast<std::size_t>(patch)].wavefield;
                                 const double sxx = w.plane(current, sigma_xx)[point];
                                 const double szz = w.plane(current, sigma_zz)[point];
                                 // The stored stresses are the negatives of the physical ones.
                                 return static_cast<float>(-(-sxx - szz) / 2.0);
                               };
                               visit_union_grid(s.layout, [&](int patch, int point) {
                                 append_real_record(last->snapshot, p_at(patch, point));
                               });
                               for (int ir = 1; ir <= receiver_count(s); ++ir) {
                                 const PatchPoint at = union_point(s.layout, receiver_index(s, ir), s.izrec);
                                 append_real_record(last->receivers, p_at(at.patch, at.point));
                               }
                             }});
  std::istringstream in(p.text());
  std::ostringstream console, err;
  return run(in, console, err, options);
}

TEST(Pressure, IsRecordedBesideTheVelocitiesWhichKeepTheirBytes) {
  ScratchDir plain, with;
  ASSERT_EQ(run_with_pressure(oblong(), plain.path(), 1, nullptr), exit_ok);
  ParamFile p = oblong();
  p.setting("pressure", "yes").setting("snapshot_fields", "vx vz p");
  LastPressure last;
  ASSERT_EQ(run_with_pressure(p, with.path(), 1, &last), exit_ok);
  for (const char* suffix : {"_x", "_z", "_x_snp", "_z_snp", "_src", "_gauss", "_rec", "_xco", "_zco"})
    EXPECT_EQ(text_of(with.path(), suffix), text_of(plain.path(), suffix)) << suffix;
  EXPECT_FALSE(fs::exists(plain / "run_p"));
  EXPECT_FALSE(fs::exists(plain / "run_p_snp"));
  ASSERT_TRUE(fs::exists(with / "run_p"));
  const std::string seismograms = text_of(with.path(), "_p"), snapshots = text_of(with.path(), "_p_snp");
  // Four receivers of three samples, three snapshots of 17 x 10 points.
  ASSERT_EQ(seismograms.size(), text_of(with.path(), "_x").size());
  ASSERT_EQ(snapshots.size(), text_of(with.path(), "_x_snp").size());
  EXPECT_EQ(snapshots.substr(snapshots.size() - last.snapshot.size()), last.snapshot);
  const std::size_t record = last.receivers.size() / 4;
  for (std::size_t r = 0; r < 4; ++r)
    EXPECT_EQ(seismograms.substr((r + 1) * 3 * record - record, record), last.receivers.substr(r * record, record))
        << "receiver " << r + 1;
  std::string zeros;
  for (int r = 0; r < 4; ++r) append_real_record(zeros, 0.0f);
  EXPECT_NE(last.receivers, zeros) << "a pressure that is 0 at every receiver";
  EXPECT_EQ(read_run_record(with / "run_run").status, RunStatus::complete);
  EXPECT_NE(testing::read_file(with / "run_run").find("file run_p "), std::string::npos);
}

// Receivers of a receivers file on the grid points of lines 19-22 record
// the same pressure; the bytes do not depend on the thread count.
TEST(Pressure, AReceiversFileOnTheGridPointsRecordsTheLinesPressureAtEveryThreadCount) {
  ParamFile lines = oblong();
  lines.setting("pressure", "yes").setting("snapshot_fields", "vx vz p");
  ScratchDir reference;
  ASSERT_EQ(run_with_pressure(lines, reference.path(), 1, nullptr), exit_ok);
  const std::vector<float> xco = testing::read_reals(reference / "run_xco");
  const std::vector<float> zco = testing::read_reals(reference / "run_zco");
  ScratchDir files;
  std::string stations;
  for (int ix = 2; ix <= 14; ix += 4) stations += shortest_text(xco[ix]) + " " + shortest_text(zco[3]) + "\n";
  testing::write_file(files / "stations.txt", stations);
  ParamFile from_file = lines;
  from_file.setting("receivers", (files / "stations.txt").string());
  for (int threads : {1, 3}) {
    ScratchDir dir;
    ASSERT_EQ(run_with_pressure(from_file, dir.path(), threads, nullptr), exit_ok);
    EXPECT_EQ(text_of(dir.path(), "_p"), text_of(reference.path(), "_p")) << threads << " threads";
    ScratchDir again;
    ASSERT_EQ(run_with_pressure(lines, again.path(), threads, nullptr), exit_ok);
    EXPECT_EQ(text_of(again.path(), "_p_snp"), text_of(reference.path(), "_p_snp")) << threads << " threads";
  }
}

}  // namespace
}  // namespace cheb2d
