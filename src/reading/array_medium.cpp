/*
 * Reads a medium given as three arrays of node values into one MediumGrid. read_array_medium walks
 * the description line by line, loads each named file whole into a string and passes it to
 * read_node_array, which picks the NumPy, zip or SEG-Y reader by the first bytes. A zip member
 * ends in the same NumPy reader as a plain file. The readers share one path for values:
 * unsigned_at collects the bytes, decoded interprets them and node_value rounds the result. Arrays
 * come out with x outer and z inner, and refusals travel as InputError.
 */
#include "reading/array_medium.hpp"

#ifdef CHEB2D_HAVE_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "files/text.hpp"
#include "reading/parameter_file.hpp"

namespace cheb2d {

namespace {

[[noreturn]] void refuse(const std::string& label, const std::string& why) { throw InputError(label + ": " + why); }

// Unsigned integers of `n` bytes at `at`, little- or big-endian.
std::uint64_t unsigned_at(const std::string& b, std::size_t at, int n, bool little) {
  // Built byte by byte, so the result does not depend on the machine's own byte order. Bytes 34 12
  // (hex) give 0x1234 as little-endian and 0x3412 as big-endian. The caller must know that n
  // bytes, at most 8, lie in the string from there.
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]));
    v |= byte << (8 * (little ? i : n - 1 - i));
  }
  return v;
}

// A value of the file as the media files round theirs: the nearest float,
// refused when it is not finite or beyond single precision.
float node_value(double v, const std::string& label, std::size_t k) {
  // A double too large for a float, such as 1e300, becomes infinite here, so the one test below
  // catches it together with infinities and NaN already in the file.
  const float f = static_cast<float>(v);
  if (!std::isfinite(f))
    refuse(label, "value " + std::to_string(k + 1) + " (" + shortest_text(static_cast<float>(v)) +
                      ") is not a finite number of single precision");
  return f;
}

// How the values of an array are stored.
struct Encoding {
  char kind;  // 'f' IEEE float, 'i' signed, 'u' unsigned, 'b' IBM float
  int bytes;
  bool little;
};

// Goes through double for each type, so that rounding to single precision happens in one place,
// node_value. Integers of 8 bytes may already lose low digits here.
double decoded(const std::string& b, std::size_t at, const Encoding& e) {
  const std::uint64_t raw = unsigned_at(b, at, e.bytes, e.little);
  switch (e.kind) {
    case 'f':
      return e.bytes == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)))
                          : std::bit_cast<double>(raw);
    case 'i': {
      // Moves the value's sign bit to the top of 64 bits and shifts back, which copies the sign
      // downwards. For 2 bytes the shift is 48, and 0xFFFE becomes -2.
      const int shift = 64 - 8 * e.bytes;
      return static_cast<double>(static_cast<std::int64_t>(raw << shift) >> shift);
    }
    case 'u': return static_cast<double>(raw);
    case 'b': {
      // IBM single precision: sign, 7-bit exponent of 16 biased by 64, 24-bit fraction.
      const double fraction = static_cast<double>(raw & 0xffffffu) / 16777216.0;
      // For 0x42640000 the exponent is 0x42 - 64 = 2 and the fraction 0x640000 / 2^24 = 0.390625,
      // so the value is 0.390625 * 16^2 = 100. The factor 4 below turns powers of 16 into powers
      // of 2.
      const int exponent = static_cast<int>((raw >> 24) & 0x7fu) - 64;
      const double v = std::ldexp(fraction, 4 * exponent);
      return (raw >> 31) != 0 ? -v : v;
    }
  }
  return 0.0;
}

// ---- NumPy ------------------------------------------------------------------

constexpr char npy_magic[] = "\x93NUMPY";
// Counts the bytes without the null that closes the literal.
constexpr std::size_t npy_magic_size = 6;

