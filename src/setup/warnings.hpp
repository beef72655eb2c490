// Warnings about likely mistakes: a run that will go on, but probably not
// as its author meant. One line each, "line N (name): ...", saying what was
// read and what was probably meant; the driver prints them on the error
// stream before the run starts on its files, unless it is quiet.
#pragma once

#include <string>
#include <vector>

#include "reading/parameter_file.hpp"
#include "solver/state.hpp"

namespace cheb2d {

// How the value lines are written: tabs, values outside their columns,
// reals without a decimal point, labels that name another parameter.
std::vector<std::string> reading_warnings(const Parameters& p);

// What the set-up computed (grid, medium, source, stability factor): a
// time step above the stable limit, a grid too coarse for the wavelet of a
// point source, a source bell narrower than the grid, a negative Lame parameter, units
// that look like km, a seismogram store too small.
std::vector<std::string> setup_warnings(const State& s);

// The largest stable stability factor of the README's table for a
// time-stepping order, an edge treatment, a grid stretched or not and an
// absorbing layer or not; 0 when the table has no figure for them.
float stable_factor_limit(int tord, int ibound, bool stretched, bool layer);

// The shortest S wavelength of the Ricker wavelet (vs_min / (2.5 aa)) over
// the largest grid spacing, below which a source that the grid does not
// smooth (a point source, or a bell narrower than two spacings) rings ahead
// of its waves well above the 1 % it shows on a fine grid. Ringing of a
// point source measured by make verify (largest value before the first
// arrival over the trace maximum; docs/verification.md): 0.97 % at 5,
// 1.5 % at 2.5, 1.9 % at 2, 3.7 % at 1.3, 7.9 % at 0.85, 29 % at 0.42; a
// bell of two spacings stays at or below 0.12 % down to 0.21 and is not
// warned about.
inline constexpr double min_points_per_wavelength = 2.0;

}  // namespace cheb2d
