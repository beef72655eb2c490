// cheb2d-export: a finished run's seismograms as SEG-Y, its snapshots and
// grid as NumPy arrays.
#include <iostream>

#include "export.hpp"
#include "tool_main.hpp"

int main(int argc, char** argv) {
  return cheb2d::tools::tool_main(
      argc, argv, "cheb2d-export",
      "Writes <seisfile>_x.sgy, <seisfile>_z.sgy, <seisfile>_snapshots.npy and <seisfile>_grid.npy beside the run's "
      "files.",
      [](const cheb2d::tools::RunFiles& run, std::ostream& notes) {
        for (const auto& p : cheb2d::tools::export_run(run, notes)) std::cout << "wrote " << p.string() << '\n';
      });
}
