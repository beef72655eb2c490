// cheb2d-plot: an HTML report with pictures of a finished run.
#include <iostream>
#include <sstream>

#include "report.hpp"
#include "tool_main.hpp"

int main(int argc, char** argv) {
  return cheb2d::tools::tool_main(argc, argv, "cheb2d-plot",
                                  "Writes <seisfile>_report/index.html and its images beside the run's files.",
                                  [](const cheb2d::tools::RunFiles& run, std::ostream& notes) {
                                    const auto index = cheb2d::tools::write_report(run, notes);
                                    std::cout << "wrote " << index.string() << '\n';
                                  });
}
