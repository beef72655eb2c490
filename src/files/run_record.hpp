// The run record `<stem>_run`: what a run was made with (program, the 27
// parameters and the settings) and what it wrote (each file's size and
// digest), with the run's status. The program writes it before its first
// output file and rewrites it whole at the end; the tools read it to tell
// whether a folder's files belong to one finished run and to the parameter
// file they are given. docs/outputs.md describes the format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "reading/parameter_file.hpp"

namespace cheb2d {

inline constexpr int run_record_format = 1;
// The record's name is seisfile followed by this suffix.
inline constexpr const char* run_record_suffix = "_run";

enum class RunStatus { running, complete, unstable, interrupted, failed };
const char* status_name(RunStatus status);

// A parameter or a setting as the record holds it: its name and its text.
struct RecordedValue {
  std::string name, text;
  bool operator==(const RecordedValue&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const RecordedValue& v) { return os << v.name << " = " << v.text; }

// A file the run wrote: its name in the record's folder, its size and the
// FNV-1a 64 digest of its bytes.
struct RecordedFile {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t digest = 0;
};

struct RunRecord {
  int format = run_record_format;
  RunStatus status = RunStatus::running;
  std::string program;                    // "cheb2d 1.1.0"
  std::uint64_t parameters_digest = 0;    // of the param and setting lines
  std::vector<RecordedValue> parameters;  // the 27 in file order, canonical text
  std::vector<RecordedValue> settings;    // key and value as written, file order
  std::vector<RecordedFile> files;        // in the order they were completed

  // The run reached its last step (complete, or unstable): its files are
  // whole.
  bool finished() const { return status == RunStatus::complete || status == RunStatus::unstable; }
  // The file line of a name, or nullptr: the run did not write that file.
  const RecordedFile* file(const std::string& name) const;
};

// A record that cannot be read (the message names the line).
struct RunRecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The canonical text of each of the 27 parameters, in file order: an
// integer in decimal, a real as the shortest text with a point that reads
// back as the same value (1000., 0.17, 1.0E-5), a name without its trailing blanks
// (control characters and backslashes escaped as the messages show them).
std::vector<RecordedValue> recorded_parameters(const Parameters& p);

// The record of a run of these parameters by this program, status running,
// no file yet.
RunRecord run_record_of(const Parameters& p);

// The record as text, and back. parse_run_record checks the format and
// the parameters' digest and throws RunRecordError naming the line.
std::string run_record_text(const RunRecord& r);
RunRecord parse_run_record(const std::string& text);

// Reads a record file; throws RunRecordError naming the file.
RunRecord read_run_record(const std::filesystem::path& path);
// Writes the record whole: under a temporary name beside it, then renamed.
// A running record keeps room on the disk beside it, so that the last word
// of a run that filled the disk is written over it in place. Throws
// FileError naming the record.
void write_run_record(const std::filesystem::path& path, const RunRecord& r);

// The first difference between the run and a parameter file, as
// "line N (name): the run was made with A, the parameter file gives B", or
// "" when the parameters and settings are those of the run.
std::string parameters_difference(const RunRecord& r, const Parameters& p);

// Whether the files in `dir` are the ones the run wrote: "" when the run
// finished and every file line matches its file, else the first difference
// (a run that did not finish, a file missing, of another size or changed).
std::string files_difference(const RunRecord& r, const std::filesystem::path& dir);

// The size and digest of a file read whole; false when it cannot be read.
bool digest_file(const std::filesystem::path& path, RecordedFile& out);

}  // namespace cheb2d
