// The readers of the files that settings name (receivers, source time
// function, sources) and how a run finds them: what each accepts, and the
// file, line and reason of each refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace cheb2d {
namespace {

// The sides differ on purpose of the bounds checks: 501 is a good x but lies beyond zmax = 500, so
// a reader that held z against xmax would take it.
constexpr ModelExtent extent{1000.0f, 500.0f};

// Runs one reader over the text and turns the outcome into a string: the InputError's message, or
// "accepted" when nothing was thrown. A reader that wrongly takes bad text therefore shows up as a
// message mismatch. Exceptions of other types are not caught here and fail the test themselves.
template <class Read>
std::string refusal(Read read, const std::string& text) {
  std::istringstream in(text);
  try {
    read(in);
  } catch (const InputError& e) {
    return e.what();
  }
  return "accepted";
}

// Reads receivers against the shared extent. The default limit of 100 is far above what the
// callers pass, so the limit and the reason given with it stay out of play.
std::vector<ModelPoint> receivers(const std::string& text, long long most = 100) {
  std::istringstream in(text);
  return read_receiver_file(in, "receivers file 'r'", extent, most, "the store holds 2");
}

TEST(SettingFiles, ReceiversAreReadInFileOrderWithCommentsAndBlankLines) {
  // One text covers the layouts a line may have: a tab as separator, leading blanks, a comment
  // after the numbers and a CRLF ending. The points 1000 500 and 0 0 are opposite corners of the
  // extent, which shows that the bounds themselves belong to the model.
  const auto r = receivers("# x z\n\n  10.5\t20 # first\n1000 500\r\n0 0\n");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].x, 10.5f);
  EXPECT_EQ(r[0].z, 20.0f);
  EXPECT_EQ(r[1].x, 1000.0f);
  EXPECT_EQ(r[1].z, 500.0f);
  EXPECT_EQ(r[2].x, 0.0f);
}

TEST(SettingFiles, EveryFileRefusesWithItsLineAndReason) {
  const auto read_r = [](std::istream& in) {
    read_receiver_file(in, "receivers file 'r'", extent, 2, "the store holds 2");
  };
  const auto read_t = [](std::istream& in) { read_time_function_file(in, "source time function file 't'"); };
  const auto read_s = [](std::istream& in) { read_sources_file(in, "sources file 's'", extent); };
  // std::function gives the three reader lambdas one type, so a single table can hold them. Each
  // message starts with the file's label; the line number is absent where the fault is that of the
  // whole file, such as one without a receiver.
  const struct {
    std::function<void(std::istream&)> read;
    std::string text, message;
  } cases[] = {
      {read_r, "", "receivers file 'r': holds no receiver"},
      {read_r, "# only a comment\n\n", "receivers file 'r': holds no receiver"},
      {read_r, "1 2\n3\n",
       "receivers file 'r' line 2: expected 2 numbers and a station name if any (x z or x z NAME), got 1 word"},
      {read_r, "1 2 A 4\n",
       "receivers file 'r' line 1: expected 2 numbers and a station name if any (x z or x z NAME), got 4 words"},
      {read_r, "1 2 3\n",
       "receivers file 'r' line 1: station name '3' holds no letter (a line is x z, or x z and a station name)"},
      {read_r, "1 2 A\n3 4\n", "receivers file 'r' line 2: names no station where the lines before do"},
      {read_r, "1 2\n3 4 B\n", "receivers file 'r' line 2: names its station where the lines before name none"},
      {read_r, "1 2 A\n3 4 A\n", "receivers file 'r' line 2: station name 'A' is that of receiver 1 too"},
      {read_r, "1 2 STATION12\n", "receivers file 'r' line 1: station name 'STATION12' is longer than 8 characters"},
      {read_r, "1 2 A.1\n", "receivers file 'r' line 1: station name 'A.1' may hold only letters, digits, '_' and '-'"},
      {read_r, "1 two\n", "receivers file 'r' line 1: z 'two' is not a number"},
      {read_r, "1e39 2\n", "receivers file 'r' line 1: x '1e39' is out of single-precision range"},
      {read_r, "nan 2\n", "receivers file 'r' line 1: x 'nan' is not a number"},
      {read_r, "-0.5 2\n", "receivers file 'r' line 1: x = -0.5 is outside the model: x must be at least 0"},
      {read_r, "1000.1 2\n",
       "receivers file 'r' line 1: x = 1000.1 is outside the model: x must be at most xmax = 1000"},
      {read_r, "1 -1\n", "receivers file 'r' line 1: z = -1 is outside the model: z must be at least 0"},
      {read_r, "\n1 501\n", "receivers file 'r' line 2: z = 501 is outside the model: z must be at most zmax = 500"},
      {read_r, "1 1\n2 2\n\n3 3\n", "receivers file 'r' line 4: receiver 3 is one too many: the store holds 2"},
      {read_r, std::string(5000, ' ') + "\n", "receivers file 'r' line 1: longer than 4096 bytes"},
      {read_t, "", "source time function file 't': is empty: it must start with `interval = SECONDS`"},
      {read_t, "0.5\n1\n",
       "source time function file 't' line 1: the first line must be `interval = SECONDS`, got '0.5'"},
      {read_t, "interval = 0.001\n", "source time function file 't': holds no sample after its interval line"},
      {read_t, "interval = 0\n1\n", "source time function file 't' line 1: interval must be positive, got 0"},
      {read_t, "interval = -1e-3\n1\n", "source time function file 't' line 1: interval must be positive, got -1e-3"},
      {read_t, "interval = x\n1\n", "source time function file 't' line 1: interval 'x' is not a number"},
      {read_t, "interval=0.001\n1\n2 3\n", "source time function file 't' line 3: expected 1 number (one amplitude a"},
      {read_t, "interval=0.001\n1\n\n2..5\n", "source time function file 't' line 4: amplitude '2..5' is not a number"},
      {read_s, "\n", "sources file 's': holds no source"},
      {read_s, "1 2 3\n", "sources file 's' line 1: expected 4 numbers (x z amplitude delay), got 3"},
      {read_s, "1 2 1 -0.1\n", "sources file 's' line 1: delay must not be negative, got -0.1"},
      {read_s, "1 600 1 0\n", "sources file 's' line 1: z = 600 is outside the model: z must be at most zmax = 500"},
      {read_s, "1 2 inf 0\n", "sources file 's' line 1: amplitude 'inf' is not a number"},
  };
  for (const auto& c : cases) {
    const std::string m = refusal(c.read, c.text);
    // Only the beginning is compared, since an expected message may stop early, as "(one amplitude
    // a" does. substr clamps to the message's end, so a shorter message such as "accepted" is a
    // mismatch and not an exception.
    EXPECT_EQ(m.substr(0, c.message.size()), c.message) << escaped(c.text) << "\n" << m;
  }
}

