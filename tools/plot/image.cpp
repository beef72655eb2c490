/*
 * Paints pictures in memory as RGB pixels and saves them as PNG files. A field becomes a picture
 * in two steps: PixelFrame resamples it from its grid onto pixels, then a colour scale turns each
 * value, measured against a clip level or between two limits, into a colour. Lines, text and
 * markers use the same pixel coordinates, x to the right and y down from the top left corner.
 * Image::set and Image::get do not check their coordinates, so the drawing functions cut off
 * whatever falls outside before they call them.
 */
#include "image.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "run_files.hpp"

namespace cheb2d::tools {

namespace {

// A fixed point of a colour scale. The stops of a scale must stand in increasing t, since
// interpolate takes the first one not below its argument.
struct Stop {
  double t;
  Rgb c;
};

// Blends the two stops around t channel by channel; beyond either end the colour of that end
// holds. A NaN fails every comparison and would come out as the last stop's colour, so the colour
// scales test for it beforehand.
Rgb interpolate(const Stop* stops, int n, double t) {
  if (t <= stops[0].t) return stops[0].c;
  for (int i = 1; i < n; ++i) {
    if (t <= stops[i].t) {
      // Halfway between reds of 247 and 214, w is 0.5 and the mix is 230.5, rounded to 231.
      const double w = (t - stops[i - 1].t) / (stops[i].t - stops[i - 1].t);
      const auto mix = [w](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * w));
      };
      return {mix(stops[i - 1].c.r, stops[i].c.r), mix(stops[i - 1].c.g, stops[i].c.g),
              mix(stops[i - 1].c.b, stops[i].c.b)};
    }
  }
  return stops[n - 1].c;
}

constexpr Rgb not_a_number{128, 128, 128};
constexpr Rgb black{0, 0, 0};
constexpr Rgb white{255, 255, 255};

// The interval [i, i + 1] of increasing coordinates holding v, and the
// weight of point i + 1 in it; points beyond the ends take the end values.
std::pair<int, double> bracket(const std::vector<float>& co, double v) {
  // Needs at least two coordinates, which the constructor of PixelFrame ensures for its own.
  const int n = static_cast<int>(co.size());
  int i = static_cast<int>(std::upper_bound(co.begin(), co.end(), v) - co.begin()) - 1;
  // For coordinates 0, 10, 20, the value 15 gives i = 1 and a weight of 0.5. The value 20 would
  // give i = 2, with no point after it; the clamp brings it back to 1, and the weight becomes 1.
  i = std::clamp(i, 0, n - 2);
  const double span = static_cast<double>(co[i + 1]) - co[i];
  // Two equal coordinates at the end make an interval of no length; the weight 0 avoids a division
  // by zero.
  const double w = span > 0 ? (v - co[i]) / span : 0.0;
  return {i, std::clamp(w, 0.0, 1.0)};
}

// Draws a mask centred at (cx, cy): 'k' black, 'w' white, anything else left alone.
void stamp(Image& image, int cx, int cy, const char* const* rows, int nrows, int anchor_row) {
  for (int r = 0; r < nrows; ++r) {
    const int width = static_cast<int>(std::char_traits<char>::length(rows[r]));
    for (int c = 0; c < width; ++c) {
      // The middle column of the mask lands on cx and its row anchor_row on cy: a mask 9 wide
      // covers cx - 4 to cx + 4.
      const int x = cx + c - width / 2, y = cy + r - anchor_row;
      // Image::set would write outside the buffer here, so a mask over the edge is cut pixel by
      // pixel.
      if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
      if (rows[r][c] == 'k') image.set(x, y, black);
      if (rows[r][c] == 'w') image.set(x, y, white);
    }
  }
}

}  // namespace

