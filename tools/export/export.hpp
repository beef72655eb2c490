// The seismograms of a finished run as SEG-Y, its snapshots and grid as
// NumPy arrays, written beside the run's text files; and the seismograms of
// a whole shot survey as one SEG-Y file per component.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "run_files.hpp"

namespace cheb2d::tools {

// Reads every file it needs first and writes nothing unless all are sound;
// then writes each output under a temporary name and renames them together.
// Notes (a rounded sample interval, outputs skipped for want of data, traces
// cut by the run's store) go to `notes`. Returns the files written. Throws
// ToolError.
std::vector<std::filesystem::path> export_run(const RunFiles& run, std::ostream& notes);

// The shots of a survey's outdir (shot_NNN/shot_NNN.par, run in shot_NNN/)
// as outdir/survey_x.sgy and outdir/survey_z.sgy: every shot's traces, shot
// after shot, with the shot number as field record. Every shot is read and
// checked before anything is written.
std::vector<std::filesystem::path> export_survey(const std::filesystem::path& outdir, std::ostream& notes);

// The shot number of a survey shot (seisfile shot_NNN), else 1.
int shot_number(const State& s);

}  // namespace cheb2d::tools
