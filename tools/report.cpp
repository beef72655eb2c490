/*
 * Turns the files of a run into a directory with one HTML page and the PNG pictures it refers to.
 * write_report reads the run into a RunData, then joins the sections in page order; the sections
 * with pictures write their PNG files while they build their markup, so the directory has to exist
 * before them. Snapshots and the velocity model share one PixelFrame, and the seismogram figures
 * share one OffsetAxis, so that they can be compared by position. The staged files are committed
 * last, once the page has been written without error.
 */
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <optional>

#include "image.hpp"
#include "medium_file.hpp"
#include "steps.hpp"
#include "svg.hpp"

namespace cheb2d::tools {

namespace fs = std::filesystem;

namespace {

constexpr int picture_width = 320;   // pixels across the model
constexpr int section_height = 320;  // pixels down a seismogram section
// Limits the groups, not the points: thinned keeps up to two samples of a group, so a long trace
// may give up to 3000 points.
constexpr int max_trace_points = 1500;
// Wave fields and traces are scaled to this quantile of |v| and not to the peak, because a few
// very strong values would leave the rest too faint to see.
constexpr double clip_quantile = 0.99;

// Everything the page shows, read from the run's files.
struct RunData {
  std::vector<float> offsets;         // per receiver
  std::vector<float> src;             // 2 nt samples
  std::vector<float> seis_x, seis_z;  // nr * nrt, receiver after receiver
  std::vector<float> snap_x, snap_z;  // nsnap * npts, records ix outer, iz inner
  // While this is false seis_x and seis_z are empty; seismograms_section tests it before it builds
  // an axis, which needs at least one receiver.
  bool has_seismograms = false;
  int nsnap = 0;
};

// Seven digits suit values stored as float: 0.1f widened to double still prints as 0.1.
std::string num(double v) { return short_number(v, 7); }

// Strips spaces at both ends, no other white space. A name of spaces alone has to return early,
// since substr would throw on npos.
std::string trimmed_name(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The P velocity is sqrt((lam + 2 mu) / rho), summed in double before it is narrowed. With lam =
// mu = 6e9 and rho = 2000 it is sqrt(9e6) = 3000 m/s, and vs_at gives about 1732.
float vp_at(const State& s, int p) {
  return static_cast<float>(std::sqrt((static_cast<double>(s.mu[p]) * 2.0 + s.lam[p]) / s.rho[p]));
}

float vs_at(const State& s, int p) { return static_cast<float>(std::sqrt(static_cast<double>(s.mu[p]) / s.rho[p])); }

// Smallest and largest spacing between neighbouring grid lines 1..n-1 of
// the wrap-around list, as the set-up report takes them.
std::pair<float, float> spacing_range(const std::vector<float>& co) {
  float lo = 0, hi = 0;
  const int n = static_cast<int>(co.size()) - 1;
  // Entry 0 takes no part: five entries give the differences 1 to 2, 2 to 3 and 3 to 4. The first
  // difference seeds both limits, and fewer than three entries give 0, 0.
  for (int k = 1; k < n; ++k) {
    const float d = static_cast<float>(std::fabs(static_cast<double>(co[k]) - co[k + 1]));
    if (k == 1 || d < lo) lo = d;
    if (k == 1 || d > hi) hi = d;
  }
  return {lo, hi};
}

// Needs at least one point, because value(0) is read before the loop. It serves stored arrays and
// values computed on the fly alike.
template <class F>
std::pair<float, float> range_over_grid(int npts, F value) {
  float lo = value(0), hi = value(0);
  for (int p = 1; p < npts; ++p) {
    const float v = value(p);
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return {lo, hi};
}

const char* boundary_name(int ibound) {
  switch (ibound) {
    case 1: return "free surfaces on all edges";
    case 2: return "absorbing edges";
    case 3: return "free surface at z = 0, absorbing elsewhere";
    case 4: return "circular (opposite edges joined)";
    default: return "no edge treatment";
  }
}

const char* source_name(int source_type) {
  switch (source_type) {
    case 1: return "v_x force";
    case 2: return "v_z force";
    case 3: return "explosive (σxx + σzz)";
    case 4: return "shear (σxz)";
    default: return "no source";
  }
}

std::string model_name(const State& s) {
  if (s.model_type == 1) return "homogeneous, vp " + num(s.vp0) + " m/s, vs " + num(s.vs0) + " m/s";
  // These velocities are fixed text and are not read from the state, so they have to be kept in
  // step with the built-in model by hand.
  if (s.model_type == 2) return "three layers, vp 3500 / 4500 / 5000 m/s";
  if (s.model_type == 3) return "layered medium from " + media_file_name(s.spare_name);
  if (s.model_type == 4) return "gridded medium from " + media_file_name(s.spare_name);
  return "model_type " + std::to_string(s.model_type);
}

// An aa of exactly zero selects the pulse, so the comparison needs no tolerance.
std::string wavelet_name(const State& s) {
  return s.aa != 0.0f ? "Ricker " + num(s.aa) + " Hz" : std::string("two-sample pulse");
}

// Loads everything before a picture is drawn. Absent seismograms or snapshots are reported to
// notes and leave their vectors empty, and the sections then print a sentence in place of figures.
RunData read_run(const RunFiles& run, std::ostream& notes) {
  const State& s = run.state();
  RunData d;
  run.x_coordinates();  // checks that the run belongs to these parameters
  run.z_coordinates();
  const int nr = run.receivers(), nrt = run.samples_per_trace();
  if (s.nt > 0) d.src = run.reals("_src", "source time function samples", static_cast<std::size_t>(2 * s.nt));
  if (nr >= 1) d.offsets = run.offsets();
  // Multiplied as long long because the product can exceed an int: 50000 receivers with 50000
  // samples make 2.5e9. Negative counts are taken as zero.
  const long long total = static_cast<long long>(std::max(nr, 0)) * std::max(nrt, 0);
  // A record larger than seis_capacity is treated as incomplete and is not read at all.
  if (nr >= 1 && nrt >= 1 && total <= s.seis_capacity) {
    d.seis_x = run.reals("_x", "v_x seismogram samples", static_cast<std::size_t>(total));
    d.seis_z = run.reals("_z", "v_z seismogram samples", static_cast<std::size_t>(total));
    d.has_seismograms = true;
  } else {
    notes << "the run has no complete seismograms (nr = " << nr << ", nt / isamp = " << nrt
          << "): the report shows none\n";
  }
  d.nsnap = run.snapshots();
  if (d.nsnap > 0) {
    const std::size_t n = static_cast<std::size_t>(d.nsnap) * static_cast<std::size_t>(s.grid.npts());
    d.snap_x = run.reals("_x_snp", "v_x snapshot values (" + std::to_string(d.nsnap) + " snapshots)", n);
    d.snap_z = run.reals("_z_snp", "v_z snapshot values (" + std::to_string(d.nsnap) + " snapshots)", n);
  } else {
    notes << "the run took no snapshots (ssamp = " << s.ssamp << "): the report shows none\n";
  }
  return d;
}

// The page's pictures of the grid share one pixel frame, in the proportions of the model.
PixelFrame grid_frame(const State& s) {
  const double xext = static_cast<double>(s.xco.back()) - s.xco.front();
  const double zext = static_cast<double>(s.zco.back()) - s.zco.front();
  // A model 2000 m wide and 1000 m deep becomes 320 x 160 pixels. Beyond the limits the
  // proportions give way: one 100 times wider than deep would be 3 pixels high and is drawn 40
  // high.
  const int height = std::clamp(static_cast<int>(std::lround(picture_width * zext / xext)), 40, 2 * picture_width);
  return PixelFrame(s.xco, s.zco, picture_width, height);
}

// Paints into the finished raster, so it must run after the values are coloured. The receivers
// share the depth of grid line izrec and are numbered from 1 here; the source comes last and stays
// visible over a receiver in the same place.
void mark_geometry(Image& image, const PixelFrame& frame, const RunFiles& run) {
  const State& s = run.state();
  const int rz = frame.row_of(s.zco[static_cast<std::size_t>(s.izrec)]);
  for (int r = 1; r <= run.receivers(); ++r) {
    const int c = frame.column_of(s.xco[static_cast<std::size_t>(run.receiver_ix(r))]);
    // A negative column or row gets no mark.
    if (c >= 0 && rz >= 0) mark_receiver(image, c, rz);
  }
  const int sc = frame.column_of(s.xxs), sr = frame.row_of(s.zzs);
  if (sc >= 0 && sr >= 0) mark_source(image, sc, sr);
}

// Takes nine evenly spaced colours as the stops of a colour bar. The count is odd so that the
// middle one, i = 4, falls exactly on zero when the map runs from -1 to 1.
std::vector<std::string> map_colours(Rgb (*map)(double), double lo, double hi) {
  std::vector<std::string> out;
  for (int i = 0; i <= 8; ++i) {
    const Rgb c = map(lo + (hi - lo) * i / 8.0);
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    out.push_back(buf);
  }
  return out;
}

// A picture of the grid drawn in an SVG frame with depth growing down.
std::string grid_figure(const PixelFrame& frame, const std::string& href, const std::string& title,
                        const std::vector<std::string>& bar, double lo, double hi, const std::string& bar_label,
                        const std::string& bar_id) {
  // The right margin of 80 holds the colour bar: gap, bar and label gap take 28 pixels and leave
  // 52 for the numbers.
  SvgPlot plot(frame.width(), frame.height(), {60, 80, 28, 46});
  plot.x_range(frame.x_of(0), frame.x_of(frame.width()));
  plot.y_range(frame.z_of(0), frame.z_of(frame.height()), true);
  // Uses the same corners as the two ranges above, so the raster fills the plot area and the ticks
  // read true on it.
  plot.image(href, frame.x_of(0), frame.x_of(frame.width()), frame.z_of(0), frame.z_of(frame.height()));
  plot.axes("x (m)", "depth z (m)");
  plot.title(title);
  plot.colour_bar(bar_id, bar, lo, hi, bar_label);
  return plot.str();
}

std::string snapshot_figure(const fs::path& dir, const PixelFrame& frame, const RunFiles& run,
                            const std::vector<float>& values, int k, const char* name, const char* file_tag,
                            double time) {
  const GridShape& g = run.state().grid;
  // Snapshot records run along z first, so a step in x skips npz values and a step in z skips one.
  // With npz = 65, the point ix = 2, iz = 3 is at 2 · 65 + 3 = 133 within its snapshot.
  const GridView view{values.data() + static_cast<std::ptrdiff_t>(k) * g.npts(), g.npz(), 1};
  const std::vector<float> pixels = frame.resample(view);
  // The clip level is taken from the uniform pixels, not from the grid values: Chebyshev points
  // crowd towards the edges, which would then weigh more than their area.
  const float clip = clip_level(pixels, clip_quantile);
  Image image = diverging_image(pixels, frame.width(), frame.height(), clip);
  mark_geometry(image, frame, run);
  char file[48];
  // The bare file name also serves as the link, which works because index.html lies in the same
  // directory. The number starts at 1, as in snapshot_001_vx.png.
  std::snprintf(file, sizeof file, "snapshot_%03d_%s.png", k + 1, file_tag);
  write_png(dir / file, image);
  // The colours are sampled over -1 to 1 while the labels read -clip to clip, because the picture
  // shows values divided by clip. The gradient id is the file name without ".png", which keeps it
  // unique on the page.
  return "<figure>" +
         grid_figure(frame, file, std::string(name) + ", t = " + short_number(time, 5) + " s",
                     map_colours(diverging, -1, 1), -clip, clip, name,
                     "bar-" + std::string(file, std::strlen(file) - 4)) +
         "<figcaption>colour scale ±" + escape(short_number(clip, 3)) + " (" + short_number(clip_quantile * 100, 3) +
         "th percentile of |" + name + "|)</figcaption></figure>";
}

std::string snapshots_section(const fs::path& dir, const PixelFrame& frame, const RunFiles& run, const RunData& d) {
  const State& s = run.state();
  std::string html = "<section id=\"snapshots\"><h2>Snapshots</h2>";
  if (d.nsnap == 0)
    return html + "<p>The run took no snapshots (ssamp = " + std::to_string(s.ssamp) + ").</p></section>";
  html +=
      "<p class=\"note\">Resampled from the Chebyshev points to a uniform pixel grid by their coordinates. "
      "Each picture is scaled to its own 99th percentile of |v|; larger values saturate. "
      "✚ source, ▼ receivers.</p>";
  for (int k = 0; k < d.nsnap; ++k) {
    // Snapshots fall at the end of each ssamp steps, none at step 0: with ssamp = 100 and dt =
    // 0.001 the first is step 100 at 0.1 s.
    const int step = (k + 1) * s.ssamp;
    const double time = static_cast<double>(step) * s.dt;
    html += "<div class=\"snapshot\"><h3>Snapshot " + std::to_string(k + 1) + ": step " + std::to_string(step) +
            ", t = " + escape(short_number(time, 5)) + " s</h3>";
    html += snapshot_figure(dir, frame, run, d.snap_x, k, "v_x", "vx", time);
    html += snapshot_figure(dir, frame, run, d.snap_z, k, "v_z", "vz", time);
    html += "</div>";
  }
  return html + "</section>";
}

// Receivers in order of increasing offset, and the offset span they cover.
struct OffsetAxis {
  std::vector<int> order;  // receiver indices, 0-based
  double lo, hi, spacing;  // span edges half a spacing out; smallest spacing
};

// Needs at least one offset. Offsets 30, 10, 20 give the order 1, 2, 0, a spacing of 10 and a span
// from 5 to 35, so the outer receivers get as much room as the inner ones.
OffsetAxis offset_axis(const std::vector<float>& offsets, const State& s) {
  OffsetAxis a;
  a.order.resize(offsets.size());
  std::iota(a.order.begin(), a.order.end(), 0);
  // A stable sort keeps receivers with equal offsets in their recorded order.
  std::stable_sort(a.order.begin(), a.order.end(), [&](int i, int j) { return offsets[i] < offsets[j]; });
  a.spacing = 0;
  for (std::size_t i = 1; i < a.order.size(); ++i) {
    const double gap = static_cast<double>(offsets[a.order[i]]) - offsets[a.order[i - 1]];
    // Gaps of zero are passed over, or two receivers at one place would make the spacing, and with
    // it the wiggle swing, zero.
    if (gap > 0 && (a.spacing == 0 || gap < a.spacing)) a.spacing = gap;
  }
  // With a single receiver, or all at one offset, there is no gap to measure: a twentieth of xmax
  // stands in, 100 m for 2000 m, and the small floor keeps the span from being empty.
  if (a.spacing == 0) a.spacing = std::max(1e-6, 0.05 * std::fabs(static_cast<double>(s.xmax)));
  a.lo = offsets[a.order.front()] - a.spacing / 2;
  a.hi = offsets[a.order.back()] + a.spacing / 2;
  return a;
}

// The indices of the samples to draw: all of them, or for long traces the
// smallest and largest of each group, so that no peak is lost.
std::vector<int> thinned(const float* v, int n) {
  std::vector<int> out;
  // Rounded up so that the number of groups stays within the limit: 4000 samples give groups of 3
  // and 1334 groups, while up to 1500 samples are all kept.
  const int group = std::max(1, (n + max_trace_points - 1) / max_trace_points);
  for (int i = 0; i < n; i += group) {
    const int end = std::min(n, i + group);
    int lo = i, hi = i;
    for (int j = i + 1; j < end; ++j) {
      if (v[j] < v[lo]) lo = j;
      if (v[j] > v[hi]) hi = j;
    }
    // The earlier of the two goes first, so the indices keep rising and the curve never runs back
    // in time.
    out.push_back(std::min(lo, hi));
    if (lo != hi) out.push_back(std::max(lo, hi));
  }
  return out;
}

// One trace as (offset + swing, time) points: ±clip swings `swing` metres,
// larger values are cut there.
Points trace_points(const float* v, int n, double interval, double base, float clip, double swing) {
  Points pts;
  for (int j : thinned(v, n)) {
    // A silent record has a clip of zero and is drawn as a straight line instead of dividing by
    // zero. With clip 2 and swing 6, a value of 3 is cut to 1 and lies 6 m from the base.
    const double t = clip > 0 ? std::clamp(static_cast<double>(v[j]) / clip, -1.0, 1.0) : 0.0;
    // Sample 0 was taken after the first interval, not at time zero, hence j + 1.
    pts.emplace_back(base + t * swing, (j + 1) * interval);
  }
  return pts;
}

std::string section_image(const fs::path& dir, const RunFiles& run, const RunData& d, const std::vector<float>& seis,
                          const char* name, const char* file_tag, const OffsetAxis& axis) {
  const State& s = run.state();
  const int nrt = run.samples_per_trace();
  const double interval = static_cast<double>(s.isamp) * s.dt;
  // One level for the whole section keeps the amplitudes of different receivers comparable.
  const float clip = clip_level(seis, clip_quantile);
  const int width = picture_width;
  Image image(width, section_height);
  for (int px = 0; px < width; ++px) {
    // Each column shows the receiver nearest to it in offset.
    const double off = axis.lo + (px + 0.5) * (axis.hi - axis.lo) / width;
    // The search starts at the smallest offset and replaces it only by a strictly nearer one, so a
    // column halfway between two receivers shows the one with the smaller offset.
    int nearest = axis.order.front();
    for (int r : axis.order)
      if (std::fabs(d.offsets[r] - off) < std::fabs(d.offsets[nearest] - off)) nearest = r;
    for (int py = 0; py < section_height; ++py) {
      // The rows span half an interval before the first sample to half an interval after the last,
      // so that every sample owns a band of equal height. With 4 samples and an interval of 1, row
      // 0 is at 0.506 and takes sample 1, row 319 is at 4.494 and takes sample 4.
      const double t = 0.5 * interval + (py + 0.5) * (nrt * interval) / section_height;
      const int m = std::clamp(static_cast<int>(std::lround(t / interval)), 1, nrt);
      // Here m counts from 1 while the array counts from 0. The cast comes first so that the
      // product is formed in size_t.
      const float v = seis[static_cast<std::size_t>(nearest) * nrt + (m - 1)];
      image.set(px, py, diverging(clip > 0 ? v / clip : 0.0));
    }
  }
  const std::string file = std::string("section_") + file_tag + ".png";
  write_png(dir / file, image);
  SvgPlot plot(width, section_height, {60, 80, 28, 46});
  // The axis limits repeat the span used to fill the pixels above; changing one without the other
  // would shift the picture against its ticks.
  plot.x_range(axis.lo, axis.hi);
  plot.y_range(0.5 * interval, (nrt + 0.5) * interval, true);
  plot.image(file, axis.lo, axis.hi, 0.5 * interval, (nrt + 0.5) * interval);
  plot.axes("offset (m)", "time (s)");
  plot.title(std::string(name) + " section");
  plot.colour_bar("bar-section-" + std::string(file_tag), map_colours(diverging, -1, 1), -clip, clip, name);
  return "<figure>" + plot.str() + "</figure>";
}

std::string wiggle_figure(const RunFiles& run, const RunData& d, const std::vector<float>& seis, const char* name,
                          const OffsetAxis& axis) {
  const State& s = run.state();
  const int nrt = run.samples_per_trace();
  const double interval = static_cast<double>(s.isamp) * s.dt;
  const float clip = clip_level(seis, clip_quantile);
  // Two neighbours at full swing towards each other overlap by 0.2 of a spacing, and an outer
  // trace can pass the frame by 0.1. With receivers 10 m apart the swing is 6 m.
  const double swing = 0.6 * axis.spacing;
  SvgPlot plot(picture_width, section_height, {60, 80, 28, 46});
  plot.x_range(axis.lo, axis.hi);
  plot.y_range(0.5 * interval, (nrt + 0.5) * interval, true);
  // Goes by rising offset, so where swings overlap the trace with the larger offset lies on top.
  for (int r : axis.order) {
    const double base = d.offsets[r];
    const Points pts =
        trace_points(seis.data() + static_cast<std::ptrdiff_t>(r) * nrt, nrt, interval, base, clip, swing);
    // Positive swings filled, as on a variable-area display.
    Points fill{{base, pts.front().second}};
    // Values left of the base are pulled onto it, which leaves the area empty there. The outline
    // starts and ends on the base, so the polygon closes along that line. The points are not
    // empty, since a section is drawn only when there is at least one sample.
    for (const auto& [x, t] : pts) fill.emplace_back(std::max(x, base), t);
    fill.emplace_back(base, pts.back().second);
    plot.polygon(fill, "fill:#222;stroke:none");
    plot.polyline(pts, "stroke:#222;stroke-width:0.8");
  }
  plot.axes("offset (m)", "time (s)");
  plot.title(std::string(name) + " wiggle traces");
  return "<figure>" + plot.str() + "<figcaption>±" + escape(short_number(clip, 3)) + " swings 0.6 receiver spacings (" +
         escape(short_number(axis.spacing, 4)) + " m)</figcaption></figure>";
}

std::string seismograms_section(const fs::path& dir, const RunFiles& run, const RunData& d) {
  std::string html = "<section id=\"seismograms\"><h2>Seismograms</h2>";
  if (!d.has_seismograms) return html + "<p>The run recorded no complete seismograms.</p></section>";
  // Built once for both components, so that the images and the wiggle plots have the same
  // horizontal scale.
  const OffsetAxis axis = offset_axis(d.offsets, run.state());
  html += "<div class=\"row\">";
  html += section_image(dir, run, d, d.seis_x, "v_x", "vx", axis);
  html += section_image(dir, run, d, d.seis_z, "v_z", "vz", axis);
  html += "</div><div class=\"row\">";
  html += wiggle_figure(run, d, d.seis_x, "v_x", axis);
  html += wiggle_figure(run, d, d.seis_z, "v_z", axis);
  return html + "</div></section>";
}

std::string source_section(const RunFiles& run, const RunData& d) {
  const State& s = run.state();
  std::string html = "<section id=\"source\"><h2>Source time function</h2>";
  if (d.src.empty()) return html + "<p>No samples (nt = " + std::to_string(s.nt) + ").</p></section>";
  // Sample m is the source at t = (m - 2) dt / 2: step it starts on sample 2 it.
  const double half = static_cast<double>(s.dt) / 2;
  const int n = static_cast<int>(d.src.size());
  const float lo = *std::min_element(d.src.begin(), d.src.end()), hi = *std::max_element(d.src.begin(), d.src.end());
  SvgPlot plot(640, 200, {60, 16, 28, 46});
  Points curve;  // d.src[j] is sample j + 1, at t = (j - 1) dt / 2
  for (int j : thinned(d.src.data(), n)) curve.emplace_back((j - 1) * half, d.src[j]);
  // These are the times of the first and the last sample: nt = 1000 and dt = 0.001 give 2000
  // samples from -0.0005 to 0.999 s.
  plot.x_range(-half, (n - 2) * half);
  // Leaves 5 % above and below. A flat curve has no height, so it gets one unit on both sides: all
  // zeros are drawn in -1 to 1.
  const double pad = (hi - lo) * 0.05 + (hi == lo ? 1.0 : 0.0);
  plot.y_range(lo - pad, hi + pad);
  plot.polyline(curve, "stroke:#1f4e9a;stroke-width:1.2");
  plot.axes("time (s)", "amplitude");
  plot.title(wavelet_name(s) + ", " + source_name(s.source_type) + " at (" + num(s.xxs) + ", " + num(s.zzs) + ") m");
  return html + "<figure>" + plot.str() + "</figure></section>";
}

std::string model_section(const fs::path& dir, const PixelFrame& frame, const RunFiles& run) {
  const State& s = run.state();
  const int npts = s.grid.npts();
  std::vector<float> vp(static_cast<std::size_t>(npts));
  // Stored once, because both the range and the resampling read it.
  for (int p = 0; p < npts; ++p) vp[static_cast<std::size_t>(p)] = vp_at(s, p);
  // The colour scale takes the full range of the grid values without clipping, so that no layer
  // saturates.
  const auto [lo, hi] = range_over_grid(npts, [&](int p) { return vp[static_cast<std::size_t>(p)]; });
  // The medium arrays run along x first, so the strides are 1 in x and npx in z, the opposite of
  // the snapshot records.
  const std::vector<float> pixels = frame.resample(GridView{vp.data(), 1, s.grid.npx()});
  Image image = sequential_image(pixels, frame.width(), frame.height(), lo, hi);
  mark_geometry(image, frame, run);
  write_png(dir / "vp_model.png", image);
  return "<section id=\"model\"><h2>P-velocity model</h2><figure>" +
         grid_figure(frame, "vp_model.png", "P velocity, " + model_name(s), map_colours(sequential, 0, 1), lo,
                     hi > lo ? hi : lo, "vp (m/s)", "bar-vp") +
         "</figure></section>";
}

std::string setup_section(const RunFiles& run, const RunData& d) {
  const State& s = run.state();
  const SetupNumbers n = setup_numbers(s);
  // Escapes both cells, so the rows below pass plain text; markup in a value would show up as
  // text.
  const auto row = [](const std::string& k, const std::string& v) {
    return "<tr><th>" + escape(k) + "</th><td>" + escape(v) + "</td></tr>";
  };
  std::string grid = std::to_string(s.grid.npx()) + " × " + std::to_string(s.grid.npz()) + " Chebyshev points over " +
                     num(s.xmax) + " m × " + num(s.zmax) + " m, ";
  grid += s.istretch == 1 ? "stretched (gammax " + num(s.gammax) + ", gammaz " + num(s.gammaz) + ")"
                          : std::string("not stretched");
  std::string receivers = "none";
  if (run.receivers() >= 1) {
    receivers = std::to_string(run.receivers()) + " at depth " + num(s.zco[static_cast<std::size_t>(s.izrec)]) + " m";
    // minmax_element on an empty list would return its end, which must not be dereferenced.
    if (!d.offsets.empty()) {
      const auto [omin, omax] = std::minmax_element(d.offsets.begin(), d.offsets.end());
      receivers += ", offsets " + num(*omin) + " … " + num(*omax) + " m";
    }
    receivers += ", sampled every " + std::to_string(s.isamp) + " steps (" + num(static_cast<double>(s.isamp) * s.dt) +
                 " s), " + std::to_string(run.samples_per_trace()) + " samples";
  }
  std::string html = "<section id=\"setup\"><h2>Set-up</h2><table>";
  html += row("grid", grid);
  html += row("grid spacing x", num(n.dx_min) + " … " + num(n.dx_max) + " m");
  html += row("grid spacing z", num(n.dz_min) + " … " + num(n.dz_max) + " m");
  html += row("stability factor x", num(n.stability_x) + "  (vp max · dt / smallest dx)");
  html += row("stability factor z", num(n.stability_z) + "  (vp max · dt / smallest dz)");
  html += row("nt · dt", std::to_string(s.nt) + " × " + num(s.dt) + " s = " + num(n.duration) + " s");
  html += row("time stepping", "Runge-Kutta order " + std::to_string(s.tord));
  html += row("P velocity", num(n.vp_min) + " … " + num(n.vp_max) + " m/s");
  html += row("S velocity", num(n.vs_min) + " … " + num(n.vs_max) + " m/s");
  html += row("density", num(n.rho_min) + " … " + num(n.rho_max) + " kg/m³");
  html += row("source", std::string(source_name(s.source_type)) + " at (" + num(s.xxs) + ", " + num(s.zzs) + ") m, " +
                            wavelet_name(s) +
                            (s.alpha != 0.0f ? ", Gaussian width " + num(s.alpha) + " m" : std::string(", point")));
  html += row("receivers", receivers);
  html += row("snapshots", d.nsnap > 0 ? std::to_string(d.nsnap) + ", every " + std::to_string(s.ssamp) + " steps (" +
                                             num(static_cast<double>(s.ssamp) * s.dt) + " s)"
                                       : std::string("none"));
  html += row("edges", std::to_string(s.ibound) + ": " + boundary_name(s.ibound));
  return html + "</table></section>";
}

// Returns plain text. It is used both as the document title and as the heading, and the caller
// escapes it each time.
std::string title_of(const RunFiles& run) {
  const State& s = run.state();
  return "cheb2d run " + trimmed_name(s.seisfile) + ": " + model_name(s) + "; " + wavelet_name(s) + " " +
         source_name(s.source_type) + " at (" + num(s.xxs) + ", " + num(s.zzs) + ") m; " + std::to_string(s.nt) +
         " steps of " + num(s.dt) + " s";
}

// The charts are inline, so these rules reach into them: title, label, frame and tick are class
// names that SvgPlot writes. The sizes of 11 and 12 pixels are the ones its margin functions
// measure with, so a larger font here could cut labels off.
constexpr const char* style = R"(
body { font-family: sans-serif; margin: 16px 24px; color: #111; background: #fff; }
h1 { font-size: 20px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 22px 0 6px; border-bottom: 1px solid #ccc; }
h3 { font-size: 14px; margin: 10px 0 2px; }
p.sub, p.note { color: #444; font-size: 13px; margin: 2px 0 6px; }
table { border-collapse: collapse; font-size: 13px; }
th { text-align: left; padding: 2px 14px 2px 0; font-weight: 600; white-space: nowrap; }
td { padding: 2px 0; }
figure { display: inline-block; margin: 0 16px 8px 0; vertical-align: top; }
figcaption { font-size: 12px; color: #444; }
svg { display: block; }
svg text { font-size: 11px; fill: #111; }
svg text.title { font-size: 12px; font-weight: 600; }
svg text.label { font-size: 12px; }
svg .frame { fill: none; stroke: #333; stroke-width: 1; }
svg .tick { stroke: #333; stroke-width: 1; }
)";

}  // namespace

SetupNumbers setup_numbers(const State& s) {
  SetupNumbers n{};
  std::tie(n.dx_min, n.dx_max) = spacing_range(s.xco);
  std::tie(n.dz_min, n.dz_max) = spacing_range(s.zco);
  const int npts = s.grid.npts();
  std::tie(n.vp_min, n.vp_max) = range_over_grid(npts, [&](int p) { return vp_at(s, p); });
  std::tie(n.vs_min, n.vs_max) = range_over_grid(npts, [&](int p) { return vs_at(s, p); });
  std::tie(n.rho_min, n.rho_max) = range_over_grid(npts, [&](int p) { return s.rho[p]; });
  // The stability factors pair the fastest P velocity with the smallest spacing even if they occur
  // in different places, which gives the largest value over the grid. With 3000 m/s, dt = 0.001 s
  // and 10 m it is 3 / 10 = 0.3.
  const double vmax_dt = static_cast<double>(n.vp_max) * s.dt;
  n.stability_x = static_cast<float>(vmax_dt / n.dx_min);
  n.stability_z = static_cast<float>(vmax_dt / n.dz_min);
  n.duration = static_cast<double>(s.nt) * s.dt;
  return n;
}

// Failure to create the directory or to write the page throws before the commit. The returned path
// lies in the final directory, which is why final_dir is kept beside the path that stage hands
// out.
fs::path write_report(const RunFiles& run, std::ostream& notes) {
  const RunData d = read_run(run, notes);
  StagedFiles staged;
  const fs::path final_dir = run.path("_report");
  const fs::path dir = staged.stage(final_dir);
  std::error_code ec;
  // Clears what may be left there, so that old pictures do not end up in the new report. Its error
  // is not checked: create_directories sets ec anew, and the test below covers that call.
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) throw ToolError(status_file_error, "'" + dir.string() + "': cannot create the directory: " + ec.message());

  // One frame serves the snapshots and the model, so a pixel means the same place in all of them.
  const PixelFrame frame = grid_frame(run.state());
  // The charset is needed because the labels hold characters such as σ, × and ³ as UTF-8.
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                     escape(title_of(run)) + "</title><style>" + style + "</style></head><body>";
  html += "<h1>" + escape(title_of(run)) + "</h1>";
  html += "<p class=\"sub\">Parameter file " + escape(run.params().string()) + "</p>";
  html += setup_section(run, d);
  html += snapshots_section(dir, frame, run, d);
  html += seismograms_section(dir, run, d);
  html += source_section(run, d);
  html += model_section(dir, frame, run);
  html += "</body></html>\n";

  const fs::path index = dir / "index.html";
  std::ofstream out(index, std::ios::binary);
  out << html;
  // Closing flushes the buffer, so a full disk shows in the test that follows; tested before the
  // close, the stream could still look good.
  out.close();
  if (!out) throw ToolError(status_file_error, "'" + index.string() + "': cannot write the report");
  // Has to come after the page is closed and tested, and after the sections have written their
  // pictures.
  staged.commit();
  return final_dir / "index.html";
}

}  // namespace cheb2d::tools
