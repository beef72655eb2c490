// Media read from files: model_type 3 (layers) and 4 (gridded nodes).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>

#include "files/text.hpp"
#include "reading/medium_file.hpp"
#include "setup/setup_summary.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

// The grid of a parameter file without nx and nz settings.
constexpr GridShape g{};

namespace fs = std::filesystem;
using testing::ParamFile;
using testing::ScratchDir;

// Reads the parameters and builds grid and medium, as a run does before
// its report; the set-up files go into outdir.
std::unique_ptr<State> set_up(const ParamFile& params, const fs::path& outdir) {
  // The calls keep the order el_input, el_init, el_model on one State. The console stream is
  // local, so its text is dropped, and a refused file leaves here as an InputError, which the Q
  // column test catches.
  auto s = std::make_unique<State>();
  s->outdir = outdir;
  std::istringstream in(params.text());
  std::ostringstream console;
  el_input(*s, in, console);
  el_init(*s, console);
  el_model(*s);
  return s;
}

// The path goes into spare_name, the parameter a run takes its media file from. The caller gets
// its own ParamFile and can set further values on it before use.
ParamFile media_params(int model_type, const fs::path& file) {
  ParamFile p;
  p.set("model_type", std::to_string(model_type)).set("spare_name", file.string());
  return p;
}

// The model_type line differs by construction, 1 against 3 or 4, and a runtime prediction need not
// repeat from run to run. Any other console difference still fails the comparison.
bool is_console_line_that_may_differ(const std::string& line) {
  return line.find("model_type") != std::string::npos || line.find("Predicted total runtime") != std::string::npos;
}

// One material reaches the run as a layer, as a single node and as four equal nodes. The 2 x 2
// block has its nodes at -100 and 1400 in z, so rows from 0 to 1000 m lie between nodes, and
// interpolating equal values must return exactly that value.
TEST(MediaFile, OneMaterialGivesTheHomogeneousRunBitForBit) {
  const struct {
    int model_type;
    const char* file;
  } cases[] = {
      {3, "# one layer\n0 3600.0 2100.0 2500.0\n"},
      {4, "1 1 0 0 1 1\n3600.0 2100.0 2500.0\n"},
      {4, "2 2 -100 -100 1500 1500\n3600 2100 2500\n3600 2100 2500\n3600 2100 2500\n3600 2100 2500\n"},
  };
  // vs0 * vs0 * rho0 is not a float: mu is rounded before lam reads it.
  ParamFile base;
  // 2100 * 2100 * 2500 is 11025000000, but floats of this size are 1024 apart, so mu is stored as
  // 11025000448. If one route formed lam from the unrounded product, the two runs could part in
  // the last bits.
  base.set("vp0", "3600.0").set("vs0", "2100.0").set("nt", "12");
  base.set("istretch", "1").set("gammax", "0.9").set("gammaz", "0.8");
  ScratchDir reference;
  const auto ref = testing::run_program(base.text(), reference.path());
  ASSERT_EQ(ref.status, 0) << ref.err;
  for (const auto& c : cases) {
    // The media file has a folder of its own, so that out holds nothing but what the run wrote and
    // the file count below stays meaningful.
    ScratchDir media, out;
    testing::write_file(media / "medium.txt", c.file);
    ParamFile p = base;
    p.set("model_type", std::to_string(c.model_type)).set("spare_name", (media / "medium.txt").string());
    const auto run = testing::run_program(p.text(), out.path());
    ASSERT_EQ(run.status, 0) << run.err;
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(reference.path())) {
      const std::string name = entry.path().filename().string();
      // The run records differ: they hold each run's own parameters.
      if (name == std::string("run") + run_record_suffix) {
        // The record still counts, although its content is not compared; otherwise the totals
        // would differ by one.
        ++compared;
        continue;
      }
      EXPECT_EQ(testing::read_file(out / name), testing::read_file(entry.path())) << name << " of " << c.file;
      ++compared;
    }
    // The loop walks the reference folder only and cannot see a file that just the media run
    // wrote. Equal totals rule that out.
    EXPECT_EQ(compared, std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()));
    auto a = testing::records(ref.console), b = testing::records(run.console);
    std::erase_if(a, is_console_line_that_may_differ);
    std::erase_if(b, is_console_line_that_may_differ);
    EXPECT_EQ(a, b) << c.file;
  }
}

