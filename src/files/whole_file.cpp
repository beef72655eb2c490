/*
 * Replaces a file's bytes in two ways: write_whole_file renames a filled temporary file over the
 * target, while rewrite_in_place overwrites the target without a second copy. Both continue after
 * short writes, retry on EINTR and return an errno value instead of throwing.
 */
#include "files/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/record.hpp"

namespace cheb2d {

int write_whole_file(const std::filesystem::path& path, std::string_view bytes, std::size_t room) noexcept {
  std::string temporary;
  try {
    // Building the name may allocate and throw, which noexcept would turn into termination.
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
      // Saved before close and unlink, which may set errno themselves.
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // A file system that cannot keep the room leaves the file as it is.
  if (room > 0) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size() + room));
  // A delayed write error can surface at close, so the rename waits until it has succeeded.
  if (::close(fd) != 0) return failed(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
  return 0;
}

int rewrite_in_place(const std::filesystem::path& path, std::string_view bytes) noexcept {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  for (std::size_t done = 0; err == 0 && done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  // Cut after the new bytes are in, so that no tail of a longer old text remains.
  if (err == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace cheb2d
