// Text records: one line built from text, integer and real items with a fixed
// layout and ended by CR LF, on the console and in every output file.
#pragma once

#include <cstddef>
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

// A sequential output file of records. Opening creates the file when it is
// absent and keeps an existing file's contents until the first record is
// written, which replaces them: a file that receives no record keeps what it
// held. A file with an empty name is never opened and drops its records (a
// run that writes no file).
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void open(const std::filesystem::path& path);
  // Takes the name and the buffer now, so that a later open() of that name
  // (inside the time loop) allocates nothing.
  void prepare(const std::filesystem::path& path);
  void open();
  bool prepared() const { return !path_.empty(); }
  bool is_open() const { return fd_ >= 0; }
  void write(Record& r);
  void write_real(float value);
  // Appends raw record bytes (already CR LF terminated).
  void write_bytes(std::string_view bytes);
  void close();

 private:
  void flush();
  [[noreturn]] void fail(const char* what, int err);

  int fd_ = -1;
  bool regular_ = false;
  bool truncated_ = false;
  std::filesystem::path path_;
  std::string buf_;
};

}  // namespace cheb2d
