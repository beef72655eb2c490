// Text records: one line built from text, integer and real items with a fixed
// layout and ended by CR LF, on the console and in every output file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cheb2d {

// A parameter file that cannot give a meaningful run (exit status 2).
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An output file that cannot be created or written (exit status 1).
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr int real_width = 15;
inline constexpr int integer_width = 12;

// Writes the 15-column field of a real into out[0..14].
void format_real(float value, char* out);
// Writes the 12-column field of an integer into out[0..11].
void format_integer(int value, char* out);

// One record under construction. It lives in a fixed buffer, so that
// writing console lines during the time loop allocates nothing.
class Record {
 public:
  // The longest record of the program has 67 characters.
  static constexpr std::size_t capacity = 254;

  Record& text(std::string_view s);
  Record& integer(int value);
  Record& real(float value);
  // The record with its CR LF terminator.
  std::string_view line();

 private:
  void append(const char* p, std::size_t n);

  char buf_[capacity + 2];
  std::size_t size_ = 0;
  bool empty_ = true;
  bool after_number_ = false;
  bool ended_ = false;
};

// Writes the finished record to a console stream.
void write(std::ostream& os, Record& r);
// The common one-item console record.
void write_text(std::ostream& os, std::string_view s);

// Appends a record holding one real (15 columns and CR LF) to a buffer.
void append_real_record(std::string& buf, float value);

// FNV-1a, 64 bits: the digest of a file's bytes in the run record, taken
// as the bytes are written.
inline constexpr std::uint64_t fnv1a_offset = 0xcbf29ce484222325ULL;
inline std::uint64_t fnv1a(std::uint64_t digest, std::string_view bytes) {
  constexpr std::uint64_t prime = 0x100000001b3ULL;
  for (const char c : bytes) {
    digest ^= static_cast<unsigned char>(c);
    digest *= prime;
  }
  return digest;
}

// Suffix of the temporary name a file replaced whole is written under.
inline constexpr const char* staged_suffix = ".partial";

// A file name as messages show it, control characters escaped.
std::string shown_name(const std::filesystem::path& path);

// A sequential output file of records. Opening creates the file, or empties
// an existing regular file: a file the run opens holds only this run's
// records, none when it receives none. A file with an empty name is never
// opened and drops its records (a run that writes no file).
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void open(const std::filesystem::path& path);
  // Takes the name and the buffer now, so that a later open() of that name
  // (inside the time loop) allocates nothing. A file replaced whole is
  // written under its name + ".partial" and takes its name at commit(),
  // unless the name is a link or a device, which is written as it is.
  enum class Replace { in_place, whole };
  void prepare(const std::filesystem::path& path, Replace how = Replace::in_place);
  void open();
  bool prepared() const { return !path_.empty(); }
  // Whether it is being written under a temporary name, and that name.
  bool staged() const { return !temporary_.empty(); }
  const std::filesystem::path& temporary() const { return temporary_; }
  // A staged file that was opened and written without a failure, closed,
  // takes its name (FileError when the rename fails); one that failed is
  // removed. discard() closes and removes it. Nothing for a file written in
  // place.
  void commit();
  void discard() noexcept;
  bool is_open() const { return fd_ >= 0; }
  void write(Record& r);
  void write_real(float value);
  // Appends raw record bytes (already CR LF terminated).
  void write_bytes(std::string_view bytes);
  void close();
  // The file's name, and the size and digest of what this run wrote into
  // it (complete once it is closed).
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t bytes_written() const { return bytes_; }
  std::uint64_t digest() const { return digest_; }

 private:
  void flush();
  [[noreturn]] void fail(const char* what, int err);

  int fd_ = -1;
  bool opened_ = false;  // by this object since prepare()
  bool failed_ = false;  // a write or the close failed since it was opened
  std::uint64_t bytes_ = 0;
  std::uint64_t digest_ = fnv1a_offset;
  const std::filesystem::path& target() const { return staged() ? temporary_ : path_; }

  std::filesystem::path path_, temporary_;
  std::string buf_;
};

}  // namespace cheb2d
