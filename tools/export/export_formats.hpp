// The formats of cheb2d-export, one row each: its name, the files it writes
// for a run (by their suffix after the run's stem) and for a survey, what
// those files hold, and how they are written. A format is one file
// (segy_format.cpp, su_format.cpp, sac_format.cpp, numpy_format.cpp) and one row of export_formats(); the
// help text is made from the rows, and a test checks docs/tools.md against
// them.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "exported_run.hpp"
#include "survey_shots.hpp"

namespace cheb2d::tools {

// Where the formats' files go: each is written under a temporary name
// beside its final one, and all of them take their names together once
// every format has written its files.
class ExportStaging {
 public:
  explicit ExportStaging(StagedFiles& staged) : staged_(staged) {}
  // The temporary name to write `final_path` under; final_path is listed
  // among the files written.
  std::filesystem::path file(const std::filesystem::path& final_path);
  const std::vector<std::filesystem::path>& written() const { return written_; }

 private:
  StagedFiles& staged_;
  std::vector<std::filesystem::path> written_;
};

// Writes the files a format found it can write (nothing when empty).
using FormatWriter = std::function<void(ExportStaging&)>;

struct ExportFormat {
  const char* name;                       // "SEG-Y"
  std::vector<std::string> run_suffixes;  // the files of a run, after its stem, in the order written
  const char* holds;                      // what of the run they hold, for the help text
  // Reads what the format needs of the run and checks that it can be
  // written, before any file is: notes say what is left out and why, a
  // ToolError refuses the run. The writer writes the files.
  FormatWriter (*for_run)(ExportedRun& run, std::ostream& notes);
  // The files of a survey in its outdir (none: the format writes no survey
  // files), and the same for the shots of a survey.
  std::vector<std::string> survey_files;
  FormatWriter (*for_survey)(const SurveyShots& survey, std::ostream& notes);
};

// The rows, in the order the formats are read and written.
const std::vector<ExportFormat>& export_formats();

// The help text's list of the files, made from the rows.
std::string export_files_help();

// One row each, in its format's file.
ExportFormat segy_format();
ExportFormat su_format();
ExportFormat sac_format();
ExportFormat numpy_format();
// Built with libhdf5 only.
ExportFormat hdf5_format();

}  // namespace cheb2d::tools
