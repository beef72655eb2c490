/*
 * Turns the text files that settings name into receiver positions and names, a source time
 * function and a list of point sources inside State. load_setting_files clears the old results,
 * then read_named opens each named file and runs its reader, which draws lines from FileLines
 * until none is left. A refusal at any depth leaves as an exception, and read_named puts the
 * setting's own line in front of it. The model extent, nt, isamp and the grid must be set before
 * loading, because the bounds are worked out from them. The check on delays comes last, since it
 * needs the sources already read.
 */
#include "reading/setting_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <utility>

#include "files/text.hpp"
#include "reading/medium_file.hpp"
#include "reading/parameter_file.hpp"
#include "solver/state.hpp"

namespace cheb2d {

namespace {

// Hands out the lines of a file that hold words ('#' starts a comment),
// with bounds on the length of a line, the lines and the bytes, and names
// the file and the physical line in every refusal.
class FileLines : public DataFileLines {
 public:
  // Keeps a reference to the stream, so the stream must outlive this object.
  FileLines(std::istream& in, std::string label) : DataFileLines(std::move(label)), in_(in) {}

  // Blank and comment lines are passed over but still counted, so a refusal names the line an
  // editor shows. After false, words holds nothing a caller should use.
  bool next(std::vector<std::string>& words) {
    std::string line;
    while (read_line(line)) {
      words = this->words(line);
      if (!words.empty()) return true;
    }
    return false;
  }

  void expect_words(const std::vector<std::string>& w, std::size_t n, const char* what) const {
    if (w.size() != n)
      refuse("expected " + std::to_string(n) + (n == 1 ? " number" : " numbers") + " (" + what + "), got " +
             std::to_string(w.size()));
  }

 private:
  // Takes bytes straight from the stream buffer, so each bound acts before the string grows past
  // it, whatever the input holds. A last line without a newline still counts as a line; false
  // means that no byte was left.
  bool read_line(std::string& line) {
    line.clear();
    std::streambuf* buf = in_.rdbuf();
    if (buf == nullptr || !in_.good()) return false;
    bool any = false;
    for (;;) {
      const auto c = buf->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        // Reading through the buffer does not touch the stream's state, so the end is recorded by
        // hand and the next call stops at good().
        in_.setstate(std::ios::eofbit);
        break;
      }
      // The line is counted at its first byte, before any refusal can name it. A file "1 2\n"
      // therefore has one line, not an empty second one.
      if (!any && ++line_no_ > max_setting_file_lines)
        refuse_file("holds more than " + std::to_string(max_setting_file_lines) + " lines");
      any = true;
      // Newlines count too. The shift by 20 turns the bound in bytes back into MiB for the
      // message: 256 << 20 gives 256.
      if (++bytes_ > max_setting_file_bytes)
        refuse_file("is longer than " + std::to_string(max_setting_file_bytes >> 20) + " MiB");
      if (c == '\n') break;
      // Tested after the newline, so a line of exactly max_line_bytes passes and one byte more is
      // refused.
      if (line.size() == max_line_bytes) refuse("longer than " + std::to_string(max_line_bytes) + " bytes");
      line.push_back(static_cast<char>(c));
    }
    return any;
  }

  std::istream& in_;
  long long bytes_ = 0;
};

// A position inside the model, or the refusal that names the bound.
void check_inside(const FileLines& lines, const ModelPoint& p, const std::vector<std::string>& w, ModelExtent e) {
  // Each test is written as a negated comparison, so that a NaN would fail it as well. Positions
  // on the edges are inside. The messages quote w[0] and w[1], so a format that uses this check
  // must have x and z as its first two words.
  if (!(p.x >= 0.0f)) lines.refuse("x = " + w[0] + " is outside the model: x must be at least 0");
  if (!(p.x <= e.xmax))
    lines.refuse("x = " + w[0] + " is outside the model: x must be at most xmax = " + shortest_text(e.xmax));
  if (!(p.z >= 0.0f)) lines.refuse("z = " + w[1] + " is outside the model: z must be at least 0");
  if (!(p.z <= e.zmax))
    lines.refuse("z = " + w[1] + " is outside the model: z must be at most zmax = " + shortest_text(e.zmax));
}

}  // namespace

