// The one body of state that every step of a run reads and writes.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "files/record.hpp"
#include "files/run_record.hpp"
#include "reading/medium_file.hpp"
#include "reading/setting_files.hpp"
#include "reading/settings.hpp"
#include "setup/interpolation.hpp"
#include "solver/absorbing_layer.hpp"
#include "solver/derivative_kernel.hpp"

namespace cheb2d {

// Grid intervals of a run that does not set its own (settings nx and nz).
inline constexpr int default_intervals = 100;

// The collocation grid: nx + 1 by nz + 1 points. Grid arrays are indexed
// (ix, iz) with ix varying fastest.
struct GridShape {
  int nx = default_intervals, nz = default_intervals;
  constexpr int npx() const { return nx + 1; }
  constexpr int npz() const { return nz + 1; }
  constexpr int npts() const { return npx() * npz(); }
  constexpr int at(int ix, int iz) const { return ix + npx() * iz; }
  bool operator==(const GridShape&) const = default;
};

// Source samples the store holds at least (more when 2 nt + 2 needs more).
inline constexpr int src_min_samples = 40000;
// Seismogram values each component's store holds unless a run sets its own
// (setting seismogram_capacity).
inline constexpr long long default_seis_capacity = 1000000;

// Single-precision 1/6, the fourth-order Runge-Kutta weight.
inline constexpr double rk4_weight = static_cast<double>(1.0f / 6.0f);

// Wave-field components, numbered as in the parameter and output files.
enum Component : int { v_x = 1, v_z = 2, sigma_xx = 3, sigma_zz = 4, sigma_xz = 5 };
inline constexpr int ncomp = 5;

// Slots of the wave field.
enum Slot : int { current = 1, rates = 2, saved = 3 };

// 3 slots x 5 components, each a contiguous grid plane, so that a component
// is handed to the derivative operator without a copy.
class Wavefield {
 public:
  Wavefield() = default;
  explicit Wavefield(const GridShape& g)
      : grid_(g), npts_(static_cast<std::size_t>(g.npts())), data_(3 * ncomp * npts_, 0.0f) {}
  float* plane(int slot, int comp) { return data_.data() + offset(slot, comp); }
  const float* plane(int slot, int comp) const { return data_.data() + offset(slot, comp); }
  float& operator()(int slot, int comp, int ix, int iz) { return plane(slot, comp)[grid_.at(ix, iz)]; }
  float operator()(int slot, int comp, int ix, int iz) const { return plane(slot, comp)[grid_.at(ix, iz)]; }

 private:
  std::size_t offset(int slot, int comp) const {
    return static_cast<std::size_t>((slot - 1) * ncomp + (comp - 1)) * npts_;
  }
  GridShape grid_;
  std::size_t npts_ = 0;
  std::vector<float> data_;
};

// The rates of one Runge-Kutta stage: 5 component planes.
class StageRates {
 public:
  StageRates() = default;
  explicit StageRates(const GridShape& g) : npts_(static_cast<std::size_t>(g.npts())), data_(ncomp * npts_, 0.0f) {}
  float* plane(int comp) { return data_.data() + static_cast<std::size_t>(comp - 1) * npts_; }
  const float* plane(int comp) const { return data_.data() + static_cast<std::size_t>(comp - 1) * npts_; }

