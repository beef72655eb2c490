// Readers of the layered and gridded media files.
#include "reading/medium_file.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <utility>

#include "files/text.hpp"
#include "reading/array_medium.hpp"
#include "reading/parameter_file.hpp"
#include "run/steps.hpp"
#include "solver/state.hpp"

namespace cheb2d {

namespace {

// Hands out the data lines of a media file as words: '#' starts a comment,
// lines without words are passed over, and every refusal names the file
// and the physical line.
class MediaLines : public DataFileLines {
 public:
  MediaLines(std::istream& in, std::string file_label) : DataFileLines(std::move(file_label)), in_(in) {}

  // Fills words from the next line that has any. Blank and comment lines still advance the line
  // number and count towards max_medium_lines. After a false return words may be empty or hold the
  // previous line's words, so callers use it only on true.
  bool next(std::vector<std::string>& words) {
    std::string line;
    for (;;) {
      if (!next_line(in_, line, max_medium_lines)) return false;
      words = this->words(line);
      if (!words.empty()) return true;
    }
  }

  int count(const std::string& word, const char* name) const {
    const char* first = word.data();
    const char* last = first + word.size();
    // std::from_chars takes no leading plus, so one is skipped here; "+12" reads as 12, while
    // "++12" still fails.
    if (first != last && *first == '+') ++first;
    int v = 0;
    const auto r = std::from_chars(first, last, v);
    // The end test refuses words read only in part: "1.5" stops at the point and "12x" at the x. A
    // value too large for int comes back as an error code and gets the same message.
    if (r.ec != std::errc() || r.ptr != last || v < 1)
      refuse(std::string(name) + " must be a whole number of at least 1, got '" + escaped(word) + "'");
    return v;
  }

 private:
  // Held by reference, so the stream must outlive this object; the readers below build it as a
  // local over their own argument.
  std::istream& in_;
};

}  // namespace

DataFileLines::DataFileLines(std::string label) : label_(std::move(label)) {}

// Names the last line next_line counted, so it suits faults found in a line already read. It
// always throws, and callers rely on that by going on without a return.
void DataFileLines::refuse(const std::string& why) const {
  throw InputError(label_ + " line " + std::to_string(line_no_) + ": " + why);
}

// For faults that belong to no single line, such as a file that ends too early. Like refuse, it
// never returns.
void DataFileLines::refuse_file(const std::string& why) const { throw InputError(label_ + ": " + why); }

bool DataFileLines::next_line(std::istream& in, std::string& line, long long max_lines) {
  if (line_no_ == max_lines) refuse_file("holds more than " + std::to_string(max_lines) + " lines");
  // The line number moves only after a successful read. At the end of the file it stays on the
  // last line read.
  switch (read_bounded_line(in, line, max_medium_line_bytes)) {
    case LineRead::line: break;
    case LineRead::end: return false;
    case LineRead::too_long:
      // The overlong line has not been counted yet, so its number is line_no_ + 1; refuse would
      // name the line before it.
      throw InputError(label_ + " line " + std::to_string(line_no_ + 1) + ": longer than " +
                       std::to_string(max_medium_line_bytes) + " bytes");
    case LineRead::unreadable: refuse_file("cannot be read after line " + std::to_string(line_no_));
  }
  ++line_no_;
  return true;
}

// Turns the two failures of parse_real_word into separate messages: "1e50" is out of range, while
// "abc", "nan" and "1.5x" are not numbers. The result is therefore finite, which later checks such
// as vs < 0 depend on.
float DataFileLines::real(const std::string& word, const char* name) const {
  float v = 0.0f;
  const std::errc ec = parse_real_word(word, v);
  if (ec == std::errc::result_out_of_range)
    refuse(std::string(name) + " '" + escaped(word) + "' is out of single-precision range");
  if (ec != std::errc()) refuse(std::string(name) + " '" + escaped(word) + "' is not a number");
  return v;
}

// Checks the part before '#' and then splits it, so a comment may hold bytes that the data may
// not. Refusals use the current line number, so call this after next_line has read the line.
std::vector<std::string> DataFileLines::words(const std::string& line) const {
  const std::string data = line.substr(0, line.find('#'));
  if (data.find("\xEF\xBB\xBF") != std::string::npos)
    refuse("holds a byte order mark (\\xef\\xbb\\xbf), which no number holds (save the file without it): '" +
           escaped(data) + "'");
  // The cast to unsigned char matters: where char is signed, bytes from 0x80 up would be negative
  // and be taken for control characters. The blanks are the same set data_words splits at, and
  // '\r' among them lets lines ending in CR LF through.
  for (const char ch : data) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    if (!blank && (c < 0x20 || c == 0x7F))
      refuse("holds the control character " + escaped(std::string(1, ch)) + ", which no number holds: '" +
             escaped(data) + "'");
  }
  return data_words(line);
}

