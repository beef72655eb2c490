// The seismograms as gathers: wiggle traces one can read (each trace scaled
// to its own peak, or with automatic gain control; no more traces than the
// panel can keep apart; each at its true offset, never over its neighbour)
// and the section as a colour image, both with time from 0 down.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "page.hpp"

namespace cheb2d::tools {

namespace {

constexpr int gather_width = 440, gather_height = 360;  // plot area, pixels
constexpr int max_wiggle_traces = 48;
// A trace swings at most this fraction of the smallest spacing of the
// traces shown, either way: neighbours never touch.
constexpr double swing_fraction = 0.4;
constexpr double clip_quantile = 0.99;
constexpr Rgb ink{0, 0, 0}, shade{165, 165, 165}, paper{255, 255, 255};

// Where the traces stand across a panel: at their offsets, so in x order
// (the receivers of lines 19-22, and those of a receivers file at distinct
// x); at their ranks in x order, then depth, then the file's order (those
// of a receivers file of which some share an x, a borehole's); or, asked
// for, at their numbers in the receivers file.
enum class AxisKind { offset, x_rank, file_number };
struct TraceAxis {
  std::vector<float> at;  // per receiver
  AxisKind kind;
  bool by_number() const { return kind != AxisKind::offset; }
  const char* label() const {
    switch (kind) {
      case AxisKind::offset: break;
      case AxisKind::x_rank: return "receiver (x order)";
      case AxisKind::file_number: return "receiver (file order)";
    }
    return "offset (m)";
  }
};

TraceAxis trace_axis(const Page& page) {
  const std::vector<float>& offsets = page.data.offsets;
  const std::vector<ModelPoint>& points = page.data.receivers;
  if (!page.run.receivers_from_file()) return {offsets, AxisKind::offset};
  std::vector<float> numbers(points.size());
  if (page.options.file_order) {
    std::iota(numbers.begin(), numbers.end(), 1.0f);
    return {numbers, AxisKind::file_number};
  }
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    return points[i].x < points[j].x || (points[i].x == points[j].x && points[i].z < points[j].z);
  });
  bool distinct = true;
  for (std::size_t k = 1; k < order.size(); ++k) distinct = distinct && points[order[k]].x != points[order[k - 1]].x;
  if (distinct) return {offsets, AxisKind::offset};
  for (std::size_t k = 0; k < order.size(); ++k) numbers[order[k]] = static_cast<float>(k + 1);
  return {numbers, AxisKind::x_rank};
}

// The traces of the panel, in order along the axis.
struct TraceChoice {
  std::vector<int> shown;  // receiver indices, 0-based
  double lo, hi;           // the offset axis
  double spacing;          // smallest spacing of neighbours shown, m
};

// The receivers in order along the axis (by offset, or by number).
std::vector<int> by_offset(const std::vector<float>& offsets, int complete) {
  std::vector<int> order(static_cast<std::size_t>(complete));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int i, int j) { return offsets[i] < offsets[j]; });
  return order;
}

// Every receiver when they fit, else receivers at least span / (max - 1)
// apart in offset, the nearest and the farthest always among them.
TraceChoice choose_traces(const std::vector<float>& offsets, int complete, double fallback_spacing) {
  const std::vector<int> order = by_offset(offsets, complete);
  TraceChoice c;
  const double first = offsets[order.front()], last = offsets[order.back()];
  const double min_gap = order.size() > max_wiggle_traces ? (last - first) / (max_wiggle_traces - 1) : 0.0;
  for (int r : order)
    if (c.shown.empty() || offsets[r] - offsets[c.shown.back()] >= min_gap) c.shown.push_back(r);
  if (c.shown.back() != order.back()) {
    if (c.shown.size() > 1 && last - offsets[c.shown.back()] < min_gap) c.shown.pop_back();
    c.shown.push_back(order.back());
  }
  c.spacing = 0;
  for (std::size_t i = 1; i < c.shown.size(); ++i) {
    const double gap = static_cast<double>(offsets[c.shown[i]]) - offsets[c.shown[i - 1]];
    if (gap > 0 && (c.spacing == 0 || gap < c.spacing)) c.spacing = gap;
  }
  if (c.spacing == 0) c.spacing = fallback_spacing;
  c.lo = first - c.spacing / 2;
  c.hi = last + c.spacing / 2;
  return c;
}

// A trace with its sample at t = 0 (the medium at rest) in front.
std::vector<double> trace_from_rest(const std::vector<float>& seis, int r, int samples) {
  std::vector<double> t(static_cast<std::size_t>(samples) + 1, 0.0);
  for (int m = 0; m < samples; ++m)
    t[static_cast<std::size_t>(m) + 1] = seis[static_cast<std::size_t>(r) * samples + m];
  return t;
}