// The text after `key':` in a .npy header dict, up to the next ',' or '}'
// outside parentheses.
std::optional<std::string> dict_value(const std::string& header, const std::string& key) {
  // Searches for the key with its quotes, so that it does not match inside a longer name. In
  // {'shape': (3, 4), } the comma between 3 and 4 is at depth 1 and is passed over, and the result
  // is (3, 4) with its parentheses.
  const std::size_t at = header.find("'" + key + "'");
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = header.find(':', at);
  if (i == std::string::npos) return std::nullopt;
  ++i;
  int depth = 0;
  std::size_t end = i;
  for (; end < header.size(); ++end) {
    const char c = header[end];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && (c == ',' || c == '}')) break;
    if (depth < 0) return std::nullopt;
  }
  return trimmed(header.substr(i, end - i), " ");
}

NodeArray read_npy(const std::string& b, const std::string& label) {
  if (b.size() < npy_magic_size + 4) refuse(label, "is shorter than a .npy header");
  const int major = static_cast<unsigned char>(b[6]);
  // Version 1 stores the header length in 2 bytes, the later ones in 4.
  const std::size_t length_bytes = major == 1 ? 2 : 4;
  if (major < 1 || major > 3) refuse(label, "is a .npy file of version " + std::to_string(major) + ", not 1 to 3");
  const std::size_t header_len = static_cast<std::size_t>(unsigned_at(b, 8, static_cast<int>(length_bytes), true));
  // The magic and two version bytes take 8 bytes, then come the length and the header. A version 1
  // header of 118 bytes puts the data at 8 + 2 + 118 = 128.
  const std::size_t data_at = 8 + length_bytes + header_len;
  if (data_at > b.size()) refuse(label, "ends inside its .npy header");
  const std::string header = b.substr(8 + length_bytes, header_len);
  const std::optional<std::string> descr = dict_value(header, "descr"), order = dict_value(header, "fortran_order"),
                                   shape = dict_value(header, "shape");
  if (!descr || !order || !shape) refuse(label, "has a .npy header without descr, fortran_order and shape");
  // descr: '<f4', '>f8', '|u1', ...
  const std::string d = trimmed(*descr, "'\" ");
  // Stays zeroed when descr has another form, and the zero byte count then leads to the refusal
  // below.
  Encoding e{};
  if (d.size() == 3 && (d[0] == '<' || d[0] == '>' || d[0] == '|' || d[0] == '=') &&
      (d[1] == 'f' || d[1] == 'i' || d[1] == 'u') && (d[2] == '1' || d[2] == '2' || d[2] == '4' || d[2] == '8')) {
    // Only '>' selects big-endian; '<', '=' and '|' are all read as little-endian.
    e = {d[1], d[2] - '0', d[0] != '>'};
  }
  if (e.bytes == 0 || (e.kind == 'f' && e.bytes < 4))
    refuse(label, "holds values of type " + escaped(d) + ": expected floats (f4, f8) or integers");
  // shape: (n_x, n_z)
  std::vector<long long> dims;
  // Takes the numbers between the commas, so (3, 4) gives 3 and 4. The empty word after a closing
  // comma is skipped: (5,) is one axis and is refused for that.
  std::string inner = trimmed(*shape, "() ");
  std::size_t i = 0;
  while (i < inner.size()) {
    std::size_t end = inner.find(',', i);
    if (end == std::string::npos) end = inner.size();
    const std::string word = trimmed(inner.substr(i, end - i), " ");
    if (!word.empty()) {
      long long n = 0;
      for (const char c : word) {
        // The size is tested before each further digit is added, which ends a long run of digits
        // early.
        if (c < '0' || c > '9' || n > max_medium_nodes) refuse(label, "has the shape " + escaped(*shape));
        n = n * 10 + (c - '0');
      }
      dims.push_back(n);
    }
    i = end + 1;
  }
  if (dims.size() != 2) refuse(label, "holds an array of shape " + escaped(*shape) + ": expected 2 axes (x, z)");
  if (dims[0] < 1 || dims[1] < 1 || dims[0] * dims[1] > max_medium_nodes)
    refuse(label, "holds an array of shape " + escaped(*shape) + ": expected at least 1 and at most " +
                      std::to_string(max_medium_nodes) + " nodes");
  // Only the exact words True and False are taken; any other text is refused instead of being read
  // as C order.
  const bool fortran = *order == "True";
  if (!fortran && *order != "False") refuse(label, "has fortran_order " + escaped(*order));
  NodeArray a{static_cast<int>(dims[0]), static_cast<int>(dims[1]), {}};
  const std::size_t n = static_cast<std::size_t>(dims[0] * dims[1]);
  // The data must fill the rest of the bytes exactly, neither short nor with a tail. data_at was
  // checked against the size above, so the subtraction cannot wrap.
  if (b.size() - data_at != n * static_cast<std::size_t>(e.bytes))
    refuse(label, "holds " + std::to_string(b.size() - data_at) + " bytes of data for " + std::to_string(n) +
                      " values of " + std::to_string(e.bytes) + " bytes");
  a.values.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    // C order: x outer as the nodes are; Fortran order: z outer.
    const std::size_t ix = fortran ? k % static_cast<std::size_t>(a.n_x) : k / static_cast<std::size_t>(a.n_z);
    const std::size_t iz = fortran ? k / static_cast<std::size_t>(a.n_x) : k % static_cast<std::size_t>(a.n_z);
    // With n_x = 2 and n_z = 3, the file's value k = 3 is node ix = 1, iz = 0 in C order and goes
    // to index 3; in Fortran order it is ix = 1, iz = 1 and goes to index 4.
    a.values[ix * static_cast<std::size_t>(a.n_z) + iz] =
        node_value(decoded(b, data_at + k * static_cast<std::size_t>(e.bytes), e), label, k);
  }
  return a;
}