// Reads one whole word as a finite float and reports failure by code, leaving the message to the
// caller. Use value only when the code is empty, since "nan" is stored in it before being refused.
std::errc parse_real_word(const std::string& word, float& value) {
  const char* first = word.data();
  const char* last = first + word.size();
  // A plus is dropped only when something other than a minus follows. "+1.5" becomes "1.5", but
  // "+-1" keeps its plus and so fails in from_chars.
  if (last - first > 1 && *first == '+' && first[1] != '-') ++first;
  const auto r = std::from_chars(first, last, value, std::chars_format::general);
  // Tested before the range, so "1e50x" counts as malformed and not as too large.
  if (r.ptr != last) return std::errc::invalid_argument;
  if (r.ec == std::errc::result_out_of_range) {
    // A magnitude below the smallest float (the tails of a wavelet written
    // in double precision, 1e-46) is the nearest float, maybe 0, as the
    // parameter file reads it; one beyond the largest is refused.
    const float nearest = std::strtof(std::string(first, last).c_str(), nullptr);
    // from_chars gives the same code for too large and too small. strtof tells them apart: "1e50"
    // or "-1e50" becomes infinite and is refused, "1e-46" becomes 0 and is kept.
    if (std::isinf(nearest)) return std::errc::result_out_of_range;
    value = nearest;
    return std::errc();
  }
  if (r.ec != std::errc()) return r.ec;
  // from_chars accepts the words "inf" and "nan" without error; here they are turned away as not
  // being numbers.
  if (!std::isfinite(value)) return std::errc::invalid_argument;
  return std::errc();
}

// Splits without checking any byte; DataFileLines::words does the checks first. From " 1.5 2 # x"
// it keeps " 1.5 2 " and returns "1.5" and "2"; a line of blanks or comment alone gives an empty
// vector.
std::vector<std::string> data_words(const std::string& line) {
  static constexpr const char* blanks = " \t\r\v\f";
  std::vector<std::string> words;
  const std::string data = line.substr(0, line.find('#'));
  std::size_t i = 0;
  for (;;) {
    i = data.find_first_not_of(blanks, i);
    if (i == std::string::npos) break;
    // find_first_of returns npos, the largest size_t, when the last word runs to the end of the
    // text; the minimum turns that into the text's length.
    const std::size_t end = std::min(data.find_first_of(blanks, i), data.size());
    words.push_back(data.substr(i, end - i));
    i = end;
  }
  return words;
}

namespace {

std::string words_got(std::size_t n) { return "got " + std::to_string(n); }

// Why a material is refused, "" when it is not; `text` holds vp, vs and
// rho as written, for the message. The same rules for the files' layers
// and nodes and for nodes a caller gives.
std::string material_refusal(float vp, float vs, float rho, const std::string* text) {
  // Written as !(vp > 0) so that NaN is refused too. The vs test would let NaN pass, so callers
  // make sure the values are finite first. A vs of exactly 0 passes it.
  if (!(vp > 0.0f)) return "vp must be positive, got " + text[0];
  if (vs < 0.0f) return "vs must not be negative, got " + text[1];
  if (!(rho > 0.0f)) return "rho must be positive, got " + text[2];
  const std::string fault = moduli_fault(point_moduli(vp, vs, rho));
  if (!fault.empty()) return "vp " + text[0] + ", vs " + text[1] + " and rho " + text[2] + " " + fault;
  return "";
}

// vp, vs and rho words of a layer or node, checked in the file's column order.
void read_material(const MediaLines& lines, const std::string* words, float& vp, float& vs, float& rho) {
  // words points at three consecutive words, so the caller must have checked the word count. All
  // three are parsed before any material rule applies, and an unreadable rho is thus reported
  // ahead of a negative vp.
  vp = lines.real(words[0], "vp");
  vs = lines.real(words[1], "vs");
  rho = lines.real(words[2], "rho");
  const std::string why = material_refusal(vp, vs, rho, words);
  if (!why.empty()) lines.refuse(why);
}

// The optional Qp and Qs columns of a layer or node: each at least the
// smallest quality factor standard linear solids hold.
void read_quality(const MediaLines& lines, const std::string* words, float& qp, float& qs) {
  qp = lines.real(words[0], "Qp");
  qs = lines.real(words[1], "Qs");
  for (const auto& [q, name, word] : {std::tuple{qp, "Qp", words[0]}, std::tuple{qs, "Qs", words[1]}})
    if (!(q >= min_quality_factor))
      lines.refuse(std::string(name) + " must be at least " + shortest_text(min_quality_factor) + ", got " + word);
}

}  // namespace

