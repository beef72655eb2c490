// Arrays of float32 in NumPy's .npy format, version 1.0: a magic string, a
// header holding a Python dict literal, then the raw little-endian data.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace cheb2d::tools {

// The header, magic string included, padded so that the data starts at a
// multiple of 64 bytes.
std::string npy_header(const std::vector<std::size_t>& shape);

// Writes a C-ordered float32 array; data.size() must be the product of shape.
void write_npy(const std::filesystem::path& path, const std::vector<std::size_t>& shape,
               const std::vector<float>& data);

}  // namespace cheb2d::tools
