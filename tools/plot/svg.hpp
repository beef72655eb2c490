// Inline SVG charts for the report: a plot area with linear axes, ticks at
// round values, labels, and the shapes drawn in data coordinates.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cheb2d::tools {

// Text made safe for HTML and SVG content and attribute values.
std::string escape(std::string_view text);

// A number as a short label: up to `digits` significant digits, no
// trailing zeros.
std::string short_number(double v, int digits = 4);

// The width of a text in the page's 11-pixel sans-serif labels, a little
// generous (digits and most letters are narrower than 0.62 em).
double text_width_px(const std::string& text, double font_px = 11);

// Round tick values (1, 2 or 5 times a power of ten apart) within [lo, hi].
std::vector<double> nice_ticks(double lo, double hi, int approx_count);

using Points = std::vector<std::pair<double, double>>;

class SvgPlot {
 public:
  struct Margins {
    int left = 64, right = 16, top = 28, bottom = 44;
  };
  // The plot area is width x height pixels; the margins hold the axes.
  SvgPlot(int width, int height, Margins margins);
  SvgPlot(int width, int height) : SvgPlot(width, height, Margins{}) {}

  void x_range(double lo, double hi);
  // `downward`: values grow down the page (depth, time in a section).
  void y_range(double lo, double hi, bool downward = false);
  double px(double x) const;
  double py(double y) const;

  void title(const std::string& text);
  // The markup of a title, for a caller that draws it inside a group.
  std::string title_markup(const std::string& text) const;
  void axes(const std::string& x_label, const std::string& y_label);
  void polyline(const Points& points, const std::string& style);
  void polygon(const Points& points, const std::string& style);
  // A raster image filling the data rectangle [x0, x1] x [y0, y1].
  void image(const std::string& href, double x0, double x1, double y0, double y1);
  // A line in data coordinates, styled by a class of the page.
  void line(double x0, double y0, double x1, double y1, const std::string& css_class);
  // A vertical colour bar right of the plot area; `id` names its gradient
  // and must be unique within the page. The labels of lo, hi (and 0 when
  // it lies between) are drawn unless `labels` is false, for a caller that
  // draws them itself with colour_bar_labels.
  void colour_bar(const std::string& id, const std::vector<std::string>& colours, double lo, double hi,
                  const std::string& label, bool labels = true);
  std::string colour_bar_labels(double lo, double hi) const;
  // The right margin that a colour bar with these labels needs, so that no
  // label is cut at the edge of the drawing.
  static int colour_bar_margin(double lo, double hi, const std::string& label);
  // The left margin that the tick labels of a vertical axis over [lo, hi]
  // drawn `height` pixels tall need, with the axis label beside them.
  static int axis_margin(double lo, double hi, int height);
  // Extra SVG markup, in pixel coordinates of the whole drawing.
  void raw(const std::string& markup) { body_ += markup; }

  int total_width() const { return width_ + m_.left + m_.right; }
  int total_height() const { return height_ + m_.top + m_.bottom; }
  std::string str() const;

 private:
  int width_, height_;
  Margins m_;
  double x0_ = 0, x1_ = 1, y0_ = 0, y1_ = 1;
  bool down_ = false;
  std::string body_;
};

}  // namespace cheb2d::tools
