// The built-in medium models.
#include <gtest/gtest.h>

#include <cmath>

#include "setup/setup_summary.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

// The grid of a parameter file without nx and nz settings.
constexpr GridShape g{};

TEST(Medium, HomogeneousFormulas) {
  State s;
  s.model_type = 1;
  s.vs0 = 2000.0f;
  s.vp0 = 3500.0f;
  s.rho0 = 2500.0f;
  el_model(s);
  const float mu = static_cast<float>((2000.0 * 2000.0) * 2500.0);
  const float lam = static_cast<float>((3500.0 * 3500.0) * 2500.0 - static_cast<double>(mu) * 2.0);
  for (int p = 0; p < g.npts(); ++p) {
    ASSERT_EQ(s.patches[0].rho[p], 2500.0f);
    ASSERT_EQ(s.patches[0].mu[p], mu);
    ASSERT_EQ(s.patches[0].lam[p], lam);
  }
  State noshear;
  noshear.model_type = 1;
  noshear.vp0 = 3000.0f;
  noshear.rho0 = 2000.0f;
  el_model(noshear);
  EXPECT_EQ(noshear.patches[0].mu[0], 0.0f);
  EXPECT_EQ(noshear.patches[0].lam[0], static_cast<float>(3000.0 * 3000.0 * 2000.0));
}

TEST(Medium, ThreeLayersByDepth) {
  testing::ScratchDir dir;
  for (float zmax : {600.0f, 400.0f}) {
    State s;
    s.outdir = dir.path();
    s.xmax = 100.0f;
    s.zmax = zmax;
    s.model_type = 2;
    s.vp0 = 1.0f;
    build_grid(s);
    el_model(s);
    EXPECT_EQ(s.vp0, 5000.0f);
    EXPECT_TRUE(testing::shows_as(s.vs0, "2886.7515"));
    EXPECT_EQ(s.rho0, 2500.0f);
    for (int iz = 0; iz <= g.nz; ++iz) {
      const float z = s.zco[iz];
      const int layer = z <= 200.0f ? 1 : z <= 300.0f ? 2 : 3;
      const float mu = s.patches[0].mu[g.at(3, iz)], lam = s.patches[0].lam[g.at(3, iz)];
      ASSERT_EQ(s.patches[0].rho[g.at(3, iz)], 2500.0f);
      if (layer == 1) {
        ASSERT_EQ(mu, 10208333824.0f) << iz;
        ASSERT_EQ(lam, 10208332800.0f) << iz;
      } else if (layer == 2) {
        ASSERT_EQ(mu, 16874999808.0f) << iz;
        ASSERT_EQ(lam, 16875000832.0f) << iz;
      } else {
        ASSERT_EQ(mu, 20833335296.0f) << iz;
        ASSERT_EQ(lam, 20833329152.0f) << iz;
      }
    }
  }
  // The layer boundaries are inclusive from above: zco exactly 200 (zmax 400)
  // and exactly 300 (zmax 600) sit on the middle grid row.
  State a;
  a.outdir = dir.path();
  a.xmax = 100.0f;
  a.zmax = 400.0f;
  a.model_type = 2;
  build_grid(a);
  el_model(a);
  ASSERT_EQ(a.zco[g.nz / 2], 200.0f);
  EXPECT_EQ(a.patches[0].mu[g.at(0, g.nz / 2)], 10208333824.0f);
  a.zmax = 600.0f;
  build_grid(a);
  el_model(a);
  ASSERT_EQ(a.zco[g.nz / 2], 300.0f);
  EXPECT_EQ(a.patches[0].mu[g.at(0, g.nz / 2)], 16874999808.0f);
}

// A medium that changes on a break gives each side its own material at the
// shared nodes: the built-in layers on z_breaks = 200 300, and a layered
// media file on z_breaks = layers.
TEST(Medium, AnInterfaceOnABreakGivesEachSideItsOwnMaterial) {
  testing::ScratchDir dir;
  testing::write_file(dir / "layers.txt", "0 3000 1700 2200\n450 4000 2300 2500\n");
  struct Case {
    testing::ParamFile params;
    std::vector<float> vp;  // of each row of patches, top to bottom
  };
  Case cases[] = {{testing::ParamFile().set("model_type", "2").setting("z_breaks", "200 300").setting("nz", "20 12 40"),
                   {3500.0f, 4500.0f, 5000.0f}},
                  {testing::ParamFile()
                       .set("model_type", "3")
                       .set("spare_name", (dir / "layers.txt").string())
                       .setting("z_breaks", "layers")
                       .setting("nz", "30 40"),
                   {3000.0f, 4000.0f}}};
  for (const Case& c : cases) {
    State s;
    s.outdir = dir.path();
    std::istringstream in(c.params.text());
    std::ostringstream console;
    el_input(s, in, console);
    el_model(s);
    ASSERT_EQ(s.layout.rows(), static_cast<int>(c.vp.size()));
    for (const Patch& p : s.patches) {
      const float want = c.vp[static_cast<std::size_t>(p.row)];
      for (const int iz : {0, p.grid.nz})
        for (const int ix : {0, p.grid.nx / 2})
          EXPECT_EQ(vp_at(p, p.grid.at(ix, iz)), want) << "row " << p.row << ", iz " << iz;
    }
  }
}

}  // namespace
}  // namespace cheb2d
