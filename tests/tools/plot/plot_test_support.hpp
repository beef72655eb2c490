// Helpers of the report tests: PNG files read back by libpng, a picture
// found inside a screenshot, the files a page names, and headless Chromium.
#pragma once

#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image.hpp"
#include "tool_test_support.hpp"

namespace cheb2d::testing {

using tools::Rgb;

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// A PNG decoded by libpng; nothing when the file is not a readable PNG.
inline std::optional<Picture> read_png(const std::filesystem::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  png.format = PNG_FORMAT_RGB;
  Picture p;
  p.width = static_cast<int>(png.width);
  p.height = static_cast<int>(png.height);
  p.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, p.rgb.data(), 0, nullptr)) return std::nullopt;
  return p;
}

inline bool is_marker(Rgb c) { return c == Rgb{0, 0, 0} || c == Rgb{255, 255, 255}; }

// How many times `needle` stands in `text`.
inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The files the page points at, by href or src attribute.
inline std::set<std::string> referenced_files(const std::string& html) {
  std::set<std::string> files;
  for (const std::string attr : {" href=\"", " src=\""})
    for (std::size_t at = html.find(attr); at != std::string::npos; at = html.find(attr, at + 1)) {
      const std::size_t start = at + attr.size();
      files.insert(html.substr(start, html.find('"', start) - start));
    }
  return files;
}

// The numbers written one after another in `text` from `at` on, each after
// the separator given for it ("" for the first).
inline std::vector<double> numbers_after(const std::string& text, std::size_t at,
                                         const std::vector<std::string>& separators) {
  std::vector<double> out;
  for (const std::string& sep : separators) {
    if (text.compare(at, sep.size(), sep) != 0) break;
    at += sep.size();
    char* end = nullptr;
    const double v = std::strtod(text.c_str() + at, &end);
    if (end == text.c_str() + at) break;
    out.push_back(v);
    at = static_cast<std::size_t>(end - text.c_str());
  }
  return out;
}

// The places of `img` in `page` (top-left corners) whose top lies in rows
// [first_row, last_row), matching all but a rim of 2 pixels (the browser
// may place the picture on a pixel boundary either way).
inline std::vector<std::pair<int, int>> find_picture(const Picture& page, const Picture& img, int first_row = 0,
                                                     int last_row = -1) {
  constexpr int rim = 2, tolerance = 3;
  const auto close = [](Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
  };
  if (last_row < 0) last_row = page.height;
  std::vector<std::pair<int, int>> found;
  const int probe = img.height / 2;
  for (int top = std::max(first_row, 0); top < last_row && top + img.height <= page.height; ++top)
    for (int x = 0; x + img.width <= page.width; ++x) {
      bool ok = true;
      for (int c = rim; ok && c < img.width - rim; ++c) ok = close(page.at(x + c, top + probe), img.at(c, probe));
      for (int r = rim; ok && r < img.height - rim; ++r)
        for (int c = rim; ok && c < img.width - rim; ++c) ok = close(page.at(x + c, top + r), img.at(c, r));
      if (ok) found.emplace_back(x, top);
    }
  return found;
}

// Headless Chromium on a page, with scripts on or off, for a budget of
// virtual time (which drives the page's timers and CSS animations).
class Browser {
 public:
  explicit Browser(std::string exe) : exe_(std::move(exe)) {
    // A profile that blocks every page's scripts, for the pages that must
    // work without them.
    std::filesystem::create_directories(no_scripts_ / "Default");
    write_file(no_scripts_ / "Default" / "Preferences",
               R"({"profile":{"default_content_setting_values":{"javascript":2}}})");
  }

  // A screenshot of `url` in a window `height` pixels tall, 1280 wide.
  std::optional<Picture> screenshot(const std::string& url, bool scripts, int budget_ms, int height,
                                    const std::filesystem::path& out) const {
    std::vector<std::string> args = common(scripts, budget_ms);
    args.insert(args.end(), {"--hide-scrollbars", "--window-size=1280," + std::to_string(height),
                             "--screenshot=" + out.string(), url});
    const CommandResult r = run_command(args, "/", std::chrono::seconds(120));
    if (r.timed_out || r.status != 0) return std::nullopt;
    return read_png(out);
  }

  // The page's DOM after the budget, as the browser holds it.
  std::string dom(const std::string& url, bool scripts, int budget_ms) const {
    std::vector<std::string> args = common(scripts, budget_ms);
    args.insert(args.end(), {"--dump-dom", url});
    return run_command(args, "/", std::chrono::seconds(120)).out;
  }

 private:
  std::vector<std::string> common(bool scripts, int budget_ms) const {
    std::vector<std::string> args = {exe_,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--force-device-scale-factor=1",
                                     "--virtual-time-budget=" + std::to_string(budget_ms),
                                     "--user-data-dir=" + (scripts ? with_scripts_ : no_scripts_).string()};
    if (::geteuid() == 0) args.push_back("--no-sandbox");  // Chromium's sandbox refuses to run as root
    return args;
  }

  std::string exe_;
  ScratchDir profiles_;
  std::filesystem::path with_scripts_ = profiles_ / "scripts", no_scripts_ = profiles_ / "no-scripts";
};

inline std::string file_url(const std::filesystem::path& p, const std::string& fragment = "") {
  return "file://" + std::filesystem::absolute(p).string() + fragment;
}

}  // namespace cheb2d::testing
