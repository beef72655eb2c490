// The copies the docs keep of tables in the code: each page's table must
// say what the code holds, row for row.
#include <gtest/gtest.h>

#include <sstream>

#include "doc_tables.hpp"
#include "reading/settings.hpp"
#include "setup/warnings.hpp"

namespace cheb2d {
namespace {

// The README's table of the largest stable factors is stable_factors.
TEST(Docs, TheReadmeStabilityTableIsTheProgramsTable) {
  const auto rows = testing::doc_table("README.md",
                                       "| grid | `tord` | `ibound` 1 | `ibound` 2 | `ibound` 3 | `ibound` 4 | `ibound` "
                                       "2, 100 m layer | `ibound` 3, 100 m "
                                       "layer |");
  struct Column {
    int ibound;
    bool layer;
  };
  const Column columns[] = {{1, false}, {2, false}, {3, false}, {4, false}, {2, true}, {3, true}};
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 8u);
    ASSERT_TRUE(row[0] == "stretched" || row[0] == "unstretched") << row[0];
    const bool stretched = row[0] == "stretched";
    const int tord = std::stoi(row[1]);
    for (std::size_t c = 0; c < std::size(columns); ++c)
      EXPECT_EQ(std::stof(row[c + 2]), stable_factor_limit(tord, columns[c].ibound, stretched, columns[c].layer))
          << row[0] << ", tord " << tord << ", ibound " << columns[c].ibound
          << (columns[c].layer ? " with a layer" : "");
  }
}

// docs/parameter-file.md lists every setting key, in the table's order,
// with the default, range and meaning of its row.
TEST(Docs, TheSettingsTableIsTheProgramsTable) {
  std::vector<std::vector<std::string>> documented, keys;
  for (const auto& row : testing::doc_table("docs/parameter-file.md", "| key | default | range | what it does |")) {
    std::vector<std::string> plain;
    for (const std::string& cell : row) plain.push_back(testing::plain_text(cell));
    documented.push_back(plain);
  }
  for (const SettingKey& k : setting_keys()) keys.push_back({k.key, k.default_value, k.range, k.meaning});
  EXPECT_EQ(documented, keys);
}

// docs/verification.md describes each fuzz target of tests/fuzz/targets.txt,
// and no other.
TEST(Docs, TheFuzzTargetTableIsTheListOfTargets) {
  std::vector<std::string> listed, documented;
  std::istringstream in(testing::read_file(std::filesystem::path(CHEB2D_SOURCE_DIR) / "tests/fuzz/targets.txt"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') listed.push_back(line);
  for (const auto& row : testing::doc_table("docs/verification.md", "| target | input | an accepted input must give |"))
    documented.push_back(testing::plain_text(row.at(0)));
  EXPECT_EQ(documented, listed);
}

}  // namespace
}  // namespace cheb2d