// The tails of a wavelet written in double precision fall below the
// smallest float: they read as the nearest float, 0 below the subnormals,
// as the parameter file reads them; a magnitude beyond the largest float
// stays refused, in every reader.
TEST(SettingFiles, MagnitudesBelowSinglePrecisionReadAsTheNearestFloat) {
  // Each sample takes another path: -6.42e-46 is less than half the smallest subnormal (about
  // 1.4e-45) and rounds to zero, 1e-40 is itself subnormal and must survive, and +2.5e-50 vanishes
  // despite its explicit sign.
  std::istringstream t("interval = 1e-3\n-6.42e-46\n1e-40\n+2.5e-50\n1\n");
  const TimeFunctionFile f = read_time_function_file(t, "t");
  ASSERT_EQ(f.samples.size(), 4u);
  EXPECT_EQ(f.samples[0], 0.0f);
  // -0.0f equals 0.0f, so the comparison above cannot see the sign; signbit shows that the zero
  // kept the minus of the text.
  EXPECT_TRUE(std::signbit(f.samples[0]));
  EXPECT_EQ(f.samples[1], std::strtof("1e-40", nullptr));
  // Without this, the equality above would also hold if both conversions gave zero.
  EXPECT_GT(f.samples[1], 0.0f);
  EXPECT_EQ(f.samples[2], 0.0f);
  EXPECT_EQ(receivers("1e-60 3\n")[0].x, 0.0f);
  // The other end of the range: 1e39 exceeds the largest float, about 3.4e38, and is refused with
  // its sign and spelling as written.
  EXPECT_EQ(refusal([](std::istream& in) { read_time_function_file(in, "t"); }, "interval = 1e-3\n-1e39\n"),
            "t line 2: amplitude '-1e39' is out of single-precision range");
}

