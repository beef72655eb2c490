// A shot's state from its folder: the run record says whether its files are
// whole and this shot's, the shot job's outcome how a run that failed ended.
#include "shot_state.hpp"

#include <fstream>
#include <sstream>

#include "files/run_record.hpp"
#include "reading/parameter_file.hpp"
#include "shot_files.hpp"
#include "shot_job.hpp"

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

// The first line of a run's messages that says why it failed: warnings
// about likely mistakes come before it.
std::string failure_line_of(const fs::path& p) {
  std::ifstream f(p);
  std::string line, first;
  bool found = false;
  while (!found && std::getline(f, line)) {
    if (first.empty()) first = line;
    found = line.rfind("cheb2d: warning: ", 0) != 0;
  }
  if (!found) line = first;
  if (line.size() > 300) line = line.substr(0, 300) + "...";
  return line;
}

// What cheb2d's exit statuses say, for the report.
std::string meaning_of(int exit_status) {
  switch (exit_status) {
    case 1: return " (an output could not be written)";
    case 2: return " (the parameter file was refused)";
    case 3: return " (another run was using its files)";
    case 4: return " (the run became unstable)";
    case 127: return " (cheb2d could not be started)";
    case 130:
    case 143: return " (interrupted)";
    default: return "";
  }
}

// "" when the shot's run record says its run completed with this shot's
// parameters and every file it lists is the one it wrote; else why not.
std::string incomplete_files(const fs::path& folder, const std::string& name, RunStatus& status, bool& has_record) {
  RunRecord record;
  try {
    record = read_run_record(folder / (name + run_record_suffix));
  } catch (const RunRecordError&) {
    has_record = false;
    return "no run record of its files";
  }
  has_record = true;
  status = record.status;
  if (record.status != RunStatus::complete)
    return "its run record says the run is " + std::string(status_name(record.status));
  try {
    std::istringstream par(read_input_file(folder / (name + ".par"), max_template_bytes));
    const std::string other = parameters_difference(record, read_parameter_file(par));
    if (!other.empty()) return "its files are of another run: " + other;
  } catch (const InputError& e) {
    return std::string("its parameter file cannot be read: ") + e.what();
  }
  const std::string changed = files_difference(record, folder);
  return changed.empty() ? "" : "its files are not the run's: " + changed;
}

}  // namespace

ShotView view_of_shot(const fs::path& outdir, const std::string& name) {
  const fs::path folder = outdir / name;
  RunStatus status = RunStatus::running;
  bool has_record = false;
  const std::string incomplete = incomplete_files(folder, name, status, has_record);
  if (incomplete.empty()) return {ShotState::done, ""};
  const ShotOutcome o = read_outcome(folder, name);
  const bool ran_and_failed = o.recorded && (o.exit_status != 0 || o.signal != 0);
  if (!ran_and_failed && !(has_record && status == RunStatus::unstable)) {
    // Nothing says it failed: it did not run, or what it left is not whole.
    return {ShotState::not_run, o.recorded || has_record ? incomplete : "",
            has_record && status == RunStatus::interrupted};
  }
  std::string detail = !o.recorded     ? "exit status 4" + meaning_of(4)
                       : o.signal != 0 ? "signal " + std::to_string(o.signal)
                                       : "exit status " + std::to_string(o.exit_status) + meaning_of(o.exit_status);
  const fs::path messages = folder / (name + ".err");
  const std::string first = failure_line_of(messages);
  if (!first.empty()) detail += ": " + first;
  std::error_code ec;
  if (fs::is_regular_file(messages, ec)) detail += " (" + messages.string() + ")";
  return {ShotState::failed, detail};
}

}  // namespace cheb2d::survey