// Three bytes a pixel, row after row from the top. The caller must keep x and y inside the image.
// The cast comes before the product so that a large picture does not overflow an int.
void Image::set(int x, int y, Rgb c) {
  std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

Rgb Image::get(int x, int y) const {
  const std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
  return {p[0], p[1], p[2]};
}

// Tries an indexed PNG first and falls back to full RGB when the picture has more than 256
// colours; the pixels are the same either way.
void write_png(const std::filesystem::path& path, const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width());
  png.height = static_cast<png_uint_32>(image.height());
  // The palette, if the picture has few enough colours for one.
  std::unordered_map<std::uint32_t, std::uint8_t> index_of;
  std::vector<std::uint8_t> palette, indices;
  const std::size_t pixels = static_cast<std::size_t>(image.width()) * image.height();
  indices.reserve(pixels);
  const std::uint8_t* rgb = image.data();
  for (std::size_t p = 0; p < pixels; ++p) {
    // The three channels packed into 24 bits, so that equal keys mean equal colours.
    const std::uint32_t key = static_cast<std::uint32_t>(rgb[3 * p]) << 16 | rgb[3 * p + 1] << 8 | rgb[3 * p + 2];
    auto it = index_of.find(key);
    if (it == index_of.end()) {
      // A 257th colour ends the scan early. That leaves indices shorter than pixels, which is how
      // the test below knows that the palette did not suffice.
      if (index_of.size() == 256) break;
      // The new index is the number of colours seen so far, taken before the insertion, so it
      // matches the position of the entry appended to palette; the largest, 255, still fits its
      // byte.
      it = index_of.emplace(key, static_cast<std::uint8_t>(index_of.size())).first;
      palette.insert(palette.end(), {rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]});
    }
    indices.push_back(it->second);
  }
  int ok;
  if (indices.size() == pixels) {
    png.format = PNG_FORMAT_RGB_COLORMAP;
    png.colormap_entries = static_cast<png_uint_32>(index_of.size());
    // A row stride of 0 tells libpng that the rows follow each other without padding, as they do
    // in both buffers.
    ok = png_image_write_to_file(&png, path.c_str(), 0, indices.data(), 0, palette.data());
  } else {
    png.format = PNG_FORMAT_RGB;
    ok = png_image_write_to_file(&png, path.c_str(), 0, image.data(), 0, nullptr);
  }
  // libpng's simplified interface returns 0 on failure and leaves the reason in the message field.
  if (!ok) {
    const std::string why = png.message;
    png_image_free(&png);
    throw ToolError(status_file_error, "'" + path.string() + "': cannot write the PNG file (" + why + ")");
  }
}

// Takes t from -1 to 1, with larger magnitudes held at the ends and 0 at the near-white middle.
// Rounding t to a limited number of steps limits the distinct colours too, which helps a picture
// fit the palette of write_png.
Rgb diverging(double t) {
  static const Stop stops[] = {
      {-1.0, {5, 48, 97}}, {-0.5, {67, 147, 195}}, {0.0, {247, 247, 247}}, {0.5, {214, 96, 77}}, {1.0, {103, 0, 31}}};
  if (std::isnan(t)) return not_a_number;
  const double half = colour_levels / 2.0;
  return interpolate(stops, 5, std::round(std::clamp(t, -1.0, 1.0) * half) / half);
}

// The same rounding for a scale from 0 to 1, from dark violet to yellow.
Rgb sequential(double t) {
  static const Stop stops[] = {
      {0.0, {68, 1, 84}}, {0.25, {59, 82, 139}}, {0.5, {33, 145, 140}}, {0.75, {94, 201, 98}}, {1.0, {253, 231, 37}}};
  if (std::isnan(t)) return not_a_number;
  return interpolate(stops, 5, std::round(std::clamp(t, 0.0, 1.0) * colour_levels) / colour_levels);
}

// Both coordinate lists must be in increasing order: the edges are read from their first and last
// entries, and bracket searches them by bisection.
PixelFrame::PixelFrame(std::vector<float> xco, std::vector<float> zco, int width, int height)
    : xco_(std::move(xco)), zco_(std::move(zco)), width_(width), height_(height) {
  if (xco_.size() < 2 || zco_.size() < 2 || width < 1 || height < 1) throw std::invalid_argument("empty pixel frame");
}