// ---- .npz: a zip archive of .npy members ----------------------------------------

// Whether `length` bytes from `at` lie inside the file (offsets and sizes
// come from the file and may be anything).
bool fits(const std::string& b, std::uint64_t at, std::uint64_t length) {
  // Written with a subtraction because at + length could wrap round for large values from the
  // file; the first test keeps the subtraction itself from wrapping.
  return at <= b.size() && length <= b.size() - at;
}

std::string inflated(const std::string& b, std::size_t at, std::size_t packed, std::size_t size,
                     const std::string& label) {
#ifndef CHEB2D_HAVE_ZLIB
  (void)b, (void)at, (void)packed, (void)size;
  refuse(label,
         "holds deflated members (np.savez_compressed), which this build cannot read: it was built without "
         "zlib (Debian's zlib1g-dev); save with np.savez");
#else
  // The output gets the size the archive's directory states, which read_npz has limited before the
  // call.
  std::string out(size, '\0');
  z_stream z{};
  // Negative window bits select a raw deflate stream, as zip members have no zlib header or
  // checksum around them.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) refuse(label, "cannot be inflated");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data() + at));
  z.avail_in = static_cast<uInt>(packed);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(size);
  // One call does it all, since the whole input and room for the whole output are there. A stream
  // that wants more room than stated does not reach Z_STREAM_END.
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t produced = z.total_out;
  inflateEnd(&z);
  // A stream that ends early is refused as well, since the rest of the output would be left as
  // zeros.
  if (rc != Z_STREAM_END || produced != size) refuse(label, "holds a member that does not inflate to its size");
  return out;
#endif
}

