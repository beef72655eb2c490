// Reads the 32-line parameter file: header lines are passed over, value lines
// hold a 15-column label and a fixed-width value field from column 16.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "medium_file.hpp"
#include "param_reader.hpp"
#include "steps.hpp"

namespace cheb2d {

namespace {

constexpr std::size_t label_width = 15;
// Counted from column 16, the fields cover columns 16 to 23 for integers, 16 to 25 for reals and
// 16 to 65 for names.
constexpr std::size_t integer_field = 8;
constexpr std::size_t real_field = 10;
constexpr std::size_t name_field = 50;
constexpr int implied_decimals = 6;

// The result always has exactly width characters. A line that ends inside the label gives an
// all-blank field, and text beyond the field is ignored, so a note may follow the value.
std::string field_of(const std::string& line, std::size_t width) {
  std::string f = line.size() > label_width ? line.substr(label_width, width) : std::string();
  f.resize(width, ' ');
  return f;
}

// Blanks inside a number vanish as well: "1 0 0" reads as 100. Tabs are kept, and the number
// readers then refuse them.
std::string without_blanks(const std::string& field) {
  std::string s;
  for (char c : field)
    if (c != ' ') s.push_back(c);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParamReader::next_line(std::string& line) {
  if (!std::getline(in_, line)) return false;
  // Only lines actually read are counted, which is why need_line reports line_no_ + 1 when the
  // file ends early.
  ++line_no_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Names the line read last, so it must be called before the next line is fetched.
InputError ParamReader::error_here(const std::string& name, const std::string& what) const {
  return InputError("line " + std::to_string(line_no_) + " (" + name + "): " + what);
}

void ParamReader::need_line(std::string& line, const std::string& what) {
  if (!next_line(line))
    throw InputError("line " + std::to_string(line_no_ + 1) + " (" + what +
                     "): the parameter file ends before this line");
}

// Consumes one header value, which may take several physical lines. The argument only labels the
// error raised when the file ends first.
void ParamReader::skip_header(const std::string& what) {
  std::string line;
  for (;;) {
    need_line(line, what);
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) continue;  // a blank line holds no value
    const char c = line[i];
    if (c != '\'' && c != '"') return;  // a plain value, or a comma or slash: line done
    // A quoted value runs to its closing mark, across lines if need be; a
    // doubled mark inside stands for the mark itself.
    ++i;
    for (;;) {
      const std::size_t close = line.find(c, i);
      // No closing mark on this line, so the search goes on at the start of the next one. A mark
      // that is never closed therefore swallows the value lines after it until the file ends.
      if (close == std::string::npos) {
        need_line(line, what);
        i = 0;
        continue;
      }
      // In 'don''t' the search stops at the doubled mark, steps over both characters and ends at
      // the last one. Anything after the closing mark is ignored.
      if (close + 1 < line.size() && line[close + 1] == c) {
        i = close + 2;
        continue;
      }
      return;
    }
  }
}

std::string ParamReader::read_name(const std::string& name) {
  std::string line;
  need_line(line, name);
  // Stored under the parameter's name so that later checks, such as the one on aa and dt in
  // build_source_time_function, can point to its line.
  lines_[name] = line_no_;
  return field_of(line, name_field);
}

int ParamReader::read_integer(const std::string& name) {
  std::string line;
  need_line(line, name);
  lines_[name] = line_no_;
  const std::string field = field_of(line, integer_field);
  const std::string s = without_blanks(field);
  // A blank field, or a line too short to reach it, counts as zero and is no error. read_real does
  // the same.
  if (s.empty()) return 0;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  bool ok = i < s.size();
  for (std::size_t j = i; j < s.size(); ++j) ok = ok && is_digit(s[j]);
  long long v = 0;
  if (ok) {
    // from_chars accepts no plus sign, so the sign is skipped beforehand and applied afterwards.
    // Eight columns hold at most 99999999, so the range tests can only fail if integer_field is
    // widened.
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
    ok = r.ec == std::errc() && r.ptr == s.data() + s.size();
    if (s[0] == '-') v = -v;
    ok = ok && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
  }
  if (!ok) throw error_here(name, "not an integer: '" + field + "'");
  return static_cast<int>(v);
}

// Takes the field apart and rebuilds it as plain digits, point and exponent for from_chars, which
// knows neither implied decimals nor a d exponent. "1500000" becomes 1500000.0e-6, which is 1.5,
// and "1.5d2" becomes 150.
float ParamReader::read_real(const std::string& name) {
  std::string line;
  need_line(line, name);
  lines_[name] = line_no_;
  const std::string field = field_of(line, real_field);
  const std::string s = without_blanks(field);
  if (s.empty()) return 0.0f;
  const auto bad = [&] { return error_here(name, "not a real number: '" + field + "'"); };

  std::size_t i = 0;
  std::string number;
  if (s[i] == '+' || s[i] == '-') {
    if (s[i] == '-') number.push_back('-');
    ++i;
  }
  std::string int_digits, frac_digits;
  bool point = false;
  while (i < s.size() && is_digit(s[i])) int_digits.push_back(s[i++]);
  if (i < s.size() && s[i] == '.') {
    point = true;
    ++i;
    while (i < s.size() && is_digit(s[i])) frac_digits.push_back(s[i++]);
  }
  // Refuses a lone sign or point; a digit on either side of the point is enough, as in "-.5".
  if (int_digits.empty() && frac_digits.empty()) throw bad();
  long exponent = 0;
  if (i < s.size()) {
    const char c = s[i];
    // The exponent letter may be left out if a sign stands in its place: "2.5-3" is 0.0025.
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D')
      ++i;
    else if (c != '+' && c != '-')
      throw bad();
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) throw bad();
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) throw bad();
      exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // Without a point the last six digits are fraction digits.
  if (!point) exponent -= implied_decimals;
  number += int_digits.empty() ? "0" : int_digits;
  number += '.';
  number += frac_digits.empty() ? "0" : frac_digits;
  number += 'e';
  number += std::to_string(exponent);

  float value = 0.0f;
  const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Tell overflow (an error) from underflow (the nearest float, maybe 0).
    errno = 0;
    // from_chars leaves value untouched when out of range, whichever way, so strtof decides:
    // "1.e39" gives infinity and is refused, while "1.e-50" gives 0 and is accepted.
    value = std::strtof(number.c_str(), nullptr);
    if (std::isinf(value)) throw error_here(name, "too large for single precision: '" + field + "'");
  } else if (r.ec != std::errc()) {
    throw bad();
  }
  if (std::isinf(value)) throw error_here(name, "too large for single precision: '" + field + "'");
  return value;
}

// Values are recognised by position alone and labels are never compared, so the order of these
// calls is the file format. Moving or adding a read shifts every later value to another line.
void el_input(State& s, std::istream& in, std::ostream& console) {
  write_text(console, " Begin input ");
  ParamReader r(in);
  r.skip_header("header 1");
  s.seisfile = r.read_name("seisfile");
  s.spare_name = r.read_name("spare_name");
  s.nt = r.read_integer("nt");
  s.dt = r.read_real("dt");
  s.tord = r.read_integer("tord");
  // The file gives milliseconds.
  s.dt = static_cast<float>(static_cast<double>(s.dt) * static_cast<double>(0.001f));

  r.skip_header("header 2");
  s.model_type = r.read_integer("model_type");
  s.vs0 = r.read_real("vs0");
  s.vp0 = r.read_real("vp0");
  s.rho0 = r.read_real("rho0");
  r.skip_header("header 3");
  s.xxs = r.read_real("xxs");
  s.zzs = r.read_real("zzs");
  s.source_type = r.read_integer("source_type");
  // Zero is a valid choice for both aa and alpha: it selects the two-sample pulse in
  // build_source_time_function and the point source in source_distribution.
  s.aa = r.read_real("aa");
  s.alpha = r.read_real("alpha");
  r.skip_header("header 4");
  s.ixa = r.read_integer("ixa");
  s.ixe = r.read_integer("ixe");
  s.irec = r.read_integer("irec");
  s.izrec = r.read_integer("izrec");
  s.isamp = r.read_integer("isamp");
  s.ssamp = r.read_integer("ssamp");
  r.skip_header("header 5");
  s.ibound = r.read_integer("ibound");
  s.icheck = r.read_integer("icheck");
  s.xmax = r.read_real("xmax");
  s.zmax = r.read_real("zmax");
  s.istretch = r.read_integer("istretch");
  s.gammax = r.read_real("gammax");
  s.gammaz = r.read_real("gammaz");
  // Copied after the last read, so that it covers every parameter, and before the checks, whose
  // messages may need the line numbers.
  s.param_line = r.lines();

  validate_parameters(s);
  load_medium(s);
  write_text(console, " End input ");
}

}  // namespace cheb2d
