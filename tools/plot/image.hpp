// Raster pictures of grid fields: resampling from the Chebyshev points to a
// uniform pixel grid by the points' real coordinates, colour maps, markers,
// and PNG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cheb2d::tools {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

class Image {
 public:
  Image(int width, int height) : width_(width), height_(height), rgb_(static_cast<std::size_t>(width) * height * 3) {}
  int width() const { return width_; }
  int height() const { return height_; }
  void set(int x, int y, Rgb c);
  Rgb get(int x, int y) const;
  const std::uint8_t* data() const { return rgb_.data(); }

 private:
  int width_, height_;
  std::vector<std::uint8_t> rgb_;
};

// Writes a PNG file: with a palette when the picture has at most 256
// colours (every picture of the report does: the colour maps have
// colour_levels steps), which keeps the files small; as RGB otherwise.
void write_png(const std::filesystem::path& path, const Image& image);

// The colour maps take this many steps between their ends, so that a
// picture holds few enough colours for a palette.
inline constexpr int colour_levels = 250;

// Blue through near-white to red, symmetric about 0; t is clipped to [-1, 1].
// Not-a-number values are grey.
Rgb diverging(double t);
// Dark violet through teal to yellow for t in [0, 1].
Rgb sequential(double t);

// Drawing on a picture, in pixel coordinates (pixel (x, y) covers
// [x, x + 1) x [y, y + 1)); whatever falls outside is left out.
// A line one pixel wide from (x0, y0) to (x1, y1); none when an end is not finite.
void draw_line(Image& image, double x0, double y0, double x1, double y1, Rgb c);
// Pixels x0 .. x1 (in either order) of row y.
void fill_row(Image& image, int y, int x0, int x1, Rgb c);
// Text in a 5 x 7 pixel font (digits, blank, . - + = _ and the letters
// a c e l m s t v x z; anything else a box), each pixel drawn as a
// scale x scale block, the top-left corner at (x, y). Returns the width.
int draw_text(Image& image, int x, int y, const std::string& text, Rgb c, int scale = 1);
int text_width(const std::string& text, int scale = 1);

// A grid field as a read-only view: value(ix, iz) = data[ix * ix_stride + iz * iz_stride].
struct GridView {
  const float* data;
  std::ptrdiff_t ix_stride, iz_stride;
  float operator()(int ix, int iz) const { return data[ix * ix_stride + iz * iz_stride]; }
};

// The pixel frame of a picture of the grid: pixel (px, pz) covers
// the px-th of `width` equal steps from xco.front() to xco.back() and the
// pz-th of `height` equal steps from zco.front() (top row) to zco.back().
class PixelFrame {
 public:
  PixelFrame(std::vector<float> xco, std::vector<float> zco, int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  double x_of(double px) const;  // px in pixel units, 0 = left edge
  double z_of(double pz) const;
  // The pixel holding a point, or -1 when it lies outside the picture.
  int column_of(double x) const;
  int row_of(double z) const;
  // The field at every pixel centre, row after row, interpolated bilinearly
  // between the four grid points around it.
  std::vector<float> resample(const GridView& field) const;

 private:
  std::vector<float> xco_, zco_;
  int width_, height_;
};

// The `fraction` quantile of |v| over the finite values: the colour scale
// that lets the largest few values saturate and keeps small waves visible.
// Falls back to the largest |v| when the quantile is zero; 0 for a field
// that is zero everywhere.
float clip_level(const std::vector<float>& values, double fraction = 0.99);

// Pixels (row after row) coloured with the diverging map scaled to ±clip.
Image diverging_image(const std::vector<float>& pixels, int width, int height, float clip);
// Pixels coloured with the sequential map over [lo, hi].
Image sequential_image(const std::vector<float>& pixels, int width, int height, float lo, float hi);

// Markers: the source a cross, a receiver a triangle pointing down at its
// position (up at it from below, when the receiver lies within the
// triangle's height of the top: at z = 0); black with a white rim so that
// they show on any colour.
void mark_source(Image& image, int px, int pz);
void mark_receiver(Image& image, int px, int pz);

}  // namespace cheb2d::tools
