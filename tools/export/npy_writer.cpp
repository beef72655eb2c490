/*
 * Builds the text header of an array file and writes it ahead of the values. write_npy compares
 * shape and data before it opens the path, so a mismatch leaves an existing file untouched. It
 * then streams the header and the values and tests the stream once, after closing it.
 */
#include "npy_writer.hpp"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "run_files.hpp"

namespace cheb2d::tools {

namespace {

constexpr char magic[] = "\x93NUMPY";
// Leaves out the literal's terminating zero, which is not part of the file.
constexpr std::size_t magic_size = 6;
constexpr std::size_t preamble_size = magic_size + 2 + 2;  // magic, version, header length
constexpr std::size_t alignment = 64;

std::string shape_text(const std::vector<std::size_t>& shape) {
  std::string s = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(shape[i]);
  }
  // Python reads (5) as a plain number, so {5} must become "(5,)".
  if (shape.size() == 1) s += ",";  // a one-element tuple
  return s + ")";
}

}  // namespace

std::string npy_header(const std::vector<std::size_t>& shape) {
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': " + shape_text(shape) + ", }";
  // Blanks and a newline pad the header to the alignment.
  const std::size_t unpadded = preamble_size + dict.size() + 1;
  // Shape {2, 3} gives a 59-character dict, so unpadded is 10 + 59 + 1 = 70 and 58 blanks bring
  // the total to 128. The outer modulo adds none, rather than 64, when the length already fits.
  dict.append((alignment - unpadded % alignment) % alignment, ' ');
  dict += '\n';
  // The length field has two bytes and counts the blanks and the newline.
  if (dict.size() > 0xffff) throw std::length_error("npy header too long");
  std::string out(magic, magic_size);
  out += '\x01';  // version 1.0
  out += '\x00';
  out += static_cast<char>(dict.size() & 0xff);
  out += static_cast<char>(dict.size() >> 8);
  return out + dict;
}

void write_npy(const std::filesystem::path& path, const std::vector<std::size_t>& shape,
               const std::vector<float>& data) {
  // Starting from 1, an empty shape calls for exactly one value, and a zero dimension for none.
  std::size_t count = 1;
  for (std::size_t n : shape) count *= n;
  if (count != data.size()) throw std::logic_error("npy shape does not match the data");

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError(status_file_error, "'" + path.string() + "': cannot create (" + std::strerror(errno) + ")");
  // Keeps a stale value from an earlier call from being reported as the cause of a failed write.
  errno = 0;
  out << npy_header(shape);
  if constexpr (std::endian::native == std::endian::little) {
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
  } else {
    for (float v : data) {
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
      const char le[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
                          static_cast<char>(bits >> 24)};
      out.write(le, 4);
    }
  }
  // Closing flushes what is still buffered, so an error may first show here.
  out.close();
  // errno holds the cause the system gave (a full disk, a file-size limit).
  if (!out)
    throw ToolError(status_file_error, "'" + path.string() + "': cannot write (" +
                                           (errno != 0 ? std::strerror(errno) : "an input/output error") + ")");
}

}  // namespace cheb2d::tools
