// A finished run, read back: its parameter file, through the program's own
// reader, and the text files the run wrote, found by their seisfile names.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/run_record.hpp"
#include "solver/state.hpp"

namespace cheb2d::tools {

// Exit statuses of the tools.
inline constexpr int status_file_error = 1;  // a run file missing, short or unreadable; a file not written
inline constexpr int status_refused = 2;     // parameters that cannot be read or cannot be exported

// A failure that ends a tool, with its exit status.
struct ToolError : std::runtime_error {
  ToolError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// A path in quotes, for messages.
std::string quoted(const std::filesystem::path& p);

// A setting of the parameter file as written ("force_angle = 30"); empty
// when the file has none.
std::string setting_text(const State& s, const std::string& key);

// The parameter file opened for reading; refused (status_refused) when it
// is not a regular file (a FIFO or a device is never opened: a read from
// it could wait for ever), status_file_error when it cannot be opened. The
// program's own reader bounds its lines and their count.
std::ifstream open_parameter_file(const std::filesystem::path& path);

// The records of a text file without their CR LF; every record must be
// complete. `what` says what the file should hold, for the messages. A file
// that is not a regular one, or far larger than max_records records could
// be, is refused before it is read.
inline constexpr std::size_t any_number_of_records = static_cast<std::size_t>(-1);
std::vector<std::string> read_records(const std::filesystem::path& path, std::string_view what,
                                      std::size_t max_records = any_number_of_records);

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
  // Gives up an output staged but not written: its temporary goes.
  void drop(const std::filesystem::path& final_path);
  // Renames every staged file (or directory) to its final name, all or
  // none: the old outputs are moved aside first and removed only once every
  // new one is in place; when a rename fails the ones done are undone, and
  // the message says so (or, if even that fails, which outputs are new).
  void commit();

 private:
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files_;  // temporary, final
};

// The seismograms a run kept: whole traces of the first `complete`
// receivers, receiver after receiver. A run whose store overflowed keeps
// the first receivers whole, one cut short and none of the rest.
struct Seismograms {
  int complete = 0;           // receivers whose traces are whole
  int recorded = 0;           // receivers of the run (nr)
  int samples = 0;            // per trace (nt / isamp)
  long long cut_samples = 0;  // samples the store kept of receiver complete + 1
  std::vector<float> x, z;    // complete * samples values each
  std::vector<float> p;       // the same of the pressure, when the run recorded it (else empty)
  // A run with no samples a trace (nt < isamp) recorded nothing to overflow.
  bool overflowed() const { return samples > 0 && complete < recorded; }
  // "receivers 13-17 (of 17) are cut: ..." for the notes; empty when none is.
  std::string cut_note(long long capacity) const;
};

// What the files say of a run that became unstable: "" when every value of
// the seismograms and snapshots is finite and the record (if any) does not
// say unstable, else a note saying from when they are not (a NaN or an
// infinity, as the run wrote them).
class RunFiles;
std::string instability_note(const RunFiles& run, const Seismograms& seis,
                             const std::vector<std::vector<float>>& snapshots);

class RunFiles {
 public:
  // Reads the parameter file and rebuilds, in memory, the grid and the
  // medium those parameters give. The run's files are looked for in run_dir.
  // When the run left its record (<seisfile>_run), the parameter file must
  // be the one the run was made with and the files those the run wrote,
  // whole: else a ToolError (status_file_error) names the first difference.
  RunFiles(const std::filesystem::path& params, const std::filesystem::path& run_dir);

  const State& state() const { return *state_; }
  // The run's record, or nullptr when the folder holds none (the run of a
  // cheb2d version that wrote none); then the files are checked only by
  // their sizes and the grid they hold.
  const RunRecord* record() const { return record_ ? &*record_ : nullptr; }
  std::filesystem::path record_path() const { return path(run_record_suffix); }
  const std::filesystem::path& params() const { return params_; }
  // A run file by its suffix ("_x", "_xco", ...).
  std::filesystem::path path(const std::string& suffix) const { return state_->output_path(suffix); }

  int receivers() const;          // nr, as the run computes it
  int samples_per_trace() const;  // nt / isamp
  int snapshots() const;          // nt / ssamp; 0 when ssamp <= 0 or nt < ssamp
  // The snapshot file of each field of the setting snapshot_fields, in its
  // order (v_x and v_z by default): `count` snapshots of every grid point.
  std::vector<std::vector<float>> snapshot_values(int count) const;
  int receiver_ix(int r) const;  // grid index of receiver r (1-based)

  // A file of one-real records that must hold exactly `expected` of them.
  std::vector<float> reals(const std::string& suffix, std::string_view what, std::size_t expected) const;

  // The seismogram files, which must hold what the run's store kept; the
  // traces the store cut are left out. Nothing when the run has no
  // receivers or no samples.
  Seismograms seismograms() const;

  // The coordinate files; each record must match the grid these parameters
  // give, so that a run made with another parameter file is not mistaken
  // for this one. The values are those of the files.
  std::vector<float> x_coordinates() const;
  std::vector<float> z_coordinates() const;
  // The receivers' offsets from the source, from the receiver file.
  std::vector<float> offsets() const;

  // Whether the run placed its receivers by a receivers file (the setting
  // `receivers`) rather than on the line of lines 19-22.
  bool receivers_from_file() const { return !state_->settings.receivers_file.empty(); }
  // The receivers of the receivers file, in file order, from the run's
  // _receivers file: it must hold as many receivers as the file these
  // parameters name, each where the run places it (on a grid line's
  // coordinate when it lies on the line). Empty without the setting.
  std::vector<ModelPoint> receiver_positions() const;

 private:
  std::vector<float> coordinates(const std::string& suffix, const std::vector<float>& expected) const;

  // A run file may be read only if the record lists it: a file the run did
  // not write (an earlier run's) is refused.
  void check_listed(const std::filesystem::path& p) const;

  std::filesystem::path params_;
  std::unique_ptr<State> state_;
  std::optional<RunRecord> record_;
};

}  // namespace cheb2d::tools
