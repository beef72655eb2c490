/*
 * Turns the text of a parameter file into a Parameters value and back, and supplies the column,
 * field and quoting helpers that work needs. One table of lines drives both directions: the reader
 * walks it in file order, cuts each field out by character column and stores it through the
 * entry's member pointer, and the writer walks the same table to print the fields. The settings
 * come after the table in both. Positions are counted in UTF-8 characters, so an accented letter
 * in a label does not shift the field. Malformed input ends in an InputError that carries the
 * physical line number, which the reader counts as it goes.
 */
#include "reading/parameter_file.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "files/text.hpp"

namespace cheb2d {

namespace {

using P = Parameters;

// The order here is the order of the file, since a value line is known by its position and its
// label is not compared with the name. The kind decides which member pointer is followed, without
// a null check, so an entry must fill the slot of its kind: integer first, then real, then text.
const std::vector<ParameterLine> lines_of_the_file = {
    {FieldKind::header, "Output"},
    {FieldKind::name, "seisfile", nullptr, nullptr, &P::seisfile},
    {FieldKind::name, "spare_name", nullptr, nullptr, &P::spare_name},
    {FieldKind::integer, "nt", &P::nt},
    {FieldKind::real, "dt", nullptr, &P::dt},
    {FieldKind::integer, "tord", &P::tord},
    {FieldKind::header, "Medium"},
    {FieldKind::integer, "model_type", &P::model_type},
    {FieldKind::real, "vs0", nullptr, &P::vs0},
    {FieldKind::real, "vp0", nullptr, &P::vp0},
    {FieldKind::real, "rho0", nullptr, &P::rho0},
    {FieldKind::header, "Source"},
    {FieldKind::real, "xxs", nullptr, &P::xxs},
    {FieldKind::real, "zzs", nullptr, &P::zzs},
    {FieldKind::integer, "source_type", &P::source_type},
    {FieldKind::real, "aa", nullptr, &P::aa},
    {FieldKind::real, "alpha", nullptr, &P::alpha},
    {FieldKind::header, "Receivers"},
    {FieldKind::integer, "ixa", &P::ixa},
    {FieldKind::integer, "ixe", &P::ixe},
    {FieldKind::integer, "irec", &P::irec},
    {FieldKind::integer, "izrec", &P::izrec},
    {FieldKind::integer, "isamp", &P::isamp},
    {FieldKind::integer, "ssamp", &P::ssamp},
    {FieldKind::header, "Control"},
    {FieldKind::integer, "ibound", &P::ibound},
    {FieldKind::integer, "icheck", &P::icheck},
    {FieldKind::real, "xmax", nullptr, &P::xmax},
    {FieldKind::real, "zmax", nullptr, &P::zmax},
    {FieldKind::integer, "istretch", &P::istretch},
    {FieldKind::real, "gammax", nullptr, &P::gammax},
    {FieldKind::real, "gammaz", nullptr, &P::gammaz},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The byte length of the UTF-8 character that starts at text[i]; a byte
// that does not start a valid sequence is a character of its own.
std::size_t character_length(const std::string& text, std::size_t i) {
  // Plain char may be signed, and a byte such as 0xC3 would then compare as negative and fail the
  // range tests below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t n = 1;
  // The lead bytes 0xC0 and 0xC1 could begin just overlong forms, and those above 0xF4 would lie
  // beyond U+10FFFF, so they keep n = 1, as a stray continuation byte does.
  if (b >= 0xC2 && b <= 0xDF)
    n = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    n = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    n = 4;
  // A sequence cut off by the end of the text counts as single bytes; this test also keeps the
  // reads below inside the string.
  if (n == 1 || i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 1;
  // Overlong and out-of-range forms are not characters either.
  if (b == 0xE0 && byte(i + 1) < 0xA0) return 1;
  if (b == 0xF0 && byte(i + 1) < 0x90) return 1;
  // 0xF4 0x90 would be U+110000, one past the last code point.
  if (b == 0xF4 && byte(i + 1) > 0x8F) return 1;
  if (b == 0xED && byte(i + 1) > 0x9F) return 1;  // UTF-16 surrogates
  return n;
}

}  // namespace

// The result holds exactly `width` characters, which may be more bytes. With first = 15 and width
// = 10, a line of 18 characters gives its last 3 and 7 blanks; a line that ends inside the label
// gives 10 blanks, which the number parsers read as 0.
std::string columns(const std::string& line, std::size_t first, std::size_t width) {
  std::size_t i = 0, column = 0;
  while (i < line.size() && column < first) {
    i += character_length(line, i);
    ++column;
  }
  std::string out;
  std::size_t taken = 0;
  while (i < line.size() && taken < width) {
    const std::size_t n = character_length(line, i);
    out.append(line, i, n);
    i += n;
    ++taken;
  }
  out.append(width - taken, ' ');
  return out;
}

// Joining the pieces gives the line back byte for byte, as invalid bytes are kept as pieces of
// their own.
std::vector<std::string> line_columns(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t n = character_length(line, i);
    out.push_back(line.substr(i, n));
    i += n;
  }
  return out;
}

namespace {

// Blanks inside the field go too, so '1 000' becomes '1000'. A tab stays and makes the number
// parsers refuse the field.
std::string without_blanks(const std::string& field) {
  std::string s;
  for (char c : field)
    if (c != ' ') s.push_back(c);
  return s;
}

// An all-blank field is 0, not an error. On failure `out` keeps its earlier value.
bool parse_integer(const std::string& field, int& out) {
  const std::string s = without_blanks(field);
  if (s.empty()) {
    out = 0;
    return true;
  }
  const std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  // from_chars accepts a minus sign itself, so without this check '--5' would pass and come out as
  // 5.
  for (std::size_t j = i; j < s.size(); ++j)
    if (!is_digit(s[j])) return false;
  // The magnitude is read in a wider type because the lowest int, -2147483648, has a magnitude
  // that does not fit an int. A number too long even for this type is refused through r.ec.
  long long v = 0;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (s[0] == '-') v = -v;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(v);
  return true;
}

// Overflow is kept apart from bad form so that value_line can name the right reason.
enum class RealField { ok, bad, too_large };

// Blanks anywhere are ignored; without a decimal point the last six digits
// are fraction digits, and an exponent applies on top.
RealField parse_real(const std::string& field, float& out) {
  // The field is taken apart by hand and rebuilt as plain decimal text for from_chars, which does
  // not know implied decimals or the exponent letter d. '1500' becomes '1500.0e-6', that is
  // 0.0015, while '1500.' stays 1500.
  const std::string s = without_blanks(field);
  out = 0.0f;
  if (s.empty()) return RealField::ok;
  std::size_t i = 0;
  std::string number;
  // from_chars refuses a leading plus sign, so it is dropped and just the minus is carried over.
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
  // At least one digit is needed on either side of the point: '.5' and '5.' pass, while '.', '-'
  // and 'e5' are refused.
  if (int_digits.empty() && frac_digits.empty()) return RealField::bad;
  long exponent = 0;
  if (i < s.size()) {
    const char c = s[i];
    // The letter may be left out when the exponent has a sign: '1.5+3' reads as 1500, the same as
    // '1.5d3'.
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D')
      ++i;
    else if (c != '+' && c != '-')
      return RealField::bad;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return RealField::bad;
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) return RealField::bad;
      // Fields are at most 10 characters, which leaves at most 8 exponent digits, so this cannot
      // overflow a long.
      exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The implied decimals apply even when an exponent is written: '2E3' is 2e-3, not 2000.
  if (!point) exponent -= implied_decimals;
  number += int_digits.empty() ? "0" : int_digits;
  number += '.';
  number += frac_digits.empty() ? "0" : frac_digits;
  number += 'e';
  number += std::to_string(exponent);

  float value = 0.0f;
  const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Tell overflow (refused) from underflow (the nearest float, maybe 0).
    errno = 0;
    // from_chars leaves `value` untouched when the result is out of range; strtof gives infinity
    // for overflow and a tiny number or zero for underflow.
    value = std::strtof(number.c_str(), nullptr);
    if (std::isinf(value)) return RealField::too_large;
  } else if (r.ec != std::errc()) {
    return RealField::bad;
  }
  if (std::isinf(value)) return RealField::too_large;
  out = value;
  return RealField::ok;
}

// Blanks and tabs around a setting's key and value, and on a blank line.
constexpr std::string_view setting_blanks = " \t";

bool is_key(const std::string& k) {
  if (k.empty() || !(k[0] >= 'a' && k[0] <= 'z')) return false;
  for (char c : k)
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '_')) return false;
  return true;
}

