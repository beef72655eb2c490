/*
 * Values go to one stream in the order of the calls, with no seeking, so the caller's sequence of
 * calls is the file's layout. A failed write only marks the stream; close() tests that mark and
 * throws, so it has to be the last call.
 */
#include "little_endian_file.hpp"

#include <bit>
#include <cerrno>
#include <cstring>

#include "run_files.hpp"

namespace cheb2d::tools {

LittleEndianFile::LittleEndianFile(const std::filesystem::path& path)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) throw ToolError(status_file_error, quoted(path) + ": cannot create (" + std::strerror(errno) + ")");
}

void LittleEndianFile::bytes(std::uint32_t v, int count) {
  // Room for four bytes, so count may be at most 4. With v = 0x0102 and count = 2 the file gets 02
  // 01.
  char b[4];
  for (int i = 0; i < count; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xffu);
  out_.write(b, count);
}

void LittleEndianFile::int32(std::int32_t v) { bytes(static_cast<std::uint32_t>(v), 4); }
void LittleEndianFile::int16(std::int16_t v) { bytes(static_cast<std::uint16_t>(v), 2); }
void LittleEndianFile::float32(float v) { bytes(std::bit_cast<std::uint32_t>(v), 4); }

void LittleEndianFile::floats(const float* v, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    out_.write(reinterpret_cast<const char*>(v), static_cast<std::streamsize>(n * sizeof(float)));
  } else {
    for (std::size_t i = 0; i < n; ++i) float32(v[i]);
  }
}

void LittleEndianFile::raw(const std::vector<char>& b) { out_.write(b.data(), static_cast<std::streamsize>(b.size())); }

// Longer text is cut and shorter text padded, so later fields keep their offsets: "AB" with width
// 4 and pad '.' gives "AB..".
void LittleEndianFile::text(const std::string& s, std::size_t width, char pad) {
  std::string field = s.substr(0, width);
  field.resize(width, pad);
  out_.write(field.data(), static_cast<std::streamsize>(width));
}

void LittleEndianFile::close() {
  out_.close();
  if (!out_) throw ToolError(status_file_error, quoted(path_) + ": write failed (" + std::strerror(errno) + ")");
}

// Overwrites in place and never grows buf, which must already hold at + count bytes.
void put_little_endian(std::vector<char>& buf, std::size_t at, std::uint32_t v, int count) {
  for (int i = 0; i < count; ++i) buf[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xffu);
}

}  // namespace cheb2d::tools