// Works from the end of the file: the end record leads to the central directory, whose entries are
// walked until the wanted name turns up, and that entry leads to the member's data.
NodeArray read_npz(const std::string& b, const std::string& label, const std::string& member) {
  const std::string damaged = "is not a whole zip archive (.npz)";
  // The end of the central directory: the last signature within the
  // largest comment from the end.
  if (b.size() < 22) refuse(label, damaged);
  std::size_t end = std::string::npos;
  // The end record has 22 bytes and a comment of at most 65535 may follow it. The decrement comes
  // before the body, so a 100-byte file is tried first at offset 78 and then downwards, offset 0
  // included.
  for (std::size_t at = b.size() - 22 + 1; at-- > 0 && b.size() - at <= 22 + 0xffff;)
    if (unsigned_at(b, at, 4, true) == 0x06054b50u) {
      end = at;
      break;
    }
  if (end == std::string::npos) refuse(label, damaged);
  std::uint64_t entries = unsigned_at(b, end + 10, 2, true), directory = unsigned_at(b, end + 16, 4, true);
  // All ones in the count or the offset mean that the true value is in the zip64 end record. Its
  // locator is the 20 bytes directly before the ordinary end record.
  if ((entries == 0xffff || directory == 0xffffffffu) && end >= 20 &&
      unsigned_at(b, end - 20, 4, true) == 0x07064b50u) {
    // The locator gives the place of the zip64 record, an offset from the file that is checked
    // before it is followed.
    const std::uint64_t z64 = unsigned_at(b, end - 20 + 8, 8, true);
    if (!fits(b, z64, 56) || unsigned_at(b, static_cast<std::size_t>(z64), 4, true) != 0x06064b50u)
      refuse(label, damaged);
    entries = unsigned_at(b, static_cast<std::size_t>(z64) + 32, 8, true);
    directory = unsigned_at(b, static_cast<std::size_t>(z64) + 48, 8, true);
  }
  const std::string wanted = member + ".npy";
  std::size_t at = static_cast<std::size_t>(directory);
  std::vector<std::string> names;
  for (std::uint64_t k = 0; k < entries; ++k) {
    // An entry has 46 fixed bytes followed by name, extra field and comment. The signature is
    // tested at each step, so a wrong count or directory offset ends in a refusal as soon as the
    // walk meets something else.
    if (!fits(b, at, 46) || unsigned_at(b, at, 4, true) != 0x02014b50u) refuse(label, damaged);
    const int method = static_cast<int>(unsigned_at(b, at + 10, 2, true));
    std::uint64_t packed = unsigned_at(b, at + 20, 4, true), size = unsigned_at(b, at + 24, 4, true);
    const std::size_t name_len = unsigned_at(b, at + 28, 2, true), extra_len = unsigned_at(b, at + 30, 2, true),
                      comment_len = unsigned_at(b, at + 32, 2, true);
    std::uint64_t local = unsigned_at(b, at + 42, 4, true);
    if (!fits(b, at, 46 + name_len + extra_len + comment_len)) refuse(label, damaged);
    const std::string name = b.substr(at + 46, name_len);
    // A zip64 field holds the sizes and the offset that do not fit theirs.
    for (std::size_t x = at + 46 + name_len; x + 4 <= at + 46 + name_len + extra_len;) {
      const std::uint64_t id = unsigned_at(b, x, 2, true), len = unsigned_at(b, x + 2, 2, true);
      // The stated length must stay inside the extra area, or the walk would run on into the
      // comment or the next entry.
      if (x + 4 + len > at + 46 + name_len + extra_len) refuse(label, damaged);
      if (id == 1) {
        std::size_t y = x + 4;
        // Takes the next 8-byte value only for a field that is all ones, since only those are
        // stored. If the offset alone is, the first 8 bytes are the offset.
        const auto next = [&](std::uint64_t& field) {
          if (field != 0xffffffffu) return;
          if (y + 8 > x + 4 + len) refuse(label, damaged);
          field = unsigned_at(b, y, 8, true);
          y += 8;
        };
        // The order size, packed, local is the order of the stored values and must not change.
        next(size);
        next(packed);
        next(local);
      }
      x += 4 + static_cast<std::size_t>(len);
    }
    // Kept for the message at the end, which lists what the archive does hold.
    names.push_back(name);
    if (name == wanted) {
      if (!fits(b, local, 30) || unsigned_at(b, static_cast<std::size_t>(local), 4, true) != 0x04034b50u)
        refuse(label, damaged);
      // The name and extra lengths are read again from the local header, because its extra field
      // may differ in length from the directory's.
      const std::size_t data = static_cast<std::size_t>(local) + 30 +
                               unsigned_at(b, static_cast<std::size_t>(local) + 26, 2, true) +
                               unsigned_at(b, static_cast<std::size_t>(local) + 28, 2, true);
      // The inflated size is limited here, before inflated allocates that much.
      if (!fits(b, data, packed) || size > max_array_file_bytes) refuse(label, damaged);
      const std::string member_label = label + " member " + wanted;
      // A stored member is the .npy file itself, byte for byte.
      if (method == 0) return read_npy(b.substr(data, static_cast<std::size_t>(packed)), member_label);
      if (method == 8)
        return read_npy(inflated(b, data, static_cast<std::size_t>(packed), static_cast<std::size_t>(size), label),
                        member_label);
      refuse(label, "holds " + wanted + " compressed by method " + std::to_string(method) + ", not stored or deflated");
    }
    at += 46 + name_len + extra_len + comment_len;
  }
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + escaped(n);
  refuse(label, "holds no member " + wanted + " (it holds " + (list.empty() ? "none" : list) + ")");
}