std::string known_keys() {
  std::string list;
  for (const SettingKey& k : setting_keys()) list += (list.empty() ? "" : ", ") + std::string(k.key);
  return list;
}

// Reads the file line by line, counting physical lines for the messages.
class Reader {
 public:
  explicit Reader(std::istream& in) : in_(in) {}

  // Returns false at the end of the input and throws on the other failures. line_no_ goes up after
  // a successful read, so messages in here name line_no_ + 1, while callers that hold a line use
  // line_no_.
  bool next(std::string& line, const std::string& what) {
    if (line_no_ == max_file_lines)
      throw InputError("line " + std::to_string(line_no_ + 1) + " (" + what + "): the parameter file holds more than " +
                       std::to_string(max_file_lines) + " lines");
    const std::string here = "line " + std::to_string(line_no_ + 1) + " (" + what + "): ";
    switch (read_bounded_line(in_, line, max_line_bytes)) {
      case LineRead::line: break;
      case LineRead::end: return false;
      case LineRead::too_long:
        throw InputError(here + "longer than " + std::to_string(max_line_bytes) + " bytes; is this a parameter file?");
      case LineRead::unreadable: throw InputError(here + "the input cannot be read");
    }
    ++line_no_;
    return true;
  }

  // For lines that must exist: the end of the input, which next() reports as false, becomes a
  // refusal here.
  void need(std::string& line, const std::string& what) {
    if (!next(line, what))
      throw InputError("line " + std::to_string(line_no_ + 1) + " (" + what +
                       "): the parameter file ends before this line");
  }