// px counts from the left edge of the picture and may be a fraction: 0 is that edge, width_ the
// right one, and px + 0.5 the centre of a column. For x from 0 to 100 over 50 columns, the centre
// of column 0 lies at x = 1. The mapping is linear even where the grid points are unevenly spaced.
double PixelFrame::x_of(double px) const {
  return xco_.front() + px * (static_cast<double>(xco_.back()) - xco_.front()) / width_;
}

double PixelFrame::z_of(double pz) const {
  return zco_.front() + pz * (static_cast<double>(zco_.back()) - zco_.front()) / height_;
}

int PixelFrame::column_of(double x) const {
  // Written as a negation so that a NaN, which fails both comparisons, also gives -1. Callers must
  // test for -1 before using the result as a pixel.
  if (!(x >= xco_.front() && x <= xco_.back())) return -1;
  const double span = static_cast<double>(xco_.back()) - xco_.front();
  // The right edge belongs to the last column.
  return std::min(static_cast<int>(std::floor((x - xco_.front()) / span * width_)), width_ - 1);
}

// The counterpart of column_of for depth; the bottom edge would otherwise give height_, one past
// the last row.
int PixelFrame::row_of(double z) const {
  if (!(z >= zco_.front() && z <= zco_.back())) return -1;
  const double span = static_cast<double>(zco_.back()) - zco_.front();
  return std::min(static_cast<int>(std::floor((z - zco_.front()) / span * height_)), height_ - 1);
}

// Takes the field at the centre of each pixel by bilinear interpolation and returns the values row
// by row, as the image functions below expect them.
std::vector<float> PixelFrame::resample(const GridView& field) const {
  // The bracket of a column is the same in each row, so it is searched once per column.
  std::vector<std::pair<int, double>> columns(static_cast<std::size_t>(width_));
  for (int px = 0; px < width_; ++px) columns[static_cast<std::size_t>(px)] = bracket(xco_, x_of(px + 0.5));
  std::vector<float> out(static_cast<std::size_t>(width_) * height_);
  for (int pz = 0; pz < height_; ++pz) {
    const auto [iz, wz] = bracket(zco_, z_of(pz + 0.5));
    for (int px = 0; px < width_; ++px) {
      const auto [ix, wx] = columns[static_cast<std::size_t>(px)];
      // With 10 and 20 above, 30 and 40 below, wx = 0.25 and wz = 0.5, top is 12.5, bottom 32.5
      // and the pixel 22.5.
      const double top = (1 - wx) * field(ix, iz) + wx * field(ix + 1, iz);
      const double bottom = (1 - wx) * field(ix, iz + 1) + wx * field(ix + 1, iz + 1);
      out[static_cast<std::size_t>(pz) * width_ + px] = static_cast<float>((1 - wz) * top + wz * bottom);
    }
  }
  return out;
}

// The magnitude below which about the given fraction of the finite values lie, used as the full
// scale of a picture so that a few extremes do not wash out the rest. Returns 0 when no value is
// finite or all the finite ones are zero.
float clip_level(const std::vector<float>& values, double fraction) {
  std::vector<float> mags;
  mags.reserve(values.size());
  for (float v : values)
    if (std::isfinite(v)) mags.push_back(std::fabs(v));
  if (mags.empty()) return 0.0f;
  // The rank counts from 0: for five values and a fraction of 0.75, k is 3, the second largest.
  const auto k = static_cast<std::size_t>(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(mags.size() - 1));
  std::nth_element(mags.begin(), mags.begin() + static_cast<std::ptrdiff_t>(k), mags.end());
  const float q = mags[k];
  // In a field mostly at rest the quantile itself can be 0: for 0, 0, 0, 0, 8 and a fraction of
  // 0.5 the largest magnitude, 8, serves instead.
  if (q > 0.0f) return q;
  return *std::max_element(mags.begin(), mags.end());
}

