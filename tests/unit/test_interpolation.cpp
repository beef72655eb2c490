// The Chebyshev interpolant at any point of the model (the receivers of a
// receivers file), the quadrature of the grid and the point source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

#include "test_support.hpp"

namespace cheb2d {
namespace {

// The grid of a parameter file, built as the run builds it.
std::unique_ptr<State> grid_of(const testing::ParamFile& p) {
  auto s = std::make_unique<State>();
  std::istringstream in(p.text());
  std::ostringstream console;
  el_input(*s, in, console);
  build_grid(*s);
  return s;
}

struct GridCase {
  const char* name;
  testing::ParamFile params;
};

std::vector<GridCase> grids() {
  testing::ParamFile plain, stretched, oblong;
  plain.set("xmax", "1000.0").set("zmax", "600.0");
  stretched.set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.9");
  oblong.setting("nx", "37").setting("nz", "12").set("ixe", "30").set("izrec", "3").set("xmax", "3000.0");
  oblong.set("istretch", "1").set("gammax", "0.95").set("gammaz", "0.8");
  return {{"unstretched", plain}, {"stretched", stretched}, {"37 x 12, stretched", oblong}};
}

double chebyshev_t(int k, double x) { return std::cos(k * std::acos(std::clamp(x, -1.0, 1.0))); }

// A field that is a polynomial of the collocation coordinates up to the
// grid's degree is interpolated to single precision anywhere.
TEST(Interpolation, ReproducesPolynomialsOfTheGridsDegreeAnywhere) {
  for (const GridCase& c : grids()) {
    const auto s = grid_of(c.params);
    const GridShape& g = s->grid;
    std::vector<float> cx(g.npx()), cz(g.npz());
    chebyshev_points(g.nx, cx.data());
    chebyshev_points(g.nz, cz.data());
    const auto field = [&](double xi, double zeta) {
      return chebyshev_t(g.nx, xi) * chebyshev_t(3, zeta) + 0.5 * chebyshev_t(5, xi) * chebyshev_t(g.nz, zeta);
    };
    Plane f(g.npts());
    for (int iz = 0; iz <= g.nz; ++iz)
      for (int ix = 0; ix <= g.nx; ++ix) f[g.at(ix, iz)] = static_cast<float>(field(cx[ix], cz[iz]));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> ux(0.0f, s->xmax), uz(0.0f, s->zmax);
    double worst = 0.0;
    for (int n = 0; n < 200; ++n) {
      const float x = ux(rng), z = uz(rng);
      const double want = field(collocation_coordinate(x_axis(*s, s->patches[0]), x),
                                collocation_coordinate(z_axis(*s, s->patches[0]), z));
      worst = std::max(worst, std::fabs(interpolate(g.npx(), f.data(), point_weights(*s, x, z)) - want));
    }
    std::printf("%s: largest error %.2e\n", c.name, worst);
    EXPECT_LT(worst, 5e-7) << c.name;
  }
}

TEST(Interpolation, AReceiverOnAGridPointReadsTheStoredValue) {
  for (const GridCase& c : grids()) {
    const auto s = grid_of(c.params);
    const GridShape& g = s->grid;
    // Every other value is not a number: none of it may reach the result.
    Plane f(g.npts(), std::numeric_limits<float>::quiet_NaN());
    const int ix = g.nx / 3, iz = g.nz - 1;
    f[g.at(ix, iz)] = 1.2345678e-30f;
    const PointWeights w = point_weights(*s, s->xco[ix], s->zco[iz]);
    EXPECT_EQ(w.x.w, std::vector<float>{1.0f}) << c.name;
    EXPECT_EQ(w.x.first, ix) << c.name;
    EXPECT_EQ(interpolate(g.npx(), f.data(), w), 1.2345678e-30f) << c.name;
    const std::vector<double> copy(f.begin(), f.end());
    float a = 0.0f, b = 0.0f;
    interpolate_pair(g.npx(), copy.data(), copy.data(), w, a, b);
    EXPECT_EQ(a, 1.2345678e-30f) << c.name;
    // Its sign too.
    f[g.at(ix, iz)] = -0.0f;
    EXPECT_TRUE(std::signbit(interpolate(g.npx(), f.data(), w))) << c.name;
    // A coordinate copied from the _xco record (7 significant digits) lies on
    // the grid line too.
    char field[real_width + 1] = {};
    format_real(s->xco[ix], field);
    const AxisWeights copied = AxisInterpolant(x_axis(*s, s->patches[0])).at(std::stof(field));
    EXPECT_EQ(copied.first, ix) << c.name << ": " << field;
    EXPECT_EQ(copied.w.size(), 1u) << c.name;
  }
}

// The fast sums against the plain loops, bit for bit, on planes with every
// kind of value, for points anywhere and on grid lines (x, z or both).
TEST(Interpolation, TheFastSumsAreThePlainLoopsBitForBit) {
  for (const GridCase& c : grids()) {
    const auto s = grid_of(c.params);
    const GridShape& g = s->grid;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f), ux(0.0f, s->xmax), uz(0.0f, s->zmax);
    const float specials[] = {0.0f, -0.0f, 1e-42f, -3e38f, std::numeric_limits<float>::infinity()};
    Plane f1(g.npts()), f2(g.npts());
    for (int p = 0; p < g.npts(); ++p) {
      f1[p] = value(rng) * std::pow(10.0f, value(rng) * 30.0f);
      f2[p] = p % 97 == 0 ? specials[p / 97 % 5] : value(rng);
    }
    const std::vector<double> d1(f1.begin(), f1.end()), d2(f2.begin(), f2.end());
    const GridInterpolant interpolant(*s, s->patches[0]);
    for (int n = 0; n < 60; ++n) {
      float x = ux(rng), z = uz(rng);
      if (n % 3 == 1) x = s->xco[n % g.npx()];
      if (n % 4 == 2) z = s->zco[n % g.npz()];
      const PointWeights w = interpolant.at(x, z);
      float v1 = 0.0f, v2 = 0.0f;
      interpolate_pair(g.npx(), d1.data(), d2.data(), w, v1, v2);
      const float p1 = interpolate(g.npx(), f1.data(), w), p2 = interpolate(g.npx(), f2.data(), w);
      EXPECT_EQ(std::memcmp(&v1, &p1, 4), 0) << c.name << " at " << x << ", " << z << ": " << v1 << " vs " << p1;
      EXPECT_EQ(std::memcmp(&v2, &p2, 4), 0) << c.name << " at " << x << ", " << z << ": " << v2 << " vs " << p2;
    }
  }
}

TEST(Interpolation, ClenshawCurtisIntegratesPolynomialsOfItsDegree) {
  for (int n : {2, 7, 100, 131}) {
    const std::vector<double> w = clenshaw_curtis_weights(n);
    for (int k = 0; k <= n; ++k) {
      double sum = 0.0;
      for (int i = 0; i <= n; ++i) sum += w[i] * std::pow(std::cos(i * M_PI / n), k);
      EXPECT_NEAR(sum, k % 2 == 0 ? 2.0 / (k + 1) : 0.0, 1e-13) << "n " << n << " x^" << k;
    }
  }
}

// The quadrature weights of the grid points, as the point source uses them.
Plane quadrature_weights(const State& s) {
  const GridShape& g = s.grid;
  const std::vector<double> cx = clenshaw_curtis_weights(g.nx), cz = clenshaw_curtis_weights(g.nz);
  Plane q(g.npts());
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix)
      q[g.at(ix, iz)] =
          static_cast<float>(cx[ix] / s.patches[0].xmet[g.at(ix, iz)] * (cz[iz] / s.patches[0].zmet[g.at(ix, iz)]));
  return q;
}

