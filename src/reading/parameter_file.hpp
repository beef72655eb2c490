// The parameter file: 32 lines (five header lines and 27 value lines, each
// with a 15-column label and a fixed-width field from column 16), then
// optional settings, one `key = value` a line. Read and written here for
// the program, the survey, the tools, the tests and the Python module.
#pragma once

#include <istream>
#include <map>
#include <string>
#include <vector>

#include "files/record.hpp"
#include "reading/settings.hpp"

namespace cheb2d {

// Columns of a value line (counted in characters of the line's UTF-8 text).
inline constexpr std::size_t label_width = 15;
inline constexpr std::size_t integer_field_width = 8;  // I8, columns 16-23
inline constexpr std::size_t real_field_width = 10;    // F10.6, columns 16-25
inline constexpr std::size_t name_field_width = 50;    // columns 16-65
inline constexpr int implied_decimals = 6;
// The longest line a parameter or settings file may hold, in bytes.
inline constexpr std::size_t max_line_bytes = 4096;
// The most lines of settings and comments after the 32 parameter lines, and
// the most lines of the whole file, blank lines before headers included.
inline constexpr int max_setting_lines = 10000;
inline constexpr int max_file_lines = 20000;

enum class FieldKind { header, name, integer, real };

// The parameters as the file gives them (dt in milliseconds), before any
// set-up step has touched them.
struct Parameters {
  std::string seisfile = std::string(name_field_width, ' ');
  std::string spare_name = std::string(name_field_width, ' ');
  int nt = 0;
  float dt = 0.0f;  // milliseconds
  int tord = 0;
  int model_type = 0;
  float vs0 = 0.0f, vp0 = 0.0f, rho0 = 0.0f;
  float xxs = 0.0f, zzs = 0.0f;
  int source_type = 0;
  float aa = 0.0f, alpha = 0.0f;
  int ixa = 0, ixe = 0, irec = 0, izrec = 0, isamp = 0, ssamp = 0;
  int ibound = 0, icheck = 0;
  float xmax = 0.0f, zmax = 0.0f;
  int istretch = 0;
  float gammax = 0.0f, gammaz = 0.0f;

  // The setting lines in file order, and their values.
  std::vector<SettingLine> setting_lines;
  Settings settings;

  // Physical line of each parameter and setting (for messages).
  std::map<std::string, int> lines;
  // The text of each value line as read (without its line end), for the
  // warnings about how a line is laid out.
  std::map<std::string, std::string> line_text;
};

// One line of the file: a header, or a value line with the parameter it
// sets and the field that holds it.
struct ParameterLine {
  FieldKind kind;
  const char* name;  // the parameter's name; for a header, a word that may head it
  int Parameters::*integer = nullptr;
  float Parameters::*real = nullptr;
  std::string Parameters::*text = nullptr;
};

// The 32 lines in file order.
const std::vector<ParameterLine>& parameter_lines();
// The value line of a parameter by name, or nullptr.
const ParameterLine* parameter_line(const std::string& name);

// Reads the 32 lines and the settings after them; checks nothing but the
// form of each field and setting. Throws InputError naming the line.
Parameters read_parameter_file(std::istream& in);

// A parameter file that reads back to the same values and settings.
std::string write_parameter_file(const Parameters& p);

// The text of a real field that reads back as exactly v: the shortest
// decimal with a point (fixed, else with an exponent) within the 10
// columns; throws std::invalid_argument with the reason when none fits.
std::string real_field_text(float v);

// The text of an integer field, right-aligned in its 8 columns; throws
// std::invalid_argument with the reason when the value needs more.
std::string integer_field_text(int v);

// The characters of a line from column `first` (0-based) on, `width` of
// them, padded with blanks when the line is shorter (columns counted as the
// reader counts them).
std::string columns(const std::string& line, std::size_t first, std::size_t width);
// The line cut into its columns as the reader counts them, one character
// (one to four bytes) each.
std::vector<std::string> line_columns(const std::string& line);

// Puts `value` into the field of `width` characters from column 16 of a
// value line, keeping the label, whatever follows the field, and the
// columns as the reader counts them.
void replace_field(std::string& line, std::size_t width, const std::string& value);

// "line N (name)" for a parameter or setting, or "(name)" when it was not
// read from a file.
std::string where(const std::map<std::string, int>& lines, const std::string& name);

// A line read with a bound on its length (CR LF or LF ended; a trailing CR
// is dropped), so that input without line ends cannot fill the memory.
enum class LineRead { line, end, too_long, unreadable };
LineRead read_bounded_line(std::istream& in, std::string& line, std::size_t max_bytes);

// Text with control characters, DEL, bytes that are not UTF-8 and the
// characters a terminal does not show (a byte order mark, the C1 controls)
// written as escapes (\r, \t, \0, \x1b, \xef\xbb\xbf, ...), for messages
// that quote input.
std::string escaped(const std::string& text);

}  // namespace cheb2d
