// Whole short runs compared byte for byte with checked-in expected files:
// every output file and the console log (its run-time prediction masked).
#include <gtest/gtest.h>

#include <set>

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

TEST_P(GoldenRun, EveryFileAndTheConsoleLogAreUnchanged) {
  const fs::path dir = golden_root / GetParam();
  testing::ScratchDir out;
  const auto r = testing::run_program(testing::read_file(dir / "params.par"), out.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path expected = dir / "expected";
  std::set<std::string> want = file_names(expected);
  want.erase("console.log");
  EXPECT_EQ(file_names(out.path()), want);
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
