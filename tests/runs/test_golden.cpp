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

class GoldenRun : public ::testing::TestWithParam<std::string> {};

// Every output file and the console log are those of the landed program;
// the run record, new beside them, holds this program's version, so it is
// checked against the files and the parameters instead of byte for byte.
TEST_P(GoldenRun, EveryFileAndTheConsoleLogAreUnchanged) {
  const fs::path dir = golden_root / GetParam();
  testing::ScratchDir out;
  const std::string params = testing::read_file(dir / "params.par");
  const auto r = testing::run_program(params, out.path());
  const bool unstable = GetParam().rfind("unstable", 0) == 0;
  ASSERT_EQ(r.status, unstable ? exit_unstable : exit_ok) << r.err;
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

std::vector<std::string> golden_cases() {
  std::vector<std::string> cases;
  for (const auto& e : fs::directory_iterator(golden_root))
    if (fs::exists(e.path() / "params.par")) cases.push_back(e.path().filename().string());
  std::sort(cases.begin(), cases.end());
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, GoldenRun, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenRun);

}  // namespace
}  // namespace cheb2d
