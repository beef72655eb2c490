// cheb2d-plot on real runs: the pictures it writes (read back by libpng),
// the numbers and captions of the page, its size, the movie (read back by
// ffprobe), and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <set>

#include "plot_test_support.hpp"
#include "reading/settings.hpp"
#include "svg.hpp"

namespace cheb2d::testing {
namespace {

namespace fs = std::filesystem;

// A stretched Chebyshev grid line by its mapping, in double precision.
std::vector<float> stretched(double extent, double gamma, int intervals) {
  std::vector<float> co(static_cast<std::size_t>(intervals) + 1);
  for (int i = 0; i <= intervals; ++i)
    co[i] = static_cast<float>(extent / 2 * (1 - std::asin(gamma * std::cos(i * M_PI / intervals)) / std::asin(gamma)));
  return co;
}

std::uintmax_t directory_bytes(const fs::path& dir) {
  std::uintmax_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

CommandResult plot(const fs::path& dir, std::vector<std::string> args = {}, const Environment& env = {}) {
  args.insert(args.begin(), CHEB2D_PLOT_EXE);
  args.push_back("run.par");
  return run_command(args, dir, std::chrono::seconds(120), "/dev/null", env);
}

// Pixels at either end of the diverging map: where the colour scale saturates.
int saturated(const Picture& p) {
  int n = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) n += p.at(x, y) == tools::diverging(1.0) || p.at(x, y) == tools::diverging(-1.0);
  return n;
}

// The traces of a wiggle picture: at t = 0 (the top row) every trace is at
// rest, one spot of ink at its base; the columns of those spots.
std::vector<double> trace_bases(const Picture& w) {
  std::vector<double> bases;
  for (int x = 0; x < w.width;) {
    if (w.at(x, 0) != Rgb{0, 0, 0}) {
      ++x;
      continue;
    }
    int end = x;
    while (end + 1 < w.width && w.at(end + 1, 0) == Rgb{0, 0, 0}) ++end;
    bases.push_back((x + end) / 2.0);
    x = end + 1;
  }
  return bases;
}

bool column_blank(const Picture& w, int x) {
  for (int y = 0; y < w.height; ++y)
    if (w.at(x, y) != Rgb{255, 255, 255}) return false;
  return true;
}

// The traces are drawn at their receivers' offsets: the bases are a linear
// map of some of the offsets (the nearest and the farthest always among
// them), and a blank column keeps every trace from its neighbour.
void expect_true_offsets_without_overlap(const Picture& w, std::vector<float> offsets) {
  const std::vector<double> bases = trace_bases(w);
  ASSERT_GE(bases.size(), 2u);
  std::sort(offsets.begin(), offsets.end());
  const double scale = (bases.back() - bases.front()) / (offsets.back() - offsets.front());
  for (double b : bases) {
    double best = 1e9;
    for (float o : offsets) best = std::min(best, std::fabs(bases.front() + (o - offsets.front()) * scale - b));
    EXPECT_LE(best, 1.0) << "a trace at column " << b << " where no receiver is";
  }
  for (std::size_t i = 1; i < bases.size(); ++i) {
    bool apart = false;
    for (int x = static_cast<int>(bases[i - 1]) + 1; x < static_cast<int>(bases[i]) && !apart; ++x)
      apart = column_blank(w, x);
    EXPECT_TRUE(apart) << "traces at columns " << bases[i - 1] << " and " << bases[i] << " touch";
  }
}

// Numbers of a caption "... times A … B s shown: outside C … D s ...; the run lasts E s".
std::vector<double> source_window(const std::string& page) {
  const std::size_t at = page.find("; times ");
  if (at == std::string::npos) return {};
  const std::vector<double> w = numbers_after(
      page, at,
      {"; times ", " … ", " s shown: outside ", " … ", " s it stays below 0.1 % of its peak; the run lasts "});
  return w.size() == 5 ? w : std::vector<double>{};
}

// The bundled example's grid and time step, so that waves cross pixels
// between snapshots.
const char* const run_params_note =
    "grid stretched by 0.99, dt 0.17 ms, pulse source firing at steps 24-25, snapshots at 20, 40, 60";

class ReportTest : public ::testing::Test {
 protected:
  static ParamFile params() {
    return ParamFile()
        .set("nt", "60")
        .set("ssamp", "20")
        .set("aa", "0.0")
        .set("istretch", "1")
        .set("dt", "0.17")
        .set("gammax", "0.99")
        .set("gammaz", "0.99");
  }
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    const RunResult r = run_program(params().text(), dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
    console_ = new std::string(r.console);
    write_file(*dir_ / "run.par", params().text());
    plot_ = new CommandResult(plot(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete plot_;
    delete console_;
    delete dir_;
  }
  static fs::path report() { return *dir_ / "run_report"; }
  static std::string html() { return read_file(report() / "index.html"); }
  // A copy of the run, without its report.
  static void copy_run(const fs::path& to) {
    for (const auto& e : fs::directory_iterator(dir_->path()))
      if (e.is_regular_file()) fs::copy(e.path(), to / e.path().filename());
  }

  static ScratchDir* dir_;
  static std::string* console_;
  static CommandResult* plot_;
};

ScratchDir* ReportTest::dir_ = nullptr;
std::string* ReportTest::console_ = nullptr;
CommandResult* ReportTest::plot_ = nullptr;

TEST_F(ReportTest, PageShowsItsOwnPicturesAndNeedsNothingFromOutside) {
  SCOPED_TRACE(run_params_note);
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  EXPECT_EQ(plot_->out, "wrote ./run_report/index.html\n");
  const std::string page = html();
  const std::set<std::string> expected = {
      "frame_001_vx.png", "frame_001_vz.png", "frame_002_vx.png", "frame_002_vz.png", "frame_003_vx.png",
      "frame_003_vz.png", "wiggles_vx.png",   "wiggles_vz.png",   "section_vx.png",   "section_vz.png",
      "medium_vp.png",    "medium_vs.png",    "medium_rho.png"};
  EXPECT_EQ(referenced_files(page), expected);
  for (const std::string& f : expected) EXPECT_TRUE(read_png(report() / f)) << f << " is not a readable PNG";
  for (const char* outside : {"http:", "https:", "<link", "@import", "<script src", "url(http"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  EXPECT_NE(page.find("<title>cheb2d run run: homogeneous, vp 3500 m/s, vs 2000 m/s; two-sample pulse force along x at "
                      "(500, 500) m; 60 steps of 0.00017 s</title>"),
            std::string::npos);
  for (const char* label : {"time (s)", "offset (m)", "depth z (m)", "x (m)", "N/m³"})
    EXPECT_NE(page.find(std::string(">") + label + "<"), std::string::npos) << label;
}

TEST_F(ReportTest, SetupNumbersAgreeWithTheRunsOwnReport) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  const std::string page = html();
  // The console's records, e.g. " Max Stability factor (x):    0.1411519    ".
  const auto console_value = [&](const std::string& label) {
    const std::size_t at = console_->find(label);
    EXPECT_NE(at, std::string::npos) << label;
    return std::stof(console_->substr(at + label.size(), 15));
  };
  const auto page_values = [&](const std::string& row) {
    const std::string head = "<th>" + row + "</th><td>";
    const std::size_t at = page.find(head);
    EXPECT_NE(at, std::string::npos) << row;
    const std::vector<double> v = numbers_after(page, at + head.size(), {"", " … "});
    EXPECT_FALSE(v.empty()) << row;
    return std::pair<float, float>{v.empty() ? 0.0f : static_cast<float>(v[0]),
                                   v.size() > 1 ? static_cast<float>(v[1]) : 0.0f};
  };
  EXPECT_FLOAT_EQ(page_values("stability factor x").first, console_value(" Max Stability factor (x):  "));
  EXPECT_FLOAT_EQ(page_values("stability factor z").first, console_value(" Max Stability factor (z):  "));
  // Row 40 of the console report: smallest dx, " < dx < ", largest dx.
  const std::size_t dx = console_->find(" < dx < ");
  ASSERT_NE(dx, std::string::npos);
  const auto spacing = page_values("grid spacing x");
  EXPECT_FLOAT_EQ(spacing.first, std::stof(console_->substr(dx - 15, 15)));
  EXPECT_FLOAT_EQ(spacing.second, std::stof(console_->substr(dx + 8, 15)));
  EXPECT_NE(page.find("<th>nt · dt</th><td>60 × 0.00017 s = 0.0102 s</td>"), std::string::npos);
}

TEST_F(ReportTest, WaveFieldFramesShowBothSignsAndMarkSourceAndReceivers) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  // Frame 1 (step 20) comes before the pulse: a zero field, all neutral.
  const auto quiet = read_png(report() / "frame_001_vx.png");
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->width, 360);
  EXPECT_EQ(quiet->height, 360) << "a square model gives a square picture";
  for (int y = 0; y < quiet->height; ++y)
    for (int x = 0; x < quiet->width; ++x)
      if (!is_marker(quiet->at(x, y))) {
        ASSERT_EQ(quiet->at(x, y), (Rgb{247, 247, 247})) << x << "," << y;
      }

  const auto wave = read_png(report() / "frame_003_vx.png");
  ASSERT_TRUE(wave);
  int reds = 0, blues = 0;
  for (int y = 0; y < wave->height; ++y)
    for (int x = 0; x < wave->width; ++x) {
      const Rgb c = wave->at(x, y);
      if (is_marker(c)) continue;
      reds += c.r > c.b + 60;
      blues += c.b > c.r + 60;
    }
  EXPECT_GT(reds, 100);
  EXPECT_GT(blues, 100);
  // Source (500, 500) m is at the centre of the 1000 m square, the first
  // receiver at xco(ixa), depth zco(izrec): marker centres are black.
  EXPECT_EQ(wave->at(180, 180), (Rgb{0, 0, 0}));
  const std::vector<float> xco = stretched(1000, 0.99, 100), zco = stretched(1000, 0.99, 100);
  const int rx = static_cast<int>(xco[10] / 1000 * 360), rz = static_cast<int>(zco[10] / 1000 * 360);
  EXPECT_EQ(wave->at(rx, rz - 2), (Rgb{0, 0, 0})) << "triangle above receiver 1";
}

TEST_F(ReportTest, FramesShareOneColourScaleUnlessEachIsAskedForItsOwn) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  // On scales of their own, frames 2 and 3 each saturate about their top
  // percent; on one scale for all three (one of them at rest), frame 3,
  // its wave spread over a larger ring, saturates far more than that.
  const auto common2 = read_png(report() / "frame_002_vx.png"), common3 = read_png(report() / "frame_003_vx.png");
  ASSERT_TRUE(common2 && common3);
  ScratchDir copy;
  copy_run(copy.path());
  const CommandResult own = plot(copy.path(), {"--frame-scale"});
  ASSERT_EQ(own.status, 0) << own.err;
  const auto own2 = read_png(copy / "run_report" / "frame_002_vx.png");
  const auto own3 = read_png(copy / "run_report" / "frame_003_vx.png");
  ASSERT_TRUE(own2 && own3);
  const int pixels = 360 * 360;
  EXPECT_GT(saturated(*common3), 3 * saturated(*own3) / 2);
  for (const Picture* own : {&*own2, &*own3}) {
    EXPECT_GT(saturated(*own), pixels / 200);
    EXPECT_LT(saturated(*own), pixels / 50);
  }
  EXPECT_NE(html().find("v_x: one scale for every frame: ±"), std::string::npos);
  EXPECT_NE(read_file(copy / "run_report" / "index.html").find("v_x: each frame on its own scale"), std::string::npos);
}

TEST_F(ReportTest, WiggleTracesSitAtTheirOffsetsWithTimeFromZero) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  const auto w = read_png(report() / "wiggles_vx.png");
  ASSERT_TRUE(w);
  const std::vector<float> offsets = read_reals(*dir_ / "run_rec");
  const std::vector<float> receivers(offsets.begin() + 1, offsets.end());
  EXPECT_EQ(trace_bases(*w).size(), 9u) << "every receiver of nine";
  expect_true_offsets_without_overlap(*w, receivers);
  // The time axes start at 0 at the top of the plot (28 pixels down): its
  // tick label sits there, on every gather.
  const std::string page = html();
  const std::string zero_at_top = R"(" y="32.00" text-anchor="end">0</text>)";
  int gathers = 0;
  for (std::size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at + 1)) {
    const std::string svg = page.substr(at, page.find("</svg>", at) - at);
    if (svg.find(" traces</text>") == std::string::npos && svg.find(" section</text>") == std::string::npos) continue;
    ++gathers;
    EXPECT_NE(svg.find(zero_at_top), std::string::npos) << svg.substr(0, 300);
  }
  EXPECT_EQ(gathers, 4);
  EXPECT_NE(page.find("v_x: 9 of 9 receivers; each trace scaled to its own peak |v_x|"), std::string::npos);
}

