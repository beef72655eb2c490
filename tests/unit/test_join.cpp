// The join of patches at their shared edges: the welded state of one node,
// and the copies of every shared node through whole runs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "test_support.hpp"

namespace cheb2d {
namespace {

// The copies of a node as five floats each, and pointers the weld takes.
struct NodeCopies {
  float low[ncomp + 1], high[ncomp + 1];
  float* low_at[ncomp + 1];
  float* high_at[ncomp + 1];
  NodeCopies() {
    for (int c = 0; c <= ncomp; ++c) low_at[c] = low + c, high_at[c] = high + c;
  }
};

EdgeNode node_between(double rho_a, double vp_a, double vs_a, double rho_b, double vp_b, double vs_b) {
  const auto side = [](double rho, double vp, double vs, double& zp, double& zs, double& q) {
    const double mu = rho * vs * vs, m = rho * vp * vp, lam = m - 2.0 * mu;
    zp = std::sqrt(m * rho), zs = std::sqrt(rho * mu), q = lam / m;
  };
  EdgeNode n{0, 0, 0, 0, 0, 0, 0, 0, rho_a == rho_b && vp_a == vp_b && vs_a == vs_b};
  side(rho_a, vp_a, vs_a, n.zp_low, n.zs_low, n.q_low);
  side(rho_b, vp_b, vs_b, n.zp_high, n.zs_high, n.q_high);
  return n;
}

// The welded state keeps each side's outgoing characteristics, gives both
// copies one normal velocity and stress, one tangential velocity and one
// shear stress, moves each side's stress along the edge by its own lam / M,
// and welding it again changes nothing. A fluid side keeps its tangential
// velocity and takes no shear stress.
TEST(Join, TheWeldKeepsEachSidesOutgoingCharacteristics) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const struct {
    EdgeNode node;
    bool fluid_high;
  } cases[] = {{node_between(2000, 2000, 1155, 2500, 4000, 2300), false},
               {node_between(2500, 3500, 2000, 2500, 3500, 2000), false},
               {node_between(2600, 4000, 2300, 1000, 1500, 0), true}};
  for (const bool normal_x : {true, false})
    for (const auto& c : cases) {
      const EdgeNode& n = c.node;
      const int vn = normal_x ? v_x : v_z, vt = normal_x ? v_z : v_x;
      const int snn = normal_x ? sigma_xx : sigma_zz, stt = normal_x ? sigma_zz : sigma_xx;
      NodeCopies x;
      for (int k = 1; k <= ncomp; ++k) {
        x.low[k] = u(rng) * (k <= v_z ? 1.0f : 1e7f);
        x.high[k] = u(rng) * (k <= v_z ? 1.0f : 1e7f);
      }
      if (c.fluid_high) x.high[sigma_xz] = 0.0f;
      const NodeCopies before = x;
      weld(n, normal_x, x.low_at, x.high_at);
      const auto outgoing = [](double v, double s, double z, double sign) { return v + sign * s / z; };
      const double scale = 1e-6;
      EXPECT_NEAR(outgoing(x.low[vn], x.low[snn], n.zp_low, 1), outgoing(before.low[vn], before.low[snn], n.zp_low, 1),
                  scale);
      EXPECT_NEAR(outgoing(x.high[vn], x.high[snn], n.zp_high, -1),
                  outgoing(before.high[vn], before.high[snn], n.zp_high, -1), scale);
      EXPECT_EQ(x.low[vn], x.high[vn]);
      EXPECT_EQ(x.low[snn], x.high[snn]);
      EXPECT_EQ(x.low[sigma_xz], x.high[sigma_xz]);
      if (n.same_material) {
        // One stress along the edge: the mean of each side's own.
        EXPECT_EQ(x.low[stt], x.high[stt]);
        EXPECT_NEAR(2.0 * x.low[stt] - before.low[stt] - before.high[stt],
                    n.q_low * ((x.low[snn] - before.low[snn]) + (x.high[snn] - before.high[snn])), 2.0);
      } else {
        EXPECT_NEAR(x.low[stt] - before.low[stt], n.q_low * (x.low[snn] - before.low[snn]), 1.0);
        EXPECT_NEAR(x.high[stt] - before.high[stt], n.q_high * (x.high[snn] - before.high[snn]), 1.0);
      }
      EXPECT_NEAR(outgoing(x.low[vt], x.low[sigma_xz], n.zs_low, 1),
                  outgoing(before.low[vt], before.low[sigma_xz], n.zs_low, 1), scale);
      if (c.fluid_high) {
        EXPECT_EQ(x.high[vt], before.high[vt]);
        EXPECT_EQ(x.low[sigma_xz], 0.0f);
      } else {
        EXPECT_EQ(x.low[vt], x.high[vt]);
        EXPECT_NEAR(outgoing(x.high[vt], x.high[sigma_xz], n.zs_high, -1),
                    outgoing(before.high[vt], before.high[sigma_xz], n.zs_high, -1), scale);
      }
      const NodeCopies once = x;
      weld(n, normal_x, x.low_at, x.high_at);
      for (int k = 1; k <= ncomp; ++k) {
        EXPECT_EQ(x.low[k], once.low[k]) << k;
        EXPECT_EQ(x.high[k], once.high[k]) << k;
      }
    }
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Through a whole run the copies of every shared node stay the same floats
// (the stress along the edge excepted where the material jumps across it),
// at every edge treatment: on three columns of unequal sizes over two rows,
// with a node where four patches meet and nodes on every outer edge; in a
// homogeneous medium and on the built-in layers with an interface on a
// break.
TEST(Join, TheCopiesOfEverySharedNodeStayTheSameFloats) {
  for (const char* model : {"1", "2"})
    for (const char* ibound : {"1", "2", "3"}) {
      testing::ScratchDir dir;
      testing::ParamFile p;
      p.set("model_type", model).set("ibound", ibound).set("nt", "60").set("dt", "0.1").set("ixe", "60");
      p.set("xxs", "390.0").set("zzs", "210.0").set("alpha", "30.0").set("izrec", "4");
      p.setting("x_breaks", "400 730").setting("z_breaks", "200").setting("nx", "24 20 18").setting("nz", "12 40");
      State s;
      s.outdir = dir.path();
      std::istringstream in(p.text());
      std::ostringstream console;
      el_input(s, in, console);
      el_init(s, console);
      el_model(s);
      s.it = 1;
      s.threads = 3;
      time_loop(s, console, 60, {});
      ASSERT_EQ(s.joins.size(), 2u * 2u + 3u);
      const std::string what = std::string("model_type ") + model + ", ibound " + ibound;
      int moving = 0;
      for (const SharedEdge& e : s.joins) {
        const Patch &a = s.patches[static_cast<std::size_t>(e.low)], &b = s.patches[static_cast<std::size_t>(e.high)];
        const int stt = e.normal_x ? sigma_zz : sigma_xx;
        for (const EdgeNode& n : e.nodes) {
          const bool same_material = a.mu[n.low] == b.mu[n.high] && a.lam[n.low] == b.lam[n.high];
          for (int c = 1; c <= ncomp; ++c) {
            const float x = a.wavefield.plane(current, c)[n.low], y = b.wavefield.plane(current, c)[n.high];
            if (c != stt || same_material) {
              ASSERT_TRUE(same_bits(x, y)) << what << ", component " << c << ": " << x << " vs " << y;
            }
            moving += x != 0.0f;
          }
        }
      }
      EXPECT_GT(moving, 500) << what;
    }
}

// A receiver on a break, or where four patches meet, reads the same bits
// from every patch that holds it: the copies of the shared nodes are the
// same floats, and along the break both patches have the same lines.
TEST(Join, AReceiverOnABreakReadsTheSameBitsFromEverySide) {
  testing::ScratchDir dir;
  testing::ParamFile p;
  p.set("model_type", "2").set("ibound", "3").set("nt", "40").set("dt", "0.1").set("ixe", "60").set("izrec", "4");
  p.set("xxs", "420.0").set("zzs", "180.0").set("istretch", "1").set("gammax", "0.9").set("gammaz", "0.9");
  p.setting("x_breaks", "400 730").setting("z_breaks", "200").setting("nx", "24 20 18").setting("nz", "12 40");
  State s;
  s.outdir = dir.path();
  std::istringstream in(p.text());
  std::ostringstream console;
  el_input(s, in, console);
  el_init(s, console);
  el_model(s);
  s.it = 1;
  time_loop(s, console, 40, {});
  const struct {
    float x, z;
    int patches;  // that hold it
  } points[] = {{400.0f, 123.4f, 2}, {611.1f, 200.0f, 2}, {400.0f, 200.0f, 4}, {730.0f, 350.5f, 2}, {400.0f, 0.0f, 2}};
  for (const auto& at : points) {
    std::vector<float> read;
    for (const Patch& patch : s.patches) {
      const bool holds = at.x >= patch.xco.front() && at.x <= patch.xco.back() && at.z >= patch.zco.front() &&
                         at.z <= patch.zco.back();
      if (!holds) continue;
      const PointWeights w = GridInterpolant(s, patch).at(at.x, at.z);
      read.push_back(interpolate(patch.grid.npx(), patch.wavefield.plane(current, v_z), w));
    }
    ASSERT_EQ(static_cast<int>(read.size()), at.patches) << at.x << ", " << at.z;
    EXPECT_NE(read.front(), 0.0f) << at.x << ", " << at.z;
    for (const float v : read) EXPECT_TRUE(same_bits(v, read.front())) << at.x << ", " << at.z << ": " << v;
  }
}

}  // namespace
}  // namespace cheb2d
