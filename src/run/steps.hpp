// The steps of a run, in the order the driver calls them. Each takes the
// shared state by reference and the console stream it writes to.
#pragma once

#include <array>
#include <functional>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "solver/state.hpp"
#include "solver/team.hpp"

namespace cheb2d {

struct Parameters;

// el_input: the input phases of a run in order, each refusing what it
// cannot take (InputError, before any file is touched): the parameter
// file's values into the state, their validation, storage for the run's
// grid, the medium's file and the settings' files, the grid and the
// operators, the check that the source reaches the grid; then the console's
// " End input " and settings lines. From a parameter file (after
// " Begin input ", before it is read) or from parameters already read; for
// model_type 4, `nodes` (when not null) replaces the file of line 3.
void el_input(State& s, std::istream& in, std::ostream& console, const MediumGrid* nodes = nullptr);
void el_input(State& s, const Parameters& p, std::ostream& console, const MediumGrid* nodes = nullptr);

// The phases of el_input.
// The parameter file's values into the state, dt converted to seconds.
void take_parameters(State& s, const Parameters& p);
// el_validate: refuses a parameter set that cannot give a meaningful run.
void validate_parameters(const State& s);
// The patches of the run's settings: where the breaks lie and the intervals
// of each column and row (one patch without breaks); z_breaks = layers
// takes the breaks from the media file read by then.
PatchLayout patch_layout(const State& s);
// The same from the settings, the model's depth and the layers of its
// layered media file (none when it has none).
PatchLayout layout_of(const Settings& set, float zmax, const std::vector<MediumLayer>& layers);
// The refusals of a layout that waits for the media file (z_breaks =
// layers): the breaks it gives, the intervals per row, the grid lines and
// the receivers of lines 19-22 on the union grid; nothing for other runs,
// whose layout validate_parameters checks.
void check_layer_breaks(const State& s);
// Sizes every patch's arrays for the run, refusing a run whose arrays and
// seismogram store the machine's memory cannot hold before trying. The
// store itself is made by el_init: the tools read a run's input without it.
void size_for_the_run(State& s);
// Refuses (InputError naming the setting or parameter behind most of it) a
// run of this grid and seismogram store whose memory is more than the
// machine's.
void check_run_memory(const State& s, const PatchLayout& layout, long long store_values);
// The values per component the seismogram store holds: what the run
// records (receivers times samples per receiver), at most
// seismogram_capacity. Before the receivers file is read its receivers
// do not count.
long long seismogram_store_values(const State& s);
// The storage of the arithmetic setting: the fast products of
// `arithmetic = fast`, which read the float planes themselves, or the
// double copies of the exact products.
void prepare_arithmetic(State& s);
// Refuses a source of a source_type that injects something whose Gaussian
// bell is 0 at every point of the run's grid.
void check_source_reaches_grid(const State& s);
// " End input " and a " Setting key = value" line per setting.
void report_input(const State& s, std::ostream& console);

// The attenuation of the run's settings (none without qp and qs): the band
// (the setting, or the wavelet's band cut to what the grid and dt carry),
// the reference frequency, the fitted mechanisms; refuses a band the grid
// or dt cannot carry, naming q_band. Then, in every patch, the unrelaxed
// moduli in mu and lam and the memory variables' storage and strengths.
// Part of el_model, before the patches' edges are joined.
void prepare_attenuation(State& s);
// The frequency band of the run's source time function, where its
// amplitude spectrum is at least a tenth of its peak, and the peak's
// frequency (the dominant frequency).
struct WaveletBand {
  float fmin, fmax, dominant;
};
WaveletBand wavelet_band(const State& s);

// The memory a run of these patches, seismogram store, nt, absorbing layer
// (or none) and standard linear solids (0: elastic) takes, in bytes.
double run_memory_bytes(const PatchLayout& layout, long long seis_capacity, int nt, bool absorbing_layer = false,
                        int mechanisms = 0);
// "1, 2 or 4": the values in order, the last two joined by `last`.
std::string listed(const std::vector<int>& values, const char* last = " or ");

// el_init: the seismogram store, the source time function, the source
// distribution and the receivers' weights (no file), between " Begin init "
// and " End init ".
void el_init(State& s, std::ostream& console);
// Their files: _src, _xco, _zco, and _gauss (left open to the end of the run).
void write_init_files(State& s);
// Where the built-in Ricker wavelet lies in time: its centre `periods`
// periods of the dominant frequency plus 18 half steps after t = 0, and
// the value of (pi f0 (t - centre))^2 beyond which it is 0.
struct RickerShape {
  double periods;
  double cut;
};
// The wavelet of the parameter file: it starts at about 1e-3 of its peak.
inline constexpr RickerShape classic_ricker{1.0, 15.0};
// The wavelet of a point source, which would radiate a start of 1e-3 as a
// broadband front: it starts at 1e-8 of its peak and is cut below 1e-9.
inline constexpr RickerShape quiet_ricker{1.5, 25.0};
void ricker(float dts, int ns, float f0, float* s /* indexed from 1 */, RickerShape shape = classic_ricker);
// The seismogram stores: seismogram_capacity is their cap, and they hold
// what the run records up to it (a refusal, exit 2, when the machine
// cannot give them).
void make_seismogram_store(State& s);
void build_source_time_function(State& s);
// One direction of the grid: the coordinate and the metric factor of each
// grid line.
struct GridAxis {
  std::vector<float> co, metric;
};
GridAxis build_axis(int n, int istretch, float gamma, float extent);
// The axis of a patch column (row) from `start` to `end`: build_axis over
// its width, shifted to its start; its ends that are breaks (inside the
// model) lie on the break exactly, so that both patches there see the same
// coordinate.
GridAxis patch_axis(int n, int istretch, float gamma, float start, float end, bool start_breaks, bool end_breaks);
// Every column's (row's) axis of a layout in a model xmax wide (zmax deep).
std::vector<GridAxis> column_axes(const PatchLayout& l, int istretch, float gammax, float xmax);
std::vector<GridAxis> row_axes(const PatchLayout& l, int istretch, float gammaz, float zmax);
// The union grid lines of axes that follow each other, a shared line once.
std::vector<float> union_lines(const std::vector<GridAxis>& axes);
// The breaks z_breaks = layers gives: the tops of a layered medium's layers
// after the first that lie inside 0 < z < zmax, in order.
std::vector<float> layer_breaks(const std::vector<MediumLayer>& layers, float zmax);
// Every patch's grid lines and metric factors, and the union grid lines
// xco and zco (no file).
void build_grid(State& s);
// The source distribution of the run's parameters and grid, one plane per
// patch: the Gaussian bell (alpha then holds 1 / alpha^2) or the one grid
// point (isx, isz of the union grid) in every patch that holds it.
struct SourceDistribution {
  std::vector<Plane> gauss;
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

// el_oper: differentiation matrices (every patch's) and the derivative operator.
void init_der_matrix(State& s);
void chebyshev_points(int n, float* x);
// Fast derivative on a patch's grid: out = D in along ix ('x') or in D^T
// along iz ('z').
void pder(Patch& p, float* out, const float* in, char dir);
// The loops exactly as written; the fast version must match it bit for bit.
void pder_reference(const Patch& p, float* out, const float* in, char dir, float* work);

// el_model: the material arrays, one row per model_type.
enum class MediumFileKind { none, layers, nodes, arrays };
// What the report draws over the maps of a medium: nothing, the depths
// where the grid's rows change, the tops of a media file's layers, or a
// media file's node grid.
enum class MediumOverlay { none, rows_that_change, file_layer_tops, file_node_grid };
struct MediumModel {
  int model_type;
  const char* name;
  const char* what;
  MediumFileKind file;  // the file named on line 3 that the medium is read from
  // vp0, vs0 and rho0 of lines 9-11 give the medium: they are checked, and
  // the report names them.
  bool from_lines;
  // The report's names of the medium: its heading and its summary line,
  // each followed by the media file's name when it has a file.
  const char* heading;
  const char* summary;
  MediumOverlay overlay;
  void (*fill)(State&, Patch&);  // the medium at a patch's points
  // The depths of its horizontal interfaces inside the model, increasing,
  // and what the warnings call one ("the layer top"); nullptr: it has none.
  std::vector<float> (*interfaces)(const State&);
  const char* interface_name;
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
std::string moduli_fault(const Moduli& m);
// The row of model_type, or nullptr for a value that selects no medium.
const MediumModel* medium_model(int model_type);
// rho, mu and lam of every patch, and the shared edges that join them.
void el_model(State& s);

// el_check: the set-up report and the receiver files (_rec; _receivers
// with a receivers file).
void el_check(State& s, std::ostream& console);
// The receivers of the receivers file, else those of lines 19-22.
int receiver_count(const State& s);
// The grid index along x of receiver r of lines 19-22.
int receiver_index(const State& s, int r /* 1-based */);
// Where receiver r records: the place the receivers file gives it (on a
// grid line's coordinate when it lies on the line, once el_init has placed
// it), else its grid point of lines 19-22; and its offset x minus the
// source x, as the _rec file holds it.
ModelPoint receiver_position(const State& s, int r /* 1-based */);
// The station name of every receiver: the receivers file's, else R001,
// R002, ... (as many digits as the count needs, at least 3).
std::vector<std::string> station_names(const State& s);
float receiver_offset(const State& s, int r /* 1-based */);

// sources: one row per source_type that drives the field.
// A force drives the velocities (force_angle turns it), a moment the
// stresses (moment_tensor sets it).
enum class SourceKind { force, moment };
struct SourceType {
  int source_type;
  const char* name;
  const char* drives;
  int components[2];  // the components that receive the source (0: none)
  SourceKind kind;
  // What the report plots for it: the density the source puts into the
  // medium (a force's is rho dsrc/dt, a moment's src).
  const char* density;
  const char* header_name;  // in ASCII capitals, as the SEG-Y textual header names it
};
// The rows, in order of source_type.
std::span<const SourceType> source_types();
// The row of source_type, or nullptr: other values inject nothing.
const SourceType* source_type_row(int source_type);
// Whether source_type is a source of this kind.
bool is_source_kind(int source_type, SourceKind kind);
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
// Refuses (InputError) a moment source with a shear part (Mxz, or Mxx and
// Mzz apart) whose distribution reaches a fluid point with more than a
// millionth of its peak: the fluid holds no such stress, which would stay
// put there and drive the flow without end.
// Its pressure part alone is a source in water. Run once the medium is made.
void check_source_in_fluid(const State& s);

// evolution: the Runge-Kutta step of the velocity-stress system.
// Once per run on every thread of the team, before the first step: the
// double copies of the matrices and of the rates' factors.
void prepare_operator(State& s, const Team& team);
// One step up to the edge treatment, on every thread of the team: the save,
// the stages (stage input, source, rates) and the final combination; it
// ends with a barrier.
void runge_kutta_step(State& s, const Team& team);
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
  bool periodic;  // joins opposite edges of one grid (no breaks)
  AbsorbingEdges absorbing;
  void (*apply)(State&);
};
// The rows, in order of ibound.
std::span<const BoundaryTreatment> boundary_treatments();
// The row of ibound, or nullptr: other values treat no edge.
const BoundaryTreatment* boundary_treatment(int ibound);
// The treatment ibound selects (none for values outside the table), then
// the copies of every shared node on an outer edge welded again: the outer
// treatment gives each copy its own material and can part them.
void apply_boundary(State& s);

// field_check: values of v_x or v_z of slot 1 that are not finite, the sign
// of a run that has become unstable.
// The first point of a plane of npts values that is NaN or infinite, or -1.
int first_non_finite(const float* plane, int npts);
struct NonFinite {
  int comp, ix, iz;  // ix, iz of the union grid
  float value;
  int patch;  // the patch it was found in
};
// The first such point of v_x, else of v_z; false when both are finite.
bool find_non_finite(const State& s, NonFinite& where);

// energy: the elastic energy of the field in slot 1, kinetic and strain,
// integrated over the model with the grid's quadrature (Clenshaw-Curtis
// weights along x and z, mapped by the metric factors), patch by patch.
struct EnergyWeights {
  std::vector<std::vector<double>> x, z;  // per patch
};
EnergyWeights energy_weights(const State& s);
double elastic_energy(const State& s, const EnergyWeights& w);

// el_main: the time loop. `steps` steps from s.it on, on a team of
// s.threads threads; after each step, on one thread, the edge treatment,
// then every task whose due(s) holds, then it advances. It ends early after
// the step at which the field check found the run unstable, and throws
// Interrupted when a stop request cut a step short.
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
// The step after which the seismograms are written: the last one, or the
// one after which the field was first found not finite (an unstable run
// ends there; el_output then gives the samples and snapshots it did not
// record the value NaN, so that its files have a whole run's layout).
bool is_last_step(const State& s);
void el_output(State& s, std::ostream& console);
// The receivers of a receivers file sampled on the time loop's team, each
// thread a share of them, from the double copies of v_x and v_z that
// copy_receiver_field makes after the edge treatment; due when the team
// samples them (receivers_on_team) at a step that is a multiple of isamp.
// The step it is given as every thread read it before the step; the team
// waits for all of them before the end-of-step work.
bool receivers_due_on_team(const State& s);
void copy_receiver_field(State& s);
// The double planes of the field a receiver of a receivers file reads: v_x,
// v_z and, with the setting pressure, p.
std::size_t receiver_planes(const State& s);
void record_receivers_on_team(State& s, const Team& team, int it);

}  // namespace cheb2d