// The quadrature of the point source times the field T_m(xi) T_k(zeta) of
// the collocation coordinates, taken at the lines' angles i pi / n (where
// the grid's rounded points would add their rounding times the slope).
double source_times_field(const State& s, const Plane& q, const Plane& d, int m, int k) {
  const GridShape& g = s.grid;
  double sum = 0.0;
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix)
      sum += static_cast<double>(d[g.at(ix, iz)]) * q[g.at(ix, iz)] * std::cos(m * ix * M_PI / g.nx) *
             std::cos(k * iz * M_PI / g.nz);
  return sum;
}

// Positions across the model: inside, on a grid line, on a grid point,
// within a few lines of an edge (where the delta folds back), on an edge
// and in a corner.
std::vector<std::pair<float, float>> source_positions(const State& s) {
  return {{s.xmax * 0.37f, s.zmax * 0.61f},
          {s.xco[s.grid.nx / 3], s.zmax * 0.52f},
          {s.xco[s.grid.nx / 2], s.zco[s.grid.nz / 2]},
          {0.5f * (s.xco[1] + s.xco[2]), s.zco[s.grid.nz - 3]},
          {s.xmax * 0.5f, 0.0f},
          {s.xmax, s.zmax}};
}

// The point source is a delta for the fields the grid carries: up to 0.6
// of the highest degree along each direction the quadrature of the source
// times the field is the field at the point (its integral is 1), wherever
// the point lies.
TEST(PointSource, IsADeltaForTheWavenumbersTheGridCarries) {
  for (const GridCase& c : grids()) {
    const auto s = grid_of(c.params);
    const Plane q = quadrature_weights(*s);
    const int mx = static_cast<int>(0.6 * s->grid.nx), mz = static_cast<int>(0.6 * s->grid.nz);
    const int degrees[][2] = {{0, 0}, {1, 0}, {0, 1}, {mx / 2, 2}, {3, mz / 2}, {mx, mz}};
    for (const auto& [x, z] : source_positions(*s)) {
      const Plane d = point_source_distribution(*s, s->patches[0], x, z);
      const double xi = collocation_coordinate(x_axis(*s, s->patches[0]), x),
                   zeta = collocation_coordinate(z_axis(*s, s->patches[0]), z);
      for (const auto& [m, k] : degrees) {
        const double expected = chebyshev_t(m, xi) * chebyshev_t(k, zeta);
        EXPECT_NEAR(source_times_field(*s, q, d, m, k), expected, 6e-5)
            << c.name << " at (" << x << ", " << z << "), T_" << m << " T_" << k;
      }
    }
  }
}

