// A file written whole or not at all: the bytes go to a temporary name
// beside it (the name + ".partial"), which then takes the file's name, so
// that a reader never sees the file half-written and a failure leaves the
// old file as it was.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace cheb2d {

// Writes `bytes` as the whole of `path`. Returns 0, or the errno of the
// step that failed; the temporary file is then removed. `room` bytes
// beyond the file's end are kept on the disk for it where the file system
// can (a later rewrite_in_place of up to that size needs no new space).
int write_whole_file(const std::filesystem::path& path, std::string_view bytes, std::size_t room = 0) noexcept;

// Writes `bytes` over the regular file `path` itself (never through a
// link), for when a full disk leaves no room for a new file: a reader may
// see it half-written. Returns 0 or the errno of the step that failed.
int rewrite_in_place(const std::filesystem::path& path, std::string_view bytes) noexcept;

}  // namespace cheb2d
