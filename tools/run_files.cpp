/*
 * Reads the text files a run left behind and checks them against the parameter file. RunFiles
 * passes the parameters through el_input, build_grid and el_model and keeps the resulting State as
 * the source of expected values. Its readers split a file with read_records, compare the record
 * count or text with what is expected, and only then convert with parse_reals; a mismatch throws a
 * ToolError. StagedFiles serves output: stage, write to the returned path, then commit.
 */
#include "run_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "param_file.hpp"
#include "steps.hpp"

namespace cheb2d::tools {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) { return "'" + escaped(p.string()) + "'"; }

// Strips spaces only; a blank string becomes empty. For "  1.5 " a is 2 and the last non-space is
// 4, so 3 characters are kept.
std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The whole text must be consumed, so "1.5x" fails the pointer test. Empty text passes that test,
// as first equals last, and is refused by its error code.
bool parse_real(const std::string& text, float& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  const auto r = std::from_chars(first, last, value);
  if (r.ptr != last) return false;
  if (r.ec == std::errc()) return true;
  // An out-of-range result covers both directions, and strtof tells them apart: "1e-50" becomes 0
  // and is accepted, "1e50" becomes infinity and is refused.
  if (r.ec != std::errc::result_out_of_range) return false;
  // Subnormal values: take the nearest float that strtof gives.
  value = std::strtof(text.c_str(), nullptr);
  return std::isfinite(value);
}

// The grid and the medium of a parameter set, as the run builds them.
void rebuild_grid_and_medium(State& s) {
  build_grid(s);
  el_model(s);
}

// Makes `dir` the working directory for as long as it lives: the run read
// its medium file (model_type 3 and 4) relative to the directory it ran in.
class WorkingDirectory {
 public:
  // The old directory is saved before the change. The working directory belongs to the whole
  // process, so relative paths used anywhere meanwhile resolve against dir.
  explicit WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    std::error_code ec;
    fs::current_path(dir, ec);
    if (ec) throw ToolError(status_file_error, quoted(dir) + ": cannot enter the run's directory: " + ec.message());
  }
  ~WorkingDirectory() {
    std::error_code ec;
    fs::current_path(previous_, ec);
  }

 private:
  fs::path previous_;
};

}  // namespace

std::vector<std::string> read_records(const fs::path& path, std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    throw ToolError(status_file_error, quoted(path) + ": cannot open (" + std::strerror(err) + "); expected " +
                                           std::string(what) + " (was the run made in this directory?)");
  }
  std::ostringstream os;
  os << in.rdbuf();
  const std::string text = os.str();
  std::vector<std::string> records;
  std::size_t start = 0;
  while (start < text.size()) {
    // Each record needs its closing CR LF: two terminated lines give two records, while a second
    // line without its ending throws inside record 2. An empty file gives an empty list, left for
    // the caller to judge.
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos)
      throw ToolError(status_file_error, quoted(path) + ": ends inside record " + std::to_string(records.size() + 1) +
                                             ": the file is truncated (expected " + std::string(what) + ")");
    records.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return records;
}

// first_record only shifts the number in the message, so that it matches the file when the caller
// has dropped leading records.
std::vector<float> parse_reals(const std::vector<std::string>& records, const fs::path& path,
                               std::size_t first_record) {
  std::vector<float> values(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!parse_real(trimmed(records[i]), values[i]))
      throw ToolError(status_file_error, quoted(path) + ": record " + std::to_string(i + first_record) +
                                             " is not a real number: '" + escaped(records[i]) + "'");
  return values;
}

StagedFiles::~StagedFiles() {
  for (const auto& [temporary, final_path] : files_) {
    std::error_code ec;
    fs::remove_all(temporary, ec);
  }
}

// Nothing is created here. The pair is registered before the caller writes, so the destructor also
// removes a half-written file. The suffix extends the final name, as in "a.txt.partial-4242",
// which keeps both names in one directory for the rename.
fs::path StagedFiles::stage(const fs::path& final_path) {
  fs::path temporary = final_path;
  temporary += ".partial-" + std::to_string(::getpid());
  files_.emplace_back(temporary, final_path);
  return temporary;
}

void StagedFiles::commit() {
  // Renames in staging order. If one fails, earlier files stay in their final places and files_
  // keeps its entries, so the destructor removes the temporaries that remain.
  for (const auto& [temporary, final_path] : files_) {
    std::error_code ec;
    // A directory (a report) replaces the old one whole.
    if (fs::is_directory(temporary)) fs::remove_all(final_path, ec);
    fs::rename(temporary, final_path, ec);
    if (ec)
      throw ToolError(status_file_error,
                      "cannot rename " + quoted(temporary) + " to " + quoted(final_path) + ": " + ec.message());
  }
  files_.clear();
}