// The wave of the grid's highest degree, which it carries worst, receives
// next to nothing, wherever the point lies between the lines: a source on a
// grid point is not a spike.
TEST(PointSource, PassesNextToNothingOfTheHighestDegree) {
  for (const GridCase& c : grids()) {
    const auto s = grid_of(c.params);
    const Plane q = quadrature_weights(*s);
    for (const auto& [x, z] : source_positions(*s)) {
      const Plane d = point_source_distribution(*s, s->patches[0], x, z);
      EXPECT_LT(std::fabs(source_times_field(*s, q, d, s->grid.nx, 0)), 1e-4)
          << c.name << " at (" << x << ", " << z << ")";
      EXPECT_LT(std::fabs(source_times_field(*s, q, d, 0, s->grid.nz)), 1e-4)
          << c.name << " at (" << x << ", " << z << ")";
    }
  }
}

// On a model of patches the point source lies in the patch that holds the
// point (on a break, the patch patch_holding names), with its integral 1
// there, and every other patch gets nothing: the stretched mapping of a
// patch the point lies outside would put a second source inside it.
TEST(PointSource, LiesInThePatchThatHoldsThePointAlone) {
  testing::ParamFile p;
  p.set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.99");
  p.setting("x_breaks", "700").setting("z_breaks", "300").setting("nx", "60 40").setting("nz", "30 60");
  const auto s = grid_of(p);
  ASSERT_EQ(s->patches.size(), 4u);
  const std::pair<float, float> points[] = {{500.0f, 200.0f}, {850.0f, 120.0f}, {120.0f, 640.0f},
                                            {910.0f, 930.0f}, {700.0f, 500.0f}, {300.0f, 300.0f}};
  for (const auto& [x, z] : points) {
    const int holder = patch_holding(*s, x, z);
    for (const Patch& patch : s->patches) {
      const GridShape& g = patch.grid;
      const Plane d = point_source_distribution(*s, patch, x, z);
      const std::vector<double> cx = clenshaw_curtis_weights(g.nx), cz = clenshaw_curtis_weights(g.nz);
      double integral = 0.0;
      for (int iz = 0; iz <= g.nz; ++iz)
        for (int ix = 0; ix <= g.nx; ++ix)
          integral += static_cast<double>(d[g.at(ix, iz)]) * cx[ix] / patch.xmet[g.at(ix, iz)] * cz[iz] /
                      patch.zmet[g.at(ix, iz)];
      const bool holds = s->layout.index(patch.column, patch.row) == holder;
      EXPECT_NEAR(integral, holds ? 1.0 : 0.0, 1e-5)
          << "(" << x << ", " << z << ") in patch " << patch.column << ", " << patch.row;
      if (!holds) {
        EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](float v) { return v == 0.0f; }));
      }
    }
  }
}

}  // namespace
}  // namespace cheb2d
