// cheb2d-export: a finished run's seismograms as SEG-Y, its snapshots and
// grid as NumPy arrays; or a whole survey's seismograms as SEG-Y.
#include <iostream>

#include "export.hpp"
#include "export_formats.hpp"
#include "tool_main.hpp"

int main(int argc, char** argv) {
  namespace tools = cheb2d::tools;
  // Filled by the option's callback while tool_main parses, before the work below looks at it;
  // both lambdas capture it by reference.
  std::filesystem::path survey;
  tools::ToolCommand command{
      "cheb2d-export",
      tools::export_files_help(),
      {{"--survey", "OUTDIR",
        "export the seismograms of the survey in OUTDIR (no PARAMS): one SEG-Y file per component",
        [&](const std::string& v) { survey = v; }}},
      true};
  return tools::tool_main(argc, argv, command, [&](const tools::ToolArgs& args, std::ostream& notes) {
    // The two are equal when both are empty or both are given, and either case is refused: exactly
    // one source must be named.
    if (survey.empty() == args.params.empty())
      throw tools::ToolError(tools::status_refused,
                             survey.empty() ? "name the run's parameter file, or a survey with --survey OUTDIR"
                                            : "--survey OUTDIR exports a whole survey: give no PARAMS with it");
    // The temporary RunFiles lives until the end of this full expression, so the references
    // export_run keeps to it stay valid throughout the export.
    const auto written = survey.empty() ? tools::export_run(tools::RunFiles(args.params, args.dir), notes)
                                        : tools::export_survey(survey, notes);
    for (const auto& p : written) std::cout << "wrote " << p.string() << '\n';
  });
}
