// A model made of patches: a tensor grid of rectangles cut by breaks along
// x and along z, each patch a Chebyshev grid of its own. A patch holds
// everything the time step keeps per grid point; the layout says where the
// patches lie, which edges they share and how their grids make the union
// grid of the output files. A model without breaks is one patch.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "solver/absorbing_layer.hpp"
#include "solver/derivative_kernel.hpp"
#include "solver/memory_variables.hpp"

namespace cheb2d {

// Grid intervals of a run that does not set its own (settings nx and nz).
inline constexpr int default_intervals = 100;

// A collocation grid: nx + 1 by nz + 1 points. Grid arrays are indexed
// (ix, iz) with ix varying fastest.
struct GridShape {
  int nx = default_intervals, nz = default_intervals;
  constexpr int npx() const { return nx + 1; }
  constexpr int npz() const { return nz + 1; }
  constexpr int npts() const { return npx() * npz(); }
  constexpr int at(int ix, int iz) const { return ix + npx() * iz; }
  bool operator==(const GridShape&) const = default;
};

// Wave-field components, numbered as in the parameter and output files.
enum Component : int { v_x = 1, v_z = 2, sigma_xx = 3, sigma_zz = 4, sigma_xz = 5 };
inline constexpr int ncomp = 5;

// The pressure p = -(sigma_xx + sigma_zz) / 2 of the physical stresses, in
// double from the stored ones, which are their negatives (the derivatives
// the program takes are the negatives of the physical ones).
inline double pressure_of(float sxx, float szz) { return (static_cast<double>(sxx) + szz) * 0.5; }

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

// One patch: its grid, its medium, its share of the source, its field and
// the storage of its time step, all made at set-up.
struct Patch {
  Patch() = default;
  // Storage for a grid of this shape, all zero; the double copies of the
  // stage inputs only for the exact products.
  Patch(const GridShape& g, bool stage_copies);
  Patch(Patch&&) noexcept;
  Patch& operator=(Patch&&) noexcept;
  ~Patch();

  GridShape grid;
  // Its place in the layout: column along x, row along z (0 at the top).
  int column = 0, row = 0;
  // The rank that steps it, and whether that is this process. A patch of
  // another rank keeps its storage here, but only the values of its nodes
  // shared with this rank's patches are brought in, to be welded.
  int rank = 0;
  bool local = true;
  // Its grid lines and metric factors (xmet, zmet one value per point, as
  // the rates read them), and its differentiation matrices: dmx(i, j) at
  // i + npx * j; dmz(i, j) at i + npz * j.
  std::vector<float> xco, zco;
  Plane xmet, zmet;
  std::vector<float> dmx, dmz;
  // The medium at its points, and the quality factors a media file gives
  // there (empty: the settings', or none).
  Plane mu, lam, rho;
  Plane qp, qs;
  Wavefield wavefield;
  // The source distribution at its points, and the sources with time
  // functions of their own.
  Plane gauss;
  SourceTerms source_terms;
  // The absorbing layer's profiles and memory variables (empty where the
  // patch lies outside the layer, or the run has none).
  AbsorbingLayer layer;
  // The memory variables of its standard linear solids (none in an elastic
  // run).
  MemoryVariables memory;
  // The double copies of v_x and v_z (npts values each) that receivers of
  // a receivers file in this patch read (empty when none lies in it).
  std::vector<double> receiver_field;
  // Its points on shared edges, in increasing order (none for one patch).
  std::vector<int> joined;

  // Storage private to the time step and the edge treatment.
  std::array<StageRates, 4> k;  // k1..k4 are k[0]..k[3]
  Plane derx, derz, tmp;
  OperatorWork oper;
  // The products of `arithmetic = fast` (absent in exact runs).
  std::unique_ptr<FastProducts> fast;
};

// Where the patches lie. Column i spans x from break i - 1 to break i (0
// and xmax at the ends) on nx[i] intervals, row j likewise along z; patch
// (i, j) is patches[i + columns() * j]. Neighbouring patches share the
// nodes of their common edge: the union grid of the output files counts
// each such node once.
struct PatchLayout {
  std::vector<float> x_breaks, z_breaks;  // interior, increasing
  std::vector<int> nx, nz;                // intervals per column, per row
  int columns() const { return static_cast<int>(nx.size()); }
  int rows() const { return static_cast<int>(nz.size()); }
  int count() const { return columns() * rows(); }
  bool single() const { return count() == 1; }
  int index(int column, int row) const { return column + columns() * row; }
  // The first union grid line of a column (row): the intervals before it.
  int x_offset(int column) const;
  int z_offset(int row) const;
  GridShape shape(int column, int row) const {
    return {nx[static_cast<std::size_t>(column)], nz[static_cast<std::size_t>(row)]};
  }
  // Where a column starts and ends in a model xmax wide, and its width;
  // a row likewise in a model zmax deep.
  float x_start(int column) const { return column == 0 ? 0.0f : x_breaks[static_cast<std::size_t>(column - 1)]; }
  float x_end(int column, float xmax) const {
    return column + 1 == columns() ? xmax : x_breaks[static_cast<std::size_t>(column)];
  }
  float z_start(int row) const { return row == 0 ? 0.0f : z_breaks[static_cast<std::size_t>(row - 1)]; }
  float z_end(int row, float zmax) const { return row + 1 == rows() ? zmax : z_breaks[static_cast<std::size_t>(row)]; }
  float x_width(int column, float xmax) const;
  float z_width(int row, float zmax) const;
  // The union grid: every column's intervals, every row's.
  GridShape union_grid() const { return {x_offset(columns()), z_offset(rows())}; }
  bool operator==(const PatchLayout&) const = default;
};

// The one-patch layout of a grid.
PatchLayout single_patch(const GridShape& g);

// The patch holding union grid point (ix, iz) and its index there: on a
// break, the lower-index side (the column to the left, the row above).
struct PatchPoint {
  int patch;
  int point;
};
PatchPoint union_point(const PatchLayout& l, int ix, int iz);
// Visits every point of the union grid, ix outer and iz inner (the order of
// the output files), each as visit(patch, point) in the patch union_point
// names.
template <class Visit>
void visit_union_grid(const PatchLayout& l, Visit&& visit) {
  for (int column = 0; column < l.columns(); ++column)
    for (int jx = column == 0 ? 0 : 1; jx <= l.nx[static_cast<std::size_t>(column)]; ++jx)
      for (int row = 0; row < l.rows(); ++row) {
        const GridShape g = l.shape(column, row);
        for (int jz = row == 0 ? 0 : 1; jz <= g.nz; ++jz) visit(l.index(column, row), g.at(jx, jz));
      }
}

// Every copy of union grid point (ix, iz), in patch order: one, or two on a
// break, or four where four patches meet.
std::vector<PatchPoint> copies_of(const PatchLayout& l, int ix, int iz);

}  // namespace cheb2d
