// Seismogram and snapshot files: their layouts, when they are written, and
// the bounded seismogram store.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "run/snapshot_fields.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

// The grid of a parameter file without nx and nz settings.
constexpr GridShape g{};

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (const auto& r : testing::records(text)) n += r == line;
  return n;
}

// On one patch and on patches (whose union grid, each shared node once, is
// the grid of the files: the receivers of lines 19-22 count on it too).
TEST(Seismograms, ReceiverBlocksMatchTheSnapshots) {
  testing::ParamFile one;
  one.set("nt", "20").set("isamp", "2").set("ssamp", "2").set("zzs", "50.0").set("alpha", "30.0").set("izrec", "7");
  testing::ParamFile patches = one;
  patches.setting("x_breaks", "500").setting("z_breaks", "40").setting("nx", "50").setting("nz", "6 94");
  for (const testing::ParamFile* p : {&one, &patches}) {
    testing::ScratchDir dir;
    const auto r = testing::run_program(p->text(), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto seis_x = testing::records(testing::read_file(dir / "run_x"));
    const auto seis_z = testing::records(testing::read_file(dir / "run_z"));
    const auto snap_x = testing::records(testing::read_file(dir / "run_x_snp"));
    const auto snap_z = testing::records(testing::read_file(dir / "run_z_snp"));
    const int nr = 9, nrt = 10;
    ASSERT_EQ(seis_x.size(), static_cast<std::size_t>(nr * nrt));
    ASSERT_EQ(seis_z.size(), seis_x.size());
    ASSERT_EQ(snap_x.size(), static_cast<std::size_t>(10 * g.npts()));
    ASSERT_EQ(snap_z.size(), snap_x.size());
    bool moved = false;
    for (int ir = 1; ir <= nr; ++ir)
      for (int m = 1; m <= nrt; ++m) {
        const int ix = (g.nx / 10) * ir;
        const std::size_t rec = static_cast<std::size_t>((ir - 1) * nrt + m - 1);
        // Snapshot m is taken after step 2m, as is sample m.
        const std::size_t snap = static_cast<std::size_t>((m - 1) * g.npts() + ix * g.npz() + 7);
        ASSERT_EQ(seis_x[rec], snap_x[snap]) << ir << " " << m;
        ASSERT_EQ(seis_z[rec], snap_z[snap]) << ir << " " << m;
        moved = moved || seis_x[rec] != "  0.0000000E+00";
      }
    EXPECT_TRUE(moved);
    EXPECT_EQ(count_of(r.console, "  Writing snapshot           10"), 1u);
    EXPECT_EQ(count_of(r.console, "  Outputting seismograms ... "), 1u);
  }
  // The union grid's lines: the breaks once each, on their lines.
  testing::ScratchDir dir;
  ASSERT_EQ(testing::run_program(patches.text(), dir.path()).status, 0);
  const auto xco = testing::read_reals(dir / "run_xco"), zco = testing::read_reals(dir / "run_zco");
  ASSERT_EQ(xco.size(), 101u);
  ASSERT_EQ(zco.size(), 101u);
  EXPECT_EQ(xco[50], 500.0);
  EXPECT_EQ(zco[6], 40.0);
  for (std::size_t i = 1; i < xco.size(); ++i) EXPECT_LT(xco[i - 1], xco[i]) << i;
  for (std::size_t i = 1; i < zco.size(); ++i) EXPECT_LT(zco[i - 1], zco[i]) << i;
}

TEST(Seismograms, LastStepWritesEvenWhenNotSampled) {
  testing::ScratchDir dir;
  const auto r = testing::run_program(
      testing::ParamFile().set("nt", "11").set("isamp", "2").set("ssamp", "5").set("icheck", "20").text(), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::records(testing::read_file(dir / "run_x")).size(), 9u * 5u);
  EXPECT_EQ(testing::records(testing::read_file(dir / "run_x_snp")).size(), 2u * g.npts());
  const auto log = testing::records(r.console);
  ASSERT_GE(log.size(), 3u);
  // Snapshot lines after steps 5 and 10, the seismograms at step 11.
  EXPECT_EQ(log[log.size() - 3], "  Writing snapshot            1");
  EXPECT_EQ(log[log.size() - 2], "  Writing snapshot            2");
  EXPECT_EQ(log.back(), "  Outputting seismograms ... ");
}

TEST(Seismograms, NoReceiversGiveEmptyFiles) {
  testing::ScratchDir dir;
  const auto r =
      testing::run_program(testing::ParamFile().set("nt", "3").set("ixa", "50").set("ixe", "30").text(), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(dir / "run_x"), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir / "run_z"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "run_x_snp"));
}

// el_output on a prepared state, at one step, with nothing else set up.
struct StoreCase {
  int nt, ixa, ixe, it;
  bool message;
  long long dropped;
};

TEST(SeismogramStore, CapacityMessageAndDroppedSamples) {
  const StoreCase cases[] = {
      {1000000, 5, 5, 1, false, 0},     // exactly full
      {1000001, 5, 5, 1, true, 0},      // one past: the message at every step
      {600000, 5, 6, 500000, true, 1},  // receiver 2 would land past the store
      {600000, 5, 6, 400000, true, 0},
  };
  for (const auto& c : cases) {
    auto s = std::make_unique<State>();
    s->nt = c.nt;
    s->isamp = 1;
    s->irec = 1;
    s->ixa = c.ixa;
    s->ixe = c.ixe;
    s->izrec = 0;
    s->it = c.it;
    s->patches[0].wavefield(current, v_x, c.ixe, 0) = 2.0f;
    std::ostringstream console;
    el_output(*s, console);
    EXPECT_EQ(console.str() == "  maxnt*maxnr>nrt*nr ! Change maxnr ! \r\n", c.message) << c.nt;
    EXPECT_EQ(s->seis_dropped, c.dropped) << c.nt;
    if (c.dropped == 0) {
      const long long last = static_cast<long long>(c.ixe - c.ixa) * c.nt + c.it;
      EXPECT_EQ(s->seisx[static_cast<std::size_t>(last - 1)], 2.0f);
    }
  }
}