TEST(SettingFiles, StationNamesAreReadInFileOrder) {
  std::istringstream in("10 0 ST01 # first\n20 5\tB-2_x\n");
  std::vector<std::string> names;
  // The names go to the optional last argument, one for each receiver and in the same order, so
  // names[i] belongs to point i. B-2_x exercises the digit, '-' and '_' that a name may hold
  // beside letters.
  const auto r = read_receiver_file(in, "r", extent, 100, "", &names);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].z, 5.0f);
  EXPECT_EQ(names, (std::vector<std::string>{"ST01", "B-2_x"}));
}

TEST(SettingFiles, TimeFunctionAndSourcesAreReadAsWritten) {
  // The interval line need not be the first line of the text, only the first that is neither blank
  // nor a comment. The blank line between samples adds no sample, and a leading plus sign is
  // accepted.
  std::istringstream t("# a wavelet\ninterval = 0.0005  # s\n0\n\n-1.5e-3\n+49.99\n");
  const TimeFunctionFile f = read_time_function_file(t, "t");
  EXPECT_EQ(f.interval, 0.0005f);
  EXPECT_EQ(f.samples, (std::vector<float>{0.0f, -1.5e-3f, 49.99f}));
  std::istringstream s("500 250 1 0\n520.5 250 -0.5 0.01\n");
  const auto sources = read_sources_file(s, "s", extent);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[1].x, 520.5f);
  EXPECT_EQ(sources[1].amplitude, -0.5f);
  EXPECT_EQ(sources[1].delay, 0.01f);
}

// The files are found as the run finds them: the refusal names the setting's
// line, and a missing file, a directory or a FIFO is refused.
TEST(SettingFiles, ARunRefusesAFileItCannotRead) {
  // Holds one entry for each kind of refusal; "missing" is never created. A plain open of a FIFO
  // for reading waits for a writer, and none comes here, so a reader that opened it before
  // checking its type would hang the test.
  testing::ScratchDir dir;
  ::mkfifo((dir / "fifo").c_str(), 0600);
  std::filesystem::create_directory(dir / "folder");
  testing::write_file(dir / "bad", "1 2\n1 2000\n");
  // The 33 is the line on which the added setting stands in the parameter text, so a longer or
  // shorter ParamFile text shifts it in all four messages. The last case passes through both
  // layers: the setting's line comes first, then the line within the receivers file.
  const struct {
    std::string key, file, message;
  } cases[] = {
      {"receivers", "missing",
       "line 33 (receivers): cannot open receivers file '" + (dir / "missing").string() +
           "': No such file or directory"},
      {"sources", "folder", "line 33 (sources): sources file '" + (dir / "folder").string() + "' is a directory"},
      {"source_time_function", "fifo",
       "line 33 (source_time_function): source time function file '" + (dir / "fifo").string() +
           "' is not a regular file"},
      {"receivers", "bad",
       "line 33 (receivers): receivers file '" + (dir / "bad").string() +
           "' line 2: z = 2000 is outside the model: z must be at most zmax = 1000"},
  };
  for (const auto& c : cases) {
    // A fresh State for each case keeps settings read for one refusal from reaching the next.
    State s;
    std::istringstream in(testing::ParamFile().setting(c.key, (dir / c.file).string()).text());
    std::ostringstream console;
    // Stays in place if el_input returns normally, so a file that was taken fails the comparison
    // below.
    std::string message = "accepted";
    try {
      el_input(s, in, console);
    } catch (const InputError& e) {
      message = e.what();
    }
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
}

TEST(SettingFiles, TheStoreBoundsTheReceivers) {
  // nt / isamp = 10 samples a receiver: a store of 25 values holds two.
  testing::ScratchDir dir;
  // 25 / 10 leaves 2 whole receivers and 5 values over, so the third line is the first to be
  // refused.
  testing::write_file(dir / "r", "1 1\n2 2\n3 3\n");
  State s;
  std::istringstream in(
      testing::ParamFile().setting("seismogram_capacity", "25").setting("receivers", (dir / "r").string()).text());
  std::ostringstream console;
  try {
    el_input(s, in, console);
    // Reached only when nothing was thrown. FAIL records the failure and returns from the test, so
    // it does not end up in the handler below.
    FAIL() << "accepted";
  } catch (const InputError& e) {
    // Searched for within the message rather than compared from its start, because what precedes
    // it depends on the scratch directory's path.
    EXPECT_NE(std::string(e.what()).find("line 3: receiver 3 is one too many: the seismogram store "
                                         "(seismogram_capacity = 25) holds 2 receivers of nt / isamp = 10 samples"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace cheb2d