 private:
  std::size_t npts_ = 0;
  std::vector<float> data_;
};

using Plane = std::vector<float>;  // one value per grid point, (ix, iz)

// A zero-filled array of doubles on a 64-byte boundary whose size is fixed
// when it is made, for aligned vector loads.
class AlignedDoubles {
 public:
  explicit AlignedDoubles(std::size_t n = 0) : data_(new (std::align_val_t(alignment)) double[n]()), size_(n) {}
  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t alignment = 64;
  struct Free {
    void operator()(double* p) const { ::operator delete[](p, std::align_val_t(alignment)); }
  };
  std::unique_ptr<double[], Free> data_;
  std::size_t size_;
};

// The derivative products' double operands are padded with zeros to whole
// tiles (derivative_kernel.hpp) so that no tile needs edge code on its loads.
constexpr int round_up(int n, int m) { return (n + m - 1) / m * m; }

// The padded layout of the products' double operands for one grid.
struct TileLayout {
  explicit TileLayout(const GridShape& g = {})
      : npx(g.npx()),
        npz(g.npz()),
        padded_rows(round_up(npx, tile_rows)),
        padded_cols(round_up(npz, tile_cols)),
        row_tiles(padded_rows / tile_rows),
        col_tiles(padded_cols / tile_cols) {}
  int npx, npz;
  int padded_rows;  // leading dimension of padded planes
  int padded_cols;
  int row_tiles, col_tiles;
  int tiles() const { return row_tiles * col_tiles; }
  std::size_t padded_plane() const { return static_cast<std::size_t>(padded_rows) * padded_cols; }
};

// Operands and results of the derivative products, made once for the run.
struct OperatorWork {
  OperatorWork() = default;
  // The double copies of the stage inputs only for the exact products (the
  // fast ones read the float planes).
  OperatorWork(const GridShape& g, bool stage_copies);
  TileLayout layout;
  // dmx(i, k) at [i + padded_rows * k], rows beyond npx zero.
  AlignedDoubles dmx;
  // dmz(k, j) at [k + npz * j], columns beyond npz zero.
  AlignedDoubles dmz;
  // Two sets of the five components of a stage input, (ix, iz) at
  // [ix + padded_rows * iz], zero beyond npx along ix and beyond npz along
  // iz: the products of a stage read one set while the next stage's input
  // goes into the other. Component c of set b is field[b * ncomp + c - 1].
  std::vector<AlignedDoubles> field;
  double* input(int set, int comp) { return field[static_cast<std::size_t>(set * ncomp + comp - 1)].data(); }
  // The input of a single derivative call, laid out as field.
  AlignedDoubles single;
  // The material and metric factors of the rates in double, as the rates'
  // expressions first form them: xmet, zmet, mu, lam, 1 / rho and mu * 2 + lam.
  AlignedDoubles xmet, zmet, mu, lam, inv_rho, p_modulus;
};

class FastProducts;  // derivative_fast.hpp

// The sources of a run whose distributions have time functions of their own
// (a sources file whose sources are delayed): each stage adds, for every
// term k, plane k times its series at the stage's sample, inside its box.
// A run without such sources has no terms: the run's gauss and src are its
// one.
// A term adds only inside its box, the smallest rectangle of grid points
// that holds every nonzero value of its plane (a bell or a point source
// touches a part of the grid).
struct TermBox {
  int ix0 = 0, ix1 = 0, iz0 = 0, iz1 = 0;  // [ix0, ix1) x [iz0, iz1)
  bool holds(int ix, int iz) const { return ix >= ix0 && ix < ix1 && iz >= iz0 && iz < iz1; }
};

struct SourceTerms {
  int count = 0;
  int npx = 0;             // grid points a row
  std::size_t npts = 0;    // values of each plane
  std::size_t length = 0;  // samples of each series, indexed as src
  std::vector<float> planes, series;
  std::vector<TermBox> boxes;
  const float* plane(int k) const { return planes.data() + static_cast<std::size_t>(k) * npts; }
  const float* samples(int k) const { return series.data() + static_cast<std::size_t>(k) * length; }
};

struct State {
  // Storage for a grid of the given shape and a seismogram store of the
  // given capacity (values per component), all zero.
  explicit State(const GridShape& g = {}, long long seis_capacity = default_seis_capacity);
  ~State();
  // Makes every grid array and the seismogram store anew for another shape
  // or capacity; the parameters already read are kept.
  void allocate(const GridShape& g, long long seis_capacity);
  // The seismogram stores alone, anew, for another capacity: `values` of
  // it (all, when not given).
  void allocate_seismograms(long long seis_capacity, long long values = -1);

  // The grid of the run (settings nx and nz).
  GridShape grid;

  // Name group: 50-character texts, blank padded.
  std::string seisfile = std::string(50, ' ');
  std::string spare_name = std::string(50, ' ');