Image diverging_image(const std::vector<float>& pixels, int width, int height, float clip) {
  Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float v = pixels[static_cast<std::size_t>(y) * width + x];
      // Without a positive clip there is nothing to divide by: numbers take the middle colour,
      // while a NaN is passed on to keep its grey.
      image.set(x, y, diverging(clip > 0.0f ? v / clip : (std::isnan(v) ? v : 0.0)));
    }
  return image;
}

Image sequential_image(const std::vector<float>& pixels, int width, int height, float lo, float hi) {
  Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float v = pixels[static_cast<std::size_t>(y) * width + x];
      // Between limits of 1500 and 3500, a value of 2000 lies at 0.25. A field of one value has no
      // range to divide by and gets the middle of the scale.
      image.set(x, y, sequential(hi > lo ? (static_cast<double>(v) - lo) / (static_cast<double>(hi) - lo) : 0.5));
    }
  return image;
}

void draw_line(Image& image, double x0, double y0, double x1, double y1, Rgb c) {
  // A not-a-number end (a run that blew up) leaves a gap.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  // One pixel per step along the longer direction.
  const double dx = x1 - x0, dy = y1 - y0;
  // Rounding up keeps successive points at most one pixel apart in either direction, so the line
  // has no holes: 3.2 across and 1 down takes 4 steps. At least one step avoids dividing by zero
  // when both ends coincide.
  const int steps = std::max(1, static_cast<int>(std::ceil(std::max(std::fabs(dx), std::fabs(dy)))));
  for (int i = 0; i <= steps; ++i) {
    const double f = static_cast<double>(i) / steps;
    const int x = static_cast<int>(std::floor(x0 + f * dx)), y = static_cast<int>(std::floor(y0 + f * dy));
    if (x >= 0 && y >= 0 && x < image.width() && y < image.height()) image.set(x, y, c);
  }
}

// Both ends are included and may come in either order; the part outside the image is dropped.
void fill_row(Image& image, int y, int x0, int x1, Rgb c) {
  if (y < 0 || y >= image.height()) return;
  if (x0 > x1) std::swap(x0, x1);
  for (int x = std::max(x0, 0); x <= std::min(x1, image.width() - 1); ++x) image.set(x, y, c);
}