// ---- SEG-Y --------------------------------------------------------------------

NodeArray read_segy(const std::string& b, const std::string& label) {
  // The file is a 3200-byte text header, a 400-byte binary header, optional further text headers,
  // then traces that each begin with 240 bytes of their own header.
  constexpr std::size_t text = 3200, binary = 400, trace_header = 240;
  if (b.size() < text + binary + trace_header)
    refuse(label, "is neither a .npy, an .npz nor a SEG-Y file (shorter than the SEG-Y headers)");
  // Big-endian unless the format code reads only the other way round.
  const auto format_of = [&](bool little) { return static_cast<int>(unsigned_at(b, text + 24, 2, little)); };
  const auto known = [](int f) { return f == 1 || f == 2 || f == 3 || f == 5 || f == 8; };
  // Format 5 in a little-endian file is stored as 05 00 and reads as 1280 in big-endian order,
  // which is not known, so the other order is tried. If neither is known, the big-endian number
  // goes into the refusal.
  const bool little = !known(format_of(false)) && known(format_of(true));
  const int format = format_of(little);
  if (!known(format))
    refuse(label, "is a SEG-Y file of sample format " + std::to_string(format) +
                      ": expected 1 (IBM float), 2, 3, 8 (integers) or 5 (IEEE float)");
  const Encoding e = format == 1   ? Encoding{'b', 4, little}
                     : format == 2 ? Encoding{'i', 4, little}
                     : format == 3 ? Encoding{'i', 2, little}
                     : format == 5 ? Encoding{'f', 4, little}
                                   : Encoding{'i', 1, little};
  const long long samples = static_cast<long long>(unsigned_at(b, text + 20, 2, little));
  // The count is signed, and a negative one says that the number of extra headers is not fixed, so
  // the start of the traces could not be computed.
  const long long extended = static_cast<std::int16_t>(unsigned_at(b, text + 304, 2, little));
  if (samples < 1) refuse(label, "is a SEG-Y file with no samples a trace (bytes 3221-3222)");
  if (extended < 0) refuse(label, "is a SEG-Y file with a variable count of extended textual headers");
  // With one extra text header the traces start at 3200 + 400 + 3200 = 6800.
  const std::size_t first = text + binary + static_cast<std::size_t>(extended) * text;
  // 1000 samples of 4 bytes make traces of 240 + 4000 = 4240 bytes.
  const std::size_t trace_bytes = trace_header + static_cast<std::size_t>(samples) * static_cast<std::size_t>(e.bytes);
  // The first test also makes sure of at least one trace and keeps the subtraction in the second
  // from wrapping.
  if (b.size() < first + trace_bytes || (b.size() - first) % trace_bytes != 0)
    refuse(label, "is a SEG-Y file whose " + std::to_string(b.size() - std::min(b.size(), first)) +
                      " bytes of traces are no whole number of traces of " + std::to_string(samples) +
                      " samples (fixed-length traces expected)");
  const std::size_t traces = (b.size() - first) / trace_bytes;
  if (static_cast<long long>(traces) * samples > max_medium_nodes)
    refuse(label, "holds " + std::to_string(traces) + " traces of " + std::to_string(samples) +
                      " samples, more than the " + std::to_string(max_medium_nodes) + " nodes a medium may hold");
  // Traces become the columns along x and samples the nodes along z, so the file's own order is
  // already the order of the nodes.
  NodeArray a{static_cast<int>(traces), static_cast<int>(samples), {}};
  a.values.resize(traces * static_cast<std::size_t>(samples));
  for (std::size_t t = 0; t < traces; ++t)
    for (std::size_t j = 0; j < static_cast<std::size_t>(samples); ++j) {
      const std::size_t k = t * static_cast<std::size_t>(samples) + j;
      // The trace headers are stepped over unread: the sample count of the binary header holds for
      // each trace.
      a.values[k] = node_value(decoded(b, first + t * trace_bytes + trace_header + j * e.bytes, e), label, k);
    }
  return a;
}