TEST_F(ReportTest, SourceIsShownOverTheWaveletNotTheWholeRecord) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  // The pulse of steps 24 and 25: its rate acts around t = 24 dt.
  const std::vector<double> w = source_window(html());
  ASSERT_EQ(w.size(), 5u) << html();
  EXPECT_DOUBLE_EQ(w[4], 0.0102);
  EXPECT_LT(w[1] - w[0], 0.5 * w[4]);
  EXPECT_LT(w[2], 24 * 0.00017);
  EXPECT_GT(w[3], 23 * 0.00017);
  EXPECT_LE(w[0], w[2]);
  EXPECT_GE(w[1], w[3]);
}

TEST_F(ReportTest, MovieHoldsEveryFrameWhenFfmpegIsThereAndTheReportIsWrittenWhenNot) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  ScratchDir copy;
  copy_run(copy.path());
  // No ffmpeg on PATH: the report, a message, exit status 1, no movie.
  ScratchDir empty;
  const CommandResult without = plot(copy.path(), {"--movie"}, {{"PATH", empty.path().string()}});
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.out, "");
  EXPECT_NE(without.err.find("cheb2d-plot: no movie written: ffmpeg is not installed (Debian's ffmpeg), or not on "
                             "PATH; the report was written"),
            std::string::npos)
      << without.err;
  EXPECT_TRUE(fs::exists(copy / "run_report" / "index.html"));
  for (const auto& e : fs::directory_iterator(copy.path()))
    EXPECT_EQ(e.path().filename().string().find("movie"), std::string::npos) << e.path();

  const auto ffprobe = find_on_path({"ffprobe"});
  if (!ffprobe) SKIP_OR_FAIL_WITHOUT_CLIENT("ffmpeg not found: apt-get install ffmpeg");
  const CommandResult with = plot(copy.path(), {"--movie"});
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.out, "wrote ./run_report/index.html\nwrote ./run_movie.mp4\n");
  const CommandResult probe = run_command(
      {*ffprobe, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", "run_movie.mp4"},
      copy.path());
  ASSERT_EQ(probe.status, 0) << probe.err;
  // Two 360-pixel panels side by side under a line of text; three snapshots.
  EXPECT_EQ(probe.out, "codec_name=h264\nwidth=744\nheight=398\nnb_read_frames=3\n");
}

