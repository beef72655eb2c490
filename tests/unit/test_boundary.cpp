// Free-surface, absorbing and circular edge treatments.
#include <gtest/gtest.h>

#include <array>

#include "test_support.hpp"

namespace cheb2d {
namespace {

using Values = std::array<float, 5>;  // v_x, v_z, sigma_xx, sigma_zz, sigma_xz

// The treatments hold on any grid: square, oblong, odd and even sizes.
class Edges : public ::testing::TestWithParam<GridShape> {
 protected:
  const GridShape g = GetParam();
  // These are initialised from g, so g has to stay declared before them.
  const int nx = g.nx, nz = g.nz, npts = g.npts();
  std::unique_ptr<State> unit_medium() const;
};

// A uniform medium with M = 4, Zp = 2, Zs = 1, q1 = 0.5, q2 = 0.25.
std::unique_ptr<State> Edges::unit_medium() const {
  // M = lam + 2 mu = 2 + 2 = 4, and with rho = 1 the impedances are Zp = sqrt(4) = 2 and Zs =
  // sqrt(1) = 1. Powers of two keep the expected values below exact in float, so the tests can
  // compare with EXPECT_EQ.
  auto s = std::make_unique<State>(g, 1);
  std::fill(s->patches[0].mu.begin(), s->patches[0].mu.end(), 1.0f);
  std::fill(s->patches[0].lam.begin(), s->patches[0].lam.end(), 2.0f);
  std::fill(s->patches[0].rho.begin(), s->patches[0].rho.end(), 1.0f);
  return s;
}

void fill(State& s, const Values& v) {
  // Components count from 1 but the array from 0, hence v[c - 1]. Only the current time level of
  // the first patch is set.
  for (int c = 1; c <= ncomp; ++c) std::fill_n(s.patches[0].wavefield.plane(current, c), s.grid.npts(), v[c - 1]);
}

Values at_point(const State& s, int ix, int iz) {
  Values v;
  for (int c = 1; c <= ncomp; ++c) v[c - 1] = s.patches[0].wavefield(current, c, ix, iz);
  return v;
}

TEST_P(Edges, AbsorbingSingleEdgePoints) {
  auto s = unit_medium();
  fill(*s, {1, 1, 0, 0, 0});
  absorbing_boundaries(*s);
  const int mid = nx / 2, midz = nz / 2;
  // The sign of the stresses follows the side of the grid: positive at the far edges (nz, nx),
  // negative at the near ones, while the velocities are halved at both.
  EXPECT_EQ(at_point(*s, mid, nz), (Values{0.5f, 0.5f, 0.25f, 0.5f, 0.25f}));
  EXPECT_EQ(at_point(*s, mid, 0), (Values{0.5f, 0.5f, -0.25f, -0.5f, -0.25f}));
  EXPECT_EQ(at_point(*s, 0, midz), (Values{0.5f, 0.5f, -0.5f, -0.125f, -0.25f}));
  EXPECT_EQ(at_point(*s, nx, midz), (Values{0.5f, 0.5f, 0.5f, 0.125f, 0.25f}));
  EXPECT_EQ(at_point(*s, mid, midz), (Values{1, 1, 0, 0, 0}));
}

TEST_P(Edges, AbsorbingCornersAreTreatedByBothEdges) {
  auto s = unit_medium();
  fill(*s, {1, 1, 0, 0, 0});
  absorbing_boundaries(*s);
  // The z edge comes first and leaves (0.5, 0.5, -0.25, -0.5, -0.25). The x edge then works on
  // those values: v_x = 0.5 * (0.5 + 0.25 / 2) = 0.3125 and v_z = 0.5 * (0.5 + 0.25 / 1) = 0.375.
  // The opposite order would give other numbers.
  EXPECT_EQ(at_point(*s, 0, 0), (Values{0.3125f, 0.375f, -0.4375f, -0.546875f, -0.3125f}));
  EXPECT_EQ(at_point(*s, nx, nz), (Values{0.3125f, 0.375f, 0.4375f, 0.546875f, 0.3125f}));
  EXPECT_EQ(at_point(*s, 0, nz), (Values{0.1875f, 0.125f, -0.0625f, 0.421875f, 0.0625f}));

  auto m3 = unit_medium();
  fill(*m3, {1, 1, 0, 0, 0});
  free_surface_and_absorbing(*m3);
  // With no stress to release, the free surface changes nothing here, so the corner holds just
  // what the left edge alone gives. The bottom corners below match the fully absorbing case.
  EXPECT_EQ(at_point(*m3, 0, 0), (Values{0.5f, 0.5f, -0.5f, -0.125f, -0.25f}));
  EXPECT_EQ(at_point(*m3, 0, nz), at_point(*s, 0, nz));
  EXPECT_EQ(at_point(*m3, nx, nz), at_point(*s, nx, nz));
  // An absorbing top would have halved these velocities.
  for (int ix = 1; ix < nx; ++ix) ASSERT_EQ(at_point(*m3, ix, 0), (Values{1, 1, 0, 0, 0})) << ix;
}

TEST_P(Edges, FreeSurfaceEdgePoints) {
  const struct {
    int ix, iz;
    // The stress along the edge starts at q1 times the normal one, 1 = 0.5 * 2, so releasing the
    // normal stress brings it to exactly 0.
    Values before, after;
  } cases[] = {
      {nx / 2, 0, {0, 0, 1, 2, 1}, {-1, -1, 0, 0, 0}},
      {0, nz / 2, {0, 0, 2, 1, 1}, {-1, -1, 0, 0, 0}},
      {nx / 2, nz, {0, 0, 1, 2, 1}, {1, 1, 0, 0, 0}},
      {nx, nz / 2, {0, 0, 2, 1, 1}, {1, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto s = unit_medium();
    fill(*s, c.before);
    free_surfaces(*s);
    EXPECT_EQ(at_point(*s, c.ix, c.iz), c.after) << c.ix << "," << c.iz;
    EXPECT_EQ(at_point(*s, nx / 2, nz / 2), c.before);
  }
  // Without stress at the edges there is nothing to release, so the velocity must stay as it was.
  auto s = unit_medium();
  fill(*s, {1, 1, 0, 0, 0});
  free_surfaces(*s);
  for (int p = 0; p < npts; ++p) ASSERT_EQ(s->patches[0].wavefield.plane(current, v_x)[p], 1.0f);
}

// From (0, 0, 3, 2, 1) everywhere (Zp = 2, Zs = 1, q1 = 0.5). The z edge
// first: stt = sigma_xx <- 3 - 0.5 * 2 = 2, v_z <- g * 0.5 * 2 = g,
// v_x <- g * 1 * 1 = g, sigma_zz, sigma_xz <- 0, so (g, g, 2, 0, 0). Then
// the x edge from those values (sign g'): stt = sigma_zz <- 0 - 0.5 * 2 = -1,
// v_x <- g + g' * 0.5 * 2, v_z <- g + g' * 1 * 0 = g, sigma_xx <- 0.
// Treating the x edge first would give (0, 0) = (-1.5, -1.25, -0.25, 0, 0).
TEST_P(Edges, FreeSurfaceCornersAreTreatedByTheirZEdgeThenTheirXEdge) {
  const struct {
    int ix, iz;
    Values after;
  } cases[] = {
      {0, 0, {-2, -1, 0, -1, 0}},            // g = -1, g' = -1
      {nx, 0, {0, -1, 0, -1, 0}},            // g = -1, g' = +1
      {0, nz, {0, 1, 0, -1, 0}},             // g = +1, g' = -1
      {nx, nz, {2, 1, 0, -1, 0}},            // g = +1, g' = +1
      {nx / 2, 0, {-1, -1, 2, 0, 0}},        // z edge only
      {nx / 2, nz, {1, 1, 2, 0, 0}},         // z edge only
      {0, nz / 2, {-1.5f, -1, 0, 0.5f, 0}},  // x edge only, from the start
      {nx, nz / 2, {1.5f, 1, 0, 0.5f, 0}},   // x edge only, from the start
      {nx / 2, nz / 2, {0, 0, 3, 2, 1}},     // interior
  };
  // One state serves all the cases, since every point starts from the same values. On an x edge
  // alone, sigma_zz = 2 - 0.5 * 3 = 0.5 and v_x = g' * 0.5 * 3, or 1.5 in size.
  auto s = unit_medium();
  fill(*s, {0, 0, 3, 2, 1});
  free_surfaces(*s);
  for (const auto& c : cases) EXPECT_EQ(at_point(*s, c.ix, c.iz), c.after) << c.ix << "," << c.iz;
}

TEST_P(Edges, ZeroFieldStaysZeroInEveryMode) {
  for (auto treat : {free_surfaces, absorbing_boundaries, free_surface_and_absorbing, circular}) {
    // Nothing is filled in, so the test also relies on a new State starting with a zero wavefield.
    auto s = unit_medium();
    treat(*s);
    for (int c = 1; c <= ncomp; ++c)
      for (int p = 0; p < npts; ++p) ASSERT_EQ(s->patches[0].wavefield.plane(current, c)[p], 0.0f);
  }
}

TEST_P(Edges, CircularExchangesOppositeEdgesAndAveragesCorners) {
  auto s = unit_medium();
  for (int c = 1; c <= ncomp; ++c)
    for (int iz = 0; iz <= nz; ++iz)
      for (int ix = 0; ix <= nx; ++ix) s->patches[0].wavefield(current, c, ix, iz) = static_cast<float>(ix + 1000 * iz);
  // The exchange overwrites the edges, so the old values are copied first; w reads the live field
  // and w0 this copy.
  const Plane before(s->patches[0].wavefield.plane(current, sigma_zz),
                     s->patches[0].wavefield.plane(current, sigma_zz) + npts);
  circular(*s);
  const auto w = [&](int ix, int iz) { return s->patches[0].wavefield(current, sigma_zz, ix, iz); };
  const auto w0 = [&](int ix, int iz) { return before[g.at(ix, iz)]; };
  EXPECT_EQ(w(5, 0), w0(5, nz));
  EXPECT_EQ(w(5, nz), w0(5, 0));
  EXPECT_EQ(w(0, 7), w0(nx, 7));
  EXPECT_EQ(w(nx, 7), w0(0, 7));
  // A corner becomes the mean of what its two edge neighbours receive: on the default grid (100001
  // + 1100) / 2 = 50550.5.
  EXPECT_EQ(w(0, 0), static_cast<float>((static_cast<double>(w0(1, nz)) + w0(nx, 1)) * 0.5));
  EXPECT_EQ(w(nx, nz), static_cast<float>((static_cast<double>(w0(nx - 1, 0)) + w0(0, nz - 1)) * 0.5));
  EXPECT_EQ(w(nx, 0), static_cast<float>((static_cast<double>(w0(nx - 1, nz)) + w0(0, 1)) * 0.5));
  EXPECT_EQ(w(0, nz), static_cast<float>((static_cast<double>(w0(nx, nz - 1)) + w0(1, 0)) * 0.5));
  if (g == GridShape{}) {
    EXPECT_EQ(w(5, 0), 100005.0f);
    EXPECT_EQ(w(5, 100), 5.0f);
    EXPECT_EQ(w(0, 7), 7100.0f);
    EXPECT_EQ(w(100, 7), 7000.0f);
    EXPECT_EQ(w(0, 0), 50550.5f);
    EXPECT_EQ(w(100, 100), 49549.5f);
    EXPECT_EQ(w(100, 0), 50549.5f);
    EXPECT_EQ(w(0, 100), 49550.5f);
  }
  for (int iz = 1; iz < nz; ++iz)
    for (int ix = 1; ix < nx; ++ix) ASSERT_EQ(w(ix, iz), w0(ix, iz));
  // A second call restores every edge point but the corners.
  circular(*s);
  // Swapping twice gives back the old edges, but the corners were overwritten by means, so both
  // loops leave them out.
  for (int i = 1; i < nx; ++i) {
    ASSERT_EQ(w(i, 0), w0(i, 0));
    ASSERT_EQ(w(i, nz), w0(i, nz));
  }
  for (int i = 1; i < nz; ++i) {
    ASSERT_EQ(w(0, i), w0(0, i));
    ASSERT_EQ(w(nx, i), w0(nx, i));
  }
  // A constant field is left unchanged.
  fill(*s, {3, 3, 3, 3, 3});
  circular(*s);
  // Swapping equal values and averaging 3 with 3 both give 3, corners included.
  for (int p = 0; p < npts; ++p) ASSERT_EQ(s->patches[0].wavefield.plane(current, sigma_xz)[p], 3.0f);
}

INSTANTIATE_TEST_SUITE_P(Grids, Edges, ::testing::Values(GridShape{}, GridShape{63, 39}, GridShape{32, 10}),
                         [](const auto& info) {
                           // The names count points rather than intervals, so GridShape{63, 39}
                           // appears as 64x40.
                           return std::to_string(info.param.npx()) + "x" + std::to_string(info.param.npz());
                         });

}  // namespace
}  // namespace cheb2d
