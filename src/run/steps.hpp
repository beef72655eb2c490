// The steps of a run, in the order the driver calls them. Each takes the
// shared state by reference and the console stream it writes to.
#pragma once

#include <array>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "solver/state.hpp"
#include "solver/team.hpp"

namespace cheb2d {

struct Parameters;

// el_input: reads the parameter file and its settings, checks them,
// converts dt to s, sizes every array for the run and loads the medium
// (for model_type 4, the nodes given instead of the file of line 3 when
// `nodes` is not null).
void el_input(State& s, std::istream& in, std::ostream& console, const MediumGrid* nodes = nullptr);
// The same from parameters already read.
void el_input(State& s, const Parameters& p, std::ostream& console, const MediumGrid* nodes = nullptr);
// The memory a run of this grid, seismogram store, nt and absorbing layer
// (or none) takes, in bytes.
double run_memory_bytes(const GridShape& g, long long seis_capacity, int nt, bool absorbing_layer = false);
// el_validate: refuses a parameter set that cannot give a meaningful run.
void validate_parameters(const State& s);
// Refuses a source of source_type 1 to 4 whose Gaussian bell is 0 at every
// grid point (it builds the run's grid to tell).
void check_source_reaches_grid(State& s);

// el_init: the seismogram store, source time function, differentiation
// matrices, grid, source distribution (no file).
void el_init(State& s, std::ostream& console);
// Their files: _src, _xco, _zco, and _gauss (left open to the end of the run).
void write_init_files(State& s);
void ricker(float dts, int ns, float f0, float* s /* indexed from 1 */);
// The seismogram stores of the settings' capacity (a refusal, exit 2, when
// the machine cannot give them).
void make_seismogram_store(State& s);
void build_source_time_function(State& s);
// One direction of the grid: the coordinate and the metric factor of each
// grid line.
struct GridAxis {
  std::vector<float> co, metric;
};
GridAxis build_axis(int n, int istretch, float gamma, float extent);
// The grid of the run's parameters into xco, zco, xmet and zmet (no file).
void build_grid(State& s);
// The source distribution of the run's parameters and grid: the Gaussian
// bell (alpha then holds 1 / alpha^2) or the one grid point (isx, isz).
struct SourceDistribution {
  Plane gauss;
  float alpha;
  int isx, isz;
};
SourceDistribution source_distribution(const State& s);
// The distribution into the state, with the console lines of a point source;
// with a point source or a sources file, gauss is their amplitude-weighted
// sum and source_terms holds those with delays.
void place_source(State& s, std::ostream& console);
// The interpolation weights of the receivers of a receivers file.
void place_receivers(State& s);
// What the source distribution (each source term's) reads at those
// receivers, into receiver_source.
void place_source_at_receivers(State& s);

// el_oper: differentiation matrices and the derivative operator.
void init_der_matrix(State& s);
void chebyshev_points(int n, float* x);
// Fast derivative: out = D in along ix ('x') or in D^T along iz ('z').
void pder(State& s, float* out, const float* in, char dir);
// The loops exactly as written; the fast version must match it bit for bit.
void pder_reference(const State& s, float* out, const float* in, char dir, float* work);

// el_model: the material arrays, one row per model_type.
enum class MediumFileKind { none, layers, nodes };
struct MediumModel {
  int model_type;
  const char* name;
  const char* what;
  MediumFileKind file;  // the file named on line 3 that the medium is read from
  void (*fill)(State&);
};
const std::vector<MediumModel>& medium_models();
// The moduli of a point with the given velocities and density, as every
// medium forms them, and the reason they cannot give a run ("" when they
// can): moduli beyond single precision, a shear modulus that rounds to 0
// where the edges need one, lam + mu <= 0.
struct Moduli {
  float rho, mu, lam;
};
Moduli point_moduli(float vp, float vs, float rho);
std::string moduli_fault(const Moduli& m, bool shear_needed);
// The row of model_type, or nullptr for a value that selects no medium.
const MediumModel* medium_model(int model_type);
void el_model(State& s);

// el_check: the set-up report and the receiver files (_rec; _receivers
// with a receivers file).
void el_check(State& s, std::ostream& console);
// The receivers of the receivers file, else those of lines 19-22.
int receiver_count(const State& s);
// The grid index along x of receiver r of lines 19-22.
int receiver_index(const State& s, int r /* 1-based */);

// sources: one row per source_type that drives the field.
struct SourceType {
  int source_type;
  const char* name;
  const char* drives;
  int components[2];  // the components that receive the source (0: none)
};
// The row of source_type, or nullptr: other values inject nothing.
const SourceType* source_type_row(int source_type);
bool receives_source(int source_type, int comp);
// The factor each component's source sample is multiplied by, index 1..5
// (0: the component receives nothing): 1 for the components of source_type,
// cos and sin of force_angle for v_x and v_z, or Mxx, Mzz, Mxz of
// moment_tensor for the three stresses.
using SourceFactors = std::array<float, ncomp + 1>;
SourceFactors source_factors(const State& s);
// Refuses mechanism settings that do not fit the source_type, and a point
// source outside the model.
void check_source_settings(const State& s);

// el_evolution: the Runge-Kutta step of the velocity-stress system.
// Once per run on every thread of the team, before the first step: the
// double copies of the matrices and of the rates' factors.
void prepare_operator(State& s, const Team& team);
// One step up to the edge treatment, on every thread of the team: the save,
// the stages (stage input, source, rates) and the final combination; it
// ends with a barrier.
void runge_kutta_step(State& s, const Team& team);
// A whole step on the calling thread: range print, step, edge treatment.
void el_evolution(State& s, std::ostream& console);
// The rates of slot 1 into slot 2, and one stage's source into slot 1, on
// the calling thread (for the tests of each part).
void evaluate_rates(State& s);
void inject_source(State& s, int stage);

// range_print: the velocity ranges of slot 1, when it is a multiple of
// icheck (the first action of a step).
void print_ranges(const State& s, std::ostream& console);
void print_ranges_if_due(const State& s, std::ostream& console);

// el_boundary: the treatments of the grid edges, on slot 1.
void free_surfaces(State& s);
void absorbing_boundaries(State& s);
void free_surface_and_absorbing(State& s);
void circular(State& s);
// The edges a treatment makes absorbing, which the absorbing layer lines.
struct AbsorbingEdges {
  bool top, bottom, left, right;  // iz = 0, iz = nz, ix = 0, ix = nx
  bool any() const { return top || bottom || left || right; }
};
// One row per value of ibound that treats the edges.
struct BoundaryTreatment {
  int ibound;
  const char* name;
  bool divides_by_impedance;  // needs mu > 0 at the edge points (the S impedance)
  AbsorbingEdges absorbing;
  void (*apply)(State&);
};
// The row of ibound, or nullptr: other values treat no edge.
const BoundaryTreatment* boundary_treatment(int ibound);
// The treatment ibound selects (none for values outside the table).
void apply_boundary(State& s);
// Whether the edge treatment of ibound divides by the S impedance, so that
// the shear modulus must not be 0 at the edges.
bool edge_treatment_needs_shear(int ibound);

// field_check: values of v_x or v_z of slot 1 that are not finite, the sign
// of a run that has become unstable.
// The first point of a plane of npts values that is NaN or infinite, or -1.
int first_non_finite(const float* plane, int npts);
struct NonFinite {
  int comp, ix, iz;
  float value;
};
// The first such point of v_x, else of v_z; false when both are finite.
bool find_non_finite(const State& s, NonFinite& where);

// el_main: the time loop. `steps` steps from s.it on, on a team of
// s.threads threads; after each step, on one thread, the edge treatment,
// then every task whose due(s) holds, then it advances.
struct PeriodicTask {
  std::function<bool(const State&)> due;
  std::function<void(State&)> run;
};
void time_loop(State& s, std::ostream& console, int steps, const std::vector<PeriodicTask>& tasks);

// The absorbing layer's profiles and memory variables (none unless the
// setting absorbing_layer is positive and ibound has absorbing edges), at
// set-up once the grid, dt and the medium are known. The design gives the
// damping at the grid edge by the reflection it leaves for a wave at normal
// incidence, d0 = (power + 1) vpmax ln(1 / reflection) / (2 width), its
// growth with depth (d0 u^power at depth fraction u), and the shift
// alpha = shift * vpmax / width.
struct LayerDesign {
  double reflection = 1e-5, power = 2.0, shift = 3.0;
};
void prepare_absorbing_layer(State& s, const LayerDesign& design = {});

// el_output: seismogram samples, snapshots, seismogram files.
// The suffixes of every file the run will write, in the order it writes
// them, with the temporary names of those replaced whole; the run record
// last.
std::vector<std::string> output_suffixes(const State& s);
// Refuses (FileError naming the file) a run one of whose outputs cannot be
// created or written, before any is touched.
void check_outputs(const State& s);
// Names and buffers of the files the time loop opens, taken at set-up.
void prepare_output_files(State& s);
void el_output(State& s, std::ostream& console);
// The receivers of a receivers file sampled on the time loop's team, each
// thread a share of them, from the double copies of v_x and v_z that
// copy_receiver_field makes after the edge treatment; due when the team
// samples them (receivers_on_team) at a step that is a multiple of isamp.
// The step it is given as every thread read it before the step; the team
// waits for all of them before the end-of-step work.
bool receivers_due_on_team(const State& s);
void copy_receiver_field(State& s);
void record_receivers_on_team(State& s, const Team& team, int it);

}  // namespace cheb2d
