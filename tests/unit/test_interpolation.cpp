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

TEST(PointSource, HasIntegralOneItsCentreAtThePointAndFourGridLinesEachSide) {
  for (const GridCase& c : grids()) {
    const auto s = grid_of(c.params);
    const GridShape& g = s->grid;
    const Plane q = quadrature_weights(*s);
    const float x = s->xmax * 0.37f, z = s->zmax * 0.61f;
    const Plane d = point_source_distribution(*s, x, z)[0];
    double integral = 0.0, mx = 0.0, mz = 0.0;
    int ix_lo = g.nx, ix_hi = 0, iz_lo = g.nz, iz_hi = 0;
    for (int iz = 0; iz <= g.nz; ++iz)
      for (int ix = 0; ix <= g.nx; ++ix) {
        const double v = static_cast<double>(d[g.at(ix, iz)]) * q[g.at(ix, iz)];
        if (d[g.at(ix, iz)] == 0.0f) continue;
        integral += v;
        mx += v * s->xco[ix];
        mz += v * s->zco[iz];
        ix_lo = std::min(ix_lo, ix), ix_hi = std::max(ix_hi, ix);
        iz_lo = std::min(iz_lo, iz), iz_hi = std::max(iz_hi, iz);
      }
    EXPECT_NEAR(integral, 1.0, 1e-6) << c.name;
    EXPECT_LE(ix_hi - ix_lo, 8) << c.name;
    EXPECT_LE(iz_hi - iz_lo, 8) << c.name;
    // The centroid lies at the point, within a small part of a spacing.
    const double spacing_x = s->xco[ix_hi] - s->xco[ix_hi - 1], spacing_z = s->zco[iz_hi] - s->zco[iz_hi - 1];
    EXPECT_LT(std::fabs(mx / integral - x), 0.05 * spacing_x) << c.name;
    EXPECT_LT(std::fabs(mz / integral - z), 0.05 * spacing_z) << c.name;
  }
}

TEST(PointSource, OnAGridPointIsThatPointOverItsQuadratureWeight) {
  const auto s = grid_of(grids()[1].params);
  const GridShape& g = s->grid;
  const int ix = 40, iz = 71;
  const Plane d = point_source_distribution(*s, s->xco[ix], s->zco[iz])[0];
  for (int p = 0; p < g.npts(); ++p)
    if (p != g.at(ix, iz)) {
      ASSERT_EQ(d[p], 0.0f) << p;
    }
  EXPECT_FLOAT_EQ(d[g.at(ix, iz)], 1.0f / quadrature_weights(*s)[g.at(ix, iz)]);
}

// The quadrature weights of one patch's points.
Plane patch_quadrature(const Patch& p) {
  const GridShape& g = p.grid;
  const std::vector<double> cx = clenshaw_curtis_weights(g.nx), cz = clenshaw_curtis_weights(g.nz);
  Plane q(g.npts());
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix)
      q[g.at(ix, iz)] = static_cast<float>(cx[ix] / p.xmet[g.at(ix, iz)] * (cz[iz] / p.zmet[g.at(ix, iz)]));
  return q;
}

// Across patches the point source keeps its integral 1 and its centre at
// the point, inside a patch, near a break, on a break and where four
// patches meet: it reaches over the break into the neighbour's lines,
// every copy of a shared node holds the same value, and it is no spike on
// an edge line.
TEST(PointSource, AcrossPatchesHasIntegralOneItsCentreAtThePointAndOneValuePerNode) {
  testing::ParamFile p;
  p.set("istretch", "1").set("gammax", "0.99").set("gammaz", "0.99");
  p.setting("x_breaks", "400").setting("z_breaks", "550").setting("nx", "40 56").setting("nz", "50 40");
  const auto s = grid_of(p);
  const struct {
    float x, z;
  } points[] = {{212.3f, 301.7f}, {403.0f, 300.0f}, {400.0f, 612.5f}, {400.0f, 550.0f}, {396.0f, 547.5f}};
  for (const auto& at : points) {
    const std::vector<Plane> d = point_source_distribution(*s, at.x, at.z);
    ASSERT_EQ(d.size(), 4u);
    double integral = 0.0, mx = 0.0, mz = 0.0, largest = 0.0;
    int patches = 0;
    for (std::size_t n = 0; n < d.size(); ++n) {
      const Patch& patch = s->patches[n];
      const Plane q = patch_quadrature(patch);
      bool touched = false;
      for (int iz = 0; iz <= patch.grid.nz; ++iz)
        for (int ix = 0; ix <= patch.grid.nx; ++ix) {
          const float v = d[n][patch.grid.at(ix, iz)];
          if (v == 0.0f) continue;
          touched = true;
          const double w = static_cast<double>(v) * q[patch.grid.at(ix, iz)];
          integral += w, mx += w * patch.xco[ix], mz += w * patch.zco[iz];
          largest = std::max(largest, std::fabs(static_cast<double>(v)));
        }
      patches += touched;
    }
    const std::string what = "at (" + std::to_string(at.x) + ", " + std::to_string(at.z) + ")";
    EXPECT_NEAR(integral, 1.0, 1e-6) << what;
    EXPECT_LT(std::fabs(mx / integral - at.x), 0.3) << what;
    EXPECT_LT(std::fabs(mz / integral - at.z), 0.3) << what;
    // No value far above 1 / (h^2), h the local spacing (about 10 m).
    EXPECT_LT(largest, 0.05) << what;
    EXPECT_GE(patches, at.x == 212.3f ? 1 : 2) << what;
    for (const SharedEdge& e : s->joins.empty() ? shared_edges(s->layout, s->patches) : s->joins)
      for (const EdgeNode& node : e.nodes)
        ASSERT_EQ(d[static_cast<std::size_t>(e.low)][node.low], d[static_cast<std::size_t>(e.high)][node.high]) << what;
  }
}

}  // namespace
}  // namespace cheb2d
