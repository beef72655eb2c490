// The fast derivative products (`arithmetic = fast`) against the exact
// operator: the same derivative up to single-precision rounding, with each
// library, along each direction, on grids whose lines fill no whole block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "solver/derivative_fast.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

// A polynomial field of low degree on the collocation points of the grid,
// and its derivative along dir (the interpolant's derivative is exact).
struct Polynomial {
  Plane field, derivative;
  Polynomial(const GridShape& g, char dir) : field(g.npts()), derivative(g.npts()) {
    std::vector<float> x(g.npx()), z(g.npz());
    chebyshev_points(g.nx, x.data());
    chebyshev_points(g.nz, z.data());
    for (int iz = 0; iz < g.npz(); ++iz)
      for (int ix = 0; ix < g.npx(); ++ix) {
        const double a = x[ix], b = z[iz];
        field[g.at(ix, iz)] = static_cast<float>(a * a * a * b * b - 2.0 * a * b + 0.5 * b + 1.0);
        derivative[g.at(ix, iz)] =
            static_cast<float>(dir == 'x' ? 3.0 * a * a * b * b - 2.0 * b : 2.0 * a * a * a * b - 2.0 * a + 0.5);
      }
  }
};

constexpr double float_eps = 5.9604644775390625e-08;  // half an ulp of 1.0f

// How far a derivative may be from another by rounding alone, as a multiple
// of that: for the sums of the matrix products, each point's
// eps * sqrt(terms) * (sum of the magnitudes of its terms); for the
// transform, eps * N^2 * (largest value of the line).
double worst_rounding_ratio(const State& s, char dir, const Plane& in, const Plane& want, const Plane& got,
                            bool products) {
  const GridShape& g = s.grid;
  const int n = dir == 'x' ? g.npx() : g.npz();
  double worst = 0.0;
  for (int iz = 0; iz < g.npz(); ++iz)
    for (int ix = 0; ix < g.npx(); ++ix) {
      double scale = 0.0;
      for (int k = 0; k < n; ++k) {
        const float f = dir == 'x' ? in[g.at(k, iz)] : in[g.at(ix, k)];
        scale = products ? scale + std::abs(static_cast<double>(dir == 'x' ? s.patches[0].dmx[ix + g.npx() * k]
                                                                           : s.patches[0].dmz[k + g.npz() * iz]) *
                                            f)
                         : std::max(scale, std::abs(static_cast<double>(f)));
      }
      scale *= float_eps * (products ? std::sqrt(static_cast<double>(n)) : static_cast<double>(n) * n);
      const double diff = std::abs(static_cast<double>(want[g.at(ix, iz)]) - got[g.at(ix, iz)]);
      worst = std::max(worst, diff / scale);
    }
  return worst;
}

TEST(FastDerivative, EqualsTheExactOperatorOrTheInterpolantsDerivativeUpToRounding) {
  const GridShape grids[] = {{100, 100}, {63, 39}, {32, 10}, {300, 8}};
  int compared = 0;
  for (FastMethod method : {FastMethod::gemm, FastMethod::transform}) {
    if (!fast_method_available(method)) continue;
    for (const GridShape& g : grids) {
      State s(g, 1);
      init_der_matrix(s);
      s.patches[0].fast = std::make_unique<FastProducts>(g, &method);
      for (char dir : {'x', 'z'}) {
        const Polynomial f(g, dir);
        Plane got(g.npts());
        pder_fast(s.patches[0], got.data(), f.field.data(), dir);
        const std::string what = std::string(fast_method_name(method)) + ", " + std::to_string(g.npx()) + " x " +
                                 std::to_string(g.npz()) + ", along " + dir;
        if (method == FastMethod::gemm) {
          // The products of the program's own matrix, summed in another
          // order: the exact operator's results up to the rounding of
          // sums of a few hundred terms.
          Plane want(g.npts()), work(g.npts());
          pder_reference(s.patches[0], want.data(), f.field.data(), dir, work.data());
          EXPECT_LT(worst_rounding_ratio(s, dir, f.field, want, got, true), 4.0) << what;
        } else {
          // The transform differentiates the interpolant itself, without
          // the matrix's rounding of its entries (which grows with the
          // points per line near the ends).
          EXPECT_LT(worst_rounding_ratio(s, dir, f.field, f.derivative, got, false), 4.0) << what;
        }
        // The same call again, and in place: the same bytes.
        Plane again = f.field;
        pder_fast(s.patches[0], again.data(), again.data(), dir);
        EXPECT_TRUE(again == got) << what;
        ++compared;
      }
    }
  }
  if (compared == 0) GTEST_SKIP() << "this build has no fast arithmetic";
}

TEST(FastDerivative, BlocksAndTilesCoverEveryLineAndPointOnceAndFollowTheGridAlone) {
  for (const GridShape& g : {GridShape{100, 100}, GridShape{800, 20}, GridShape{2, 2}, GridShape{47, 23}}) {
    const FastProducts f(g);
    for (char dir : {'x', 'z'}) {
      const FastDirection& d = f.along(dir);
      EXPECT_EQ(d.lines, dir == 'x' ? g.npz() : g.npx());
      EXPECT_EQ(d.first_line(0), 0);
      EXPECT_EQ(d.first_line(d.blocks), d.lines);
      for (int b = 0; b < d.blocks; ++b) EXPECT_LT(d.first_line(b), d.first_line(b + 1)) << "empty block " << b;
      EXPECT_EQ(d.method, fast_method_for(d.points));
    }
    // Every grid point in one tile, no tile empty or larger than the jobs'
    // room for its derivatives.
    std::vector<int> covered(static_cast<std::size_t>(g.npts()), 0);
    const FastTiles& tiles = f.tiles();
    for (int n = 0; n < tiles.count(); ++n) {
      const FastTiles::Tile t = tiles.tile(n);
      EXPECT_TRUE(t.ix0 < t.ix1 && t.ix1 - t.ix0 <= FastTiles::max_rows) << "tile " << n;
      EXPECT_TRUE(t.iz0 < t.iz1 && t.iz1 - t.iz0 <= FastTiles::max_cols) << "tile " << n;
      for (int iz = t.iz0; iz < t.iz1; ++iz)
        for (int ix = t.ix0; ix < t.ix1; ++ix) ++covered[static_cast<std::size_t>(g.at(ix, iz))];
    }
    EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int c) { return c == 1; }))
        << g.npx() << " x " << g.npz();
  }
}

}  // namespace
}  // namespace cheb2d