// Gain over a sliding window of `window` samples: each sample divided by
// the RMS of the window around it (not below a thousandth of the trace's
// largest RMS, so that the field at rest stays flat).
std::vector<double> agc(const std::vector<double>& v, int window) {
  const std::size_t n = v.size();
  std::vector<double> sums(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + v[i] * v[i];
  std::vector<double> rms(n);
  const std::size_t half = static_cast<std::size_t>(window / 2);
  double largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t a = i > half ? i - half : 0, b = std::min(n, i + half + 1);
    rms[i] = std::sqrt((sums[b] - sums[a]) / static_cast<double>(b - a));
    largest = std::max(largest, rms[i]);
  }
  std::vector<double> out(n, 0.0);
  const double floor = largest * 1e-3;
  for (std::size_t i = 0; i < n; ++i)
    if (largest > 0) out[i] = v[i] / std::max(rms[i], floor);
  return out;
}

// Scaled to a peak of 1 (a trace of zeros stays zero; values that are not
// finite stay so, and are left out of the drawing).
void to_unit_peak(std::vector<double>& v) {
  double peak = 0;
  for (double x : v)
    if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
  if (peak > 0)
    for (double& x : v) x /= peak;
}

// The value of a trace of samples at t = m interval, at time t (linear between samples).
double at_time(const std::vector<double>& v, double t, double interval) {
  const double u = t / interval;
  const std::size_t m = std::min(v.size() - 1, static_cast<std::size_t>(std::max(0.0, std::floor(u))));
  if (m + 1 >= v.size()) return v.back();
  const double w = u - static_cast<double>(m);
  return (1 - w) * v[m] + w * v[m + 1];
}

struct Axes {
  double lo, hi, duration;  // offset axis, time axis 0 .. duration
  double column(double offset) const { return (offset - lo) / (hi - lo) * gather_width; }
  double row(double t) const { return t / duration * gather_height; }
  double pixels_per_metre() const { return gather_width / (hi - lo); }
};

// How far a trace swings either way, in pixels: swing_fraction of the
// smallest spacing, and never so far that two neighbours' swings come
// within two pixels of each other (a blank column always parts them).
double swing_pixels(const TraceChoice& c, const Axes& a) {
  const double spacing = c.spacing * a.pixels_per_metre();
  return std::max(0.0, std::min(swing_fraction * spacing, spacing / 2 - 1));
}

Image wiggle_image(const Page& page, const std::vector<float>& seis, const TraceAxis& axis, const TraceChoice& c,
                   const Axes& a, double interval) {
  const RunData& d = page.data;
  const int samples = d.seis.samples;
  Image image(gather_width, gather_height);
  for (int y = 0; y < gather_height; ++y) fill_row(image, y, 0, gather_width - 1, paper);
  const double swing = swing_pixels(c, a);
  const int window = std::max(1, static_cast<int>(std::lround(page.options.agc_window / interval)));
  for (int r : c.shown) {
    std::vector<double> v = trace_from_rest(seis, r, samples);
    if (page.options.agc_window > 0) v = agc(v, window);
    to_unit_peak(v);
    const double base = a.column(axis.at[static_cast<std::size_t>(r)]);
    // Positive swings shaded, row by row, as on a variable-area display.
    for (int y = 0; y < gather_height; ++y) {
      const double value = at_time(v, (y + 0.5) * a.duration / gather_height, interval);
      if (value > 0)
        fill_row(image, y, static_cast<int>(std::floor(base)), static_cast<int>(std::floor(base + value * swing)),
                 shade);
    }
    for (std::size_t m = 1; m < v.size(); ++m)
      draw_line(image, base + v[m - 1] * swing, a.row(static_cast<double>(m - 1) * interval), base + v[m] * swing,
                a.row(static_cast<double>(m) * interval), ink);
  }
  return image;
}

Image section_image(const Page& page, const std::vector<float>& seis, const std::vector<float>& at,
                    const std::vector<int>& order, const Axes& a, double interval, float clip) {
  const RunData& d = page.data;
  const int samples = d.seis.samples;
  Image image(gather_width, gather_height);
  for (int px = 0; px < gather_width; ++px) {
    // Each column shows the receiver nearest to it along the axis.
    const double off = a.lo + (px + 0.5) * (a.hi - a.lo) / gather_width;
    int nearest = order.front();
    for (int r : order)
      if (std::fabs(at[r] - off) < std::fabs(at[nearest] - off)) nearest = r;
    for (int py = 0; py < gather_height; ++py) {
      const double t = (py + 0.5) * a.duration / gather_height;
      const int m = std::clamp(static_cast<int>(std::lround(t / interval)), 0, samples);
      const float v = m == 0 ? 0.0f : seis[static_cast<std::size_t>(nearest) * samples + (m - 1)];
      image.set(px, py, diverging(clip > 0 ? v / clip : 0.0));
    }
  }
  return image;
}

