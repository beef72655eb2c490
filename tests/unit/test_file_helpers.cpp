// The helpers of src/files/ that the program, the tools, the Python module
// and the tests share: trimming and float texts, run file names, reading
// records back, files written whole.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "files/record.hpp"
#include "files/record_reader.hpp"
#include "files/run_names.hpp"
#include "files/text.hpp"
#include "files/whole_file.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

namespace fs = std::filesystem;

TEST(Trimmed, DropsTheGivenBlanksAtBothEndsOnly) {
  const struct {
    const char* text;
    const char* blanks;
    const char* want;
  } cases[] = {
      {"  a b  ", " ", "a b"},   {"   ", " ", ""},        {"", " ", ""},
      {"\t a\t", " ", "\t a\t"}, {"\t a \t", " \t", "a"}, {"42\r\n", " \t\r\n", "42"},
  };
  // The second argument is a set of characters, not a text to match. With a space alone in the
  // set, the tabs at the ends of "\t a\t" stop the trimming at once and the inner space stays;
  // with both in the set, "\t a \t" shrinks to "a".
  for (const auto& c : cases) EXPECT_EQ(trimmed(c.text, c.blanks), c.want) << "'" << c.text << "'";
  EXPECT_EQ(trimmed("  x "), "x");
  EXPECT_EQ(without_trailing_blanks(" a b  "), " a b");
  EXPECT_EQ(without_trailing_blanks("   "), "");
}

TEST(ShortestText, IsLaidOutAsPercentGAndReadsBackAsTheSameFloat) {
  const struct {
    float value;
    const char* want;
  } cases[] = {
      {0.17f, "0.17"},
      {3500.0f, "3500"},
      {1.0000001f, "1.0000001"},
      {0.0005f, "0.0005"},
      {1e-5f, "1e-05"},
      {1.5e10f, "1.5e+10"},
      {-2.0f, "-2"},
      {0.0f, "0"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  // The layout changes with the exponent as in %g: 0.0005 stays in fixed form while 1e-05 takes an
  // exponent of at least two digits. The number of digits is what the float needs, so 1.0000001f
  // keeps eight where plain %g would stop at six.
  for (const auto& c : cases) EXPECT_EQ(shortest_text(c.value), c.want) << c.want;
  EXPECT_EQ(shortest_text(std::numeric_limits<float>::quiet_NaN()), "nan");

  // Random bit patterns over every exponent, subnormals included.
  std::mt19937 gen(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits give each exponent the same chance; a uniform real distribution would hardly
    // ever produce the tiny values.
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(gen()));
    // Infinities and NaNs share the one exponent with every bit set, about 1 draw in 256. They
    // have no digits to read back, and the cases above cover their texts.
    if (!std::isfinite(v)) continue;
    const std::string t = shortest_text(v);
    // The bits are compared rather than the values, since -0.0f == 0.0f would hide a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(t.c_str(), nullptr)), std::bit_cast<std::uint32_t>(v)) << t;
  }
}

TEST(TextWithExponent, HasAPointAndACapitalE) {
  const struct {
    float value;
    const char* want;
  } cases[] = {
      {1e-5f, "1.0E-5"}, {1.2345679e10f, "1.2345679E10"}, {-2.5e-12f, "-2.5E-12"}, {3.4028235e38f, "3.4028235E38"},
      {1.0f, "1.0E0"},
  };
  // At least one digit follows the point, so 1.0f gives "1.0E0", and the exponent has neither a
  // plus sign nor padding zeros: E10, E-5.
  for (const auto& c : cases) EXPECT_EQ(text_with_exponent(c.value), c.want) << c.want;
}

TEST(RunNames, AreTheStemWithoutBlanksThenTheSuffix) {
  const struct {
    const char* seisfile;
    const char* stem;
  } cases[] = {
      {"run01", "run01"}, {" run01   ", "run01"}, {"a b  ", "a b"}, {"out/run  ", "out/run"}, {"    ", ""}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_stem(c.seisfile), c.stem) << "'" << c.seisfile << "'";
    // A blank or empty name has an empty stem, which leaves the suffix alone as the file name:
    // "_x".
    EXPECT_EQ(run_file_name(c.seisfile, "_x"), std::string(c.stem) + "_x") << "'" << c.seisfile << "'";
  }
  // The program's own outputs are named by the same rule.
  State s;
  // Two blanks, eight characters and 40 blanks make 50, the width of the name field in a parameter
  // file.
  s.seisfile = "  shot_007" + std::string(40, ' ');
  EXPECT_EQ(s.output_path("_run"), fs::path("shot_007_run"));
}

