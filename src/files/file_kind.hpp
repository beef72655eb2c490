// What a path is when a reader expects a regular file: a FIFO or a device
// is never opened for reading (a read from it could wait for ever), a
// directory is none of a run's files. The program, the tools and the
// Python module name them by these words.
#pragma once

#include <filesystem>
#include <string>

namespace cheb2d {

// "" for a regular file (or a link to one) and for a path that is not
// there (its opening says why); else "a directory", "a FIFO (named pipe)",
// "a device", "a socket" or "not a regular file".
std::string not_regular_kind(const std::filesystem::path& path);

}  // namespace cheb2d