// Which receivers the section's columns show, for its caption: each
// column the receiver nearest to it along the axis, so that a receiver
// closer to its neighbours than a column is wide has no column of its own.
std::string section_columns(const TraceAxis& axis, const std::vector<int>& order, const Axes& a, int receivers) {
  std::vector<bool> seen(static_cast<std::size_t>(receivers), false);
  for (int px = 0; px < gather_width; ++px) {
    const double off = a.lo + (px + 0.5) * (a.hi - a.lo) / gather_width;
    int nearest = order.front();
    for (int r : order)
      if (std::fabs(axis.at[r] - off) < std::fabs(axis.at[nearest] - off)) nearest = r;
    seen[static_cast<std::size_t>(nearest)] = true;
  }
  const int shown = static_cast<int>(std::count(seen.begin(), seen.end(), true));
  const std::string along = axis.kind == AxisKind::offset ? "in offset" : "by number";
  std::string text = shown == receivers ? ": every receiver"
                                        : ": " + std::to_string(shown) + " of " + std::to_string(receivers) +
                                              " receivers (more than the columns can part)";
  text += axis.kind == AxisKind::file_number ? " in the order of the receivers file" : "";
  return text + ", each column the nearest " + along;
}

constexpr int gather_top = 28;  // the title's band

SvgPlot gather_plot(const Axes& a, int right_margin, int top = gather_top) {
  SvgPlot plot(gather_width, gather_height,
               {SvgPlot::axis_margin(0, a.duration, gather_height), right_margin, top, 46});
  plot.x_range(a.lo, a.hi);
  plot.y_range(0, a.duration, true);
  return plot;
}

// The names of the stations shown, each above its trace, in a band under
// the title: only when no two would touch, by an estimate of their width
// in the page's 11 px font (the caption names them in every case).
constexpr double label_char_px = 6.5, label_gap_px = 4;
constexpr int label_band = 14;
bool station_labels_fit(const SvgPlot& plot, const TraceAxis& axis, const TraceChoice& c,
                        const std::vector<std::string>& names) {
  if (names.empty()) return false;
  for (std::size_t k = 1; k < c.shown.size(); ++k) {
    const std::size_t left = static_cast<std::size_t>(c.shown[k - 1]), right = static_cast<std::size_t>(c.shown[k]);
    const double gap = plot.px(axis.at[right]) - plot.px(axis.at[left]);
    const double room = (static_cast<double>(names[left].size() + names[right].size())) * label_char_px / 2;
    if (gap < room + label_gap_px) return false;
  }
  return true;
}
std::string station_labels(const SvgPlot& plot, const TraceAxis& axis, const TraceChoice& c,
                           const std::vector<std::string>& names) {
  std::string markup;
  const std::string y = std::to_string(gather_top + label_band - 4);
  for (const int r : c.shown) {
    char x[32];
    std::snprintf(x, sizeof x, "%.2f", plot.px(axis.at[static_cast<std::size_t>(r)]));
    markup += "<text class=\"station\" x=\"" + std::string(x) + "\" y=\"" + y + "\" text-anchor=\"middle\">" +
              escape(names[static_cast<std::size_t>(r)]) + "</text>";
  }
  return markup;
}