  // Parameter group.
  int nt = 0, it = 0, isx = 0, isz = 0, source_type = 0, ibound = 0;
  int ixa = 0, ixe = 0, irec = 0, isamp = 0, izrec = 0, it0 = 0;
  int istretch = 0, model_type = 0, icheck = 0, ssamp = 0, tord = 0;
  float dx = 0.0f, dt = 0.0f;
  // Source time function, indexed 1..size()-1 (element 0 is unused);
  // sized at set-up to max(40000, 2 nt + 2) samples.
  std::vector<float> src;

  // Medium and field group.
  float aa = 0.0f, vs0 = 0.0f, vp0 = 0.0f, rho0 = 0.0f;
  Plane mu, lam, rho;
  Wavefield wavefield;
  std::vector<float> dmx, dmz;  // dmx(i, j) at i + npx*j; dmz(i, j) at i + npz*j
  Plane gauss;
  // The medium read from the file of line 3 (model_type 3 and 4).
  Medium medium;

  // Geometry group.
  float alpha = 0.0f, xmax = 0.0f, zmax = 0.0f, xxs = 0.0f, zzs = 0.0f;
  float gammax = 0.0f, gammaz = 0.0f;
  Plane xmet, zmet;
  std::vector<float> xco, zco;

  // What the files of the settings hold, as read: the receivers, the source
  // time function and the sources.
  std::vector<ModelPoint> receiver_points;
  TimeFunctionFile time_function;
  std::vector<PointSourceLine> point_sources;
  // The interpolation weights of receiver_points, built with the grid, and
  // the double copies of v_x and v_z (npts values each) the receivers read.
  std::vector<PointWeights> receiver_weights;
  std::vector<double> receiver_field;
  // The sources with time functions of their own, built at set-up.
  SourceTerms source_terms;
  // Set while the time loop's team samples the receivers of a receivers
  // file, so that el_output leaves them.
  bool receivers_on_team = false;

  // Parameter-file line on which each parameter and setting was read (for
  // messages).
  std::map<std::string, int> param_line;
  // The settings after the 32 parameter lines, as written and as values.
  std::vector<SettingLine> setting_lines;
  Settings settings;

  // The absorbing layer's profiles and memory variables (empty without a
  // layer; its width is the setting absorbing_layer).
  AbsorbingLayer layer;

  // Storage private to the time step, the boundaries and the output.
  std::array<StageRates, 4> k;  // k1..k4 are k[0]..k[3]
  Plane derx, derz, tmp;
  OperatorWork oper;
  // The products of `arithmetic = fast` (absent in exact runs).
  std::unique_ptr<FastProducts> fast;
  // Threads asked for the time step (1: the step runs on the calling thread
  // only), and the size of the team that runs it (set by each evolve call;
  // it can be smaller when the OpenMP runtime adjusts team sizes to the load).
  int threads = 1;
  int team_size = 1;
  // The seismogram stores, position p at [p - 1]: seis_capacity is the
  // cap on positions (those past it are dropped), and each store holds the
  // positions the run records up to it.
  long long seis_capacity = default_seis_capacity;
  std::vector<float> seisx, seisz;
  long long seis_dropped = 0;
  // The first step after which v_x or v_z was not finite somewhere (0: none).
  int unstable_step = 0;

  // Directory that receives the output files (the working directory by default).
  std::filesystem::path outdir;
  // False: no output file is written (every name is empty), for a caller
  // that takes the results from the state.
  bool write_files = true;
  // Files that stay open until the end of the run.
  OutputFile gauss_file, seis_x_file, seis_z_file, snap_x_file, snap_z_file;
  // The run record: the parameters as read, and a line for each file once
  // it is complete.
  RunRecord record;
  // Warnings about likely mistakes, found while the file is read and the
  // run set up.
  std::vector<std::string> warnings;

  // The file name for a suffix, run_file_name of seisfile in outdir (empty
  // when the run writes no file).
  std::filesystem::path output_path(const std::string& suffix) const;
  // Completes and closes every file still open, and records each; throws
  // FileError on failure.
  void close_files();
  // Adds a closed file to the run record.
  void record_file(const OutputFile& f);
};

}  // namespace cheb2d
