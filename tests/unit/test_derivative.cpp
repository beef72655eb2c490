// The differentiation matrices and the derivative operator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "test_support.hpp"

namespace cheb2d {
namespace {

// The grid of a parameter file without nx and nz settings.
constexpr GridShape g{};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(DerivativeMatrix, CheckValuesAndTranspose) {
  State s;
  init_der_matrix(s);
  const auto d = [&](int i, int j) { return s.patches[0].dmx[i + g.npx() * j]; };
  const struct {
    int i, j;
    const char* value;
  } cases[] = {{0, 100, "0.5"},     {100, 0, "-0.5"},     {0, 1, "-4052.957"},  {1, 0, "1013.2393"},
               {1, 1, "-506.4946"}, {1, 2, "-675.76495"}, {99, 99, "506.4946"}, {50, 49, "31.836227"},
               {0, 0, "3333.5"},    {100, 100, "-3333.5"}};
  for (const auto& c : cases) EXPECT_TRUE(testing::shows_as(d(c.i, c.j), c.value)) << c.i << "," << c.j;
  for (int i = 0; i <= g.nx; ++i)
    for (int j = 0; j <= g.nx; ++j) ASSERT_TRUE(same_bits(s.patches[0].dmz[i + g.npz() * j], d(j, i)));
  double row0 = 0.0;
  for (int j = 0; j <= g.nx; ++j) row0 += d(0, j);
  EXPECT_NEAR(row0, 0.22, 0.05);
}

TEST(DerivativeMatrix, FollowsTheGridSizeOfEachDirection) {
  for (const GridShape shape : {GridShape{100, 100}, GridShape{63, 39}, GridShape{32, 10}}) {
    State s(shape, 1);
    init_der_matrix(s);
    const int npx = shape.npx(), npz = shape.npz();
    const auto corner = [](int n) { return static_cast<float>((2.0 * n * n + 1.0) / 6.0); };
    EXPECT_EQ(s.patches[0].dmx[0], corner(shape.nx));
    EXPECT_EQ(s.patches[0].dmx[shape.nx + npx * shape.nx], -corner(shape.nx));
    EXPECT_EQ(s.patches[0].dmz[0], corner(shape.nz));
    EXPECT_EQ(s.patches[0].dmz[shape.nz + npz * shape.nz], -corner(shape.nz));
    // D(0, n) = (-1)^n / 2; dmz is stored transposed.
    EXPECT_EQ(s.patches[0].dmx[npx * shape.nx], shape.nx % 2 == 0 ? 0.5f : -0.5f);
    EXPECT_EQ(s.patches[0].dmz[shape.nz], shape.nz % 2 == 0 ? 0.5f : -0.5f);
  }
}

// A run with breaks: its patches take the differentiation matrix of their
// float nodes, whose rows sum to 0 and which differentiates the identity
// exactly up to the rounding of its entries; the closed form on the same
// nodes is far off at the edge rows of large grids.
TEST(DerivativeMatrix, PatchesTakeTheAccurateMatrixOfTheirNodes) {
  State s;
  s.settings.x_breaks = {500.0f};
  s.settings.nx = {200, 50};
  s.settings.nz = {30};
  s.allocate(patch_layout(s), 1);
  init_der_matrix(s);
  State one(GridShape{200, 30}, 1);
  init_der_matrix(one);
  const auto worst = [](const std::vector<float>& d, int n, bool identity) {
    std::vector<float> x(static_cast<std::size_t>(n) + 1);
    chebyshev_points(n, x.data());
    double largest = 0.0;
    for (int i = 0; i <= n; ++i) {
      double sum = 0.0;
      for (int j = 0; j <= n; ++j) sum += static_cast<double>(d[i + (n + 1) * j]) * (identity ? x[j] : 1.0);
      largest = std::max(largest, std::fabs(sum - (identity ? 1.0 : 0.0)));
    }
    return largest;
  };
  for (const Patch& p : s.patches) {
    EXPECT_LT(worst(p.dmx, p.grid.nx, false), 1e-3) << p.grid.nx;
    EXPECT_LT(worst(p.dmx, p.grid.nx, true), 1e-2) << p.grid.nx;
  }
  EXPECT_GT(worst(one.patches[0].dmx, 200, false), 1.0);
}

class DerivativeOperator : public ::testing::Test {
 protected:
  void SetUp() override { init_der_matrix(s); }
  State s;
  Plane out = Plane(g.npts());
};

TEST_F(DerivativeOperator, OfPolynomialsAlongEachDirection) {
  std::vector<float> x(g.npx()), z(g.npz());
  chebyshev_points(g.nx, x.data());
  chebyshev_points(g.nz, z.data());
  Plane in(g.npts());
  // A field that varies only with iz has no x derivative, and vice versa.
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix) in[g.at(ix, iz)] = z[iz] * z[iz];
  pder(s.patches[0], out.data(), in.data(), 'x');
  // Row sums of the single-precision matrix are not exactly zero (row 0: 0.22).
  for (float v : out) ASSERT_NEAR(v, 0.0f, 0.25f);
  // d/ds of s is 1 (the edge rows carry the largest rounding errors).
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix) in[g.at(ix, iz)] = x[ix];
  pder(s.patches[0], out.data(), in.data(), 'x');
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 1; ix < g.nx; ++ix) ASSERT_NEAR(out[g.at(ix, iz)], 1.0f, 0.05f) << ix;
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix) in[g.at(ix, iz)] = z[iz];
  pder(s.patches[0], out.data(), in.data(), 'z');
  for (int iz = 1; iz < g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix) ASSERT_NEAR(out[g.at(ix, iz)], 1.0f, 0.05f) << iz;
}

}  // namespace
}  // namespace cheb2d