// Returns at least one layer, the first at z_top = 0 and the others at strictly increasing depth.
// Any fault throws, so no partial list reaches the caller.
std::vector<MediumLayer> read_layered_medium(std::istream& in, const std::string& file_label) {
  MediaLines lines(in, file_label);
  std::vector<MediumLayer> layers;
  std::vector<std::string> w;
  std::string previous_top;
  while (lines.next(w)) {
    // The first layer decides for the whole file: six words mean Qp and Qs are given, and later
    // layers follow its qp. After a first layer of four words, a second one of six is refused.
    const bool quality = layers.empty() ? w.size() == 6 : layers.front().qp > 0.0f;
    if (w.size() != (quality ? 6u : 4u))
      lines.refuse(std::string(quality ? "expected 6 numbers (z_top vp vs rho Qp Qs), as the first layer, "
                                       : "expected 4 numbers (z_top vp vs rho) or 6 (with Qp Qs), ") +
                   words_got(w.size()));
    MediumLayer layer;
    layer.z_top = lines.real(w[0], "z_top");
    if (layers.empty() && layer.z_top != 0.0f) lines.refuse("the first layer must have z_top = 0, got " + w[0]);
    // Compared as floats, so depths that differ only as written are refused: 16777216 and 16777217
    // round to the same float. previous_top keeps the written word for the message.
    if (!layers.empty() && !(layer.z_top > layers.back().z_top))
      lines.refuse("z_top must increase from layer to layer, got " + w[0] + " after " + previous_top);
    read_material(lines, &w[1], layer.vp, layer.vs, layer.rho);
    if (quality) read_quality(lines, &w[4], layer.qp, layer.qs);
    layers.push_back(layer);
    previous_top = w[0];
  }
  if (layers.empty()) lines.refuse_file("holds no layer");
  return layers;
}

