// The picture of a run: <seisfile>_report/index.html with the wave field as
// a movie, the seismograms as gathers, the source as it acts, the medium,
// and the set-up numbers a user checks first. The page is self-contained:
// no network, its pictures beside it, and it works with scripts off.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "page.hpp"
#include "run_files.hpp"

namespace cheb2d::tools {

// Writes the report directory (replacing an old one whole) and, with
// options.movie, <seisfile>_movie.mp4; returns the files written (the
// index.html first). Notes on sections left out go to `notes`. When the
// movie cannot be made (no ffmpeg) the report is still written, and then
// a ToolError says why there is no movie.
std::vector<std::filesystem::path> write_report(const RunFiles& run, const ReportOptions& options, std::ostream& notes);

}  // namespace cheb2d::tools