TEST(SeismogramStore, KeepsTheFirstMillionPositionsAndCountsTheRest) {
  testing::ScratchDir dir;
  auto state = std::make_unique<State>();
  State& s = *state;
  s.outdir = dir.path();
  s.seisfile = "run";
  s.seisfile.resize(50, ' ');
  s.nt = 20000;
  s.isamp = 1;
  s.ssamp = 0;
  s.ixa = 0;
  s.ixe = 100;
  s.irec = 1;
  s.izrec = 7;
  // 101 receivers x 20000 samples = 2,020,000 positions: 50 whole
  // receivers fit, the other 51 are dropped.
  std::ostringstream console;
  for (s.it = 1; s.it <= s.nt; ++s.it) {
    for (int ix = 0; ix <= g.nx; ++ix) {
      s.patches[0].wavefield(current, v_x, ix, s.izrec) = static_cast<float>(ix);
      s.patches[0].wavefield(current, v_z, ix, s.izrec) = static_cast<float>(s.it);
    }
    el_output(s, console);
  }
  s.close_files();
  EXPECT_EQ(s.seis_dropped, 2020000 - default_seis_capacity);

  const auto lines = testing::records(console.str());
  ASSERT_EQ(lines.size(), 20001u);
  EXPECT_EQ(lines.front(), "  maxnt*maxnr>nrt*nr ! Change maxnr ! ");
  EXPECT_EQ(lines[19999], lines.front());
  EXPECT_EQ(lines[20000], "  Outputting seismograms ... ");

  // Record p holds sample p % nrt + 1 of receiver p / nrt: nothing invented.
  const auto x = testing::read_reals(dir / "run_x");
  const auto z = testing::read_reals(dir / "run_z");
  ASSERT_EQ(x.size(), static_cast<std::size_t>(default_seis_capacity));
  ASSERT_EQ(z.size(), static_cast<std::size_t>(default_seis_capacity));
  for (std::size_t p = 0; p < x.size(); ++p) {
    ASSERT_EQ(x[p], static_cast<float>(p / 20000)) << "record " << p + 1;
    ASSERT_EQ(z[p], static_cast<float>(p % 20000 + 1)) << "record " << p + 1;
  }
}

// The divergence and curl of a velocity field linear in x and z are its
// constants, on a stretched grid as on an even one, on one patch as on two,
// in either arithmetic: the derivatives come from each patch's operator
// times its metric.
TEST(SnapshotFields, DivergenceAndCurlOfALinearFieldAreItsConstants) {
  for (const char* arithmetic : {"exact", "fast"}) {
    for (const char* stretch : {"0", "1"}) {
      for (const bool patches : {false, true}) {
        SCOPED_TRACE(std::string(arithmetic) + ", istretch " + stretch + (patches ? ", two patches" : ""));
        testing::ParamFile p;
        p.set("istretch", stretch).set("gammax", "0.9").set("gammaz", "0.9");
        p.set("ixa", "2").set("ixe", "20").set("izrec", "3");
        p.setting("nx", "30").setting("nz", "20").setting("snapshot_fields", "curl vz div");
        if (patches) p.setting("x_breaks", "400");
        if (std::string(arithmetic) == "fast") p.setting("arithmetic", "fast");
        State s;
        std::istringstream in(p.text());
        std::ostringstream console;
        el_input(s, in, console);
        el_init(s, console);
        prepare_snapshot_fields(s);
        ASSERT_EQ(chosen_snapshot_fields(s).size(), 3u);
        ASSERT_EQ(s.patches.size(), patches ? 2u : 1u);
        // v_x = 2 x - 3 z, v_z = 5 x + 7 z (x, z in km): div = 9, curl = -8 per km, within
        // the rounding of single-precision derivatives (about 1e-3 of them).
        for (Patch& patch : s.patches)
          for (int ix = 0; ix <= patch.grid.nx; ++ix)
            for (int iz = 0; iz <= patch.grid.nz; ++iz) {
              const double x = patch.xco[ix] / 1000.0, z = patch.zco[iz] / 1000.0;
              patch.wavefield(current, v_x, ix, iz) = static_cast<float>(2 * x - 3 * z);
              patch.wavefield(current, v_z, ix, iz) = static_cast<float>(5 * x + 7 * z);
            }
        s.it = 1;
        for (int q = 0; q < static_cast<int>(s.patches.size()); ++q) {
          const Patch& patch = s.patches[static_cast<std::size_t>(q)];
          const float* curl = snapshot_plane(s, 0, q);
          const float* vz = snapshot_plane(s, 1, q);
          const float* div = snapshot_plane(s, 2, q);
          EXPECT_EQ(vz, patch.wavefield.plane(current, v_z));
          for (int k = 0; k < patch.grid.npts(); ++k) {
            ASSERT_NEAR(div[k] * 1000.0, 9.0, 0.1) << q << " " << k;
            ASSERT_NEAR(curl[k] * 1000.0, -8.0, 0.1) << q << " " << k;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace cheb2d
