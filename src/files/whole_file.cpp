#include "files/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/record.hpp"

namespace cheb2d {

int write_whole_file(const std::filesystem::path& path, std::string_view bytes) noexcept {
  std::string temporary;
  try {
    temporary = path.string() + staged_suffix;
  } catch (...) {
    return ENOMEM;
  }
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  const auto failed = [&](int err) {
    ::unlink(temporary.c_str());
    return err;
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return failed(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
  return 0;
}

}  // namespace cheb2d
