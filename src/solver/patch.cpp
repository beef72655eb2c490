/*
 * Makes the storage of a patch and converts union grid points into patch points. A patch sizes its
 * arrays from its grid shape, the operands of the exact products padded to whole tiles. The point
 * lookups treat x and z separately, then join both answers into a patch number and a point index.
 * Neighbours share the line on a break, so union_point settles on one holder while copies_of
 * returns them all.
 */
#include "solver/patch.hpp"

#include <numeric>
#include <utility>

#include "solver/derivative_fast.hpp"

namespace cheb2d {

// layout is the first member and so is made first; the padded sizes after it are read from it.
OperatorWork::OperatorWork(const GridShape& g, bool stage_copies)
    : layout(g),
      dmx(static_cast<std::size_t>(layout.padded_rows) * g.npx()),
      dmz(static_cast<std::size_t>(g.npz()) * layout.padded_cols),
      single(layout.padded_plane()),
      xmet(g.npts()),
      zmet(g.npts()),
      mu(g.npts()),
      lam(g.npts()),
      inv_rho(g.npts()),
      p_modulus(g.npts()) {
  // Without the copies field stays empty, and input() must not be called.
  if (!stage_copies) return;
  field.reserve(2 * ncomp);
  for (int n = 0; n < 2 * ncomp; ++n) field.emplace_back(layout.padded_plane());
}

Patch::Patch(const GridShape& g, bool stage_copies) : grid(g) {
  const std::size_t n = static_cast<std::size_t>(g.npts());
  const auto plane = [n] { return Plane(n, 0.0f); };
  xco.assign(static_cast<std::size_t>(g.npx()), 0.0f);
  zco.assign(static_cast<std::size_t>(g.npz()), 0.0f);
  xmet = plane();
  zmet = plane();
  dmx.assign(static_cast<std::size_t>(g.npx()) * g.npx(), 0.0f);
  dmz.assign(static_cast<std::size_t>(g.npz()) * g.npz(), 0.0f);
  mu = plane();
  lam = plane();
  rho = plane();
  wavefield = Wavefield(g);
  gauss = plane();
  for (StageRates& r : k) r = StageRates(g);
  derx = plane();
  derz = plane();
  tmp = plane();
  oper = OperatorWork(g, stage_copies);
}

// Defaulted here because destroying the unique_ptr to FastProducts needs its complete type.
Patch::Patch(Patch&&) noexcept = default;
Patch& Patch::operator=(Patch&&) noexcept = default;
Patch::~Patch() = default;

int PatchLayout::x_offset(int column) const { return std::accumulate(nx.begin(), nx.begin() + column, 0); }
int PatchLayout::z_offset(int row) const { return std::accumulate(nz.begin(), nz.begin() + row, 0); }

float PatchLayout::x_width(int column, float xmax) const {
  return static_cast<float>(static_cast<double>(x_end(column, xmax)) - x_start(column));
}
float PatchLayout::z_width(int row, float zmax) const {
  return static_cast<float>(static_cast<double>(z_end(row, zmax)) - z_start(row));
}

PatchLayout single_patch(const GridShape& g) {
  PatchLayout l;
  l.nx = {g.nx};
  l.nz = {g.nz};
  return l;
}

namespace {

// The column (row) holding union line u of a direction with these
// intervals, and the line's index there: on a break, the lower side.
std::pair<int, int> along(const std::vector<int>& intervals, int u) {
  int k = 0;
  // The strict test keeps a break with the lower piece: for {40, 60}, u = 40 gives (0, 40) and u =
  // 41 gives (1, 1). The last piece is never left, even by a u past the end.
  while (k + 1 < static_cast<int>(intervals.size()) && u > intervals[static_cast<std::size_t>(k)]) {
    u -= intervals[static_cast<std::size_t>(k)];
    ++k;
  }
  return {k, u};
}

// The columns (rows) whose lines hold union line u, with its index there.
std::vector<std::pair<int, int>> holding(const std::vector<int>& intervals, int u) {
  std::vector<std::pair<int, int>> out;
  int first = 0;
  for (int k = 0; k < static_cast<int>(intervals.size()); ++k) {
    const int n = intervals[static_cast<std::size_t>(k)];
    // Both ends count, so u = 40 on {40, 60} gives (0, 40) and (1, 0).
    if (u >= first && u <= first + n) out.emplace_back(k, u - first);
    first += n;
  }
  return out;
}

}  // namespace

std::vector<PatchPoint> copies_of(const PatchLayout& l, int ix, int iz) {
  std::vector<PatchPoint> out;
  // Rows go outside so that the patch numbers come out increasing.
  for (const auto& [row, jz] : holding(l.nz, iz))
    for (const auto& [column, jx] : holding(l.nx, ix))
      out.push_back({l.index(column, row), l.shape(column, row).at(jx, jz)});
  return out;
}

PatchPoint union_point(const PatchLayout& l, int ix, int iz) {
  const auto [column, jx] = along(l.nx, ix);
  const auto [row, jz] = along(l.nz, iz);
  return {l.index(column, row), l.shape(column, row).at(jx, jz)};
}

}  // namespace cheb2d