TEST(SplitRecords, KeepsTextAfterTheLastCrLfApart) {
  const struct {
    const char* text;
    std::vector<std::string> records;
    const char* unterminated;
  } cases[] = {
      {"", {}, ""},           {"a\r\nb\r\n", {"a", "b"}, ""}, {"a\r\n\r\nb\r\n", {"a", "", "b"}, ""},
      {"a\r\nb", {"a"}, "b"}, {"a\nb\n", {}, "a\nb\n"},       {"a\r\nb\r", {"a"}, "b\r"},
  };
  for (const auto& c : cases) {
    // The starting text shows whether the call overwrites rest even when nothing is left over, as
    // for "a\r\nb\r\n".
    std::string rest = "not cleared";
    // Only CR and LF together end a record. In "a\nb\n" no record ends, so the whole text is the
    // rest, and a CR at the very end stays with its unfinished record. An empty record between two
    // ends is kept.
    EXPECT_EQ(split_records(c.text, rest), c.records) << c.text;
    EXPECT_EQ(rest, c.unterminated) << c.text;
  }
}

TEST(ParseRealRecord, ReadsWhatTheProgramWritesAndRefusesTheRest) {
  const struct {
    const char* record;
    float want;
  } accepted[] = {
      {"  0.1234567E+01", 1.234567f},
      {"   1234567.    ", 1234567.0f},
      {" -9.9999997E-06", -9.9999997e-06f},
      {"  0.0000000E+00", 0.0f},
      {"-5", -5.0f},
      {" Infinity      ", std::numeric_limits<float>::infinity()},
      {" -Infinity     ", -std::numeric_limits<float>::infinity()},
      // Subnormal: the float strtof gives.
      {"  1.4012985E-45", std::numeric_limits<float>::denorm_min()},
  };
  for (const auto& c : accepted) {
    float v = 0.0f;
    ASSERT_TRUE(parse_real_record(c.record, v)) << c.record;
    EXPECT_EQ(v, c.want) << c.record;
  }
  float v = 0.0f;
  // NaN has a check of its own because it compares unequal even to itself, so the table's
  // EXPECT_EQ could not accept it.
  EXPECT_TRUE(parse_real_record(" NaN           ", v));
  EXPECT_TRUE(std::isnan(v));
  // Each text breaks one rule: a value must be there, nothing may follow it but blanks, and a
  // leading plus, a hexadecimal form or a tab is not taken. 1e50 and -1e39 exceed the largest
  // float, about 3.4e38, and are refused rather than turned into infinity.
  for (const char* refused : {"", "   ", "1.0 2.0", "1.0x", "+1.0", "0x10", "1e50", "-1e39", "\t1.0"})
    EXPECT_FALSE(parse_real_record(refused, v)) << "'" << refused << "'";
}

TEST(WriteWholeFile, ReplacesTheFileOrLeavesItAsItWas) {
  testing::ScratchDir dir;
  const fs::path file = dir.path() / "record";
  testing::write_file(file, "old");
  ASSERT_EQ(write_whole_file(file, "new\r\n"), 0);
  EXPECT_EQ(testing::read_file(file), "new\r\n");
  // Empty text is valid content: the file stays, with length zero, and the call still returns 0.
  ASSERT_EQ(write_whole_file(file, ""), 0);
  EXPECT_EQ(testing::read_file(file), "");

  // A name held by a directory: the rename fails, and the temporary goes.
  fs::create_directory(dir.path() / "taken");
  testing::write_file(dir.path() / "taken" / "inside", "kept");
  // The return value is an errno code, with 0 for success. A rename cannot put a plain file in the
  // place of a directory, hence EISDIR.
  EXPECT_EQ(write_whole_file(dir.path() / "taken", "text"), EISDIR);
  EXPECT_EQ(testing::read_file(dir.path() / "taken" / "inside"), "kept");
  // A folder that does not exist: nothing is created.
  EXPECT_EQ(write_whole_file(dir.path() / "missing" / "record", "text"), ENOENT);
  // Runs after both failures, so a temporary left in this folder by either one would show up by
  // its suffix.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(staged_suffix), std::string::npos) << e.path();
}

}  // namespace
}  // namespace cheb2d
