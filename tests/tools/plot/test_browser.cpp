// cheb2d-plot's report in a real browser, headless Chromium: every picture
// is on the rendered page, the movie advances by itself with scripts off
// and follows its controls with scripts on, and no label leaves its drawing.
#include <gtest/gtest.h>

#include <set>

#include "plot_test_support.hpp"

namespace cheb2d::testing {
namespace {

namespace fs = std::filesystem;

constexpr int window_height = 4200;
// The wave field comes first after the set-up table: its pictures lie in
// these rows of the screenshot.
constexpr int movie_rows = 1100;

class BrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    // The bundled example's grid and time step; a pulse at steps 24-25;
    // frames at steps 20 (before it), 40 and 60.
    const ParamFile p = ParamFile()
                            .set("nt", "60")
                            .set("ssamp", "20")
                            .set("aa", "0.0")
                            .set("istretch", "1")
                            .set("dt", "0.17")
                            .set("gammax", "0.99")
                            .set("gammaz", "0.99");
    write_file(*dir_ / "run.par", p.text());
    ASSERT_EQ(run_program(p.text(), dir_->path()).status, 0);
    const CommandResult r = run_command({CHEB2D_PLOT_EXE, "run.par"}, dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    const auto exe = chromium();
    if (!exe) SKIP_OR_FAIL_WITHOUT_CLIENT("Chromium not found: apt-get install chromium (or set CHEB2D_CHROMIUM)");
    browser_.emplace(*exe);
  }
  static fs::path report() { return *dir_ / "run_report"; }
  static Picture picture(const std::string& file) {
    auto p = read_png(report() / file);
    EXPECT_TRUE(p) << file;
    return p ? *p : Picture{};
  }
  Picture shot(const std::string& fragment, bool scripts, int budget_ms, const std::string& name) const {
    const auto p = browser_->screenshot(file_url(report() / "index.html", fragment), scripts, budget_ms, window_height,
                                        *dir_ / name);
    EXPECT_TRUE(p) << "no screenshot";
    return p ? *p : Picture{};
  }
  // The wave-field frames of v_x (1-based) found in the movie's rows.
  static std::set<int> frames_shown(const Picture& page) {
    std::set<int> shown;
    for (int k = 1; k <= 3; ++k)
      if (!find_picture(page, picture("frame_00" + std::to_string(k) + "_vx.png"), 0, movie_rows).empty())
        shown.insert(k);
    return shown;
  }

  // The frames shown at a moment of the movie playing. On a loaded machine
  // the headless browser now and then paints a frame that has just been
  // hidden next to the one shown; a second or third screenshot of the same
  // moment tells that apart from frames that really overlap.
  std::set<int> frames_playing(bool scripts, int budget_ms, const std::string& name) const {
    std::set<int> now;
    for (int attempt = 0; attempt < 3; ++attempt) {
      now = frames_shown(shot("", scripts, budget_ms, name));
      if (now.size() <= 1) break;
    }
    return now;
  }

  static ScratchDir* dir_;
  std::optional<Browser> browser_;
};

ScratchDir* BrowserTest::dir_ = nullptr;

TEST_F(BrowserTest, EveryPictureIsOnTheRenderedPage) {
  const Picture page = shot("#frame=2", true, 1000, "frame2.png");
  ASSERT_GT(page.width, 0);
  // Every picture outside the movie, pixel for pixel: it loaded and was
  // drawn. Pictures alike (the three maps of a homogeneous medium) must
  // each have a place of their own.
  std::set<std::pair<int, int>> places;
  std::size_t files = 0;
  for (const std::string& f : referenced_files(read_file(report() / "index.html"))) {
    if (f.rfind("frame_", 0) == 0) continue;
    ++files;
    const auto at = find_picture(page, picture(f));
    EXPECT_FALSE(at.empty()) << f << " is not on the rendered page";
    places.insert(at.begin(), at.end());
  }
  EXPECT_EQ(files, 7u);
  EXPECT_GE(places.size(), files);
  // The movie shows the frame asked for, of both components, and no other.
  EXPECT_EQ(frames_shown(page), std::set<int>{2});
  EXPECT_FALSE(find_picture(page, picture("frame_002_vz.png"), 0, movie_rows).empty());
  // The wave in both colours where frame 2 is drawn.
  const auto at = find_picture(page, picture("frame_002_vx.png"), 0, movie_rows);
  ASSERT_EQ(at.size(), 1u);
  int reds = 0, blues = 0;
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 360; ++x) {
      const Rgb c = page.at(at[0].first + x, at[0].second + y);
      reds += c.r > c.b + 60;
      blues += c.b > c.r + 60;
    }
  EXPECT_GT(reds, 100);
  EXPECT_GT(blues, 100);
}

