// The collocation grid: coordinates, stretching and metric factors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "test_support.hpp"

namespace cheb2d {
namespace {

// The grid of a parameter file without nx and nz settings.
constexpr GridShape g{};

struct GridCase {
  int istretch;
  float gamma;
};

std::unique_ptr<State> grid_state(GridCase c, const testing::ScratchDir& dir) {
  auto owned = std::make_unique<State>();
  State& s = *owned;
  s.outdir = dir.path();
  s.xmax = 100.0f;
  s.zmax = 100.0f;
  s.istretch = c.istretch;
  s.gammax = c.gamma;
  s.gammaz = c.gamma;
  build_grid(s);
  return owned;
}

TEST(Grid, UnstretchedCoordinatesAndMetric) {
  testing::ScratchDir dir;
  const auto owned = grid_state({0, 0.0f}, dir);
  const State& s = *owned;
  EXPECT_EQ(s.xco[0], 0.0f);
  EXPECT_TRUE(testing::shows_as(s.xco[1], "0.024673343"));
  EXPECT_TRUE(testing::shows_as(s.xco[49], "48.429462"));
  EXPECT_EQ(s.xco[50], 50.0f);
  EXPECT_EQ(s.xco[100], 100.0f);
  for (float m : s.patches[0].xmet) ASSERT_EQ(static_cast<double>(m), 0.019999999552965164);
  EXPECT_EQ(s.zco, s.xco);
  // The builder touches no file: the tools rebuild a run's grid with it.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Grid, StretchedCoordinatesAndMetric) {
  testing::ScratchDir dir;
  const auto owned = grid_state({1, 0.9f}, dir);
  const State& s = *owned;
  EXPECT_EQ(s.xco[0], 0.0f);
  EXPECT_EQ(s.xco[100], 100.0f);
  EXPECT_TRUE(testing::shows_as(s.xco[1], "0.045448542"));
  EXPECT_TRUE(testing::shows_as(s.xco[99], "99.954552"));
  const struct {
    int ix;
    const char* value;
  } metric[] = {{0, "0.010846583"}, {100, "0.010846583"}, {1, "0.010869372"}, {99, "0.010869372"}, {50, "0.024883766"}};
  for (const auto& m : metric) {
    EXPECT_TRUE(testing::shows_as(s.patches[0].xmet[g.at(m.ix, 7)], m.value)) << "ix " << m.ix;
    EXPECT_TRUE(testing::shows_as(s.patches[0].zmet[g.at(7, m.ix)], m.value)) << "iz " << m.ix;
  }
  // Symmetric about xmax / 2 up to rounding.
  for (int i = 0; i <= 100; ++i) EXPECT_NEAR(s.xco[i] + s.xco[100 - i], 100.0f, 2e-5f);

  const auto tiny_owned = grid_state({1, 0.001f}, dir);
  const State& tiny = *tiny_owned;
  EXPECT_TRUE(testing::shows_as(tiny.xco[0], "2.9802322E-06"));
  EXPECT_EQ(tiny.xco[100], 100.0f);
}

// Breaks cut the model into columns and rows, each a grid of its own: the
// nodes on a break lie on it exactly in both patches, the first column and
// row are the one-box grid of their extent, and the union grid holds every
// line once.
TEST(Grid, PatchesShareTheirBreakNodesAndMakeTheUnionGrid) {
  for (const int istretch : {0, 1}) {
    State s;
    s.xmax = 1000.0f;
    s.zmax = 900.0f;
    s.istretch = istretch;
    s.gammax = s.gammaz = 0.95f;
    s.settings.x_breaks = {400.0f};
    s.settings.z_breaks = {300.0f, 610.5f};
    s.settings.nx = {50, 60};
    s.settings.nz = {30, 40, 24};
    s.allocate(patch_layout(s), 1);
    build_grid(s);
    ASSERT_EQ(s.grid, (GridShape{110, 94}));
    ASSERT_EQ(s.xco.size(), 111u);
    ASSERT_EQ(s.zco.size(), 95u);
    const PatchLayout& l = s.layout;
    const auto patch = [&](int i, int j) -> const Patch& { return s.patches[static_cast<std::size_t>(l.index(i, j))]; };
    EXPECT_EQ(patch(0, 0).xco.back(), 400.0f);
    EXPECT_EQ(patch(1, 2).xco.front(), 400.0f);
    EXPECT_EQ(patch(1, 0).zco.back(), 300.0f);
    EXPECT_EQ(patch(1, 1).zco.front(), 300.0f);
    EXPECT_EQ(patch(0, 1).zco.back(), 610.5f);
    EXPECT_EQ(patch(0, 2).zco.front(), 610.5f);
    const GridAxis first = build_axis(50, istretch, 0.95f, 400.0f);
    EXPECT_EQ(std::vector<float>(patch(0, 1).xco.begin(), patch(0, 1).xco.end() - 1),
              std::vector<float>(first.co.begin(), first.co.end() - 1));
    const GridAxis last = build_axis(24, istretch, 0.95f, 289.5f);
    for (int iz = 0; iz <= 24; ++iz) {
      EXPECT_EQ(patch(1, 2).zmet[patch(1, 2).grid.at(3, iz)], last.metric[iz]);
      if (iz > 0) {
        EXPECT_EQ(patch(1, 2).zco[iz], static_cast<float>(610.5 + last.co[iz])) << iz;
      }
    }
    EXPECT_NEAR(s.zco.back(), 900.0f, 1e-3f);
    // The union lines: column 0, then column 1 without its first line.
    std::vector<float> lines = patch(0, 0).xco;
    lines.insert(lines.end(), patch(1, 0).xco.begin() + 1, patch(1, 0).xco.end());
    EXPECT_EQ(s.xco, lines);
    for (std::size_t i = 1; i < s.xco.size(); ++i) ASSERT_LT(s.xco[i - 1], s.xco[i]) << i;
  }
}

}  // namespace
}  // namespace cheb2d