namespace {

// 5 x 7 glyphs, row after row.
const char* const* glyph(char ch) {
  // The hollow box that stands for a character without a glyph of its own.
  static const char* const box[] = {"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"};
  // The rows are static, so the returned pointer outlives the call. A new glyph needs exactly
  // seven rows of five characters, because draw_text reads that many without checking.
  switch (ch) {
    case '0': {
      static const char* const g[] = {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."};
      return g;
    }
    case '1': {
      static const char* const g[] = {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."};
      return g;
    }
    case '2': {
      static const char* const g[] = {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"};
      return g;
    }
    case '3': {
      static const char* const g[] = {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."};
      return g;
    }
    case '4': {
      static const char* const g[] = {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."};
      return g;
    }
    case '5': {
      static const char* const g[] = {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."};
      return g;
    }
    case '6': {
      static const char* const g[] = {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."};
      return g;
    }
    case '7': {
      static const char* const g[] = {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."};
      return g;
    }
    case '8': {
      static const char* const g[] = {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."};
      return g;
    }
    case '9': {
      static const char* const g[] = {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."};
      return g;
    }
    case ' ': {
      static const char* const g[] = {".....", ".....", ".....", ".....", ".....", ".....", "....."};
      return g;
    }
    case '.': {
      static const char* const g[] = {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."};
      return g;
    }
    case '-': {
      static const char* const g[] = {".....", ".....", ".....", "#####", ".....", ".....", "....."};
      return g;
    }
    case '+': {
      static const char* const g[] = {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."};
      return g;
    }
    case '=': {
      static const char* const g[] = {".....", ".....", "#####", ".....", "#####", ".....", "....."};
      return g;
    }
    case '_': {
      static const char* const g[] = {".....", ".....", ".....", ".....", ".....", ".....", "#####"};
      return g;
    }
    case 'a': {
      static const char* const g[] = {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"};
      return g;
    }
    case 'd': {
      static const char* const g[] = {"....#", "....#", ".####", "#...#", "#...#", "#...#", ".####"};
      return g;
    }
    case 'i': {
      static const char* const g[] = {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."};
      return g;
    }
    case 'r': {
      static const char* const g[] = {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."};
      return g;
    }
    case 'u': {
      static const char* const g[] = {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"};
      return g;
    }
    case 'c': {
      static const char* const g[] = {".....", ".....", ".###.", "#....", "#....", "#...#", ".###."};
      return g;
    }
    case 'e': {
      static const char* const g[] = {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."};
      return g;
    }
    case 'l': {
      static const char* const g[] = {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."};
      return g;
    }
    case 'm': {
      static const char* const g[] = {".....", ".....", "##.#.", "#.#.#", "#.#.#", "#...#", "#...#"};
      return g;
    }
    case 's': {
      static const char* const g[] = {".....", ".....", ".####", "#....", ".###.", "....#", "####."};
      return g;
    }
    case 't': {
      static const char* const g[] = {"..#..", "..#..", "#####", "..#..", "..#..", "..#.#", "...#."};
      return g;
    }
    case 'v': {
      static const char* const g[] = {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."};
      return g;
    }
    case 'x': {
      static const char* const g[] = {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"};
      return g;
    }
    case 'z': {
      static const char* const g[] = {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"};
      return g;
    }
    default: return box;
  }
}

constexpr int glyph_width = 5, glyph_height = 7, glyph_gap = 1;

}  // namespace

// Counts the gap after the last character too, and so equals what draw_text returns: four
// characters at scale 2 take 4 * 6 * 2 = 48 pixels. It counts bytes, so a character of several
// bytes in UTF-8 takes several places.
int text_width(const std::string& text, int scale) {
  return static_cast<int>(text.size()) * (glyph_width + glyph_gap) * scale;
}

// x and y are the top left corner of the first glyph; the result is the distance advanced, from
// which a caller can carry on.
int draw_text(Image& image, int x, int y, const std::string& text, Rgb c, int scale) {
  int cx = x;
  for (char ch : text) {
    const char* const* g = glyph(ch);
    for (int r = 0; r < glyph_height; ++r)
      for (int col = 0; col < glyph_width; ++col) {
        if (g[r][col] != '#') continue;
        // Each '#' becomes a square of scale by scale pixels, and fill_row cuts off what lies
        // outside the image.
        for (int a = 0; a < scale; ++a)
          fill_row(image, y + r * scale + a, cx + col * scale, cx + col * scale + scale - 1, c);
      }
    cx += (glyph_width + glyph_gap) * scale;
  }
  return cx - x;
}

// Row 4 of the 9 by 9 mask is its middle, so the cross is centred on the pixel given.
void mark_source(Image& image, int px, int pz) {
  static const char* const rows[] = {"...www...", "...wkw...", "...wkw...", "wwwwkwwww", "wkkkkkkkw",
                                     "wwwwkwwww", "...wkw...", "...wkw...", "...www..."};
  stamp(image, px, pz, rows, 9, 4);
}

void mark_receiver(Image& image, int px, int pz) {
  static const char* const down[] = {"wwwwwwwww", "wkkkkkkkw", ".wkkkkkw.", "..wkkkw..", "...wkw...", "....w...."};
  // A receiver too near the top for the triangle above it (one on the
  // surface, z = 0) gets it below, pointing up at it.
  static const char* const up[] = {"....w....", "...wkw...", "..wkkkw..", ".wkkkkkw.", "wkkkkkkkw", "wwwwwwwww"};
  // The row of the tip in the first mask, and so the number of rows it needs above the receiver:
  // at pz = 5 it just fits, in rows 0 to 5. In the second mask the tip is row 0, so either way it
  // touches the receiver's own pixel.
  constexpr int tip = 5;
  if (pz >= tip)
    stamp(image, px, pz, down, 6, tip);
  else
    stamp(image, px, pz, up, 6, 0);
}

}  // namespace cheb2d::tools