// Reads a header and then one line per node, stored in file order. By the index rule of
// check_medium_nodes, z runs fastest: with n_z = 4, the seventh node line (k = 6) is node (1, 2).
MediumGrid read_gridded_medium(std::istream& in, const std::string& file_label) {
  MediaLines lines(in, file_label);
  MediumGrid g;
  std::vector<std::string> w;
  if (!lines.next(w)) lines.refuse_file("holds no header line (n_x n_z x_0 z_0 d_x d_z)");
  if (w.size() != 6) lines.refuse("expected 6 values (n_x n_z x_0 z_0 d_x d_z), " + words_got(w.size()));
  g.n_x = lines.count(w[0], "n_x");
  g.n_z = lines.count(w[1], "n_z");
  g.x0 = lines.real(w[2], "x_0");
  g.z0 = lines.real(w[3], "z_0");
  g.dx = lines.real(w[4], "d_x");
  g.dz = lines.real(w[5], "d_z");
  if (!(g.dx > 0.0f)) lines.refuse("d_x must be positive, got " + w[4]);
  if (!(g.dz > 0.0f)) lines.refuse("d_z must be positive, got " + w[5]);
  // Widened before multiplying, because two valid counts can overflow int: 50000 x 50000 is
  // 2,500,000,000.
  const long long nodes = static_cast<long long>(g.n_x) * g.n_z;
  const std::string shape = " (n_x n_z = " + w[0] + " " + w[1] + ")";
  // Must come before the reserves below, so that a header with huge counts is refused instead of
  // asking for that much memory.
  if (nodes > max_medium_nodes)
    lines.refuse("declares " + std::to_string(nodes) + " nodes, more than the " + std::to_string(max_medium_nodes) +
                 " a media file may hold");
  g.vp.reserve(nodes);
  g.vs.reserve(nodes);
  g.rho.reserve(nodes);
  while (lines.next(w)) {
    // Tested before the line is parsed, so a surplus line is reported as surplus even if its words
    // are malformed.
    if (static_cast<long long>(g.vp.size()) == nodes)
      lines.refuse("more than the " + std::to_string(nodes) + " node lines of the header" + shape);
    // The first node decides whether Qp and Qs are given. Afterwards a non-empty qp marks such a
    // file, which keeps qp and qs either empty or as long as vp.
    const bool quality = g.vp.empty() ? w.size() == 5 : !g.qp.empty();
    if (w.size() != (quality ? 5u : 3u))
      lines.refuse(std::string(quality ? "expected 5 numbers (vp vs rho Qp Qs), as the first node, "
                                       : "expected 3 numbers (vp vs rho) or 5 (with Qp Qs), ") +
                   words_got(w.size()));
    float vp, vs, rho;
    read_material(lines, w.data(), vp, vs, rho);
    g.vp.push_back(vp);
    g.vs.push_back(vs);
    g.rho.push_back(rho);
    if (quality) {
      float qp, qs;
      read_quality(lines, &w[3], qp, qs);
      g.qp.push_back(qp);
      g.qs.push_back(qs);
    }
  }
  if (static_cast<long long>(g.vp.size()) < nodes)
    lines.refuse_file("ends after " + std::to_string(g.vp.size()) + " of the " + std::to_string(nodes) +
                      " node lines of the header" + shape);
  return g;
}

std::string media_file_name(const std::string& spare_name) { return trimmed(spare_name); }

// Checks the name and what it points to before opening, so that each kind of mistake gets its own
// message, tied to the parameter line of spare_name. A model without a file returns at once and
// leaves the medium untouched.
void load_medium(State& s) {
  const MediumModel* model = medium_model(s.model_type);
  if (model == nullptr || model->file == MediumFileKind::none) return;
  const std::string where = cheb2d::where(s.param_line, "spare_name") + ": ";
  const std::string name = media_file_name(s.spare_name);
  if (name.empty())
    throw InputError(where + "model_type " + std::to_string(s.model_type) +
                     " reads its medium from the file named here, but the name is blank");
  const std::string shown = escaped(name);
  // Opening a file takes a C string, which ends at the first NUL, so a shortened name would be
  // opened instead of the one given.
  if (name.find('\0') != std::string::npos)
    throw InputError(where + "the media file name holds a NUL character: '" + shown + "'");
  std::error_code ec;
  const auto status = std::filesystem::status(name, ec);
  if (std::filesystem::is_directory(status)) throw InputError(where + "media file '" + shown + "' is a directory");
  // A FIFO or a device would block the run or never end.
  if (!ec && !std::filesystem::is_regular_file(status))
    throw InputError(where + "media file '" + shown + "' is not a regular file");
  std::ifstream file(name, std::ios::binary);
  if (!file) throw InputError(where + "cannot open media file '" + shown + "': " + std::strerror(errno));
  const std::string label = "media file '" + shown + "'";
  switch (model->file) {
    case MediumFileKind::layers: s.medium.layers = read_layered_medium(file, label); break;
    case MediumFileKind::nodes: s.medium.grid = read_gridded_medium(file, label); break;
    case MediumFileKind::arrays:
      s.medium.grid = read_array_medium(file, label);
      // The other two readers apply the material rules line by line as they read. Arrays get them
      // here, together with the checks of shape and sizes.
      check_medium_nodes(s, s.medium.grid, label);
      break;
    case MediumFileKind::none: break;
  }
}

namespace {}  // namespace

