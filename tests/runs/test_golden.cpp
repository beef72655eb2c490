// Whole short runs compared byte for byte with checked-in expected files:
// every output file and the console log (its run-time prediction masked).
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "files/run_names.hpp"
#include "files/run_record.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

namespace fs = std::filesystem;

const fs::path golden_root = fs::path(CHEB2D_SOURCE_DIR) / "tests" / "runs" / "golden";

std::set<std::string> file_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A case of cases.txt: its id (its folder), its exit status, what it covers.
struct GoldenCase {
  std::string id;
  int status = 0;
  std::string covers;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.id; }

std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  std::istringstream in(testing::read_file(golden_root / "cases.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    GoldenCase c;
    fields >> c.id >> c.status;
    std::getline(fields >> std::ws, c.covers);
    cases.push_back(c);
  }
  return cases;
}

// cases.txt lists every folder of golden runs, once, each with what it
// covers and a status the program gives.
TEST(GoldenCases, EveryFolderIsListedOnceWithItsStatusAndWhatItCovers) {
  std::set<std::string> folders, listed;
  for (const auto& e : fs::directory_iterator(golden_root))
    if (e.is_directory()) folders.insert(e.path().filename().string());
  for (const GoldenCase& c : golden_cases()) {
    EXPECT_TRUE(listed.insert(c.id).second) << c.id << " is listed twice";
    EXPECT_TRUE(fs::exists(golden_root / c.id / "params.par")) << c.id << " has no params.par";
    EXPECT_TRUE(c.status == exit_ok || c.status == exit_unstable) << c.id << ": status " << c.status;
    EXPECT_FALSE(c.covers.empty()) << c.id << " says nothing of what it covers";
  }
  EXPECT_EQ(listed, folders);
}

class GoldenRun : public ::testing::TestWithParam<GoldenCase> {};

// Every output file and the console log are the expected ones; the run
// record beside them holds this program's version, so it is checked
// against the files and the parameters instead of byte for byte.
TEST_P(GoldenRun, EveryFileAndTheConsoleLogAreUnchanged) {
  const GoldenCase& c = GetParam();
  SCOPED_TRACE(c.id + ": " + c.covers);
  const fs::path dir = golden_root / c.id;
  testing::ScratchDir out;
  const std::string params = testing::read_file(dir / "params.par");
  const auto r = testing::run_program(params, out.path());
  ASSERT_EQ(r.status, c.status) << r.err;
  const bool unstable = c.status == exit_unstable;
  const fs::path expected = dir / "expected";
  std::set<std::string> want = file_names(expected);
  want.erase("console.log");
  std::istringstream in(params);
  const Parameters p = read_parameter_file(in);
  const std::string stem = run_stem(p.seisfile);
  const RunRecord record = read_run_record(out / (stem + run_record_suffix));
  EXPECT_EQ(record.status, unstable ? RunStatus::unstable : RunStatus::complete);
  EXPECT_EQ(parameters_difference(record, p), "");
  EXPECT_EQ(files_difference(record, out.path()), "");
  EXPECT_EQ(record.files.size(), want.size());
  std::set<std::string> written = file_names(out.path());
  EXPECT_EQ(written.erase(stem + run_record_suffix), 1u);
  EXPECT_EQ(written, want);
  for (const std::string& name : want)
    EXPECT_TRUE(testing::read_file(out / name) == testing::read_file(expected / name)) << name << " differs";
  EXPECT_EQ(testing::masked_log(r.console), testing::read_file(expected / "console.log"));
}

INSTANTIATE_TEST_SUITE_P(Runs, GoldenRun, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) { return info.param.id; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenRun);

}  // namespace
}  // namespace cheb2d
