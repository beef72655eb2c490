// The seismograms of a finished run as SEG-Y, its snapshots and grid as
// NumPy arrays, written beside the run's text files.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "run_files.hpp"

namespace cheb2d::tools {

// Reads every file it needs first and writes nothing unless all are sound;
// then writes each output under a temporary name and renames them together.
// Notes (a rounded sample interval, outputs skipped for want of data) go to
// `notes`. Returns the files written. Throws ToolError.
std::vector<std::filesystem::path> export_run(const RunFiles& run, std::ostream& notes);

}  // namespace cheb2d::tools
