// The picture of a run: <seisfile>_report/index.html with PNG snapshots of
// the wave field, the seismogram section, the source time function and the
// P-velocity model, and the set-up numbers a user checks first. The page is
// self-contained: no network, no script.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "run_files.hpp"

namespace cheb2d::tools {

// The set-up numbers of the report, computed as the set-up report of the
// run computes them.
struct SetupNumbers {
  float dx_min, dx_max, dz_min, dz_max;  // grid spacings, m
  float vp_min, vp_max, vs_min, vs_max;  // m/s
  float rho_min, rho_max;                // kg/m^3
  float stability_x, stability_z;        // vp_max dt / smallest spacing
  double duration;                       // nt dt, s
};
SetupNumbers setup_numbers(const State& s);

// Writes the report directory (replacing an old one whole) and returns the
// path of its index.html. Notes on sections left out go to `notes`.
std::filesystem::path write_report(const RunFiles& run, std::ostream& notes);

}  // namespace cheb2d::tools
