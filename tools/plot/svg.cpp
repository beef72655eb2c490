/*
 * Builds a chart as one growing string of SVG markup. Each shape is mapped from data coordinates
 * to pixels by px and py at the moment it is drawn and appended to body_, so the ranges have to be
 * set first; markup already appended does not follow a later change, and later shapes paint over
 * earlier ones. The static margin functions work from the same tick and label values as the
 * drawing code, so a caller can size the margins before the plot exists.
 */
#include "svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cheb2d::tools {

namespace {

// Two decimals give hundredths of a pixel and keep the markup short; snprintf cuts an overlong
// number instead of overrunning the buffer.
std::string fixed(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Defined further down; axes and axis_margin share it so that the margin is measured on the very
// ticks that are drawn.
int y_tick_count(int height);

std::string points_text(const SvgPlot& plot, const Points& points) {
  std::string s;
  s.reserve(points.size() * 16);
  for (const auto& [x, y] : points) {
    // A point that is not finite is dropped, and the outline then joins its neighbours directly.
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    s += fixed(plot.px(x));
    s += ',';
    s += fixed(plot.py(y));
    s += ' ';
  }
  return s;
}

}  // namespace

// Works byte by byte, which leaves UTF-8 sequences whole. Text must pass through once: a second
// pass would turn "&lt;" into "&amp;lt;".
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string short_number(double v, int digits) {
  // Catches negative zero too, which would otherwise print as "-0".
  if (std::fabs(v) < 1e-300) return "0";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

double text_width_px(const std::string& text, double font_px) {
  // Characters, not bytes: a UTF-8 sequence is one character.
  std::size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: "kg/m³" has six bytes but
  // five characters, so at 11 pixels it measures 0.62 · 11 · 5 = 34.1.
  for (unsigned char c : text) chars += (c & 0xc0) != 0x80;
  return 0.62 * font_px * static_cast<double>(chars);
}

// For 1 to 9 with two ticks wanted, raw is 4 and the first step is 5; only the tick 5 would fit,
// so the step drops to 2 and the result is 2, 4, 6, 8.
std::vector<double> nice_ticks(double lo, double hi, int approx_count) {
  std::vector<double> ticks;
  // Written as !(hi > lo) so that a NaN is refused as well; the caller gets no ticks.
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || approx_count < 1) return ticks;
  // Steps run through 1, 2, 5 times powers of ten: start at the first one
  // at least as wide as (hi - lo) / approx_count, and go down while fewer
  // than three ticks would fit.
  const double raw = (hi - lo) / approx_count;
  int exponent = static_cast<int>(std::floor(std::log10(raw)));
  static const double mantissas[] = {1.0, 2.0, 5.0};
  int m = 0;
  while (mantissas[m] * std::pow(10.0, exponent) < raw) {
    if (++m == 3) {
      m = 0;
      ++exponent;
    }
  }
  const auto step_of = [&] { return mantissas[m] * std::pow(10.0, exponent); };
  // The tolerance, a fraction of a step, keeps a tick that sits on the end of the range: 0.3 / 0.1
  // comes out just below 3 and floor alone would lose it.
  const auto count_of = [&](double step) { return std::floor(hi / step + 1e-9) - std::ceil(lo / step - 1e-9) + 1; };
  while (count_of(step_of()) < 3) {
    if (--m < 0) {
      m = 2;
      --exponent;
    }
  }
  const double step = step_of();
  const double first = std::ceil(lo / step - 1e-9);
  const double last = std::floor(hi / step + 1e-9);
  // Multiplying k by the step avoids the drift of repeated addition, and the test for zero removes
  // a negative zero left by ceil.
  for (double k = first; k <= last; ++k) ticks.push_back(k == 0 ? 0.0 : k * step);
  return ticks;
}

SvgPlot::SvgPlot(int width, int height, Margins margins) : width_(width), height_(height), m_(margins) {}

void SvgPlot::x_range(double lo, double hi) {
  x0_ = lo;
  // An empty or reversed range becomes one unit wide, so that px has a width to divide by.
  x1_ = hi > lo ? hi : lo + 1;
}

void SvgPlot::y_range(double lo, double hi, bool downward) {
  y0_ = lo;
  y1_ = hi > lo ? hi : lo + 1;
  down_ = downward;
}

double SvgPlot::px(double x) const { return m_.left + (x - x0_) / (x1_ - x0_) * width_; }

// SVG counts y from the top, so the fraction is flipped unless values grow downward. With top 28
// and height 200, y0 lands at 228 normally and at 28 when downward.
double SvgPlot::py(double y) const {
  const double f = (y - y0_) / (y1_ - y0_);
  return m_.top + (down_ ? f : 1 - f) * height_;
}

void SvgPlot::title(const std::string& text) { body_ += title_markup(text); }

std::string SvgPlot::title_markup(const std::string& text) const {
  return "<text class=\"title\" x=\"" + fixed(m_.left + width_ / 2.0) + "\" y=\"18\" text-anchor=\"middle\">" +
         escape(text) + "</text>";
}

void SvgPlot::line(double x0, double y0, double x1, double y1, const std::string& css_class) {
  body_ += "<line class=\"" + escape(css_class) + "\" x1=\"" + fixed(px(x0)) + "\" y1=\"" + fixed(py(y0)) + "\" x2=\"" +
           fixed(px(x1)) + "\" y2=\"" + fixed(py(y1)) + "\"/>";
}

void SvgPlot::axes(const std::string& x_label, const std::string& y_label) {
  const double left = m_.left, top = m_.top, bottom = m_.top + height_;
  body_ += "<rect class=\"frame\" x=\"" + fixed(left) + "\" y=\"" + fixed(top) + "\" width=\"" +
           std::to_string(width_) + "\" height=\"" + std::to_string(height_) + "\"/>";
  // Asks for about one tick per 80 pixels, so 320 pixels ask for 4; nice_ticks may return more or
  // fewer.
  const auto xt = nice_ticks(x0_, x1_, std::max(2, width_ / 80));
  for (double t : xt) {
    const std::string x = fixed(px(t));
    body_ += "<line class=\"tick\" x1=\"" + x + "\" y1=\"" + fixed(bottom) + "\" x2=\"" + x + "\" y2=\"" +
             fixed(bottom + 5) + "\"/><text x=\"" + x + "\" y=\"" + fixed(bottom + 17) + "\" text-anchor=\"middle\">" +
             escape(short_number(t, 6)) + "</text>";
  }
  const auto yt = nice_ticks(y0_, y1_, y_tick_count(height_));
  for (double t : yt) {
    const std::string y = fixed(py(t));
    // The y of a text is its baseline; the extra 4 pixels centre the digits roughly on the tick.
    body_ += "<line class=\"tick\" x1=\"" + fixed(left - 5) + "\" y1=\"" + y + "\" x2=\"" + fixed(left) + "\" y2=\"" +
             y + "\"/><text x=\"" + fixed(left - 8) + "\" y=\"" + fixed(py(t) + 4) + "\" text-anchor=\"end\">" +
             escape(short_number(t, 6)) + "</text>";
  }
  body_ += "<text class=\"label\" x=\"" + fixed(left + width_ / 2.0) + "\" y=\"" + fixed(bottom + 36) +
           "\" text-anchor=\"middle\">" + escape(x_label) + "</text>";
  body_ += "<text class=\"label\" transform=\"translate(14," + fixed(top + height_ / 2.0) +
           ") rotate(-90)\" text-anchor=\"middle\">" + escape(y_label) + "</text>";
}

void SvgPlot::polyline(const Points& points, const std::string& style) {
  body_ += "<polyline fill=\"none\" style=\"" + escape(style) + "\" points=\"" + points_text(*this, points) + "\"/>";
}

void SvgPlot::polygon(const Points& points, const std::string& style) {
  body_ += "<polygon style=\"" + escape(style) + "\" points=\"" + points_text(*this, points) + "\"/>";
}

void SvgPlot::image(const std::string& href, double x0, double x1, double y0, double y1) {
  // In an upward plot py falls as the value grows, so the corners are sorted here: an SVG image
  // needs its top left corner and a positive size.
  const double left = std::min(px(x0), px(x1)), top = std::min(py(y0), py(y1));
  const double w = std::fabs(px(x1) - px(x0)), h = std::fabs(py(y1) - py(y0));
  body_ += "<image href=\"" + escape(href) + "\" x=\"" + fixed(left) + "\" y=\"" + fixed(top) + "\" width=\"" +
           fixed(w) + "\" height=\"" + fixed(h) + "\" preserveAspectRatio=\"none\" image-rendering=\"pixelated\"/>";
}

namespace {

int y_tick_count(int height) { return std::max(2, height / 50); }

constexpr double bar_gap = 12, bar_width = 12, bar_label_gap = 4;

// Zero is labelled halfway up, its true place on a range symmetric about zero such as -2 to 2.
std::vector<std::pair<double, double>> bar_label_values(double lo, double hi) {
  std::vector<std::pair<double, double>> v = {{0, lo}, {1, hi}};  // fraction up the bar, value
  if (lo < 0 && hi > 0) v.emplace_back(0.5, 0);
  return v;
}

}  // namespace

void SvgPlot::colour_bar(const std::string& id, const std::vector<std::string>& colours, double lo, double hi,
                         const std::string& label, bool labels) {
  const double x = m_.left + width_ + bar_gap, top = m_.top, h = height_;
  // The gradient runs from the bottom (y1 = 1) to the top, so the first colour belongs to lo. The
  // id is written as it stands and must already be valid in an attribute.
  body_ += "<defs><linearGradient id=\"" + id + "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
  for (std::size_t i = 0; i < colours.size(); ++i)
    body_ += "<stop offset=\"" + fixed(colours.size() > 1 ? static_cast<double>(i) / (colours.size() - 1) : 0) +
             "\" stop-color=\"" + colours[i] + "\"/>";
  body_ += "</linearGradient></defs>";
  // The inline fill overrides the "fill: none" that the page's style gives to the frame class.
  body_ += "<rect class=\"frame\" x=\"" + fixed(x) + "\" y=\"" + fixed(top) + "\" width=\"" + fixed(bar_width) +
           "\" height=\"" + fixed(h) + "\" style=\"fill:url(#" + id + ")\"/>";
  if (labels) body_ += colour_bar_labels(lo, hi);
  // The name above the bar, starting at its left edge so that it runs into
  // the margin that colour_bar_margin reserved.
  body_ += "<text class=\"label\" x=\"" + fixed(x) + "\" y=\"" + fixed(top - 6) + "\">" + escape(label) + "</text>";
}

std::string SvgPlot::colour_bar_labels(double lo, double hi) const {
  const double x = m_.left + width_ + bar_gap, top = m_.top, h = height_;
  std::string out;
  for (const auto& [frac, value] : bar_label_values(lo, hi))
    out += "<text x=\"" + fixed(x + bar_width + bar_label_gap) + "\" y=\"" + fixed(top + (1 - frac) * h + 4) + "\">" +
           escape(short_number(value, 4)) + "</text>";
  return out;
}

// If the widest label is "-0.5", four characters take 27.28 pixels, the sum is 61.28 and the
// margin 62.
int SvgPlot::axis_margin(double lo, double hi, int height) {
  double widest = 0;
  for (double t : nice_ticks(lo, hi, y_tick_count(height)))
    widest = std::max(widest, text_width_px(short_number(t, 6)));
  // Tick, gap, labels, gap, and the rotated axis label.
  return static_cast<int>(std::ceil(5 + 3 + widest + 6 + 20));
}

int SvgPlot::colour_bar_margin(double lo, double hi, const std::string& label) {
  // The label starts at the bar's left edge, so the bar and the gap beside it already hold part of
  // it. "vp (m/s)" takes 59.52 pixels at size 12, which leaves 43.52 to reserve.
  double widest = text_width_px(label, 12) - bar_width - bar_label_gap;
  for (const auto& [frac, value] : bar_label_values(lo, hi))
    widest = std::max(widest, text_width_px(short_number(value, 4)));
  return static_cast<int>(std::ceil(bar_gap + bar_width + bar_label_gap + widest + 6));
}

std::string SvgPlot::str() const {
  return "<svg width=\"" + std::to_string(total_width()) + "\" height=\"" + std::to_string(total_height()) +
         "\" viewBox=\"0 0 " + std::to_string(total_width()) + " " + std::to_string(total_height()) + "\">" + body_ +
         "</svg>";
}

}  // namespace cheb2d::tools