  // A header is the first line that holds more than blanks; the whole
  // physical line is its text, whatever it holds.
  void skip_header(const std::string& what) {
    std::string line;
    for (;;) {
      need(line, what);
      if (!trimmed(line, setting_blanks).empty()) return;
    }
  }

  // A blank line is not skipped here, unlike before a header: it is taken as this parameter's
  // line, with an empty field. A line with a label and an empty field also gives 0 but is not
  // noted as blank.
  void value_line(Parameters& p, const ParameterLine& l) {
    std::string line;
    need(line, l.name);
    p.lines[l.name] = line_no_;
    p.line_text[l.name] = line;
    // Just the first blank line is kept, since it is where the shift of the later lines began.
    // Line numbers start at 1, so 0 can mean none.
    if (first_blank_line_ == 0 && trimmed(line).empty()) {
      first_blank_line_ = line_no_;
      first_blank_name_ = l.name;
    }
    const auto refuse = [&](const std::string& why, const std::string& field) {
      return InputError("line " + std::to_string(line_no_) + " (" + l.name + "): " + why + ": '" + escaped(field) +
                        "'");
    };
    switch (l.kind) {
      case FieldKind::name: p.*l.text = columns(line, label_width, name_field_width); break;
      case FieldKind::integer: {
        // Characters after the field's last column are not parsed, so they may hold a remark;
        // line_text still keeps them.
        const std::string field = columns(line, label_width, integer_field_width);
        if (!parse_integer(field, p.*l.integer)) throw refuse("not an integer", field);
        break;
      }
      case FieldKind::real: {
        const std::string field = columns(line, label_width, real_field_width);
        const RealField r = parse_real(field, p.*l.real);
        if (r == RealField::bad) throw refuse("not a real number", field);
        if (r == RealField::too_large) throw refuse("too large for single precision", field);
        break;
      }
      case FieldKind::header: break;
    }
  }

  // Reads to the end of the input. Comment and blank lines count toward the limit too, as the
  // count goes up before they are skipped.
  void settings(Parameters& p) {
    std::string line;
    int count = 0;
    while (next(line, "settings")) {
      if (++count > max_setting_lines)
        throw InputError("line " + std::to_string(line_no_) + ": more than " + std::to_string(max_setting_lines) +
                         " lines after the 32 parameter lines");
      // The comment is cut first, so a value cannot contain '#'.
      const std::string text = trimmed(line.substr(0, line.find('#')), setting_blanks);
      if (text.empty()) continue;
      // The first '=' splits the line, so later ones belong to the value: 'a = b = c' has the
      // value 'b = c'.
      const std::size_t eq = text.find('=');
      const std::string here = "line " + std::to_string(line_no_);
      if (eq == std::string::npos)
        throw InputError(here + ": '" + escaped(text) +
                         "' is not a setting: after the 32 parameter lines, settings are `key = value` lines "
                         "('#' starts a comment)");
      SettingLine s{trimmed(text.substr(0, eq), setting_blanks), trimmed(text.substr(eq + 1), setting_blanks),
                    line_no_};
      const std::string where_key = here + " (" + escaped(s.key) + "): ";
      const SettingKey* key = is_key(s.key) ? setting_key(s.key) : nullptr;
      if (!key) {
        const std::string near = nearest_key(s.key);
        throw InputError(where_key + "unknown setting" + (near.empty() ? "" : "; did you mean " + near + "?") +
                         " The known settings are " + known_keys() + " (keys are lower-case words with underscores)");
      }
      // p.lines already holds the names of the 27 value lines, so a key equal to one of those
      // would also be refused as a repeat.
      const auto earlier = p.lines.find(s.key);
      if (earlier != p.lines.end())
        throw InputError(where_key + "given twice (first on line " + std::to_string(earlier->second) + ")");
      // read() stores the value in p.settings and returns the reason for a refusal, empty when the
      // value was taken. The line is recorded after that, so a refused setting leaves no entry.
      const std::string why = key->read(s.value, p.settings);
      if (!why.empty()) throw InputError(where_key + why);
      p.lines[s.key] = line_no_;
      p.setting_lines.push_back(s);
    }
  }

