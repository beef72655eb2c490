// The export of a finished run, or of a whole shot survey, in every format
// of export_formats(): each format's files written beside the run's text
// files (a survey's in its outdir).
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "run_files.hpp"

namespace cheb2d::tools {

// Every format reads what it needs first and nothing is written unless all
// of it is sound; then each output is written under a temporary name and
// all are renamed together. Notes (a rounded sample interval, outputs left
// out for want of data, traces cut by the run's store) go to `notes`.
// Returns the files written. Throws ToolError.
std::vector<std::filesystem::path> export_run(const RunFiles& run, std::ostream& notes);

// The shots of a survey's outdir (shot_NNN/shot_NNN.par, run in shot_NNN/)
// in the formats that write surveys (SEG-Y: outdir/survey_x.sgy and
// outdir/survey_z.sgy, every shot's traces, shot after shot, with the shot
// number as field record). Every shot is read and checked before anything
// is written.
std::vector<std::filesystem::path> export_survey(const std::filesystem::path& outdir, std::ostream& notes);

}  // namespace cheb2d::tools