TEST_F(BrowserTest, WithScriptsTheControlsAndTheAddressPickTheFrame) {
  EXPECT_EQ(frames_shown(shot("#frame=3", true, 1000, "frame3.png")), std::set<int>{3});
  const std::string dom = browser_->dom(file_url(report() / "index.html", "#frame=3"), true, 1000);
  EXPECT_NE(dom.find("<div class=\"movie-controls\"><button type=\"button\" id=\"movie-play\">Play</button>"),
            std::string::npos)
      << "controls shown, paused";
  EXPECT_NE(dom.find("<output id=\"movie-time\">frame 3 of 3, t = 0.0102 s (step 60)</output>"), std::string::npos);
  // Playing, the frames follow each other: two moments show two frames.
  std::set<int> seen;
  for (int ms : {200, 700, 1200}) {
    const std::set<int> now = frames_playing(true, ms, "play.png");
    EXPECT_EQ(now.size(), 1u) << "one frame at a time, at " << ms << " ms";
    seen.insert(now.begin(), now.end());
  }
  EXPECT_GE(seen.size(), 2u);
}

TEST_F(BrowserTest, WithScriptsOffTheFramesPlayByThemselves) {
  const std::string dom = browser_->dom(file_url(report() / "index.html"), false, 500);
  EXPECT_NE(dom.find("<div class=\"movie-controls\" hidden=\"\">"), std::string::npos) << "no controls without scripts";
  std::set<int> seen;
  // Frames of 0.5 s, 3 of them: moments inside frames 1, 2, 3 and 1 again.
  for (int ms : {250, 750, 1250, 1750}) {
    const std::set<int> now = frames_playing(false, ms, "still.png");
    EXPECT_LE(now.size(), 1u) << "one frame at a time, at " << ms << " ms";
    seen.insert(now.begin(), now.end());
  }
  EXPECT_GE(seen.size(), 2u) << "the animation advances";
}

TEST_F(BrowserTest, NoLabelLeavesItsDrawing) {
  // A copy of the page with a script that measures, after layout, every
  // text of every SVG drawing against the drawing's own box.
  const std::string check = R"(<script>
window.addEventListener("load", function () {
  var out = [];
  document.querySelectorAll("svg").forEach(function (svg, i) {
    var box = svg.getBoundingClientRect();
    svg.querySelectorAll("text").forEach(function (t) {
      var b = t.getBoundingClientRect();
      if (b.width === 0) return;
      if (b.left < box.left - 0.5 || b.right > box.right + 0.5 || b.top < box.top - 0.5 || b.bottom > box.bottom + 0.5)
        out.push("drawing " + i + ": '" + t.textContent + "'");
    });
  });
  var p = document.createElement("pre");
  p.id = "layout";
  p.textContent = "outside: " + out.length + "\n" + out.join("\n");
  document.body.appendChild(p);
});
</script></body>)";
  std::string page = read_file(report() / "index.html");
  page.replace(page.rfind("</body>"), 7, check);
  write_file(report() / "layout.html", page);
  const std::string dom = browser_->dom(file_url(report() / "layout.html"), true, 500);
  const std::size_t at = dom.find("<pre id=\"layout\">");
  ASSERT_NE(at, std::string::npos) << "the check did not run";
  EXPECT_EQ(dom.substr(at, dom.find("</pre>", at) - at), "<pre id=\"layout\">outside: 0\n");
}

}  // namespace
}  // namespace cheb2d::testing