// Throws on the first fault, with what as the start of the message. The order matters: the counts
// are settled before they are multiplied, and the array sizes before the loop indexes them.
void check_medium_nodes(const State& s, const MediumGrid& g, const std::string& what) {
  const auto refuse = [&](const std::string& why) { throw InputError(what + ": " + why); };
  // Values given on the grid points must match the run's own grid exactly, 201 x 101 of them for
  // nx = 200 and nz = 100. Origin and spacing are not looked at in this case.
  if (g.on_grid_points) {
    const GridShape grid = patch_layout(s).union_grid();
    if (g.n_x != grid.npx() || g.n_z != grid.npz())
      refuse("need " + std::to_string(grid.npx()) + " x " + std::to_string(grid.npz()) +
             " values (nx + 1 by nz + 1), got " + std::to_string(g.n_x) + " x " + std::to_string(g.n_z));
  } else {
    if (g.n_x < 1 || g.n_z < 1)
      refuse("n_x and n_z must be at least 1, got " + std::to_string(g.n_x) + " x " + std::to_string(g.n_z));
    if (!std::isfinite(g.x0) || !std::isfinite(g.z0)) refuse("x_0 and z_0 must be finite numbers");
    // Infinity is greater than 0, so it needs its own test; NaN already fails the comparison.
    if (!(g.dx > 0.0f) || !std::isfinite(g.dx)) refuse("d_x must be positive, got " + shortest_text(g.dx));
    if (!(g.dz > 0.0f) || !std::isfinite(g.dz)) refuse("d_z must be positive, got " + shortest_text(g.dz));
    if (static_cast<long long>(g.n_x) * g.n_z > max_medium_nodes)
      refuse(std::to_string(static_cast<long long>(g.n_x) * g.n_z) + " nodes, more than the " +
             std::to_string(max_medium_nodes) + " a media file may hold");
  }
  const std::size_t n = static_cast<std::size_t>(g.n_x) * static_cast<std::size_t>(g.n_z);
  if (g.vp.size() != n || g.vs.size() != n || g.rho.size() != n)
    refuse("vp, vs and rho need " + std::to_string(n) + " values each, got " + std::to_string(g.vp.size()) + ", " +
           std::to_string(g.vs.size()) + " and " + std::to_string(g.rho.size()));
  const char* const node = g.on_grid_points ? "point" : "node";
  for (std::size_t k = 0; k < n; ++k) {
    const std::string text[3] = {shortest_text(g.vp[k]), shortest_text(g.vs[k]), shortest_text(g.rho[k])};
    std::string why;
    // Has to precede material_refusal, whose comparisons would let an infinite vp or a NaN vs
    // through.
    if (!std::isfinite(g.vp[k]) || !std::isfinite(g.vs[k]) || !std::isfinite(g.rho[k]))
      why = "vp, vs and rho must be finite numbers, got " + text[0] + " " + text[1] + " " + text[2];
    else
      why = material_refusal(g.vp[k], g.vs[k], g.rho[k], text);
    // Turns the flat index back into the node's x and z index: with n_z = 101, k = 250 is (2, 48).
    if (!why.empty())
      throw InputError(what + ", " + node + " (" + std::to_string(k / g.n_z) + ", " + std::to_string(k % g.n_z) +
                       "): " + why);
  }
}

// Takes nodes handed over by the caller in place of a media file, and only for a model type that
// reads nodes. The medium is assigned after all checks, so a refusal leaves s.medium as it was,
// and the caller's grid is copied.
void take_medium(State& s, const MediumGrid& nodes) {
  const MediumModel* model = medium_model(s.model_type);
  if (model == nullptr || model->file != MediumFileKind::nodes) {
    std::vector<int> types;
    for (const MediumModel& m : medium_models())
      if (m.file == MediumFileKind::nodes) types.push_back(m.model_type);
    throw InputError(where(s.param_line, "model_type") + ": a medium given as nodes needs model_type " + listed(types) +
                     ", got " + std::to_string(s.model_type));
  }
  check_medium_nodes(s, nodes, nodes.on_grid_points ? "the medium on the grid points" : "the medium's nodes");
  s.medium.grid = nodes;
}

void read_medium(State& s, const MediumGrid* nodes) {
  // Start from an empty medium, so that layers or nodes from an earlier read cannot remain beside
  // the new ones. With no nodes given and a model that reads no file, it stays empty.
  s.medium = Medium{};
  if (nodes != nullptr)
    take_medium(s, *nodes);
  else
    load_medium(s);
}

}  // namespace cheb2d
