// Rendering of text, integer and real items, and the output file semantics.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "files/record.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

// The string is built from the buffer and real_width rather than from a terminator, so comparisons
// cover all fifteen characters, trailing blanks included.
std::string real_field(float v) {
  char f[real_width];
  format_real(v, f);
  return std::string(f, real_width);
}

// Magnitudes from 0.1 up to, but not including, ten million take the fixed form: seven significant
// digits, then four blanks where an exponent would stand. Zero and the values outside that range
// take the exponent form with eight digits. Negative zero loses its sign, and NaN and the
// infinities are words padded to the same width.
TEST(RealField, RendersTheWorkedValues) {
  const struct {
    float value;
    const char* field;
  } cases[] = {
      {1.0f, "   1.000000    "},
      {-0.5f, " -0.5000000    "},
      {0.1f, "  0.1000000    "},
      {50.0f, "   50.00000    "},
      {-50.0f, "  -50.00000    "},
      {100.0f, "   100.0000    "},
      {3333.5f, "   3333.500    "},
      {12345.678f, "   12345.68    "},
      {1234567.0f, "   1234567.    "},
      {1e7f, "  1.0000000E+07"},
      {0.05f, "  5.0000001E-02"},
      {1e-5f, "  9.9999997E-06"},
      {-1e-5f, " -9.9999997E-06"},
      {0.0f, "  0.0000000E+00"},
      {-0.0f, "  0.0000000E+00"},
      {0.09f, "  9.0000004E-02"},
      {9999999.0f, "   9999999.    "},
      {2.9802322e-06f, "  2.9802322E-06"},
      {0.024673343f, "  2.4673343E-02"},
      {48.429462f, "   48.42946    "},
      {-4052.957f, "  -4052.957    "},
      // The float below 0.1 stays below it at 7 digits: exponent form.
      {std::nextafter(0.1f, 0.0f), "  9.9999994E-02"},
      {std::numeric_limits<float>::max(), "  3.4028235E+38"},
      {std::numeric_limits<float>::denorm_min(), "  1.4012985E-45"},
      {std::numeric_limits<float>::quiet_NaN(), " NaN           "},
      {std::numeric_limits<float>::infinity(), " Infinity      "},
      {-std::numeric_limits<float>::infinity(), " -Infinity     "},
  };
  for (const auto& c : cases) EXPECT_EQ(real_field(c.value), c.field) << "value " << c.value;
}

TEST(RealField, FormBoundaryFollowsTheRoundedValue) {
  // Floats next to ten million are whole numbers; next to 0.1 they round
  // either way at 7 digits.
  EXPECT_EQ(real_field(std::nextafter(1e7f, 0.0f)), "   9999999.    ");
  // Floats are 1 apart here, so the next one up is 10000001, and its eight digits just fit the
  // exponent form.
  EXPECT_EQ(real_field(std::nextafter(1e7f, 2e7f)), "  1.0000001E+07");
  // At 7 digits this is 0.09999900, still below 0.1, so the exponent form stays.
  EXPECT_EQ(real_field(0.099999f), "  9.9999003E-02");
}

// The smallest int is written as a subtraction because 2147483648 is not an int literal. With its
// sign it takes eleven of the twelve columns.
TEST(IntegerField, RightJustifiedInTwelve) {
  char f[integer_width];
  const struct {
    int v;
    const char* s;
  } cases[] = {{100, "         100"}, {-7, "          -7"}, {0, "           0"}, {-2147483647 - 1, " -2147483648"}};
  for (const auto& c : cases) {
    // The buffer is reused from case to case, so the leading blanks must be written too, or digits
    // of the previous value would show.
    format_integer(c.v, f);
    EXPECT_EQ(std::string(f, integer_width), c.s);
  }
}

// A line starting with text gets one blank in front, and so does text after a number. Text after
// text is joined directly, and numbers bring their own leading blanks.
TEST(Record, SeparatesItemsAsListed) {
  const struct {
    Record r;
    const char* line;
  } cases[] = {
      {Record().text(" Begin init "), "  Begin init \r\n"},
      {Record().real(50.0f), "   50.00000    \r\n"},
      {Record().text(" Source delta at : ").integer(50).integer(50),
       "  Source delta at :           50          50\r\n"},
      {Record().real(0.0f).text(" < gauss < ").real(1.0f), "  0.0000000E+00  < gauss <    1.000000    \r\n"},
      {Record().text("a").text("b"), " ab\r\n"},
      {Record().integer(3).text("x"), "           3 x\r\n"},
  };
  for (auto c : cases) EXPECT_EQ(c.r.line(), c.line);
}

TEST(OutputFile, OpeningReplacesOldContentsAndCountsWhatIsWritten) {
  testing::ScratchDir dir;
  const auto path = dir / "f";
  // Longer than the new record, so that a file overwritten without being truncated would show a
  // leftover tail.
  testing::write_file(path, "old contents that are longer than the new ones\n");
  {
    // No record: the old contents go all the same.
    OutputFile f;
    f.open(path);
    f.close();
    EXPECT_EQ(f.bytes_written(), 0u);
    EXPECT_EQ(f.digest(), fnv1a_offset);
  }
  EXPECT_EQ(testing::read_file(path), "");
  testing::write_file(path, "old contents that are longer than the new ones\n");
  {
    OutputFile f;
    f.open(path);
    f.write_real(1.0f);
    f.close();
    // One real is 15 characters plus the carriage return and line feed, 17 bytes. The digest
    // covers the line ending as well.
    EXPECT_EQ(f.bytes_written(), 17u);
    EXPECT_EQ(f.digest(), fnv1a(fnv1a_offset, "   1.000000    \r\n"));
  }
  EXPECT_EQ(testing::read_file(path), "   1.000000    \r\n");
  {
    OutputFile f;
    f.open(dir / "new");
    f.close();
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "new"));
  EXPECT_EQ(std::filesystem::file_size(dir / "new"), 0u);
}

TEST(OutputFile, ReportsFilesThatCannotBeOpenedOrWritten) {
  testing::ScratchDir dir;
  OutputFile f;
  EXPECT_THROW(f.open(dir / "missing" / "f"), FileError);
  if (std::filesystem::exists("/dev/full")) {
    OutputFile full;
    full.open("/dev/full");
    // Outside the EXPECT_THROW on purpose: writes to this device fail for lack of space, and the
    // test expects that error from close, not from here.
    full.write_real(1.0f);
    EXPECT_THROW(full.close(), FileError);
  }
}

}  // namespace
}  // namespace cheb2d
