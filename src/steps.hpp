// The steps of a run, in the order the driver calls them. Each takes the
// shared state by reference and the console stream it writes to.
#pragma once

#include <functional>
#include <istream>
#include <ostream>

#include "state.hpp"

namespace cheb2d {

// el_input: reads the 32-line parameter file, checks it, converts dt to s.
void el_input(State& s, std::istream& in, std::ostream& console);
// el_validate: refuses a parameter set that cannot give a meaningful run.
void validate_parameters(const State& s);

// el_init: source time function, differentiation matrices, grid, source
// distribution, and their files.
void el_init(State& s, std::ostream& console);
void ricker(float dts, int ns, float f0, float* s /* indexed from 1 */);
void build_source_time_function(State& s);
void build_grid(State& s);
void build_source_distribution(State& s, std::ostream& console);

// el_oper: differentiation matrices and the derivative operator.
void init_der_matrix(State& s);
void chebyshev_points(int n, float* x);
// Fast derivative: out = D in along ix ('x') or in D^T along iz ('z').
void pder(State& s, float* out, const float* in, char dir);
// The loops exactly as written; the fast version must match it bit for bit.
void pder_reference(const State& s, float* out, const float* in, char dir, float* work);

// el_model: the material arrays.
void el_model(State& s);

// el_check: the set-up report and the receiver file.
void el_check(State& s, std::ostream& console);
int receiver_count(const State& s);
int receiver_index(const State& s, int r /* 1-based */);

// el_evolution: one Runge-Kutta step with its diagnostics and boundaries.
void el_evolution(State& s, std::ostream& console);
// Runs `steps` steps on one team of s.threads threads; after each step one
// thread calls after_step, which may end the run by throwing.
void evolve(State& s, std::ostream& console, int steps, const std::function<void()>& after_step);
void print_ranges(const State& s, std::ostream& console);
void evaluate_rates(State& s);
void inject_source(State& s, int stage);

// el_boundary: the treatments of the grid edges, on slot 1.
void free_surfaces(State& s);
void absorbing_boundaries(State& s);
void free_surface_and_absorbing(State& s);
void circular(State& s);
// The treatment ibound selects (none for values outside 1..4).
void apply_boundary(State& s);

// The absorbing layer's profiles and memory variables (none unless
// absorbing_layer > 0 and ibound is 2 or 3), at set-up once the grid, dt and
// the medium are known. The design gives the damping at the grid edge by the
// reflection it leaves for a wave at normal incidence, d0 = (power + 1) vpmax
// ln(1 / reflection) / (2 width), its growth with depth (d0 u^power at depth
// fraction u), and the shift alpha = shift * vpmax / width.
struct LayerDesign {
  double reflection = 1e-5, power = 2.0, shift = 3.0;
};
void prepare_absorbing_layer(State& s, const LayerDesign& design = {});

// el_output: seismogram samples, snapshots, seismogram files.
// Names and buffers of the files the time loop opens, taken at set-up.
void prepare_output_files(State& s);
void el_output(State& s, std::ostream& console);

}  // namespace cheb2d