std::string file_bytes(const std::string& name, const std::string& label) {
  std::error_code ec;
  const auto status = std::filesystem::status(name, ec);
  if (ec) refuse(label, "cannot be opened: " + ec.message());
  if (!std::filesystem::is_regular_file(status)) refuse(label, "is not a regular file");
  // Tested before reading, so that an oversized file is never loaded. If the size cannot be found,
  // file_size returns the largest number there is, and that is refused too.
  if (std::filesystem::file_size(name, ec) > max_array_file_bytes)
    refuse(label, "is longer than " + std::to_string(max_array_file_bytes >> 20) + " MiB");
  std::ifstream in(name, std::ios::binary);
  if (!in) refuse(label, std::string("cannot be opened: ") + std::strerror(errno));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a description file: `key = value`, '#' comments, blank
// lines passed over; refusals name the file and the line.
class DescriptionLines : public DataFileLines {
 public:
  DescriptionLines(std::istream& in, std::string label) : DataFileLines(std::move(label)), in_(in) {}

  // The next line's key and the words of its value.
  bool next(std::string& key, std::vector<std::string>& words) {
    std::string line;
    for (;;) {
      if (!next_line(in_, line, 1000)) return false;
      // Without a '#', find gives npos and the whole line is kept.
      const std::string data = line.substr(0, line.find('#'));
      if (data_words(data).empty()) continue;
      // Splits at the first '=', so a file name may contain further ones.
      const std::size_t eq = data.find('=');
      if (eq == std::string::npos) refuse("expected `key = value`, got '" + escaped(trimmed(data, " \t\r")) + "'");
      key = trimmed(data.substr(0, eq), " \t");
      words = data_words(data.substr(eq + 1));
      return true;
    }
  }

 private:
  std::istream& in_;
};

}  // namespace

// The content decides, not the file's name. The member name matters for a zip archive only.
NodeArray read_node_array(const std::string& bytes, const std::string& label, const std::string& member) {
  if (bytes.compare(0, npy_magic_size, npy_magic, npy_magic_size) == 0) return read_npy(bytes, label);
  // The second signature begins an archive without members; read_npz then says that the wanted one
  // is not there.
  if (bytes.compare(0, 4, "PK\x03\x04", 4) == 0 || bytes.compare(0, 4, "PK\x05\x06", 4) == 0)
    return read_npz(bytes, label, member);
  // SEG-Y has no signature to test for, so any other content is tried as that, and its reader's
  // refusals also cover files of no known kind.
  return read_segy(bytes, label);
}