RunFiles::RunFiles(const fs::path& params, const fs::path& run_dir)
    : params_(params), state_(std::make_unique<State>()) {
  // Opened before the change of directory, so a relative params path resolves from the caller's
  // directory.
  std::ifstream in(params);
  if (!in) {
    const int err = errno;
    throw ToolError(status_file_error,
                    quoted(params) + ": cannot open the parameter file (" + std::strerror(err) + ")");
  }
  // A stream without a buffer discards whatever el_input prints.
  std::ostream no_console(nullptr);
  try {
    const WorkingDirectory in_run_dir(run_dir);
    el_input(*state_, in, no_console);
  } catch (const InputError& e) {
    throw ToolError(status_refused, quoted(params) + ": " + e.what());
  }
  state_->outdir = run_dir;
  try {
    rebuild_grid_and_medium(*state_);
  } catch (const FileError& e) {
    throw ToolError(status_file_error, e.what());
  }
}

int RunFiles::receivers() const { return receiver_count(*state_); }

// The remainder is dropped: nt 1000 and isamp 3 give 333. isamp must not be zero.
int RunFiles::samples_per_trace() const { return state_->nt / state_->isamp; }

int RunFiles::snapshots() const { return state_->ssamp > 0 ? state_->nt / state_->ssamp : 0; }

int RunFiles::receiver_ix(int r) const { return receiver_index(*state_, r); }

std::vector<float> RunFiles::reals(const std::string& suffix, std::string_view what, std::size_t expected) const {
  const fs::path p = path(suffix);
  const std::string described = std::to_string(expected) + " records of " + std::string(what);
  const std::vector<std::string> records = read_records(p, described);
  // A file cut exactly between two records gets through read_records; only the count reveals it.
  if (records.size() < expected)
    throw ToolError(status_file_error, quoted(p) + ": holds " + std::to_string(records.size()) + " records; expected " +
                                           described + ": the file is truncated or the run has not finished");
  if (records.size() > expected)
    throw ToolError(status_file_error, quoted(p) + ": holds " + std::to_string(records.size()) + " records; expected " +
                                           described + ": was the run made with another parameter file?");
  return parse_reals(records, p);
}

std::vector<float> RunFiles::coordinates(const std::string& suffix, const std::vector<float>& expected) const {
  const fs::path p = path(suffix);
  const std::vector<std::string> records = read_records(p, std::to_string(expected.size()) + " grid coordinates");
  if (records.size() != expected.size())
    throw ToolError(status_file_error, quoted(p) + ": holds " + std::to_string(records.size()) + " records; expected " +
                                           std::to_string(expected.size()) + " grid coordinates");
  for (std::size_t k = 0; k < records.size(); ++k) {
    char field[real_width];
    format_real(expected[k], field);
    // Text is compared, not numbers: the record must equal format_real's output character for
    // character, padding included, so no tolerance applies.
    if (records[k] != std::string_view(field, real_width))
      throw ToolError(status_file_error,
                      quoted(p) + ": record " + std::to_string(k + 1) + " is '" + escaped(records[k]) + "' where " +
                          quoted(params_) + " gives '" + std::string(field, real_width) +
                          "': the run was made with other grid parameters (xmax, zmax, istretch, gammax, gammaz)");
  }
  return parse_reals(records, p);
}

std::vector<float> RunFiles::x_coordinates() const { return coordinates("_xco", state_->xco); }

std::vector<float> RunFiles::z_coordinates() const { return coordinates("_zco", state_->zco); }

std::vector<float> RunFiles::offsets() const {
  const fs::path p = path("_rec");
  const int nr = receivers();
  // The count record is expected even without receivers: nr 5 needs 6 records, nr 0 needs 1, and a
  // negative nr is treated as 0 here.
  const int expected_records = 1 + std::max(nr, 0);
  const std::string what =
      "the receiver count " + std::to_string(nr) + " and " + std::to_string(std::max(nr, 0)) + " receiver offsets";
  const std::vector<std::string> records = read_records(p, what);
  int count = 0;
  const std::string first = records.empty() ? std::string() : trimmed(records[0]);
  const auto r = std::from_chars(first.data(), first.data() + first.size(), count);
  // The count must fill its trimmed record and equal nr, so "5x" is refused even when nr is 5.
  if (records.empty() || r.ec != std::errc() || r.ptr != first.data() + first.size() || count != nr ||
      static_cast<int>(records.size()) != expected_records)
    throw ToolError(status_file_error, quoted(p) + ": expected " + what + " (" + std::to_string(expected_records) +
                                           " records): the run was made with other receiver parameters, or the file "
                                           "is damaged");
  return parse_reals(std::vector<std::string>(records.begin() + 1, records.end()), p, 2);
}

}  // namespace cheb2d::tools
