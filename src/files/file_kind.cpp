/*
 * Turns the type the file system reports for a path, links followed, into words for a message.
 */
#include "files/file_kind.hpp"

namespace cheb2d {

std::string not_regular_kind(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A status that cannot be read gives the same empty answer as a regular file.
  if (ec) return {};
  switch (st.type()) {
    case fs::file_type::regular:
    case fs::file_type::not_found: return {};
    case fs::file_type::directory: return "a directory";
    case fs::file_type::fifo: return "a FIFO (named pipe)";
    case fs::file_type::character:
    case fs::file_type::block: return "a device";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
  }
}

}  // namespace cheb2d
