#include "run/run_files.hpp"

#include <optional>
#include <string>
#include <vector>

#include "files/run_names.hpp"
#include "run/steps.hpp"

namespace cheb2d {

RunFiles::RunFiles(State& s) : s_(s) {
  check_outputs(s);
  lock_.acquire(s.output_path(run_lock_suffix), run_stem(s.seisfile));
  write_run_record(record_path(), s.record);
}

void RunFiles::finish(RunStatus status) {
  // A file that cannot be completed fails the run, but the seismograms
  // completed beside it still take their names.
  std::optional<FileError> failure;
  try {
    s_.close_files();
  } catch (const FileError& e) {
    failure = e;
  }
  commit_seismograms();
  if (failure) throw *failure;
  s_.record.status = status;
  write_run_record(record_path(), s_.record);
  lock_.release();
}

void RunFiles::stop(RunStatus status) noexcept {
  try {
    s_.close_files();
  } catch (const FileError&) {
  }
  // Seismograms that could not take their names are this run's only
  // copy; those of a run that did not reach its end are not whole.
  if (!rename_failed_)
    for (OutputFile* f : {&s_.seis_x_file, &s_.seis_z_file, &s_.seis_p_file}) f->discard();
  s_.record.status = status;
  try {
    write_run_record(record_path(), s_.record);
  } catch (const FileError&) {
  }
  lock_.release();
}

std::filesystem::path RunFiles::record_path() const { return s_.output_path(run_record_suffix); }

void RunFiles::commit_seismograms() {
  const std::vector<OutputFile*> files = {&s_.seis_x_file, &s_.seis_z_file, &s_.seis_p_file};
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      files[i]->commit();
    } catch (const FileError& e) {
      rename_failed_ = true;
      std::string old, kept;
      for (std::size_t j = i; j < files.size(); ++j) {
        if (!files[j]->staged()) continue;
        old += (old.empty() ? "" : " and ") + shown_name(files[j]->path());
        kept += (kept.empty() ? "" : " and ") + shown_name(files[j]->temporary());
      }
      throw FileError(std::string(e.what()) + "; every other output is this run's, " + old +
                      " not (this run's: " + kept + "); the record " + shown_name(record_path()) + " says failed");
    }
  }
}

}  // namespace cheb2d