// The wiggle figure and the section figure of a component.
std::pair<std::string, std::string> gather_figures(const Page& page, const std::vector<float>& seis, const char* name,
                                                   const char* tag, const TraceAxis& axis, const TraceChoice& c,
                                                   const Axes& a, double interval) {
  const RunData& d = page.data;
  const std::string section_file = std::string("section_") + tag + ".png";
  const std::string wiggle_file = std::string("wiggles_") + tag + ".png";
  const std::vector<int> order = by_offset(axis.at, d.seis.complete);
  const float clip = clip_level(seis, clip_quantile);
  write_png(page.dir / section_file, section_image(page, seis, axis.at, order, a, interval, clip));
  write_png(page.dir / wiggle_file, wiggle_image(page, seis, axis, c, a, interval));
  const char* axis_label = axis.label();

  SvgPlot section = gather_plot(a, SvgPlot::colour_bar_margin(-clip, clip, name));
  section.image(section_file, a.lo, a.hi, 0, a.duration);
  section.axes(axis_label, "time (s)");
  section.title(std::string(name) + " section");
  section.colour_bar("bar-section-" + std::string(tag), map_colours(diverging, -1, 1), -clip, clip, name);

  const std::vector<std::string>& names = page.run.state().receiver_names;
  const bool labelled = station_labels_fit(gather_plot(a, 24), axis, c, names);
  SvgPlot wiggles = gather_plot(a, 24, labelled ? gather_top + label_band : gather_top);
  wiggles.image(wiggle_file, a.lo, a.hi, 0, a.duration);
  wiggles.axes(axis_label, "time (s)");
  wiggles.title(std::string(name) + " traces");
  if (labelled) wiggles.raw(station_labels(wiggles, axis, c, names));

  const int n = d.seis.complete;
  std::string which = std::to_string(c.shown.size()) + " of " + std::to_string(n) + " receivers";
  if (static_cast<int>(c.shown.size()) < n)
    which += axis.by_number() ? " (no two closer than " + short_number(c.spacing, 4) + " in number)"
                              : " (no two closer than " + short_number(c.spacing, 4) + " m)";
  const std::string gain = page.options.agc_window > 0
                               ? "automatic gain control over " + short_number(page.options.agc_window, 4) +
                                     " s windows, then each trace scaled to its own peak"
                               : "each trace scaled to its own peak |" + std::string(name) + "|";
  const double swing_m = swing_pixels(c, a) / a.pixels_per_metre();
  const std::string swing = axis.by_number()
                                ? short_number(swing_m / c.spacing, 2) + " of the smallest spacing shown"
                                : short_number(swing_m, 3) + " m (" + short_number(swing_m / c.spacing, 2) +
                                      " of the smallest spacing shown)";
  std::string wiggle_caption =
      std::string(name) + ": " + which + "; " + gain + ", swinging ±" + swing + "; positive swings shaded";
  // The stations a receivers file names, as they stand from left to right.
  if (!names.empty()) {
    wiggle_caption += "; stations from left to right:";
    for (std::size_t k = 0; k < c.shown.size(); ++k)
      wiggle_caption += (k == 0 ? " " : ", ") + names[static_cast<std::size_t>(c.shown[k])];
  }
  const std::string section_caption = std::string(name) + section_columns(axis, order, a, n) + "; one " +
                                      "scale for all, ±" + short_number(clip, 3) + " (the " +
                                      short_number(clip_quantile * 100, 3) + "th percentile of |" + name + "|)";
  return {figure(wiggles.str(), escape(wiggle_caption)), figure(section.str(), escape(section_caption))};
}

}  // namespace

std::string gathers_section(const Page& page) {
  const State& s = page.run.state();
  const RunData& d = page.data;
  std::string html = "<section id=\"seismograms\"><h2>Seismograms</h2>";
  if (d.seis.complete == 0) {
    const std::string why = d.seis.overflowed() ? escape(d.seis.cut_note(s.settings.seismogram_capacity))
                                                : "nr = " + std::to_string(d.seis.recorded) +
                                                      ", nt / isamp = " + std::to_string(d.seis.samples);
    return html + "<p>The run recorded no whole seismogram (" + why + ").</p></section>";
  }
  const double interval = static_cast<double>(s.isamp) * s.dt;
  const TraceAxis axis = trace_axis(page);
  const TraceChoice c =
      choose_traces(axis.at, d.seis.complete, axis.by_number() ? 1.0 : std::max(1e-6, 0.05 * std::fabs(s.xmax)));
  const Axes a{c.lo, c.hi, d.seis.samples * interval};
  html += "<p class=\"note\">Time from 0 (the medium at rest) down; sample m of a trace at t = m · isamp · dt = m · " +
          escape(short_number(interval, 4)) + " s.";
  if (d.seis.overflowed()) {
    html += ' ';
    html += escape(d.seis.cut_note(s.settings.seismogram_capacity) + ": they are not shown.");
  }
  if (axis.kind == AxisKind::file_number)
    html += " Receiver n is the n-th receiver of the receivers file " + escape(s.settings.receivers_file) +
            " (its position is marked on the pictures of the wave field and the medium); the traces stand in that "
            "order.";
  if (axis.kind == AxisKind::x_rank)
    html += " Receivers of the receivers file " + escape(s.settings.receivers_file) +
            " share an x: receiver n is the n-th in order of x, then depth, then the file's order.";
  html += "</p>";
  const auto [wiggles_x, section_x] = gather_figures(page, d.seis.x, "v_x", "vx", axis, c, a, interval);
  const auto [wiggles_z, section_z] = gather_figures(page, d.seis.z, "v_z", "vz", axis, c, a, interval);
  html += "<div class=\"row\">" + wiggles_x + wiggles_z + "</div>";
  html += "<div class=\"row\">" + section_x + section_z + "</div>";
  // The hydrophones' gather, when the run recorded the pressure.
  if (!d.seis.p.empty()) {
    const auto [wiggles_p, section_p] = gather_figures(page, d.seis.p, "p", "p", axis, c, a, interval);
    html += "<div class=\"row\">" + wiggles_p + section_p + "</div>";
  }
  return html + "</section>";
}

}  // namespace cheb2d::tools
