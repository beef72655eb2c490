// The source as it acts on the medium: for a force the body force density
// rho gauss dsrc/dt, for a moment the moment density src gauss; at the
// centre of the bell, on a time axis that spans the wavelet rather than the
// whole record.
#include <algorithm>
#include <cmath>

#include "page.hpp"

namespace cheb2d::tools {

namespace {

// Outside the window, the function stays below this fraction of its peak.
constexpr double quiet_fraction = 1e-3;
constexpr int source_width = 640, source_height = 220;

std::size_t nearest(const std::vector<float>& co, double v) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < co.size(); ++i)
    if (std::fabs(co[i] - v) < std::fabs(co[best] - v)) best = i;
  return best;
}

// Where the density is taken: the centre of the bell, or what stands for it.
std::string where_it_acts(const State& s) {
  std::string where = s.settings.point_source ? "times the point source's band-limited delta (of unit integral)"
                                              : std::string("at the centre of the bell");
  if (!s.point_sources.empty()) where += ", each source times its amplitude after its delay";
  return where;
}

}  // namespace

ActingSource acting_source(const State& s, const std::vector<float>& src) {
  const double half = static_cast<double>(s.dt) / 2;
  const int n = static_cast<int>(src.size());
  ActingSource a;
  const SourceType* type = source_type_row(s.source_type);
  if (type == nullptr) return a;
  if (type->kind == SourceKind::force) {
    // ρ where the source (the first of a sources file) is.
    const bool listed = !s.point_sources.empty();
    const double sx = listed ? s.point_sources.front().x : s.xxs, sz = listed ? s.point_sources.front().z : s.zzs;
    const PatchPoint p =
        union_point(s.layout, static_cast<int>(nearest(s.xco, sx)), static_cast<int>(nearest(s.zco, sz)));
    const double rho = s.patches[static_cast<std::size_t>(p.patch)].rho[static_cast<std::size_t>(p.point)];
    for (int j = 1; j + 1 < n; ++j)
      a.curve.emplace_back((j - 1) * half, rho * (static_cast<double>(src[j + 1]) - src[j - 1]) / (2 * half));
    a.what = std::string(type->density) + (s.settings.force_angle ? " along the force" : "") + " " + where_it_acts(s) +
             " (ρ = " + short_number(rho, 6) + " kg/m³" + (listed ? " at the first source)" : ")");
    a.unit = "N/m³";
  } else {
    for (int j = 0; j < n; ++j) a.curve.emplace_back((j - 1) * half, src[j]);
    a.what = s.settings.moment_tensor ? "moment density src, times (M_xx, M_zz, M_xz) of " +
                                            setting_text(s, "moment_tensor") + ", " + where_it_acts(s)
                                      : std::string(type->density).append(" ").append(where_it_acts(s));
    a.unit = "Pa";
  }
  return a;
}

namespace {

// At most ~2 points per pixel column: the smallest and the largest of each
// group of samples, so that no peak is lost.
Points thinned(const Points& p, double t0, double t1, int columns) {
  Points out;
  const double per_column = (t1 - t0) / columns;
  std::size_t i = 0;
  while (i < p.size()) {
    if (p[i].first < t0 || p[i].first > t1) {
      ++i;
      continue;
    }
    const double edge = t0 + (std::floor((p[i].first - t0) / per_column) + 1) * per_column;
    std::size_t lo = i, hi = i, j = i;
    for (; j < p.size() && p[j].first < edge; ++j) {
      if (p[j].second < p[lo].second) lo = j;
      if (p[j].second > p[hi].second) hi = j;
    }
    out.push_back(p[std::min(lo, hi)]);
    if (lo != hi) out.push_back(p[std::max(lo, hi)]);
    i = std::max(j, i + 1);
  }
  return out;
}

}  // namespace

std::string source_section(const Page& page) {
  const State& s = page.run.state();
  const RunData& d = page.data;
  std::string html = "<section id=\"source\"><h2>Source</h2>";
  if (d.src.size() < 3) return html + "<p>No samples (nt = " + std::to_string(s.nt) + ").</p></section>";
  if (source_type_row(s.source_type) == nullptr)
    return html + "<p>source_type " + std::to_string(s.source_type) + ": the run injects nothing.</p></section>";
  const ActingSource a = acting_source(s, d.src);
  double peak = 0;
  for (const auto& [t, v] : a.curve) peak = std::max(peak, std::fabs(v));
  // The window: where the function is not quiet, with a margin.
  double first = a.curve.front().first, last = a.curve.back().first;
  if (peak > 0) {
    const auto loud = [&](const std::pair<double, double>& p) { return std::fabs(p.second) >= quiet_fraction * peak; };
    first = std::find_if(a.curve.begin(), a.curve.end(), loud)->first;
    last = std::find_if(a.curve.rbegin(), a.curve.rend(), loud)->first;
  }
  const double margin = std::max(0.25 * (last - first), 4.0 * s.dt);
  const double t0 = std::max(a.curve.front().first, first - margin), t1 = std::min(a.curve.back().first, last + margin);
  const Points curve = thinned(a.curve, t0, t1, source_width);
  double lo = 0, hi = 0;
  for (const auto& [t, v] : curve) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const double pad = (hi - lo) * 0.05 + (hi == lo ? 1.0 : 0.0);
  SvgPlot plot(source_width, source_height, {SvgPlot::axis_margin(lo - pad, hi + pad, source_height), 24, 28, 46});
  plot.x_range(t0, t1 > t0 ? t1 : t0 + s.dt);
  plot.y_range(lo - pad, hi + pad);
  plot.line(t0, 0, t1, 0, "zero");
  plot.polyline(curve, "stroke:#1f4e9a;stroke-width:1.2");
  plot.axes("time (s)", a.unit);
  plot.title(mechanism_name(s) + source_place(s));
  const std::string wavelet = !s.settings.time_function_file.empty() ? wavelet_name(s) + ", resampled,"
                              : s.aa != 0.0f                         ? "Ricker wavelet of " + num(s.aa) + " Hz"
                                                                     : std::string("two-sample pulse");
  const double duration = static_cast<double>(s.nt) * s.dt;
  const std::string caption =
      a.what + ", from the " + wavelet + " of the run's _src file (sample k at t = (k − 2)·dt/2)" + "; times " +
      short_number(t0, 4) + " … " + short_number(t1, 4) + " s shown: outside " + short_number(first, 4) + " … " +
      short_number(last, 4) + " s it stays below " + short_number(quiet_fraction * 100, 2) +
      " % of its peak; the run lasts " + short_number(duration, 5) + " s";
  return html + figure(plot.str(), escape(caption)) + "</section>";
}

}  // namespace cheb2d::tools