  // The first value line that held only blanks, or 0. Read as an empty
  // field, it moves every later line of the file down by one, which
  // usually leads to a refusal some lines further on.
  int first_blank_line() const { return first_blank_line_; }
  const std::string& first_blank_name() const { return first_blank_name_; }

 private:
  std::istream& in_;
  int line_no_ = 0;
  int first_blank_line_ = 0;
  std::string first_blank_name_;
};

std::string header_text(const char* word) { return word; }

}  // namespace

const std::vector<ParameterLine>& parameter_lines() { return lines_of_the_file; }

// Headers are passed over, so asking for 'Output' gives nullptr.
const ParameterLine* parameter_line(const std::string& name) {
  for (const ParameterLine& l : lines_of_the_file)
    if (l.kind != FieldKind::header && name == l.name) return &l;
  return nullptr;
}

// Works on the stream buffer directly, so the stream's state flags are tested and set by hand.
// After too_long the rest of the line is still unread, so a caller should stop there rather than
// ask for the next line.
LineRead read_bounded_line(std::istream& in, std::string& line, std::size_t max_bytes) {
  line.clear();
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr || in.bad()) return LineRead::unreadable;
  if (!in.good()) return LineRead::end;
  bool any = false;
  for (;;) {
    const auto c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // Without this flag a later call would not see from the stream's state that the input has
      // ended. A last line without a line end is still returned as a line, and the call after it
      // gives end.
      in.setstate(std::ios::eofbit);
      break;
    }
    any = true;
    if (c == '\n') break;
    // Tested after the newline, so a line of exactly max_bytes passes. A CR before the newline
    // counts toward the bound, although it is dropped afterwards.
    if (line.size() == max_bytes) return LineRead::too_long;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // `any` tells an empty line, which consumed a newline, from the end of the input, which consumed
  // nothing.
  return any ? LineRead::line : LineRead::end;
}

Parameters read_parameter_file(std::istream& in) {
  Parameters p;
  // Declared outside the try block so that the handler can still ask it for the first blank line.
  Reader r(in);
  try {
    int header = 0;
    for (const ParameterLine& l : lines_of_the_file) {
      if (l.kind == FieldKind::header)
        r.skip_header("header " + std::to_string(++header));
      else
        r.value_line(p, l);
    }
    r.settings(p);
  } catch (const InputError& e) {
    // The refusal that a blank value line led to is reported at that line.
    if (r.first_blank_line() == 0) throw;
    // For example, with a blank line before nt, nt becomes 0, the nt line '1000' is read as dt =
    // 0.001, and the dt line '2.0' is refused as tord because it is not an integer. The message
    // then points at the blank line and quotes that refusal at its end.
    throw InputError("line " + std::to_string(r.first_blank_line()) + " (" + r.first_blank_name() +
                     "): the line is blank, so " + r.first_blank_name() +
                     " reads as an empty field and every later line is one line off, read for the parameter "
                     "before its own (blank lines are passed over only before the five header lines); that gave: " +
                     e.what());
  }
  return p;
}

// 1500 prints as '1500' and gets a point, since '1500' would read back as 0.0015. 1e10 needs 12
// columns in fixed form with its point, so the exponent form is tried.
std::string real_field_text(float v) {
  if (!std::isfinite(v)) throw std::invalid_argument("a value that is not finite has no field");
  char buf[64];
  const auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string text(buf, fixed.ptr);
  // Without a point the field would be read with six implied decimals.
  if (text.find('.') == std::string::npos) text += '.';
  if (text.size() > real_field_width) {
    text = text_with_exponent(v);
  }
  if (text.size() > real_field_width)
    throw std::invalid_argument("needs " + std::to_string(text.size()) + " columns as " + text +
                                ", more than the 10 of the field");
  float back = 0.0f;
  // The bytes are compared rather than the values so that -0 and 0 count as different.
  if (parse_real(text, back) != RealField::ok || std::memcmp(&back, &v, sizeof v) != 0)
    throw std::invalid_argument("does not read back as itself from a 10-column field");
  return text;
}

