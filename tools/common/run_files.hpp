// A finished run, read back: its parameter file, through the program's own
// reader, and the text files the run wrote, found by their seisfile names.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "state.hpp"

namespace cheb2d::tools {

// Exit statuses of the tools.
inline constexpr int status_file_error = 1;  // a run file missing, short or unreadable; a file not written
inline constexpr int status_refused = 2;     // parameters that cannot be read or cannot be exported

// A failure that ends a tool, with its exit status.
struct ToolError : std::runtime_error {
  ToolError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// The records of a text file without their CR LF; every record must be
// complete. `what` says what the file should hold, for the messages.
std::vector<std::string> read_records(const std::filesystem::path& path, std::string_view what);

// The real held by each record; messages number the records from
// first_record (the file's record number of records[0]).
std::vector<float> parse_reals(const std::vector<std::string>& records, const std::filesystem::path& path,
                               std::size_t first_record = 1);

// Output files written under temporary names beside their final ones and
// renamed only by commit(), so that a failure leaves nothing half-written:
// whatever was not committed is removed when the object goes.
class StagedFiles {
 public:
  StagedFiles() = default;
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles();

  // The temporary name to write `final_path` under.
  std::filesystem::path stage(const std::filesystem::path& final_path);
  // Renames every staged file to its final name.
  void commit();

 private:
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files_;  // temporary, final
};

class RunFiles {
 public:
  // Reads the parameter file and rebuilds, in memory, the grid and the
  // medium those parameters give. The run's files are looked for in run_dir.
  RunFiles(const std::filesystem::path& params, const std::filesystem::path& run_dir);

  const State& state() const { return *state_; }
  const std::filesystem::path& params() const { return params_; }
  // A run file by its suffix ("_x", "_xco", ...).
  std::filesystem::path path(const std::string& suffix) const { return state_->output_path(suffix); }

  int receivers() const;          // nr, as the run computes it
  int samples_per_trace() const;  // nt / isamp
  int snapshots() const;          // nt / ssamp; 0 when ssamp <= 0 or nt < ssamp
  int receiver_ix(int r) const;   // grid index of receiver r (1-based)

  // A file of one-real records that must hold exactly `expected` of them.
  std::vector<float> reals(const std::string& suffix, std::string_view what, std::size_t expected) const;

  // The coordinate files; each record must match the grid these parameters
  // give, so that a run made with another parameter file is not mistaken
  // for this one. The values are those of the files.
  std::vector<float> x_coordinates() const;
  std::vector<float> z_coordinates() const;
  // The receivers' offsets from the source, from the receiver file.
  std::vector<float> offsets() const;

 private:
  std::vector<float> coordinates(const std::string& suffix, const std::vector<float>& expected) const;

  std::filesystem::path params_;
  std::unique_ptr<State> state_;
};

}  // namespace cheb2d::tools