MediumGrid read_array_medium(std::istream& description, const std::string& label) {
  DescriptionLines lines(description, label);
  const char* const property_keys[3] = {"vp", "vs", "rho"};
  // An empty optional means not given yet, which serves both the test for a repeated key and the
  // one for missing keys at the end.
  std::optional<NodeArray> arrays[3];
  std::optional<std::pair<float, float>> origin, spacing;
  std::string key;
  std::vector<std::string> words;
  while (lines.next(key, words)) {
    const auto property =
        std::find_if(std::begin(property_keys), std::end(property_keys), [&](const char* k) { return key == k; });
    if (property != std::end(property_keys)) {
      const std::size_t p = static_cast<std::size_t>(property - std::begin(property_keys));
      if (arrays[p]) lines.refuse(key + " is given twice");
      if (words.size() != 1) lines.refuse(key + " takes one file name (without blanks)");
      const std::string file_label = "array file '" + escaped(words[0]) + "' (" + key + ")";
      try {
        // The key is also the member looked for, so all three keys may name the same .npz, which
        // then supplies vp.npy, vs.npy and rho.npy.
        arrays[p] = read_node_array(file_bytes(words[0], file_label), file_label, key);
      } catch (const InputError& e) {
        // Refused again through lines, so that the message also tells which line of the
        // description named the file.
        lines.refuse(e.what());
      }
      continue;
    }
    if (key == "origin" || key == "spacing") {
      // Both keys take two numbers and share the code below; the reference picks which pair is
      // filled.
      auto& pair = key == "origin" ? origin : spacing;
      if (pair) lines.refuse(key + " is given twice");
      if (words.size() != 2)
        lines.refuse(key + (key == "origin" ? " takes two numbers, x_0 z_0" : " takes two numbers, d_x d_z"));
      pair = std::pair{lines.real(words[0], key == "origin" ? "x_0" : "d_x"),
                       lines.real(words[1], key == "origin" ? "z_0" : "d_z")};
      // Written as a negated test so that a NaN is refused as well. The origin may have any sign.
      if (key == "spacing" && !(pair->first > 0.0f && pair->second > 0.0f))
        lines.refuse("spacing must be positive, got " + words[0] + " " + words[1]);
      continue;
    }
    lines.refuse("unknown key '" + escaped(key) + "'; the keys are vp, vs, rho, origin, spacing");
  }
  // Tested only after the last line, because the keys may come in any order.
  for (std::size_t p = 0; p < 3; ++p)
    if (!arrays[p])
      lines.refuse_file(std::string("names no ") + property_keys[p] + " file (" + property_keys[p] + " = FILE)");
  if (!origin) lines.refuse_file("gives no origin (origin = X0 Z0)");
  if (!spacing) lines.refuse_file("gives no spacing (spacing = DX DZ)");
  // vp sets the shape that the other two must have, since one pair n_x, n_z serves all three
  // arrays of the grid.
  for (std::size_t p = 1; p < 3; ++p)
    if (arrays[p]->n_x != arrays[0]->n_x || arrays[p]->n_z != arrays[0]->n_z)
      lines.refuse_file(std::string("the arrays differ in shape: vp ") + std::to_string(arrays[0]->n_x) + " x " +
                        std::to_string(arrays[0]->n_z) + ", " + property_keys[p] + " " +
                        std::to_string(arrays[p]->n_x) + " x " + std::to_string(arrays[p]->n_z));
  MediumGrid g;
  g.n_x = arrays[0]->n_x;
  g.n_z = arrays[0]->n_z;
  g.x0 = origin->first;
  g.z0 = origin->second;
  g.dx = spacing->first;
  g.dz = spacing->second;
  // Moved, not copied, so each array is held in memory once; the arrays are not used after this.
  g.vp = std::move(arrays[0]->values);
  g.vs = std::move(arrays[1]->values);
  g.rho = std::move(arrays[2]->values);
  return g;
}

}  // namespace cheb2d