// The sign takes a column: -1234567 just fits, while 123456789 is refused. 42 gets six blanks in
// front.
std::string integer_field_text(int v) {
  std::string text = std::to_string(v);
  if (text.size() > integer_field_width)
    throw std::invalid_argument("needs " + std::to_string(text.size()) + " columns as " + text +
                                ", more than the 8 of the field");
  text.insert(0, integer_field_width - text.size(), ' ');
  return text;
}

// Output has a single header line per section, whatever header text or blank lines an input file
// had. Numbers that do not fit their field throw InputError with the parameter's name, and no text
// is returned.
std::string write_parameter_file(const Parameters& p) {
  std::string out;
  const auto label = [](const char* name) {
    std::string l = name;
    l.resize(label_width, ' ');
    return l;
  };
  for (const ParameterLine& l : lines_of_the_file) {
    switch (l.kind) {
      case FieldKind::header: out += header_text(l.name); break;
      case FieldKind::name: {
        // The field's 50 characters, which may take more bytes.
        out += label(l.name) + without_trailing_blanks(columns(p.*l.text, 0, name_field_width));
        // Trailing blanks may go because the reader pads the field to its full width again.
        break;
      }
      case FieldKind::integer: {
        try {
          out += label(l.name) + integer_field_text(p.*l.integer);
        } catch (const std::invalid_argument& e) {
          throw InputError(std::string("(") + l.name + "): " + e.what());
        }
        break;
      }
      case FieldKind::real: {
        try {
          out += label(l.name) + real_field_text(p.*l.real);
        } catch (const std::invalid_argument& e) {
          throw InputError(std::string("(") + l.name + "): " + e.what());
        }
        break;
      }
    }
    out += '\n';
  }
  // The settings come from setting_lines, not from p.settings, so a change made in p.settings
  // alone is not written. Comments of the input are not stored and do not reappear.
  for (const SettingLine& s : p.setting_lines) out += s.key + " = " + s.value + "\n";
  return out;
}

// Finds the field by character columns and works with byte offsets from there, so a label with
// multi-byte characters is kept whole.
void replace_field(std::string& line, std::size_t width, const std::string& value) {
  // The byte offsets of the field's first character and of the first
  // character after it.
  std::size_t start = 0, column = 0;
  while (start < line.size() && column < label_width) {
    start += character_length(line, start);
    ++column;
  }
  std::string label = line.substr(0, start);
  // A line shorter than the label is filled up, so that the value still starts in column 16: 'nt'
  // gets 13 blanks.
  label.append(label_width - column, ' ');
  std::size_t end = start;
  for (std::size_t taken = 0; end < line.size() && taken < width; ++taken) end += character_length(line, end);
  const std::string rest = line.substr(end);
  std::string field = value;
  // Padding is needed when text follows the field, so that it keeps its column. Otherwise the
  // value simply ends the line.
  if (!rest.empty()) field.resize(width, ' ');
  line = label + field + rest;
}

std::string where(const std::map<std::string, int>& lines, const std::string& name) {
  const auto it = lines.find(name);
  return (it == lines.end() ? "" : "line " + std::to_string(it->second) + " ") + "(" + name + ")";
}

namespace {

// A character a terminal does not show: the byte order mark (U+FEFF) and
// the C1 controls (U+0080 to U+009F).
bool invisible(const std::string& text, std::size_t i, std::size_t n) {
  // Expects n as character_length gave it for position i, so the continuation bytes are already
  // checked and the C1 test needs no lower bound.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (n == 3) return byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF;
  return n == 2 && byte(0) == 0xC2 && byte(1) <= 0x9F;
}

}  // namespace

std::string escaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = character_length(text, i);
    if (n > 1 && !invisible(text, i, n)) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    // A lone byte of such a character is not valid UTF-8, so the nested call takes the hexadecimal
    // branch and goes no deeper: U+0085 becomes \xc2\x85.
    if (n > 1) {
      // Each byte of an invisible character as its escape.
      for (std::size_t k = 0; k < n; ++k) out += escaped(std::string(1, text[i + k]));
      i += n;
      continue;
    }
    // Advanced before the switch because its cases continue the outer loop directly.
    ++i;
    switch (c) {
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      // The backslash is doubled so that a literal '\x1b' in the input can be told from an escaped
      // control character.
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    // Bytes from 0x80 up arrive here just when they are not part of a valid character, since those
    // were handled above.
    if (c < 0x20 || c >= 0x7F) {
      const char* hex = "0123456789abcdef";
      out += "\\x";
      // High half first, then the low one: byte 0x1b gives '1' and 'b'.
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace cheb2d
