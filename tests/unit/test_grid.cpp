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

}  // namespace
}  // namespace cheb2d
