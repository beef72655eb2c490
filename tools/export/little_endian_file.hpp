// A binary output file of little-endian values, whatever the machine's
// byte order: the SU and SAC files of the export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cheb2d::tools {

class LittleEndianFile {
 public:
  // Creates the file; a ToolError (status_file_error) when it cannot.
  explicit LittleEndianFile(const std::filesystem::path& path);

  void int32(std::int32_t v);
  void int16(std::int16_t v);
  void float32(float v);
  void floats(const float* v, std::size_t n);
  // Bytes already in the file's order.
  void raw(const std::vector<char>& b);
  // Text in a field of `width` bytes, padded with `pad`.
  void text(const std::string& s, std::size_t width, char pad);
  // Completes the file; a ToolError when anything could not be written.
  void close();

 private:
  void bytes(std::uint32_t v, int count);
  std::filesystem::path path_;
  std::ofstream out_;
};

// The value's bytes in little-endian order into buf[at .. at + count).
void put_little_endian(std::vector<char>& buf, std::size_t at, std::uint32_t v, int count);

}  // namespace cheb2d::tools