namespace {

// Why a station name cannot label a trace, "" when it can: it goes into
// the 8 characters of SAC's kstnm and SU's header, and into file names.
std::string station_name_refusal(const std::string& name) {
  if (name.size() > max_station_name)
    return "station name '" + escaped(name) + "' is longer than " + std::to_string(max_station_name) + " characters";
  // The cast matters: the character tests are undefined for a negative char, which a byte above
  // 127 can be.
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
      return "station name '" + escaped(name) + "' may hold only letters, digits, '_' and '-'";
  // A third number is more likely a mistake (an elevation) than a name.
  if (std::none_of(name.begin(), name.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
    return "station name '" + escaped(name) + "' holds no letter (a line is x z, or x z and a station name)";
  return "";
}

}  // namespace

std::vector<ModelPoint> read_receiver_file(std::istream& in, const std::string& label, ModelExtent extent,
                                           long long max_receivers, const std::string& store_reason,
                                           std::vector<std::string>* names) {
  FileLines lines(in, label);
  std::vector<ModelPoint> points;
  std::vector<std::string> given;
  std::vector<std::string> w;
  // The store's bound and the file's own bound both apply. With a tie the message speaks of the
  // file's bound.
  const long long most = std::min(max_receivers, max_file_receivers);
  while (lines.next(w)) {
    // Tested before the line is parsed, so the first line too many is the one named: with most = 3
    // the fourth gives "receiver 4 is one too many". When most is 0 the first receiver is refused.
    if (static_cast<long long>(points.size()) == most)
      lines.refuse(
          "receiver " + std::to_string(most + 1) + " is one too many: " +
          (most == max_file_receivers ? "a receivers file holds at most " + std::to_string(most) : store_reason));
    if (w.size() != 2 && w.size() != 3)
      lines.refuse("expected 2 numbers and a station name if any (x z or x z NAME), got " + std::to_string(w.size()) +
                   (w.size() == 1 ? " word" : " words"));
    const ModelPoint p{lines.real(w[0], "x"), lines.real(w[1], "z")};
    check_inside(lines, p, w, extent);
    const bool named = w.size() == 3;
    // The first receiver settles whether the file has names. From then on given is either empty or
    // as long as points, so name i belongs to receiver i.
    if (!points.empty() && named != !given.empty())
      lines.refuse(named ? "names its station where the lines before name none: every line names its station or none "
                           "does"
                         : "names no station where the lines before do: every line names its station or none does");
    if (named) {
      if (const std::string why = station_name_refusal(w[2]); !why.empty()) lines.refuse(why);
      // Because every earlier line gave a name, the index found plus 1 is the number of the
      // receiver that holds it.
      if (const auto at = std::find(given.begin(), given.end(), w[2]); at != given.end())
        lines.refuse("station name '" + w[2] + "' is that of receiver " + std::to_string(at - given.begin() + 1) +
                     " too: each station has a name of its own");
      given.push_back(w[2]);
    }
    points.push_back(p);
  }
  if (points.empty()) lines.refuse_file("holds no receiver (one `x z` or `x z NAME` a line)");
  // Handed over only after the whole file has passed, so a refusal leaves the caller's names as
  // they were. A file without names empties them.
  if (names != nullptr) *names = std::move(given);
  return points;
}

TimeFunctionFile read_time_function_file(std::istream& in, const std::string& label) {
  FileLines lines(in, label);
  TimeFunctionFile f;
  std::vector<std::string> w;
  if (!lines.next(w)) lines.refuse_file("is empty: it must start with `interval = SECONDS`");
  // "interval = 0.001", with or without blanks around '='.
  std::string joined;
  for (const std::string& word : w) joined += word;
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  if (joined.rfind("interval=", 0) != 0)
    lines.refuse("the first line must be `interval = SECONDS`, got '" + escaped(joined) + "'");
  // "interval=" is 9 characters long, so "interval=0.001" leaves "0.001" for the number.
  f.interval = lines.real(joined.substr(9), "interval");
  if (!(f.interval > 0.0f)) lines.refuse("interval must be positive, got " + joined.substr(9));
  while (lines.next(w)) {
    if (static_cast<long long>(f.samples.size()) == max_time_function_samples)
      lines.refuse("more than " + std::to_string(max_time_function_samples) + " samples");
    lines.expect_words(w, 1, "one amplitude a line");
    f.samples.push_back(lines.real(w[0], "amplitude"));
  }
  if (f.samples.empty()) lines.refuse_file("holds no sample after its interval line");
  return f;
}

std::vector<PointSourceLine> read_sources_file(std::istream& in, const std::string& label, ModelExtent extent) {
  FileLines lines(in, label);
  std::vector<PointSourceLine> sources;
  std::vector<std::string> w;
  while (lines.next(w)) {
    if (static_cast<long long>(sources.size()) == max_file_sources)
      lines.refuse("more than " + std::to_string(max_file_sources) + " sources");
    // The count must be checked first, since the next statement reads w[0] to w[3].
    lines.expect_words(w, 4, "x z amplitude delay");
    // A braced list is evaluated from left to right, so with several bad words the leftmost is
    // reported.
    PointSourceLine src{lines.real(w[0], "x"), lines.real(w[1], "z"), lines.real(w[2], "amplitude"),
                        lines.real(w[3], "delay")};
    check_inside(lines, {src.x, src.z}, w, extent);
    if (src.delay < 0.0f) lines.refuse("delay must not be negative, got " + w[3]);
    sources.push_back(src);
  }
  if (sources.empty()) lines.refuse_file("holds no source (one `x z amplitude delay` a line)");
  return sources;
}

namespace {

// Opens the file a setting names: a regular file that can be read.
std::ifstream open_named_file(const std::string& name, const std::string& where, const std::string& label) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(name.c_str(), &st) != 0) throw InputError(where + "cannot open " + label + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw InputError(where + label + " is a directory");
  // The type is settled before opening, because opening a FIFO for reading can wait for a writer
  // without end.
  if (!S_ISREG(st.st_mode)) throw InputError(where + label + " is not a regular file (a FIFO, a device, ...)");
  // An oversized file is turned away before any of it is read; FileLines counts again as the bytes
  // arrive.
  if (st.st_size > max_setting_file_bytes)
    throw InputError(where + label + " is longer than " + std::to_string(max_setting_file_bytes >> 20) + " MiB");
  std::ifstream f(name, std::ios::binary);
  if (!f) throw InputError(where + "cannot open " + label + ": " + std::strerror(errno));
  return f;
}

// Runs a reader on the file a setting names; refusals from inside the file
// are prefixed with the setting's line.
template <class Read>
auto read_named(const State& s, const char* key, const std::string& name, const char* kind, Read read) {
  // The variable being declared already hides the function of the same name, hence the qualified
  // call.
  const std::string where = cheb2d::where(s.param_line, key) + ": ";
  const std::string label = std::string(kind) + " '" + escaped(name) + "'";
  // Opened outside the try block: open_named_file puts the prefix on its own messages, and the
  // handler below would add it twice.
  std::ifstream f = open_named_file(name, where, label);
  try {
    auto result = read(f, label);
    if (f.bad()) throw InputError(label + ": cannot be read");
    return result;
  } catch (const InputError& e) {
    throw InputError(where + e.what());
  }
}

// Sources of one delay share a plane of the grid and a time function; the
// run holds one of each per delay, and builds them in double.
void check_source_terms(const State& s) {
  // Delays are compared as exact floats: only values that read as the same number share a plane.
  std::vector<float> delays;
  for (const PointSourceLine& l : s.point_sources)
    if (std::find(delays.begin(), delays.end(), l.delay) == delays.end()) delays.push_back(l.delay);
  // Worked out in double so that a large nt cannot overflow an int. With nt = 1000, npts() = 10201
  // and 3 delays the need is 3 * (10201 + 2003) = 36612 values. Without sources it is 0 and
  // passes.
  const double samples = 2.0 * std::max(s.nt, 0) + 3.0;
  const double values = static_cast<double>(delays.size()) * (static_cast<double>(s.grid.npts()) + samples);
  if (values > static_cast<double>(max_source_term_values))
    throw InputError(where(s.param_line, "sources") + ": the " + std::to_string(delays.size()) +
                     " different delays of the sources file need " + std::to_string(delays.size()) +
                     " planes of the grid and time functions, " + std::to_string(static_cast<long long>(values)) +
                     " values, more than the " + std::to_string(max_source_term_values) +
                     " a run holds; give sources of one delay the same delay");
}

}  // namespace

void load_setting_files(State& s) {
  const Settings& set = s.settings;
  const ModelExtent extent{s.xmax, s.zmax};
  // Cleared first, so a file no longer named leaves nothing behind from an earlier load.
  s.receiver_points.clear();
  s.receiver_names.clear();
  s.time_function = TimeFunctionFile{};
  s.point_sources.clear();
  if (!set.receivers_file.empty()) {
    // Samples recorded per receiver, rounded down. The guard avoids dividing by an isamp of 0.
    const long long nrt = s.isamp > 0 ? s.nt / s.isamp : 0;
    const long long capacity = s.settings.seismogram_capacity;
    // With capacity 1000000, nt = 2000 and isamp = 4, nrt is 500 and most is 2000. When nothing
    // would be recorded, the file's bound alone applies.
    const long long most = nrt > 0 ? capacity / nrt : max_file_receivers;
    const std::string reason = "the seismogram store (seismogram_capacity = " + std::to_string(capacity) + ") holds " +
                               std::to_string(most) + " receivers of nt / isamp = " + std::to_string(nrt) + " samples";
    s.receiver_points = read_named(s, "receivers", set.receivers_file, "receivers file",
                                   [&](std::istream& in, const std::string& label) {
                                     return read_receiver_file(in, label, extent, most, reason, &s.receiver_names);
                                   });
  }
  if (!set.time_function_file.empty())
    s.time_function =
        read_named(s, "source_time_function", set.time_function_file, "source time function file",
                   [](std::istream& in, const std::string& label) { return read_time_function_file(in, label); });
  if (!set.sources_file.empty())
    s.point_sources =
        read_named(s, "sources", set.sources_file, "sources file",
                   [&](std::istream& in, const std::string& label) { return read_sources_file(in, label, extent); });
  check_source_terms(s);
}

}  // namespace cheb2d