TEST_F(ReportTest, RunFilesItCannotUseAreNamedAndTheOldReportStays) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  struct Case {
    const char* what;
    void (*spoil)(const fs::path&);
    const char* message;
  };
  const Case cases[] = {
      {"a snapshot file gone", [](const fs::path& d) { fs::remove(d / "run_z_snp"); },
       "cheb2d-plot: './run_run': run_z_snp: cannot be read (No such file or directory)"},
      // Refused by name before it is opened: opening a FIFO would wait for a writer.
      {"the run record a FIFO",
       [](const fs::path& d) {
         fs::remove(d / "run_run");
         ::mkfifo((d / "run_run").c_str(), 0600);
       },
       "cheb2d-plot: ./run_run: is a FIFO (named pipe), not a run record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const auto& e : fs::directory_iterator(dir_->path()))
      fs::copy(e.path(), dir / e.path().filename(), fs::copy_options::recursive);
    const std::string old_page = read_file(dir / "run_report" / "index.html");
    c.spoil(dir.path());
    const CommandResult r = plot(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "run_report" / "index.html"), old_page);
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
  }
}

TEST_F(ReportTest, GainControlIsNamedInTheCaptionAndABadWindowRefused) {
  ASSERT_EQ(plot_->status, 0) << plot_->err;
  ScratchDir copy;
  copy_run(copy.path());
  const CommandResult agc = plot(copy.path(), {"--agc", "0.002"});
  ASSERT_EQ(agc.status, 0) << agc.err;
  EXPECT_NE(read_file(copy / "run_report" / "index.html")
                .find("v_x: 9 of 9 receivers; automatic gain control over 0.002 s windows, then each trace scaled to "
                      "its own peak"),
            std::string::npos);
  for (const char* bad : {"0", "-1", "soon", "1e999"}) {
    const CommandResult r = plot(copy.path(), {"--agc", bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--agc needs a window length in seconds greater than 0, got '" + std::string(bad) + "'"),
              std::string::npos)
        << r.err;
  }
}

TEST(ReportOfAGridSetByTheRun, DrawsItAtTrueDistances) {
  // 201 x 121 points over 2000 m x 1200 m: pictures of 600 x 360 pixels,
  // 0.3 pixels a metre, the source at (1000, 600) m in the middle.
  ScratchDir dir;
  const ParamFile p = ParamFile()
                          .set("nt", "20")
                          .set("ssamp", "20")
                          .set("xmax", "2000.0")
                          .set("zmax", "1200.0")
                          .set("xxs", "1000.0")
                          .set("zzs", "600.0")
                          .set("ixa", "20")
                          .set("ixe", "180")
                          .set("irec", "20")
                          .set("izrec", "12")
                          .setting("nx", "200")
                          .setting("nz", "120");
  write_file(dir / "run.par", p.text());
  ASSERT_EQ(run_program(p.text(), dir.path()).status, 0);
  const CommandResult r = plot(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = read_file(dir / "run_report" / "index.html");
  EXPECT_NE(page.find("<th>grid</th><td>201 × 121 Chebyshev points over 2000 m × 1200 m"), std::string::npos);
  const auto frame = read_png(dir / "run_report" / "frame_001_vx.png");
  ASSERT_TRUE(frame);
  EXPECT_EQ(std::pair(frame->width, frame->height), std::pair(600, 360));
  EXPECT_EQ(frame->at(300, 180), (Rgb{0, 0, 0})) << "source mark";
  // Receivers where the run's coordinate files put them.
  const std::vector<float> xco = read_reals(dir / "run_xco"), zco = read_reals(dir / "run_zco");
  ASSERT_EQ(xco.size(), 201u);
  ASSERT_EQ(zco.size(), 121u);
  for (int ix = 20; ix <= 180; ix += 20) {
    const int px = static_cast<int>(xco[static_cast<std::size_t>(ix)] * 0.3), pz = static_cast<int>(zco[12] * 0.3);
    EXPECT_EQ(frame->at(px, pz - 2), (Rgb{0, 0, 0})) << "receiver at ix " << ix;
  }
}

// Black pixels: the centres of the source and receiver markers.
int black_pixels(const Picture& p) {
  int n = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) n += p.at(x, y) == Rgb{0, 0, 0};
  return n;
}

// Receivers anywhere and several sources: each marked where the files put
// it and nowhere else (not on the receiver line of lines 19-22, not at the
// source of lines 13-14); the section in the order of the receivers file;
// the settings named in the set-up table in the program's own words.
TEST(ReportOfReceiversAnywhere, MarksEachWhereItIsAndOrdersTheGathersByXOrByTheFile) {
  ScratchDir dir;
  ASSERT_EQ(make_file_geometry_run(dir.path()), 0);
  const CommandResult r = plot(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path report = dir / "run_report";

  // The maps of the medium are 240 pixels a side for the 1000 m square,
  // the wave field's frames 360; the medium is uniform, so the only black
  // is that of the 16 pixels of each receiver's triangle and the 13 of
  // each source's cross.
  for (const auto& [file, side] : {std::pair{"medium_vp.png", 240}, std::pair{"frame_001_vx.png", 360}}) {
    SCOPED_TRACE(file);
    const auto pic = read_png(report / file);
    ASSERT_TRUE(pic);
    ASSERT_EQ(std::pair(pic->width, pic->height), std::pair(side, side));
    const auto pixel = [&](float metres) { return static_cast<int>(std::floor(metres / 1000.0 * side)); };
    for (const ModelPosition& p : file_receivers)
      EXPECT_EQ(pic->at(pixel(p.x), pixel(p.z) - 2), (Rgb{0, 0, 0})) << "receiver at " << p.x << ", " << p.z;
    for (const ModelPosition& p : file_sources)
      EXPECT_EQ(pic->at(pixel(p.x), pixel(p.z)), (Rgb{0, 0, 0})) << "source at " << p.x << ", " << p.z;
    if (std::string(file) == "medium_vp.png") {
      EXPECT_EQ(black_pixels(*pic), 3 * 16 + 2 * 13);
    }
  }

  // The column at `column` of the section shows trace k of the run's _x
  // file: the signs of its colours follow that trace better than any other.
  const std::vector<float> vx = read_reals(dir / "run_x");
  const int traces = static_cast<int>(file_receivers.size()), samples = 200;
  ASSERT_EQ(vx.size(), static_cast<std::size_t>(traces * samples));
  const auto best_trace = [&](const Picture& section, int column) {
    std::vector<double> score(static_cast<std::size_t>(traces), 0.0), norm(score);
    for (int y = 0; y < section.height; ++y) {
      const Rgb c = section.at(column, y);
      const int sign = c.r > c.b ? 1 : c.b > c.r ? -1 : 0;
      // Row y shows sample m = round((y + 0.5) / height * samples); m = 0 is t = 0.
      const int m = static_cast<int>(std::lround((y + 0.5) * samples / section.height));
      for (int j = 0; j < traces; ++j) {
        const double v = m == 0 ? 0.0 : vx[static_cast<std::size_t>(j * samples + m - 1)];
        score[j] += sign * v;
        norm[j] += v * v;
      }
    }
    for (int j = 0; j < traces; ++j) score[j] /= std::sqrt(norm[j]);
    return static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
  };
  // By default the traces stand at their offsets (x - 500 m), in x order:
  // the axis spans the offsets and half the smallest spacing either side.
  const auto section = read_png(report / "section_vx.png");
  ASSERT_TRUE(section);
  std::vector<double> offsets;
  for (const ModelPosition& p : file_receivers) offsets.push_back(p.x - 500.0);
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  const double spacing = std::min(sorted[1] - sorted[0], sorted[2] - sorted[1]);
  const double lo = sorted.front() - spacing / 2, hi = sorted.back() + spacing / 2;
  for (int k = 0; k < traces; ++k) {
    const int column = static_cast<int>((offsets[k] - lo) / (hi - lo) * section->width);
    EXPECT_EQ(best_trace(*section, column), k) << "the column at the offset of receiver " << k + 1;
  }
  const std::string page = read_file(report / "index.html");
  EXPECT_EQ(count_of(page, ">offset (m)</text>"), 4) << "the axis of both wiggle and section panels";

  // Asked for, they stand in the file's order: column band k shows trace k.
  const CommandResult in_file_order = plot(dir.path(), {"--file-order"});
  ASSERT_EQ(in_file_order.status, 0) << in_file_order.err;
  const auto by_file = read_png(report / "section_vx.png");
  ASSERT_TRUE(by_file);
  for (int k = 0; k < traces; ++k)
    EXPECT_EQ(best_trace(*by_file, (2 * k + 1) * by_file->width / (2 * traces)), k) << "band " << k + 1;
  const std::string file_page = read_file(report / "index.html");
  EXPECT_EQ(count_of(file_page, ">receiver (file order)</text>"), 4) << "the axis of both wiggle and section panels";
  EXPECT_EQ(count_of(file_page, ">offset (m)</text>"), 0);

  EXPECT_NE(page.find("<tr><th>receivers</th><td>3 of rec.txt in file order, x 150 … 737.5 m, depth 150 … 560 m"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><th>source</th><td>force along x (force_angle = 30), 2 sources of src.txt, Ricker 100 "
                      "Hz, Gaussian width 40 m</td></tr><tr><th>sources</th><td>(300, 400) m × 1, delay 0 s; (700, "
                      "600) m × -0.5, delay 0.0001 s</td></tr>"),
            std::string::npos);
  for (const char* key : {"receivers = rec.txt", "sources = src.txt", "force_angle = 30"}) {
    const std::string name = std::string(key).substr(0, std::string(key).find(' '));
    EXPECT_NE(page.find("<tr><th>" + std::string(key) + "</th><td>" + tools::escape(setting_key(name)->meaning)),
              std::string::npos)
        << key;
  }

  // A receivers file changed after the run is refused; the report stays.
  write_file(dir / "rec.txt", read_file(dir / "rec.txt") + "10.0 20.0\n");
  const CommandResult changed = plot(dir.path());
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(
      changed.err.find("cheb2d-plot: './run_receivers': holds 7 records for 3 receivers, where 'run.par' gives 4"),
      std::string::npos)
      << changed.err;
  EXPECT_EQ(read_file(report / "index.html"), file_page);
}

// Stations on the surface (z = 0) show on the frames, each triangle below
// its station pointing up at it; the wiggles' caption names the stations
// from left to right, in x order.
TEST(ReportOfNamedSurfaceStations, ShowsEachOnTheFramesAndNamesThemInXOrder) {
  ScratchDir dir;
  ASSERT_EQ(make_file_geometry_run(dir.path(), file_geometry_params().set("nt", "600").set("ssamp", "300"),
                                   "800 0 EAST\n200 0 WEST\n500 0 MID\n"),
            0);
  const CommandResult r = plot(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto frame = read_png(dir / "run_report" / "frame_001_vx.png");
  ASSERT_TRUE(frame);
  for (const double x : {200.0, 500.0, 800.0}) {
    const int column = static_cast<int>(std::floor(x / 1000.0 * frame->width));
    EXPECT_EQ(frame->at(column, 2), (Rgb{0, 0, 0})) << "the triangle below the station at x = " << x;
  }
  const std::string page = read_file(dir / "run_report" / "index.html");
  EXPECT_EQ(count_of(page, "stations from left to right: WEST, MID, EAST"), 2) << "v_x and v_z";
  EXPECT_EQ(count_of(page, "▼ receivers (▲ below a receiver at the top edge, pointing up at it)"), 1);
  // Each name above its trace, left to right, in both wiggle pictures.
  const std::string labels = "<text class=\"station\" x=\"";
  EXPECT_EQ(count_of(page, labels), 6);
  std::vector<std::string> named;
  for (std::size_t at = page.find(labels); at != std::string::npos; at = page.find(labels, at + 1)) {
    const std::size_t start = page.find('>', at) + 1;
    named.push_back(page.substr(start, page.find('<', start) - start));
  }
  EXPECT_EQ(named, (std::vector<std::string>{"WEST", "MID", "EAST", "WEST", "MID", "EAST"}));
}

// Names too long for the room between their traces are not drawn over
// each other: the caption alone names them.
TEST(ReportOfNamedSurfaceStations, NamesThatWouldTouchAreLeftToTheCaption) {
  ScratchDir dir;
  ASSERT_EQ(make_file_geometry_run(dir.path(), file_geometry_params().set("nt", "120").set("ssamp", "0"),
                                   "100 10 LONGNAME\n104 10 NEXTNAME\n900 10 LASTNAME\n"),
            0);
  const CommandResult r = plot(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = read_file(dir / "run_report" / "index.html");
  EXPECT_EQ(count_of(page, "class=\"station\""), 0);
  EXPECT_EQ(count_of(page, "stations from left to right: LONGNAME, NEXTNAME, LASTNAME"), 2);
}

// More receivers than the panels can part: the wiggles and the section say
// how many of them they show.
TEST(ReportOfManyReceivers, SaysHowManyEachPanelShows) {
  ScratchDir dir;
  std::string stations;
  for (int k = 0; k < 500; ++k) stations += std::to_string(100 + k * 1.5) + " 10\n";
  ASSERT_EQ(make_file_geometry_run(dir.path(), file_geometry_params().set("nt", "120").set("ssamp", "0"), stations), 0);
  const CommandResult r = plot(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = read_file(dir / "run_report" / "index.html");
  EXPECT_EQ(count_of(page, " of 500 receivers (no two closer than"), 2);
  EXPECT_EQ(count_of(page, " of 500 receivers (more than the columns can part), each column the nearest in offset"), 2);
  EXPECT_EQ(count_of(page, "every receiver"), 0);
}

TEST(ReportOfUnstableRun, ShowsARedBannerAndSaysSoOnStandardError) {
  ScratchDir dir;
  const ParamFile p = ParamFile().set("dt", "0.3").set("nt", "100").set("isamp", "2").set("ssamp", "50");
  write_file(dir / "run.par", p.text());
  run_program(p.text(), dir.path());  // its exit status says it became unstable
  const CommandResult r = plot(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cheb2d-plot: the run became unstable: the seismograms from t = "), std::string::npos) << r.err;
  const std::string page = read_file(dir / "run_report" / "index.html");
  const std::size_t banner = page.find("<p class=\"unstable\" id=\"unstable\">the run became unstable: ");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_LT(banner, page.find("<section")) << "above everything else";
  EXPECT_NE(page.find("p.unstable { background: #b00000;"), std::string::npos) << "red";
  // A stable run has none.
  ScratchDir calm;
  const ParamFile q = ParamFile(p).set("dt", "0.01");
  write_file(calm / "run.par", q.text());
  ASSERT_EQ(run_program(q.text(), calm.path()).status, 0);
  ASSERT_EQ(plot(calm.path()).status, 0);
  EXPECT_EQ(read_file(calm / "run_report" / "index.html").find("class=\"unstable\""), std::string::npos);
}

TEST(ReportOfOverflowedStore, ShowsTheWholeTracesAndNamesTheCutOnes) {
  // A store of 40 values a component: two whole traces of 15 samples.
  ScratchDir dir;
  const ParamFile p = ParamFile().set("nt", "30").set("isamp", "2").setting("seismogram_capacity", "40");
  write_file(dir / "run.par", p.text());
  ASSERT_EQ(run_program(p.text(), dir.path()).status, 0);
  const CommandResult r = plot(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cut =
      "the run&#39;s seismogram store (40 values a component) overflowed: receivers 3-9 of 9 are cut";
  EXPECT_NE(r.err.find("cheb2d-plot: the run's seismogram store (40 values a component) overflowed"), std::string::npos)
      << r.err;
  const std::string page = read_file(dir / "run_report" / "index.html");
  EXPECT_NE(page.find(cut), std::string::npos);
  EXPECT_NE(page.find("v_x: 2 of 2 receivers; each trace scaled to its own peak"), std::string::npos);
  const auto w = read_png(dir / "run_report" / "wiggles_vx.png");
  ASSERT_TRUE(w);
  EXPECT_EQ(trace_bases(*w).size(), 2u);
}

TEST(ReportOfARunWithoutSamples, SaysSoAndClaimsNoOverflow) {
  // nt < isamp: the run recorded no sample, so its store held nothing.
  ScratchDir dir;
  const ParamFile p = ParamFile().set("nt", "3").set("isamp", "4").set("ssamp", "2");
  write_file(dir / "run.par", p.text());
  ASSERT_EQ(run_program(p.text(), dir.path()).status, 0);
  const CommandResult r = plot(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cheb2d-plot: the run has no seismograms (nr = 9, nt / isamp = 0): the report shows none\n"),
            std::string::npos)
      << r.err;
  const std::string page = read_file(dir / "run_report" / "index.html");
  EXPECT_NE(page.find("The run recorded no whole seismogram (nr = 9, nt / isamp = 0)."), std::string::npos);
  EXPECT_EQ((r.err + page).find("overflow"), std::string::npos);
}

TEST(ReportOfARunWithAnAbsorbingLayer, NamesTheLayerAndDashesItsInnerEdges) {
  // ibound 3: the layer lies inside the three absorbing edges, not under
  // the free surface z = 0, so each picture gets three dashed lines.
  ScratchDir run_dir;
  const ParamFile params = ParamFile()
                               .set("nt", "4")
                               .set("ssamp", "2")
                               .set("ibound", "3")
                               .set("istretch", "1")
                               .set("gammax", "0.99")
                               .set("gammaz", "0.99")
                               .setting("absorbing_layer", "100");
  write_file(run_dir / "run.par", params.text());
  const CommandResult run = run_command({CHEB2D_EXE}, run_dir.path(), std::chrono::seconds(60), run_dir / "run.par");
  ASSERT_EQ(run.status, 0) << run.err;
  const CommandResult r = run_command({CHEB2D_PLOT_EXE, "run.par"}, run_dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = read_file(run_dir / "run_report" / "index.html");
  EXPECT_NE(page.find("absorbing layer 100 m ("), std::string::npos);
  const int pictures = count_of(page, "<line class=\"layer\"") / 3;
  EXPECT_EQ(count_of(page, "<line class=\"layer\"") % 3, 0);
  // The three medium maps and the two players of the wave field.
  EXPECT_EQ(pictures, 5);
}

// A run that recorded the pressure: its gather beside those of v_x and
// v_z, drawn from the _p file.
TEST(ReportOfARunWithThePressure, ShowsThePressureGather) {
  ScratchDir run_dir;
  const ParamFile params =
      ParamFile().set("nt", "40").set("ssamp", "20").set("source_type", "3").setting("pressure", "yes");
  write_file(run_dir / "run.par", params.text());
  const CommandResult run = run_command({CHEB2D_EXE}, run_dir.path(), std::chrono::seconds(60), run_dir / "run.par");
  ASSERT_EQ(run.status, 0) << run.err;
  const CommandResult r = run_command({CHEB2D_PLOT_EXE, "run.par"}, run_dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::set<std::string> files = referenced_files(read_file(run_dir / "run_report" / "index.html"));
  for (const char* f : {"wiggles_p.png", "section_p.png", "wiggles_vx.png"}) {
    EXPECT_TRUE(files.count(f)) << f;
    EXPECT_TRUE(read_png(run_dir / "run_report" / f)) << f << " is not a readable PNG";
  }
  // The same run without the setting draws no pressure.
  ScratchDir plain;
  const ParamFile without = ParamFile().set("nt", "40").set("ssamp", "20").set("source_type", "3");
  write_file(plain / "run.par", without.text());
  ASSERT_EQ(run_command({CHEB2D_EXE}, plain.path(), std::chrono::seconds(60), plain / "run.par").status, 0);
  ASSERT_EQ(run_command({CHEB2D_PLOT_EXE, "run.par"}, plain.path()).status, 0);
  EXPECT_FALSE(referenced_files(read_file(plain / "run_report" / "index.html")).count("wiggles_p.png"));
}

TEST(ReportOfARunOfPatches, ListsEveryPatchOnTheUnionGrid) {
  ScratchDir run_dir;
  const ParamFile params = ParamFile()
                               .set("nt", "4")
                               .set("ssamp", "2")
                               .setting("x_breaks", "400")
                               .setting("z_breaks", "300")
                               .setting("nx", "40 60")
                               .setting("nz", "30 70");
  write_file(run_dir / "run.par", params.text());
  const CommandResult run = run_command({CHEB2D_EXE}, run_dir.path(), std::chrono::seconds(60), run_dir / "run.par");
  ASSERT_EQ(run.status, 0) << run.err;
  const CommandResult r = run_command({CHEB2D_PLOT_EXE, "run.par"}, run_dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = read_file(run_dir / "run_report" / "index.html");
  EXPECT_NE(page.find("101 × 101 Chebyshev points"), std::string::npos);
  EXPECT_NE(page.find("<th>patches</th><td>2 × 2 patches (breaks x 400 m, z 300 m); (1, 1) x 0 … 400 m on 40, z 0 "
                      "… 300 m on 30, stability "),
            std::string::npos);
  EXPECT_NE(page.find("; (2, 2) x 400 … 1000 m on 60, z 300 … 1000 m on 70, stability "), std::string::npos);
}

TEST(ReportOfLayeredRun, ShowsVpVsAndRhoOfEachLayerAndTheBoundaryAtItsDepth) {
  ScratchDir run_dir, elsewhere;
  write_file(run_dir / "media.txt", "0.0 3000.0 1700.0 2200.0\n500.0 4000.0 2300.0 2500.0\n");
  const ParamFile params =
      ParamFile().set("model_type", "3").set("spare_name", "media.txt").set("nt", "2").set("ssamp", "0");
  write_file(run_dir / "run.par", params.text());
  // The run reads its medium file relative to the directory it runs in.
  const CommandResult run = run_command({CHEB2D_EXE}, run_dir.path(), std::chrono::seconds(60), run_dir / "run.par");
  ASSERT_EQ(run.status, 0) << run.err;

  const CommandResult r = run_command(
      {CHEB2D_PLOT_EXE, "--dir", run_dir.path().string(), (run_dir / "run.par").string()}, elsewhere.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + (run_dir / "run_report" / "index.html").string() + "\n");
  EXPECT_NE(r.err.find("cheb2d-plot: the run took no snapshots (ssamp = 0)"), std::string::npos) << r.err;
  const std::string page = read_file(run_dir / "run_report" / "index.html");
  EXPECT_NE(page.find("Medium: layers from media.txt"), std::string::npos);
  EXPECT_NE(page.find("<th>P velocity</th><td>3000 … 4000 m/s</td>"), std::string::npos);
  EXPECT_NE(page.find("dashed: layer boundaries at depth 500 m (the tops of the file&#39;s layers)"),
            std::string::npos);
  // The maps are 240 pixels square below a 28-pixel top margin: 500 m
  // of 1000 m is 120 pixels down, on each of the three.
  EXPECT_EQ(count_of(page, "<line class=\"boundary\""), 3);
  for (std::size_t at = page.find("<line class=\"boundary\""); at != std::string::npos;
       at = page.find("<line class=\"boundary\"", at + 1)) {
    const std::string line = page.substr(at, page.find("/>", at) - at);
    EXPECT_NE(line.find(" y1=\"148.00\""), std::string::npos) << line;
  }

  // Slow layer above 500 m, fast below: the two ends of the colour map, on
  // every map (vp, vs and rho all grow with depth here).
  for (const char* f : {"medium_vp.png", "medium_vs.png", "medium_rho.png"}) {
    SCOPED_TRACE(f);
    const auto map = read_png(run_dir / "run_report" / f);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at(220, 80), tools::sequential(0.0)) << "upper layer";
    EXPECT_EQ(map->at(220, 190), tools::sequential(1.0)) << "lower layer";
  }
}

TEST(ReportOfWideGriddedRun, PanelsFollowTheModelsShapeAndShowTheNodeGrid) {
  ScratchDir dir;
  // 5 x 3 nodes, 1000 m by 500 m apart, over a 4000 m x 1000 m model.
  std::string media = "5 3 0.0 0.0 1000.0 500.0\n";
  for (int i = 0; i < 15; ++i) media += std::to_string(3000 + 100 * i) + ".0 1700.0 2200.0\n";
  write_file(dir / "nodes.txt", media);
  const ParamFile params = ParamFile()
                               .set("model_type", "4")
                               .set("spare_name", "nodes.txt")
                               .set("xmax", "4000.0")
                               .set("xxs", "2000.0")
                               .set("nt", "2")
                               .set("ssamp", "2");
  write_file(dir / "run.par", params.text());
  const CommandResult run = run_command({CHEB2D_EXE}, dir.path(), std::chrono::seconds(60), dir / "run.par");
  ASSERT_EQ(run.status, 0) << run.err;
  const CommandResult r = plot(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto frame = read_png(dir / "run_report" / "frame_001_vx.png");
  const auto map = read_png(dir / "run_report" / "medium_vp.png");
  ASSERT_TRUE(frame && map);
  EXPECT_EQ(std::pair(frame->width, frame->height), std::pair(640, 160));
  EXPECT_EQ(std::pair(map->width, map->height), std::pair(400, 100));
  const std::string page = read_file(dir / "run_report" / "index.html");
  EXPECT_NE(page.find("dotted: the medium file&#39;s node grid, 5 × 3 nodes from (0, 0) m, 1000 m × 500 m apart"),
            std::string::npos);
  // 5 lines along x and 3 along z on each of the three maps.
  EXPECT_EQ(count_of(page, "<line class=\"node\""), 3 * 8);
}

TEST(ReportOfLargeRun, StaysSmallWithReadableTracesAndAtMostTwentyFourFrames) {
  // 101 receivers, 400 samples each, 80 snapshots.
  ScratchDir dir;
  const ParamFile params = ParamFile()
                               .set("nt", "400")
                               .set("dt", "0.17")
                               .set("aa", "25.0")
                               .set("ixa", "0")
                               .set("ixe", "100")
                               .set("irec", "1")
                               .set("ssamp", "5")
                               .set("istretch", "1")
                               .set("gammax", "0.99")
                               .set("gammaz", "0.99");
  write_file(dir / "run.par", params.text());
  ASSERT_EQ(run_program(params.text(), dir.path()).status, 0);
  const CommandResult r = plot(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path report = dir / "run_report";
  const std::uintmax_t bytes = directory_bytes(report);
  EXPECT_LT(bytes, 2u << 20) << "the page and its pictures";
  EXPECT_LT(fs::file_size(report / "index.html"), 100u << 10);
  std::size_t frames = 0;
  for (const std::string& f : referenced_files(read_file(report / "index.html"))) frames += f.rfind("frame_", 0) == 0;
  EXPECT_EQ(frames, 2u * 24u);
  const auto w = read_png(report / "wiggles_vz.png");
  ASSERT_TRUE(w);
  const std::vector<float> rec = read_reals(dir / "run_rec");
  const std::size_t shown = trace_bases(*w).size();
  EXPECT_LE(shown, 48u);
  EXPECT_GE(shown, 30u);
  expect_true_offsets_without_overlap(*w, std::vector<float>(rec.begin() + 1, rec.end()));
  std::cout << "report of 101 traces and 80 snapshots: " << bytes << " bytes, " << shown << " traces drawn\n";
}

}  // namespace
}  // namespace cheb2d::testing
