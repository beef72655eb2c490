#include "files/record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "reading/parameter_file.hpp"

namespace cheb2d {

namespace {

constexpr std::size_t file_buffer_size = 1 << 20;

// Decimal exponent of a to_chars scientific rendering "d.ddd...e+XX".
int exponent_of(const char* first, const char* last) {
  const char* e = first;
  while (e < last && *e != 'e') ++e;
  int x = 0;
  std::from_chars(e + 2, last, x);
  return e[1] == '-' ? -x : x;
}

}  // namespace

void format_real(float value, char* out) {
  std::memset(out, ' ', real_width);
  if (std::isnan(value)) {
    std::memcpy(out + 1, "NaN", 3);
    return;
  }
  if (std::isinf(value)) {
    if (value > 0)
      std::memcpy(out + 1, "Infinity", 8);
    else
      std::memcpy(out + 1, "-Infinity", 9);
    return;
  }
  if (value == 0.0f) {
    std::memcpy(out + 2, "0.0000000E+00", 13);
    return;
  }
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(static_cast<double>(value));

  // The form is chosen on the value rounded to 7 significant digits.
  char sci[32];
  char* end = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, 6).ptr;
  const int x = exponent_of(sci, end);

  char text[24];
  int n = 0;
  if (negative) text[n++] = '-';
  if (x >= -1 && x <= 6) {
    // Fixed form: 7 significant digits, k = x + 1 of them before the point.
    const char digits[7] = {sci[0], sci[2], sci[3], sci[4], sci[5], sci[6], sci[7]};
    const int k = x + 1;
    if (k == 0) text[n++] = '0';
    for (int i = 0; i < k; ++i) text[n++] = digits[i];
    text[n++] = '.';
    for (int i = k; i < 7; ++i) text[n++] = digits[i];
    std::memcpy(out + 11 - n, text, n);
    return;
  }
  // Exponent form: 8 significant digits, two-digit exponent.
  end = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, 7).ptr;
  for (char* p = sci; p < end; ++p) text[n++] = (*p == 'e') ? 'E' : *p;
  std::memcpy(out + real_width - n, text, n);
}

void format_integer(int value, char* out) {
  std::memset(out, ' ', integer_width);
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const int n = static_cast<int>(end - digits);
  std::memcpy(out + integer_width - n, digits, n);
}

void Record::append(const char* p, std::size_t n) {
  if (size_ + n > capacity) throw std::length_error("a record longer than " + std::to_string(capacity) + " characters");
  std::memcpy(buf_ + size_, p, n);
  size_ += n;
}

Record& Record::text(std::string_view s) {
  if (empty_ || after_number_) append(" ", 1);
  append(s.data(), s.size());
  empty_ = false;
  after_number_ = false;
  return *this;
}

Record& Record::integer(int value) {
  char field[integer_width];
  format_integer(value, field);
  append(field, integer_width);
  empty_ = false;
  after_number_ = true;
  return *this;
}

Record& Record::real(float value) {
  char field[real_width];
  format_real(value, field);
  append(field, real_width);
  empty_ = false;
  after_number_ = true;
  return *this;
}

std::string_view Record::line() {
  if (!ended_) {
    // The terminator always fits: the buffer keeps two bytes beyond capacity.
    buf_[size_++] = '\r';
    buf_[size_++] = '\n';
    ended_ = true;
  }
  return {buf_, size_};
}

void write(std::ostream& os, Record& r) { os << r.line(); }

void write_text(std::ostream& os, std::string_view s) {
  Record r;
  r.text(s);
  write(os, r);
}

void append_real_record(std::string& buf, float value) {
  char field[real_width + 2];
  format_real(value, field);
  field[real_width] = '\r';
  field[real_width + 1] = '\n';
  buf.append(field, sizeof field);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) {
    try {
      close();
    } catch (const FileError&) {
      // Destruction cannot report; every run closes its files explicitly.
    }
  }
}

void OutputFile::open(const std::filesystem::path& path) {
  prepare(path);
  open();
}

void OutputFile::prepare(const std::filesystem::path& path, Replace how) {
  if (fd_ >= 0) close();
  path_ = path;
  temporary_.clear();
  opened_ = false;
  // A file without a name is never opened: it needs no buffer.
  if (path.empty()) return;
  struct stat st {};
  if (how == Replace::whole && (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))) {
    temporary_ = path;
    temporary_ += staged_suffix;
  }
  buf_.reserve(file_buffer_size);
}

void OutputFile::open() {
  if (fd_ >= 0) close();
  if (path_.empty()) return;
  // The system would cut the name at a NUL and open a different file.
  if (path_.native().find('\0') != std::string::npos) fail("cannot open", EINVAL);
  fd_ = ::open(target().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) fail("cannot open", errno);
  opened_ = true;
  failed_ = false;
  // A file the run opens holds this run's records only: an old file's
  // contents go now, also when no record follows. Only a regular file has
  // contents to replace; a device or a pipe (a name linked to /dev/null,
  // say) is written as it is.
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) != 0) fail("cannot write", errno);
  bytes_ = 0;
  digest_ = fnv1a_offset;
  buf_.clear();
}

void OutputFile::write(Record& r) { write_bytes(r.line()); }

// The buffer is flushed before a record that would not fit, so that it never
// grows past the capacity reserved at open: writing allocates nothing.
void OutputFile::write_real(float value) {
  if (fd_ < 0) return;
  if (buf_.size() + real_width + 2 > file_buffer_size) flush();
  append_real_record(buf_, value);
}

void OutputFile::write_bytes(std::string_view bytes) {
  if (fd_ < 0) return;
  if (buf_.size() + bytes.size() > file_buffer_size) flush();
  buf_.append(bytes);
}

void OutputFile::flush() {
  if (fd_ < 0) return;
  digest_ = fnv1a(digest_, buf_);
  bytes_ += buf_.size();
  const char* p = buf_.data();
  std::size_t left = buf_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  buf_.clear();
}

void OutputFile::close() {
  if (fd_ < 0) return;
  flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("cannot write", errno);
}

void OutputFile::fail(const char* what, int err) {
  failed_ = true;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  buf_.clear();
  throw FileError(std::string(what) + " " + shown_name(target()) + ": " + std::strerror(err));
}

void OutputFile::commit() {
  if (!staged() || !opened_) return;
  if (failed_) {
    discard();
    return;
  }
  close();
  if (::rename(temporary_.c_str(), path_.c_str()) != 0)
    throw FileError("cannot rename " + shown_name(temporary_) + " to " + shown_name(path_) + ": " +
                    std::strerror(errno));
}

void OutputFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  buf_.clear();
  if (staged()) ::unlink(temporary_.c_str());
}

std::string shown_name(const std::filesystem::path& path) { return escaped(path.string()); }

}  // namespace cheb2d
