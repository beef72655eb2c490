/*
 * Exports a run or a survey in two passes over the rows of export_formats(): first each format
 * reads its data and hands back a writer, then the writers run. They write under temporary names
 * got from an ExportStaging, and one commit at the end renames everything. An exception before
 * that commit leaves the final names untouched, and the StagedFiles destructor removes the
 * temporaries.
 */
#include "export.hpp"

#include "export_formats.hpp"

namespace cheb2d::tools {

namespace fs = std::filesystem;

fs::path ExportStaging::file(const fs::path& final_path) {
  // Listed before the file exists, so the list is true only after the commit; the exports return
  // it after that.
  written_.push_back(final_path);
  return staged_.stage(final_path);
}

const std::vector<ExportFormat>& export_formats() {
  static const std::vector<ExportFormat> formats = {
      segy_format(), su_format(), sac_format(), numpy_format(),
#ifdef CHEB2D_HAVE_HDF5
      hdf5_format(),
#endif
  };
  return formats;
}

// Appended piece by piece: GCC 12 warns (wrongly) on chains of + here.
std::string export_files_help() {
  // Joins the names with commas, each after the prefix: ".h5" with "<seisfile>" gives
  // "<seisfile>.h5".
  const auto list = [](std::string& text, const std::vector<std::string>& names, const char* before) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text += ", ";
      text += before;
      text += names[i];
    }
  };
  std::string text = "Writes beside the run's files, in each format:\n";
  for (const ExportFormat& f : export_formats()) {
    text += "  ";
    text += f.name;
    text += ": ";
    list(text, f.run_suffixes, "<seisfile>");
    text += " (";
    text += f.holds;
    text += ")\n";
  }
  text += "With --survey OUTDIR, in OUTDIR:";
  for (const ExportFormat& f : export_formats()) {
    if (f.survey_files.empty()) continue;
    text += " ";
    list(text, f.survey_files, "");
    text += " (";
    text += f.name;
    text += ")";
  }
  text += " of every shot.";
  return text;
}

std::vector<fs::path> export_run(const RunFiles& files, std::ostream& notes) {
  // Every format reads and checks what it needs before anything is written.
  ExportedRun run(files);
  // A writer may hold a reference to run, as the HDF5 one does, so run has to live until the
  // writers have been called.
  std::vector<FormatWriter> writers;
  for (const ExportFormat& f : export_formats())
    if (FormatWriter w = f.for_run(run, notes)) writers.push_back(std::move(w));
  // Asked after the loop because the note covers only the seismograms and snapshots that the
  // formats have read by then.
  if (const std::string unstable = run.instability_note(); !unstable.empty())
    notes << unstable << "; they are written as they are\n";

  StagedFiles staged;
  ExportStaging staging(staged);
  for (const FormatWriter& w : writers) w(staging);
  staged.commit();
  return staging.written();
}

std::vector<fs::path> export_survey(const fs::path& outdir, std::ostream& notes) {
  const SurveyShots survey = find_shots(outdir);
  std::vector<FormatWriter> writers;
  for (const ExportFormat& f : export_formats())
    if (f.for_survey != nullptr)
      if (FormatWriter w = f.for_survey(survey, notes)) writers.push_back(std::move(w));

  StagedFiles staged;
  ExportStaging staging(staged);
  for (const FormatWriter& w : writers) w(staging);
  staged.commit();
  return staging.written();
}

}  // namespace cheb2d::tools