// Qp and Qs columns: each point takes its layer's or node's Q, fitted as
// the settings' are, so that a file of one Q gives the memory variables'
// strengths and the unrelaxed moduli of the setting bit for bit; the
// columns' refusals.
TEST(MediaFile, QualityColumnsGiveEachPointItsOwnQ) {
  ScratchDir dir;
  // Bitwise agreement is wanted, hence == and no tolerance. The number of mechanisms is taken from
  // a, so both patches must hold at least that many planes.
  const auto same_planes = [](const Patch& a, const Patch& b, int p) {
    bool same = a.mu[p] == b.mu[p] && a.lam[p] == b.lam[p];
    for (int l = 0; l < a.memory.mechanisms; ++l)
      same = same && a.memory.p_strength[l][p] == b.memory.p_strength[l][p] &&
             a.memory.s_strength[l][p] == b.memory.s_strength[l][p];
    return same;
  };
  // Reference states with the same vp, vs and rho as the files below, but with Q from the
  // settings. What is left to compare is the route Q took.
  const auto uniform = [&](const char* qp, const char* qs) {
    ParamFile p;
    p.set("vp0", "3600.0").set("vs0", "2100.0").set("rho0", "2500.0").setting("qp", qp).setting("qs", qs);
    return set_up(p, dir.path());
  };
  // One reference for each layer of layers.txt. Both nodes of nodes.txt carry 40 and 20, so the
  // gridded medium has to match the upper reference at every depth.
  const auto upper = uniform("40", "20"), lower = uniform("100", "60");
  testing::write_file(dir / "layers.txt", "0 3600 2100 2500 40 20\n500 3600 2100 2500 100 60\n");
  testing::write_file(dir / "nodes.txt", "1 2 0 0 1000 1000\n3600 2100 2500 40 20\n3600 2100 2500 40 20\n");
  const auto layered = set_up(media_params(3, dir / "layers.txt"), dir.path());
  const auto gridded = set_up(media_params(4, dir / "nodes.txt"), dir.path());
  ASSERT_EQ(layered->patches[0].memory.mechanisms, 3);
  int upper_points = 0, lower_points = 0;
  for (int iz = 0; iz <= g.nz; ++iz) {
    // The comparison is strict because a layer owns the row at its own z_top: a row at exactly 500
    // m already takes Q 100 and 60.
    const bool above = layered->patches[0].zco[iz] < 500.0f;
    for (int ix = 0; ix <= g.nx; ix += 10) {
      const int p = g.at(ix, iz);
      EXPECT_TRUE(same_planes(layered->patches[0], above ? upper->patches[0] : lower->patches[0], p))
          << ix << " " << iz;
      EXPECT_TRUE(same_planes(gridded->patches[0], upper->patches[0], p)) << ix << " " << iz;
      ++(above ? upper_points : lower_points);
    }
  }
  // Both counts must be positive, or one of the two layers would have passed without a single
  // comparison.
  EXPECT_GT(upper_points, 0);
  EXPECT_GT(lower_points, 0);
  // If the two references had equal strengths, the checks above could not tell which layer's Q a
  // point took.
  EXPECT_NE(upper->patches[0].memory.p_strength[0][0], lower->patches[0].memory.p_strength[0][0]);
  // The range spans the Qp column of both layers, 40 above and 100 below, and from_medium records
  // that the values came from the file and not from the settings.
  EXPECT_EQ(layered->attenuation->p.q_min, 40.0f);
  EXPECT_EQ(layered->attenuation->p.q_max, 100.0f);
  EXPECT_TRUE(layered->attenuation->p.from_medium);

  // The first data line fixes the column count for the rest of the file, so a change in either
  // direction, 6 to 4 or 4 to 6, is refused at the line where it occurs. A Q below 5 or one that
  // is no number is refused as well.
  const struct {
    int model_type;
    const char* file;
    std::string message;
  } bad[] = {
      {3, "0 3600 2100 2500 40 20\n500 3600 2100 2500\n",
       "line 2: expected 6 numbers (z_top vp vs rho Qp Qs), as the first layer, got 4"},
      {3, "0 3600 2100 2500\n500 3600 2100 2500 40 20\n",
       "line 2: expected 4 numbers (z_top vp vs rho) or 6 (with Qp Qs), got 6"},
      {3, "0 3600 2100 2500 4 20\n", "line 1: Qp must be at least 5, got 4"},
      {3, "0 3600 2100 2500 40 lossy\n", "line 1: Qs 'lossy' is not a number"},
      {4, "1 2 0 0 1 1\n3600 2100 2500 40 20\n3600 2100 2500\n",
       "line 3: expected 5 numbers (vp vs rho Qp Qs), as the first node, got 3"},
      {4, "1 1 0 0 1 1\n3600 2100 2500 40 0\n", "line 2: Qs must be at least 5, got 0"},
  };
  // ADD_FAILURE is reached only if set_up returns. The message is searched for inside what(), so
  // text around it, such as the file's name, does not matter here.
  for (const auto& c : bad) {
    testing::write_file(dir / "bad.txt", c.file);
    try {
      set_up(media_params(c.model_type, dir / "bad.txt"), dir.path());
      ADD_FAILURE() << c.file << ": accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The settings cannot give a Q the file gives too.
  ParamFile both = media_params(3, dir / "layers.txt");
  // One of the two settings is enough for the conflict, even though qp is not given.
  both.setting("qs", "30");
  try {
    set_up(both, dir.path());
    ADD_FAILURE() << "qs with Q columns accepted";
  } catch (const InputError& e) {
    // The refusal points at the line of the setting in the parameter file, since that is the line
    // the user has to take out; the media file is valid by itself.
    EXPECT_NE(std::string(e.what()).find("line 33 (qs): the media file gives Qp and Qs at every point"),
              std::string::npos)
        << e.what();
  }
}

TEST(MediaFile, LayeredRowsTakeTheDeepestLayerAtOrAboveThem) {
  // The second layer starts between rows (250 m), the third exactly on the
  // row `on_top`; the materials give exact products. On the default grid,
  // zco(iz) = 500 (1 - cos(iz pi / 100)): rows 0..33 lie above 250 m
  // (zco(33) = 245.5, zco(34) = 259.1).
  ScratchDir media, out;
  ParamFile p = media_params(3, media / "layers.txt");
  // With nz = 100 this is row 53, at about 547 m, well below the 250 m boundary, so the middle
  // layer keeps rows of its own.
  const int on_top = g.nz / 2 + 3;
  std::vector<float> zco;
  {
    // This first set-up serves only to learn the rows' depths. A one-layer file will do, because
    // the medium does not move the grid.
    testing::write_file(media / "layers.txt", "0 2000 1000 2000\n");
    zco = set_up(p, out.path())->zco;
  }
  // The text has to read back as the very same float. A value even slightly larger would start the
  // third layer below the row and leave row on_top in the middle one.
  const std::string top = shortest_text(zco[on_top]);
  testing::write_file(media / "layers.txt", std::string("# z_top  vp    vs    rho\n"
                                                        "0        2000  1000  2000\n"
                                                        "\n"
                                                        "250      4000  2000  2500   # middle\n") +
                                                top + "  6000  3000  2048\n");
  const auto s = set_up(p, out.path());
  // The moduli follow from the file's numbers: for the middle layer mu = 2000 * 2000 * 2500 = 1e10
  // and lam = 4000 * 4000 * 2500 - 2 * 1e10 = 2e10. As the products are exact, the checks can ask
  // for equality.
  const struct {
    float rho, mu, lam;
  } a{2000.0f, 2e9f, 4e9f}, b{2500.0f, 1e10f, 2e10f}, c{2048.0f, 1.8432e10f, 3.6864e10f};
  for (int iz = 0; iz <= g.nz; ++iz) {
    // The third layer is chosen by row index and not by depth, so the expectation does not lean on
    // the float comparison under test.
    const auto& layer = iz >= on_top ? c : s->zco[iz] >= 250.0f ? b : a;
    for (int ix : {0, g.nx / 3, g.nx}) {
      const int q = g.at(ix, iz);
      EXPECT_EQ(s->patches[0].rho[q], layer.rho) << "row " << iz;
      EXPECT_EQ(s->patches[0].mu[q], layer.mu) << "row " << iz;
      EXPECT_EQ(s->patches[0].lam[q], layer.lam) << "row " << iz;
    }
  }
  // The row just above the boundary still belongs to the middle layer, which pins the change to
  // exactly one row.
  EXPECT_EQ(s->patches[0].rho[g.at(0, on_top - 1)], b.rho);
  // The row numbers 33 and 34 hold for the 100-interval grid alone; with another nz they would not
  // straddle 250 m.
  if (g.nz == 100) {
    EXPECT_EQ(s->patches[0].rho[g.at(0, 33)], a.rho);
    EXPECT_EQ(s->patches[0].rho[g.at(0, 34)], b.rho);
  }
  // The parameter file's reference values stay as read.
  EXPECT_EQ(s->vp0, 3500.0f);
  EXPECT_EQ(s->vs0, 2000.0f);
  EXPECT_EQ(s->rho0, 2500.0f);
}

TEST(MediaFile, GriddedNodesAreInterpolatedBilinearlyAndClampedOutside) {
  // Nodes of a bilinear function on 3 x 4 nodes covering x 200..800 and
  // z 100..700: inside, bilinear interpolation reproduces the function;
  // outside, points take the value at the nearest edge of the node block.
  const auto vp_of = [](double x, double z) { return 2000.0 + 0.5 * x + 1.5 * z + 0.001 * x * z; };
  // The slopes of rho differ from those of vp, so a mix-up of columns or of the two axes shows in
  // the values.
  const auto rho_of = [](double x, double z) { return 2000.0 + 0.25 * x - 0.5 * z; };
  std::ostringstream file;
  file << "3 4 200 100 300 200\n";
  // Lines run down a column of nodes before moving on in x. The first is the node at (200, 100)
  // with vp 2270 and rho 2000, the second the one at (200, 300) with vp 2610 and rho 1900.
  for (int i = 0; i < 3; ++i)      // x outer
    for (int j = 0; j < 4; ++j) {  // z inner
      const double x = 200 + 300 * i, z = 100 + 200 * j;
      // The node values all come out as four-digit whole numbers, so the stream's default of six
      // digits writes them without loss.
      file << vp_of(x, z) << " 1000 " << rho_of(x, z) << "\n";
    }
  ScratchDir media, out;
  testing::write_file(media / "grid.txt", file.str());
  ParamFile p = media_params(4, media / "grid.txt");
  p.set("istretch", "1").set("gammax", "0.95").set("gammaz", "0.9");
  const auto s = set_up(p, out.path());
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix) {
      // The expectation clamps the point to the node block first and then evaluates the function,
      // which is the same as holding the edge value constant outside.
      const double x = std::clamp(static_cast<double>(s->xco[ix]), 200.0, 800.0);
      const double z = std::clamp(static_cast<double>(s->zco[iz]), 100.0, 700.0);
      const int q = g.at(ix, iz);
      // vp is recovered from lam + 2 mu = rho vp^2. Since rho varies too, it can match vp_of this
      // closely only if vp itself was interpolated; blending the moduli between nodes would give
      // other speeds. The tolerance covers the float rounding of the planes.
      const double vp = std::sqrt((2.0 * s->patches[0].mu[q] + s->patches[0].lam[q]) / s->patches[0].rho[q]);
      ASSERT_NEAR(vp, vp_of(x, z), 0.01) << "ix " << ix << " iz " << iz;
      ASSERT_NEAR(s->patches[0].rho[q], rho_of(x, z), 0.01) << "ix " << ix << " iz " << iz;
      ASSERT_NEAR(std::sqrt(s->patches[0].mu[q] / static_cast<double>(s->patches[0].rho[q])), 1000.0, 0.01);
    }
  // At the grid corners the nodes are taken as they are.
  EXPECT_EQ(s->patches[0].rho[g.at(0, 0)], static_cast<float>(rho_of(200, 100)));
  // This corner lies beyond the last node in both directions and takes that node's 2000 + 200 -
  // 350 = 1850 without any rounding from interpolation weights.
  EXPECT_EQ(s->patches[0].rho[g.at(g.nx, g.nz)], static_cast<float>(rho_of(800, 700)));
  EXPECT_EQ(s->patches[0].rho[g.at(g.nx, 0)], static_cast<float>(rho_of(800, 100)));
}

// Every refusal stops the run with status 2 before any output file exists.
TEST(MediaFile, BadFilesAreRefusedWithFileLineAndReason) {
  // Line numbers in the messages count comments and blank lines, so the errors match what an
  // editor shows. The last two cases have valid single numbers that fail in combination: vp 1400
  // with vs 1500 makes lam + mu = rho (vp^2 - 2 vs^2 + vs^2) negative, and 1500 * 1500 * 1e38 is
  // beyond the largest float, about 3.4e38.
  const struct {
    int model_type, ibound;
    const char* file;  // nullptr: no file at all
    // Most messages begin with the quote that closes the file name, because the scratch path
    // changes from run to run. The loop checks the full name separately.
    const char* message;
  } cases[] = {
      {3, 2, nullptr, "line 3 (spare_name): cannot open media file '"},
      {3, 2, "0 3000 1500 2000\n300 3000 1500\n",
       "' line 2: expected 4 numbers (z_top vp vs rho) or 6 (with Qp Qs), got 3"},
      {3, 2, "# top\n\n10 3000 1500 2000\n", "' line 3: the first layer must have z_top = 0, got 10"},
      {3, 2, "0 3000 1500 2000\n300 3000 1500 2000\n300 4000 2000 2000\n",
       "' line 3: z_top must increase from layer to layer, got 300 after 300"},
      {3, 2, "0 3000 1500 2000\n200 3000 1500 2000\n100 4000 2000 2000\n",
       "' line 3: z_top must increase from layer to layer, got 100 after 200"},
      {3, 2, "0 3000 abc 2000\n", "' line 1: vs 'abc' is not a number"},
      {3, 2, "0 3000 1500 1e39\n", "' line 1: rho '1e39' is out of single-precision range"},
      {3, 2, "0 3000 1500 nan\n", "' line 1: rho 'nan' is not a number"},
      {3, 2, "0 3000 1500 0\n", "' line 1: rho must be positive, got 0"},
      {3, 2, "0 -3000 1500 2000\n", "' line 1: vp must be positive, got -3000"},
      {3, 4, "0 3000 -1 2000\n", "' line 1: vs must not be negative, got -1"},
      {3, 2, "# nothing but a comment\n\n", "': holds no layer"},
      {4, 2, "", "': holds no header line (n_x n_z x_0 z_0 d_x d_z)"},
      {4, 2, "2 2 0 0 1000\n", "' line 1: expected 6 values (n_x n_z x_0 z_0 d_x d_z), got 5"},
      {4, 2, "2 0 0 0 1000 1000\n", "' line 1: n_z must be a whole number of at least 1, got '0'"},
      {4, 2, "2.5 2 0 0 1000 1000\n", "' line 1: n_x must be a whole number of at least 1, got '2.5'"},
      {4, 2, "2 2 0 0 0 1000\n", "' line 1: d_x must be positive, got 0"},
      {4, 2, "5000 5000 0 0 1 1\n", "' line 1: declares 25000000 nodes, more than the 4000000"},
      {4, 2, "2 1 0 0 1000 1000\n3000 1500 2000\n",
       "': ends after 1 of the 2 node lines of the header (n_x n_z = 2 1)"},
      {4, 2, "1 1 0 0 1 1\n3000 1500 2000\n\n3000 1500 2000\n",
       "' line 4: more than the 1 node lines of the header (n_x n_z = 1 1)"},
      {4, 2, "1 2 0 0 1 1\n3000 1500 2000\n3000 1500\n",
       "' line 3: expected 3 numbers (vp vs rho) or 5 (with Qp Qs), got 2"},
      // Values the run's moduli cannot hold, found from the moduli it forms.
      {3, 2, "0 3000 1500 2000\n200 1400 1500 2000\n", "' line 2: vp 1400, vs 1500 and rho 2000 give lam + mu <= 0"},
      {4, 2, "1 1 0 0 1 1\n3000 1500 1e38\n", "' line 2: vp 3000, vs 1500 and rho 1e38 give moduli beyond"},
  };
  for (const auto& c : cases) {
    ScratchDir media, out;
    const fs::path file = media / "medium.txt";
    // With a null entry the file is not written, while the parameters still name it, which is what
    // produces the refusal to open.
    if (c.file) testing::write_file(file, c.file);
    ParamFile p = media_params(c.model_type, file);
    p.set("ibound", std::to_string(c.ibound));
    const auto run = testing::run_program(p.text(), out.path());
    const std::string context = c.file ? c.file : "(no file)";
    EXPECT_EQ(run.status, 2) << context;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << context << "\n" << run.err;
    if (c.file) {
      EXPECT_NE(run.err.find("media file '" + file.string() + "'"), std::string::npos) << run.err;
    }
    // The refusal must come while the input is still being read, so the console may not yet show
    // the line that ends it.
    EXPECT_EQ(run.console.find(" End input "), std::string::npos) << context;
    EXPECT_TRUE(fs::is_empty(out.path())) << context;
  }
}

TEST(MediaFile, InputWithoutLineEndsIsBounded) {
  ScratchDir media, out;
  // The four numbers are valid and the blanks after them harmless, so the length alone, 16 + 5000
  // bytes on one line, is the reason for the refusal.
  testing::write_file(media / "medium.txt", "0 3000 1500 2000" + std::string(5000, ' '));
  const auto run = testing::run_program(media_params(3, media / "medium.txt").text(), out.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("medium.txt' line 1: longer than 1024 bytes"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(MediaFile, NameAndModelTypeRefusals) {
  ScratchDir out, media;
  ::mkfifo((media / "fifo").c_str(), 0600);
  // The names fail for different reasons: blank, a directory, a FIFO. The model_type of 6 is
  // refused for its own value, whatever the name.
  const struct {
    ParamFile params;
    const char* message;
  } cases[] = {
      {ParamFile().set("model_type", "3").set("spare_name", "      "),
       "line 3 (spare_name): model_type 3 reads its medium from the file named here, but the name is blank"},
      {ParamFile().set("model_type", "4").set("spare_name", media.path().string()), "' is a directory"},
      {ParamFile().set("model_type", "6"), "line 8 (model_type): must be 1, 2, 3, 4 or 5, got 6"},
      // A FIFO would block the run for ever.
      {ParamFile().set("model_type", "3").set("spare_name", (media / "fifo").string()), "' is not a regular file"},
  };
  // The output folder is shared by the cases, so the emptiness check after each one also shows
  // that earlier refusals left nothing behind.
  for (const auto& c : cases) {
    const auto run = testing::run_program(c.params.text(), out.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
}

// The lower layer has vs = 0, hence mu = 0 and lam = 1500 * 1500 * 1000 = 2.25e9, under a solid
// layer. The bottom edge is therefore fluid while the top edge is solid.
TEST(MediaFile, ZeroShearIsAFluidWithEveryEdgeTreatment) {
  for (const char* ibound : {"0", "1", "2", "3", "4"}) {
    ScratchDir media, out;
    testing::write_file(media / "layers.txt", "0 3000 1500 2000\n300 1500 0 1000\n");
    ParamFile p = media_params(3, media / "layers.txt");
    // Two time steps keep the five runs short. The test asks only that each ends with status 0,
    // not what the wavefield holds.
    p.set("ibound", ibound).set("nt", "2");
    const auto run = testing::run_program(p.text(), out.path());
    EXPECT_EQ(run.status, 0) << "ibound " << ibound << ": " << run.err;
  }
}

// The program itself, run in a folder: a relative name on line 3, with
// blanks around it, is found in the working directory, and the report
// shows the medium's range next to the reference values as read.
TEST(MediaFile, ProgramReadsARelativeNameFromItsWorkingDirectory) {
  ScratchDir dir;
  testing::write_file(dir / "layers.txt", "0 3000 1500 2000\n400 4500.0 2500 2200\n");
  ParamFile p;
  // The leading blanks are part of the value on purpose: a reader that kept them would look for a
  // file whose name starts with blanks.
  p.set("model_type", "3").set("spare_name", "   layers.txt").set("nt", "3");
  const testing::ProcessResult r = testing::run_process(p.text(), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testing::records(r.out);
  // Whole lines are compared, so the column widths and trailing blanks of the report count as
  // well. vp0 stays at 3500 although the medium runs from 3000 to 4500.
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("  model_type  :             3"));
  EXPECT_TRUE(has("  vp0         :     3500.000    "));
  EXPECT_TRUE(has("  Max(vp)     :     4500.000    "));
  EXPECT_TRUE(has("  Min(vp)     :     3000.000    "));
  EXPECT_TRUE(has("  Max(rho)     :     2200.000    "));
  EXPECT_TRUE(fs::exists(dir / "run_x"));

  // The parameters stay the same, so the missing file is the only cause of the second result. Its
  // message shows the name without the blanks. The folder is not checked for emptiness, as the
  // first run's output is still in it.
  fs::remove(dir / "layers.txt");
  const testing::ProcessResult missing = testing::run_process(p.text(), dir.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "cheb2d: line 3 (spare_name): cannot open media file 'layers.txt': No such file or directory\n");
}

// Nodes given by a caller instead of the file of line 3.
std::unique_ptr<State> set_up_with(const ParamFile& params, const MediumGrid& nodes, const fs::path& outdir) {
  // The same sequence as set_up, except that el_input also gets the address of the nodes. The
  // caller's object outlives all three calls.
  auto s = std::make_unique<State>();
  s->outdir = outdir;
  std::istringstream in(params.text());
  std::ostringstream console;
  el_input(*s, in, console, &nodes);
  el_init(*s, console);
  el_model(*s);
  return s;
}

// A block of equal nodes at unit spacing that callers then change where they need to. The three
// arrays must hold n_x * n_z values each, so a caller who alters the counts afterwards makes the
// block inconsistent.
MediumGrid nodes_of(int n_x, int n_z, float vp, float vs, float rho) {
  MediumGrid m;
  m.n_x = n_x;
  m.n_z = n_z;
  m.dx = m.dz = 1.0f;
  // The cast comes before the product, so the multiplication is done in size_t and not in int.
  const std::size_t n = static_cast<std::size_t>(n_x) * n_z;
  m.vp.assign(n, vp);
  m.vs.assign(n, vs);
  m.rho.assign(n, rho);
  return m;
}

TEST(GivenMedium, NodesAreTheFilesNodesAndGridPointsTakeTheirOwn) {
  ScratchDir media, out;
  // A 3 x 2 block of distinct nodes, in a file and as arrays.
  MediumGrid nodes = nodes_of(3, 2, 0, 0, 0);
  // The nodes lie at x = 100, 500 and 900 and z = -50 and 850, so the grid has points between
  // nodes and points past the last ones.
  nodes.x0 = 100.0f;
  nodes.z0 = -50.0f;
  nodes.dx = 400.0f;
  nodes.dz = 900.0f;
  std::ostringstream file;
  file << "3 2 100 -50 400 900\n";
  // Index k runs through z first: k = 3 is node (1, 1) with vp 3300, vs 1531.5 and rho 2021.75.
  // The steps are exact in float and the values need no more than six digits in the file, so both
  // routes start from identical floats.
  for (std::size_t k = 0; k < 6; ++k) {
    nodes.vp[k] = 3000.0f + 100.0f * static_cast<float>(k);
    nodes.vs[k] = 1500.0f + 10.5f * static_cast<float>(k);
    nodes.rho[k] = 2000.0f + 7.25f * static_cast<float>(k);
    file << nodes.vp[k] << " " << nodes.vs[k] << " " << nodes.rho[k] << "\n";
  }
  testing::write_file(media / "nodes.txt", file.str());
  ParamFile p = media_params(4, media / "nodes.txt");
  p.set("istretch", "1").set("gammax", "0.9").set("gammaz", "0.95");
  const auto from_file = set_up(p, out.path());
  // No file has this name, so the set-up would fail if it tried to open one although nodes were
  // given.
  p.set("spare_name", "not read");
  const auto given = set_up_with(p, nodes, out.path());
  EXPECT_EQ(given->patches[0].rho, from_file->patches[0].rho);
  EXPECT_EQ(given->patches[0].mu, from_file->patches[0].mu);
  EXPECT_EQ(given->patches[0].lam, from_file->patches[0].lam);

  // On the grid points of an oblong grid: every point its own material, and
  // one material everywhere is the homogeneous medium bit for bit.
  p.setting("nx", "12").setting("nz", "7").set("ixa", "2").set("ixe", "10").set("irec", "4").set("izrec", "3");
  // This has to agree with the nx and nz settings just made. Intervals are one fewer than points,
  // so the arrays need 13 x 8 values.
  const GridShape shape{12, 7};
  MediumGrid points = nodes_of(shape.npx(), shape.npz(), 0, 0, 0);
  // With this flag each value belongs to one grid point and nothing is interpolated. The unit
  // spacing left by nodes_of does not describe the stretched grid and must have no effect.
  points.on_grid_points = true;
  for (int ix = 0; ix < shape.npx(); ++ix)
    for (int iz = 0; iz < shape.npz(); ++iz) {
      // The given arrays run through z first, whereas the patch planes are read through shape.at.
      // Point (2, 3) is k = 2 * 8 + 3 = 19 and gets vp 3032 and rho 2006; varying vp along x and
      // rho along z makes a transposed copy visible.
      const std::size_t k = static_cast<std::size_t>(ix) * shape.npz() + iz;
      points.vp[k] = 3000.0f + 16.0f * ix;
      points.vs[k] = 1500.0f;
      points.rho[k] = 2000.0f + 2.0f * iz;
    }
  const auto s = set_up_with(p, points, out.path());
  for (int ix = 0; ix < shape.npx(); ++ix)
    for (int iz = 0; iz < shape.npz(); ++iz) {
      const int q = shape.at(ix, iz);
      EXPECT_EQ(s->patches[0].rho[q], 2000.0f + 2.0f * iz);
      EXPECT_EQ(s->patches[0].mu[q], static_cast<float>(1500.0 * 1500.0 * s->patches[0].rho[q]));
      // vp comes back from rounded moduli, so it is held to a tolerance, while rho and mu are
      // compared exactly.
      EXPECT_NEAR(vp_at(s->patches[0], q), 3000.0f + 16.0f * ix, 1e-3);
    }
  MediumGrid uniform = nodes_of(shape.npx(), shape.npz(), 3600.0f, 2100.0f, 2500.0f);
  uniform.on_grid_points = true;
  // The copy keeps the grid, stretching and edge settings of p. rho0 is not set, as its value in
  // the parameter file is already the 2500 of the uniform nodes.
  ParamFile homogeneous = p;
  homogeneous.set("model_type", "1").set("vp0", "3600.0").set("vs0", "2100.0");
  const auto h = set_up(homogeneous, out.path());
  const auto u = set_up_with(p, uniform, out.path());
  EXPECT_EQ(u->patches[0].rho, h->patches[0].rho);
  EXPECT_EQ(u->patches[0].mu, h->patches[0].mu);
  EXPECT_EQ(u->patches[0].lam, h->patches[0].lam);
}

TEST(GivenMedium, RefusalsNameTheNodeAndReason) {
  // The block is taken by value, so each case alters a copy of its own and ok and points stay
  // valid for the cases after it.
  const auto with = [](MediumGrid m, const std::function<void(MediumGrid&)>& change) {
    change(m);
    return m;
  };
  const MediumGrid ok = nodes_of(2, 3, 3000.0f, 1500.0f, 2000.0f);
  MediumGrid points = nodes_of(default_grid.npx(), default_grid.npz(), 3000.0f, 1500.0f, 2000.0f);
  points.on_grid_points = true;
  // The messages turn the array index back into a node: in the 2 x 3 block, index 4 = 1 * 3 + 1 is
  // node (1, 1) and index 5 is node (1, 2). Setting the counts to 4 x 4 leaves 10201 values in
  // each array, yet the message speaks of the shape, so the shape is checked ahead of the array
  // sizes.
  const struct {
    int model_type, ibound;
    MediumGrid nodes;
    const char* message;
  } cases[] = {
      {1, 2, ok, "line 8 (model_type): a medium given as nodes needs model_type 4, got 1"},
      {4, 2, with(ok, [](MediumGrid& m) { m.vp[4] = -1.0f; }),
       "the medium's nodes, node (1, 1): vp must be positive, got -1"},
      {4, 2, with(ok, [](MediumGrid& m) { m.rho[5] = std::nanf(""); }),
       "the medium's nodes, node (1, 2): vp, vs and rho must be finite numbers, got 3000 1500 nan"},
      {4, 2, with(ok, [](MediumGrid& m) { m.dz = 0.0f; }), "the medium's nodes: d_z must be positive, got 0"},
      {4, 2, with(ok, [](MediumGrid& m) { m.n_x = 0; }),
       "the medium's nodes: n_x and n_z must be at least 1, got 0 x 3"},
      {4, 2, with(ok, [](MediumGrid& m) { m.rho.pop_back(); }),
       "the medium's nodes: vp, vs and rho need 6 values each, got 6, 6 and 5"},
      {4, 2, with(points, [](MediumGrid& m) { m.n_z = m.n_x = 4; }),
       "the medium on the grid points: need 101 x 101 values (nx + 1 by nz + 1), got 4 x 4"},
      {4, 2, with(points, [](MediumGrid& m) { m.rho[101 * 101 - 1] = 0.0f; }),
       "the medium on the grid points, point (100, 100): rho must be positive, got 0"},
  };
  for (const auto& c : cases) {
    ScratchDir out;
    ParamFile p;
    p.set("model_type", std::to_string(c.model_type)).set("ibound", std::to_string(c.ibound));
    // The parameters are read outside run, so the file itself must be acceptable here and the
    // refusal can only come from run, where they meet the nodes.
    const Parameters params = [&] {
      std::istringstream in(p.text());
      return read_parameter_file(in);
    }();
    std::ostringstream console, err;
    RunOptions options;
    options.outdir = out.path();
    // The options hold just a pointer; the nodes belong to the table of cases, which lives through
    // the call.
    options.medium = &c.nodes;
    // A refusal comes back from run as a status with its text on err, not as an exception. The
    // whole text is compared, including the program's prefix and the line end, so nothing else may
    // be written there.
    EXPECT_EQ(run(params, console, err, options), exit_bad_parameters) << c.message;
    EXPECT_EQ(err.str(), std::string("cheb2d: ") + c.message + "\n");
    EXPECT_TRUE(fs::is_empty(out.path())) << c.message;
  }
}

}  // namespace
}  // namespace cheb2d
