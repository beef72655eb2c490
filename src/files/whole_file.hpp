// A file written whole or not at all: the bytes go to a temporary name
// beside it (the name + ".partial"), which then takes the file's name, so
// that a reader never sees the file half-written and a failure leaves the
// old file as it was.
#pragma once

#include <filesystem>
#include <string_view>

namespace cheb2d {

// Writes `bytes` as the whole of `path`. Returns 0, or the errno of the
// step that failed; the temporary file is then removed.
int write_whole_file(const std::filesystem::path& path, std::string_view bytes) noexcept;

}  // namespace cheb2d
