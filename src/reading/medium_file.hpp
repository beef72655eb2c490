// Media read from a text file: a stack of horizontal layers (model_type 3)
// or a regular grid of nodes (model_type 4). The file is read and checked
// while the parameters are, so that a bad medium stops the run before any
// output file is touched.
#pragma once

#include <istream>
#include <string>
#include <system_error>
#include <vector>

namespace cheb2d {

struct State;

// One layer: it reaches from z_top down to the next layer's top.
struct MediumLayer {
  float z_top = 0.0f, vp = 0.0f, vs = 0.0f, rho = 0.0f;
  // The quality factors of the optional columns (0: the file has none).
  float qp = 0.0f, qs = 0.0f;
};

// Node (i, j) lies at (x0 + i dx, z0 + j dz) and is stored at i * n_z + j,
// the order of the file (x outer, z inner).
struct MediumGrid {
  int n_x = 0, n_z = 0;
  float x0 = 0.0f, z0 = 0.0f, dx = 0.0f, dz = 0.0f;
  std::vector<float> vp, vs, rho;
  // The quality factors of the optional columns (empty: the file has none).
  std::vector<float> qp, qs;
  // The nodes are the collocation points themselves (n_x = nx + 1 and
  // n_z = nz + 1), as a caller may give them: x0, z0, dx and dz are not
  // used and nothing is interpolated.
  bool on_grid_points = false;
};

// The medium of a model_type 3 or 4 run.
struct Medium {
  std::vector<MediumLayer> layers;
  MediumGrid grid;
  // Whether the medium gives its own Qp and Qs.
  bool has_quality() const { return (!layers.empty() && layers.front().qp > 0.0f) || !grid.qp.empty(); }
};

// Largest node count a gridded file may declare, the longest line of a
// media file and the most lines (comments and blank lines included).
inline constexpr long long max_medium_nodes = 4000000;
inline constexpr std::size_t max_medium_line_bytes = 1024;
inline constexpr int max_medium_lines = 2 * max_medium_nodes + 100000;

// Readers of the two formats. `file_label` names the file in messages; vs
// = 0 makes a fluid there. Refusals throw InputError naming the file, the
// line and the reason.
std::vector<MediumLayer> read_layered_medium(std::istream& in, const std::string& file_label);
MediumGrid read_gridded_medium(std::istream& in, const std::string& file_label);

// The words of a line of a media (or shots) file: '#' starts a comment,
// blanks and tabs separate words.
std::vector<std::string> data_words(const std::string& line);

// Reads a whole word as a finite single-precision number (a leading '+'
// allowed): std::errc() on success, result_out_of_range when its magnitude
// is beyond the largest float, invalid_argument otherwise. A magnitude
// below the smallest float reads as the nearest float (0 for 1e-46).
std::errc parse_real_word(const std::string& word, float& value);

// What the readers of data files (the media files, the files the settings
// name) share: the file's label and the physical line, named in every
// refusal, and the reading of a real word.
class DataFileLines {
 public:
  [[noreturn]] void refuse(const std::string& why) const;
  [[noreturn]] void refuse_file(const std::string& why) const;
  // The word as a finite float; refused with `name` when it is none.
  float real(const std::string& word, const char* name) const;
  // The words of a line (data_words); a byte order mark or a control
  // character in them, which no number holds, is refused with the line
  // quoted, escaped.
  std::vector<std::string> words(const std::string& line) const;

 protected:
  explicit DataFileLines(std::string label);
  // The next line of `in` (at most max_medium_line_bytes), counted: false
  // at the end; a file of more than `max_lines` lines, a longer line or a
  // read error is refused.
  bool next_line(std::istream& in, std::string& line, long long max_lines);
  std::string label_;
  long long line_no_ = 0;
};

// The media file name of line 3 without its leading and trailing blanks.
std::string media_file_name(const std::string& spare_name);

// For model_type 3 and 4: reads the file named on line 3 (relative to the
// working directory) into s.medium. Other model types read nothing.
void load_medium(State& s);

// The run's medium: for model_type 4 the nodes given by the caller when
// `nodes` is not null, else the file of line 3 (load_medium).
void read_medium(State& s, const MediumGrid* nodes);

// Checks nodes as a media file's are (and, on the grid points, against the
// run's grid); refusals throw InputError beginning with `what` and naming
// the node.
void check_medium_nodes(const State& s, const MediumGrid& g, const std::string& what);

// For model_type 4: takes nodes given by the caller instead of the file
// named on line 3, checked as the file's nodes are (and, on the grid
// points, against the run's grid). Refusals throw InputError naming the
// node.
void take_medium(State& s, const MediumGrid& nodes);

}  // namespace cheb2d
