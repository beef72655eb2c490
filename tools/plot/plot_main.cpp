// cheb2d-plot: an HTML report with pictures of a finished run, and on
// request a movie of its wave field.
#include <charconv>
#include <cmath>
#include <iostream>

#include "report.hpp"
#include "tool_main.hpp"

// Fills one ReportOptions from the command line and hands the run it names to write_report. The
// option handlers and the work lambda share that object by reference, so the handlers have to run
// before the report is written. The path of each file written goes to standard output, while
// remarks go to the notes stream that tool_main passes in.
int main(int argc, char** argv) {
  namespace tools = cheb2d::tools;
  tools::ReportOptions options;
  const tools::ToolCommand command{
      "cheb2d-plot",
      "Writes <seisfile>_report/index.html and its pictures beside the run's files.",
      {{"--movie", "", "also write <seisfile>_movie.mp4 of every snapshot (needs ffmpeg)",
        [&](const std::string&) { options.movie = true; }},
       {"--frame-scale", "", "give each frame of the wave field its own colour scale (default: one per component)",
        [&](const std::string&) { options.frame_scale = true; }},
       {"--file-order", "",
        "the gathers of a receivers file's stations in the file's order (default: in x order, at their offsets)",
        [&](const std::string&) { options.file_order = true; }},
       {"--agc", "SECONDS", "wiggle traces with automatic gain control over windows of SECONDS",
        [&](const std::string& v) {
          double w = 0;
          const auto r = std::from_chars(v.data(), v.data() + v.size(), w);
          // from_chars accepts a number with text after it, so the end pointer must reach the end:
          // "0.5s" stops at the s and is refused. Writing !(w > 0) also refuses nan, and isfinite
          // refuses inf.
          if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !(w > 0) || !std::isfinite(w))
            throw tools::ToolError(tools::status_refused,
                                   "--agc needs a window length in seconds greater than 0, got '" + v + "'");
          options.agc_window = w;
        }}}};
  return tools::tool_main(argc, argv, command, [&](const tools::ToolArgs& args, std::ostream& notes) {
    for (const auto& p : tools::write_report(tools::RunFiles(args.params, args.dir), options, notes))
      std::cout << "wrote " << p.string() << '\n';
  });
}
