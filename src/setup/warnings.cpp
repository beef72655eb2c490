#include "setup/warnings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "files/text.hpp"
#include "run/steps.hpp"
#include "setup/setup_summary.hpp"

namespace cheb2d {

namespace {

// The largest stable stability factors of the README's table ("Choosing
// dt"), measured by bisection on dt; one row per grid, tord, ibound and
// absorbing layer (the layer rows were measured with absorbing_layer = 100
// on a 1000 m model; the layer lets no factor fall). Other values of
// ibound have no figure.
struct StableFactor {
  bool stretched;
  int tord, ibound;
  bool layer;
  float limit;
};
constexpr StableFactor stable_factors[] = {
    {false, 1, 1, false, 0.693f}, {false, 1, 2, false, 0.869f}, {false, 1, 3, false, 0.869f},
    {false, 1, 4, false, 0.171f}, {false, 1, 2, true, 0.923f},  {false, 1, 3, true, 0.918f},
    {false, 2, 1, false, 1.035f}, {false, 2, 2, false, 0.986f}, {false, 2, 3, false, 0.986f},
    {false, 2, 4, false, 0.415f}, {false, 2, 2, true, 1.030f},  {false, 2, 3, true, 1.035f},
    {false, 4, 1, false, 0.957f}, {false, 4, 2, false, 1.016f}, {false, 4, 3, false, 1.016f},
    {false, 4, 4, false, 0.493f}, {false, 4, 2, true, 1.079f},  {false, 4, 3, true, 1.079f},
    {true, 1, 1, false, 0.220f},  {true, 1, 2, false, 0.225f},  {true, 1, 3, false, 0.225f},
    {true, 1, 4, false, 0.137f},  {true, 1, 2, true, 0.229f},   {true, 1, 3, true, 0.229f},
    {true, 2, 1, false, 1.035f},  {true, 2, 2, false, 0.977f},  {true, 2, 3, false, 0.977f},
    {true, 2, 4, false, 0.396f},  {true, 2, 2, true, 1.104f},   {true, 2, 3, true, 1.094f},
    {true, 4, 1, false, 0.986f},  {true, 4, 2, false, 1.035f},  {true, 4, 3, false, 1.035f},
    {true, 4, 4, false, 0.444f},  {true, 4, 2, true, 1.411f},   {true, 4, 3, true, 1.333f},
};

// Velocities below this, in m/s, are taken for km/s; extents below it, in
// m, for km when the velocities are too.
constexpr float km_like = 20.0f;

// Three significant digits (whole numbers from 100 on), for figures that
// are estimates.
std::string about(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, std::fabs(v) >= 100.0 && std::fabs(v) < 1e9 ? "%.0f" : "%.3g", v);
  return buf;
}

// A positive bound as `about` writes it, rounded up: the figure it shows is
// never below v.
std::string at_least(double v) {
  const double scale = std::pow(10.0, std::floor(std::log10(v)) - (v >= 100.0 ? std::floor(std::log10(v)) : 2.0));
  return about(std::ceil(v / scale - 1e-9) * scale);
}

bool blank(const std::string& cell) { return cell == " "; }

bool numeric(const std::string& cell) {
  return cell.size() == 1 && ((cell[0] >= '0' && cell[0] <= '9') || cell[0] == '.' || cell[0] == '+' || cell[0] == '-');
}

std::size_t field_width(FieldKind kind) {
  switch (kind) {
    case FieldKind::integer: return integer_field_width;
    case FieldKind::real: return real_field_width;
    default: return name_field_width;
  }
}

std::string value_read(const Parameters& p, const ParameterLine& l) {
  switch (l.kind) {
    case FieldKind::integer: return std::to_string(p.*l.integer);
    case FieldKind::real: return shortest_text(p.*l.real);
    case FieldKind::name: {
      std::string quoted = "'";
      quoted += escaped(without_trailing_blanks(p.*l.text));
      quoted += '\'';
      return quoted;
    }
    default: return "";
  }
}

// The cells [first, last) joined, and the 1-based columns they span.
std::string joined(const std::vector<std::string>& cells, std::size_t first, std::size_t last) {
  std::string s;
  for (std::size_t i = first; i < last && i < cells.size(); ++i) s += cells[i];
  return s;
}

std::string span(std::size_t first, std::size_t last) {
  return last - first == 1 ? "column " + std::to_string(first + 1)
                           : "columns " + std::to_string(first + 1) + "-" + std::to_string(last);
}

// The first run of non-blank cells in [from, to), as [first, last).
bool word_in(const std::vector<std::string>& cells, std::size_t from, std::size_t to, std::size_t& first,
             std::size_t& last) {
  to = std::min(to, cells.size());
  first = from;
  while (first < to && blank(cells[first])) ++first;
  if (first >= to) return false;
  last = first;
  while (last < to && !blank(cells[last])) ++last;
  return true;
}

// The layout of one value line: tabs, and values outside their columns.
void layout_warnings(const Parameters& p, const ParameterLine& l, const std::string& line,
                     std::vector<std::string>& out) {
  const std::string here = where(p.lines, l.name) + ": ";
  const std::size_t width = field_width(l.kind);
  const std::size_t field_end = label_width + width;
  const std::string field_columns = "columns 16-" + std::to_string(field_end);
  const std::string reads = std::string(l.name) + " reads as " + value_read(p, l);
  const std::vector<std::string> cells = line_columns(line);
  const std::string field = trimmed(columns(line, label_width, width));
  if (line.find('\t') != std::string::npos) {
    out.push_back(here + "the line holds a tab, which counts as one column: the value field (" + field_columns + ") " +
                  (field.empty() ? std::string("is blank") : "holds '" + escaped(field) + "'") + " and " + reads +
                  "; values start in column 16, write blanks instead of tabs");
    return;
  }
  if (l.kind == FieldKind::name) return;
  std::size_t first = 0, last = 0;
  if (field.empty()) {
    // A value written after the field, or inside the label.
    if (word_in(cells, field_end, cells.size(), first, last))
      out.push_back(here + "the value field (" + field_columns + ") is blank, so " + reads + ", while '" +
                    escaped(joined(cells, first, last)) + "' stands in " + span(first, last) +
                    " after it; values start in column 16");
    else {
      // The label's last word, when it is a number and not its first.
      std::vector<std::pair<std::size_t, std::size_t>> words;
      for (std::size_t from = 0; word_in(cells, from, label_width, first, last); from = last)
        words.emplace_back(first, last);
      float v = 0.0f;
      if (words.size() >= 2) {
        std::tie(first, last) = words.back();
        const std::string word = joined(cells, first, last);
        const char* end = word.data() + word.size();
        if (numeric(cells[first]) && std::from_chars(word.data() + (word[0] == '+'), end, v).ptr == end)
          out.push_back(here + "the value field (" + field_columns + ") is blank, so " + reads + ", while '" +
                        escaped(word) + "' stands in " + span(first, last) +
                        ", inside the 15-column label; values start in column 16");
      }
    }
    return;
  }
  if (cells.size() > label_width && numeric(cells[label_width - 1]) && !blank(cells[label_width])) {
    std::size_t a = label_width - 1;
    while (a > 0 && numeric(cells[a - 1])) --a;
    out.push_back(here + "the value starts before column 16: '" + escaped(joined(cells, a, label_width)) + "' in " +
                  span(a, label_width) + " belongs to the label, so only '" + escaped(field) + "' is read and " +
                  reads + "; values start in column 16");
    return;
  }
  if (cells.size() > field_end && !blank(cells[field_end - 1]) && numeric(cells[field_end])) {
    std::size_t b = field_end;
    while (b < cells.size() && !blank(cells[b])) ++b;
    out.push_back(here + "the value runs past column " + std::to_string(field_end) + ": '" +
                  escaped(joined(cells, field_end, b)) + "' in " + span(field_end, b) + " is not read, so " + reads +
                  "; the field is " + field_columns);
  }
}

// A real without a decimal point has six implied decimals.
void decimal_point_warning(const Parameters& p, const ParameterLine& l, const std::string& line,
                           std::vector<std::string>& out) {
  std::string text;
  for (const char c : columns(line, label_width, real_field_width))
    if (c != ' ') text.push_back(c);
  if (text.empty() || text.find('.') != std::string::npos || p.*l.real == 0.0f) return;
  std::size_t digits_end = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9') ++digits_end;
  const std::string meant = text.substr(0, digits_end) + ".0" + text.substr(digits_end);
  // The value with the point after its digits: the digits, then the
  // exponent (E, D or a bare sign) as written.
  std::string exponent = text.substr(digits_end);
  if (!exponent.empty() && std::isalpha(static_cast<unsigned char>(exponent[0]))) exponent.erase(0, 1);
  const double meant_value = std::strtod((text.substr(0, digits_end) + "e" + exponent).c_str(), nullptr);
  out.push_back(where(p.lines, l.name) + ": '" + escaped(text) +
                "' has no decimal point, so it reads with six implied decimals as " + shortest_text(p.*l.real) +
                "; write " + meant +
                (std::isfinite(static_cast<float>(meant_value))
                     ? " if " + shortest_text(static_cast<float>(meant_value)) + " is meant"
                     : ""));
}

// A label whose first word is the name of another parameter: lines out of
// their order.
void label_warning(const Parameters& p, const ParameterLine& l, const std::string& line,
                   std::vector<std::string>& out) {
  const std::string label = columns(line, 0, label_width);
  std::size_t a = label.find_first_not_of(' ');
  if (a == std::string::npos) return;
  std::size_t b = a;
  while (b < label.size() && (std::isalnum(static_cast<unsigned char>(label[b])) || label[b] == '_')) ++b;
  std::string word = label.substr(a, b - a);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == l.name) return;
  const ParameterLine* other = parameter_line(word);
  if (other == nullptr) return;
  out.push_back(where(p.lines, l.name) + ": the label names " + other->name + ", but this line sets " + l.name +
                " (the lines are read in a fixed order, and " + other->name + " is line " +
                std::to_string(p.lines.count(other->name) ? p.lines.at(other->name) : 0) + "): are lines swapped?");
}

// The grid spacing around coordinate c: the interval of the axis that holds
// it, or the nearest one.
float spacing_at(const std::vector<float>& co, float c) {
  float best = std::fabs(co[1] - co[0]);
  double nearest = 1e300;
  for (std::size_t i = 0; i + 1 < co.size(); ++i) {
    const double lo = std::min(co[i], co[i + 1]), hi = std::max(co[i], co[i + 1]);
    const double d = c < lo ? lo - c : c > hi ? c - hi : 0.0;
    if (d < nearest) {
      nearest = d;
      best = static_cast<float>(hi - lo);
    }
  }
  return best;
}

struct Extremes {
  float vs_min, vs_max, vp_min, vp_max;
  // The first point with lam < 0 (its patch, and its index there), or -1.
  int lam_negative_patch, lam_negative;
};

Extremes medium_extremes(const State& s) {
  const Patch& first = s.patches.front();
  Extremes e{vs_at(first, 0), vs_at(first, 0), vp_at(first, 0), vp_at(first, 0), -1, -1};
  for (std::size_t n = 0; n < s.patches.size(); ++n) {
    const Patch& patch = s.patches[n];
    for (int p = 0; p < patch.grid.npts(); ++p) {
      const float vs = vs_at(patch, p), vp = vp_at(patch, p);
      e.vs_min = std::min(e.vs_min, vs);
      e.vs_max = std::max(e.vs_max, vs);
      e.vp_min = std::min(e.vp_min, vp);
      e.vp_max = std::max(e.vp_max, vp);
      if (e.lam_negative < 0 && patch.lam[p] < 0.0f) {
        e.lam_negative_patch = static_cast<int>(n);
        e.lam_negative = p;
      }
    }
  }
  return e;
}

// The line that gives the medium: vp0 for model_type 1, the media file's
// name for those read from a file.
std::string medium_line(const State& s) {
  const MediumModel* m = medium_model(s.model_type);
  return where(s.param_line, m != nullptr && m->file != MediumFileKind::none ? "spare_name" : "vp0");
}

void stability_warning(const State& s, const SetupSummary& m, std::vector<std::string>& out) {
  const bool layer = s.settings.absorbing_layer > 0.0f;
  const float limit = stable_factor_limit(s.tord, s.ibound, s.istretch == 1, layer);
  const double factor = std::max(m.stability_x, m.stability_z);
  if (limit <= 0.0f || !(factor > limit)) return;
  const double dt_ms = static_cast<double>(s.dt) * 1000.0 * (0.8 * limit / factor);
  out.push_back(
      where(s.param_line, "dt") + ": the stability factor " + about(factor) + " is above " + shortest_text(limit) +
      ", the largest stable factor for tord " + std::to_string(s.tord) + " and ibound " + std::to_string(s.ibound) +
      (layer && stable_factor_limit(s.tord, s.ibound, s.istretch == 1, false) != limit ? " with an absorbing layer"
                                                                                       : "") +
      " on " + (s.istretch == 1 ? "a stretched" : "an unstretched") +
      " grid (README, Choosing dt): the run will grow without bound; dt = " + about(dt_ms) +
      " ms gives 0.8 of that limit");
}

// The largest real eigenvalue step h·lambda each Runge-Kutta order takes
// for a damping lambda' = -lambda (its stability interval on the negative
// real axis).
double damping_limit(int tord) {
  switch (tord) {
    case 3: return 2.5127;
    case 4: return 2.7853;
    default: return 2.0;
  }
}

// An absorbing layer whose damping is too stiff for dt: at its grid edge the
// memory variables decay at d0 + alpha, and a step of (d0 + alpha) dt
// beyond about 0.7 of the order's damping limit makes the run grow
// (measured on the stretched 1000 m square: 0.68 for tord 2, 0.72 to 0.84
// for tord 4, the more the smaller the stability factor). The warning
// keeps a margin, at 0.6 of the limit. d0 + alpha falls as 1 / width, so
// the smallest width that keeps the margin follows from the one given.
void layer_damping_warning(const State& s, std::vector<std::string>& out) {
  if (!s.has_absorbing_layer() || s.nt < 1) return;
  double stiffest = 0.0;
  for (const Patch& p : s.patches)
    for (const LayerProfile* f : {&p.layer.x, &p.layer.z})
      for (std::size_t i = 0; i < f->d.size(); ++i)
        stiffest = std::max(stiffest, (static_cast<double>(f->d[i]) + f->alpha[i]) * s.dt);
  const double allowed = 0.6 * damping_limit(s.tord);
  if (!(stiffest > allowed)) return;
  const double width = s.settings.absorbing_layer;
  out.push_back(where(s.param_line, "absorbing_layer") + ": a layer of " + shortest_text(static_cast<float>(width)) +
                " m is too narrow for dt = " + about(static_cast<double>(s.dt) * 1000.0) +
                " ms: its damping at the grid edge, (d0 + alpha) dt = " + about(stiffest) + ", is above " +
                about(allowed) + ", the most tord " + std::to_string(s.tord) +
                " takes with a margin, and the run may grow without bound; absorbing_layer = " +
                at_least(width * stiffest / allowed) + " is the narrowest that keeps the margin at this dt");
}

// dt written in seconds on the line that takes milliseconds: a stability
// factor a thousand times smaller than any a run would choose, which read
// as milliseconds would be a usual one. A line already warned about (a
// real without its decimal point) is not warned about again.
void dt_units_warning(const State& s, const SetupSummary& m, std::vector<std::string>& out) {
  const std::string line = where(s.param_line, "dt");
  for (const std::string& w : s.warnings)
    if (w.rfind(line + ":", 0) == 0) return;
  const float table = stable_factor_limit(s.tord, s.ibound, s.istretch == 1, s.settings.absorbing_layer > 0.0f);
  const double limit = table > 0.0f ? table : 1.0;
  const double factor = std::max(m.stability_x, m.stability_z);
  const double as_ms = factor * 1000.0;
  if (!(as_ms >= 0.02 && as_ms <= limit)) return;
  // dt as the file gives it, in the record.
  std::string written;
  for (const RecordedValue& v : s.record.parameters)
    if (v.name == "dt") written = v.text;
  const double seconds = std::strtod(written.c_str(), nullptr);
  out.push_back(line + ": dt = " + written + " ms gives a stability factor of only " + about(factor) +
                ", which looks like dt in seconds: the line takes milliseconds (" + written + " s is " +
                shortest_text(static_cast<float>(seconds * 1000.0)) + " ms, a factor of " + about(as_ms) + ")");
}

// The root-mean-square frequency of a Ricker wavelet over its dominant
// frequency: sqrt(5/4), from its power spectrum f^4 exp(-2 f^2 / f0^2).
constexpr double ricker_rms_ratio = 1.1180339887498949;

// The root-mean-square frequency of a source time function file:
// sqrt(sum of its slopes squared / sum of its samples squared) / (2 pi),
// the slopes taken between neighbouring samples, with the step from 0
// before the first sample and, when the file ends within the run, the step
// to 0 after the last. 0 when the file holds nothing but zeros.
double rms_frequency(const State& s) {
  const TimeFunctionFile& f = s.time_function;
  const double interval = f.interval;
  if (f.samples.empty() || !(interval > 0.0)) return 0.0;
  double values = 0.0, slopes = 0.0, previous = 0.0;
  for (const float sample : f.samples) {
    const double v = sample;
    values += v * v;
    slopes += (v - previous) * (v - previous);
    previous = v;
  }
  const double file_end = static_cast<double>(f.samples.size() - 1) * interval;
  if (file_end < static_cast<double>(s.nt) * static_cast<double>(s.dt)) slopes += previous * previous;
  if (!(values > 0.0)) return 0.0;
  return std::sqrt(slopes / values) / (interval * 2.0 * M_PI);
}

// What the coarse-grid warning judges: the dominant frequency of the
// wavelet (for a file, that of the Ricker wavelet of the same root-mean-
// square frequency), the line that sets it, and its description.
struct JudgedWavelet {
  double f0;
  std::string f0_text, line, what;
};

JudgedWavelet judged_wavelet(const State& s) {
  if (s.settings.time_function_file.empty())
    return {std::fabs(static_cast<double>(s.aa)), shortest_text(s.aa), where(s.param_line, "aa"),
            "a " + shortest_text(s.aa) + " Hz wavelet"};
  const double f0 = rms_frequency(s) / ricker_rms_ratio;
  return {f0, about(f0), where(s.param_line, "source_time_function"),
          "the source time function of '" + s.settings.time_function_file +
              "' (whose root-mean-square frequency is that of a Ricker wavelet of " + about(f0) + " Hz)"};
}

void resolution_warnings(const State& s, const SetupSummary& m, const Extremes& e, std::vector<std::string>& out) {
  if (source_type_row(s.source_type) == nullptr) return;
  const double spacing = std::max(m.dx.hi, m.dz.hi);
  const double local = std::max(spacing_at(s.xco, s.xxs), spacing_at(s.zco, s.zzs));
  const bool point_source = s.settings.point_source;
  // alpha holds 1 / alpha^2 by now; a point source does not use it.
  const double width = s.alpha != 0.0f && !point_source ? 1.0 / std::sqrt(static_cast<double>(s.alpha)) : 0.0;
  const bool smoothed = width >= 2.0 * local;
  if (width > 0.0 && !smoothed)
    out.push_back(where(s.param_line, "alpha") + ": alpha = " + about(width) +
                  " m is less than two grid spacings at the source (" + about(local) +
                  " m): the bell falls between grid points and the field rings ahead of its waves; use alpha of at "
                  "least " +
                  about(2.0 * local) + " m");
  // A bell of two spacings or more carries to the grid only what the grid
  // resolves; one grid point or a narrower bell passes on the whole
  // wavelet, and the point source the wavenumbers the grid carries. The
  // wavelet's shortest S wavelength (P where the medium has no shear)
  // against the largest spacing:
  const JudgedWavelet w = judged_wavelet(s);
  const double v = e.vs_min > 0.0f ? e.vs_min : e.vp_min;
  if (smoothed || w.f0 == 0.0 || !(v > 0.0) || !(spacing > 0.0)) return;
  const double wavelength = v / (2.5 * w.f0);
  const double points = wavelength / spacing;
  if (points >= min_points_per_wavelength) return;
  const double resolved = v / (2.5 * min_points_per_wavelength * spacing);
  const std::string measure = ": its shortest " + std::string(e.vs_min > 0.0f ? "S" : "P") + " wavelength, " +
                              about(v) + " m/s / (2.5 x " + w.f0_text + " Hz) = " + about(wavelength) + " m, is " +
                              about(points) + " times the largest grid spacing (" + about(spacing) +
                              " m), less than the " + about(min_points_per_wavelength) + " it needs: ";
  if (point_source) {
    out.push_back(w.line + ": the grid is too coarse for " + w.what + " from the point source" + measure +
                  "the point source passes on only the wavenumbers the grid carries, and the seismograms lose the "
                  "wavelet's shortest waves (8 % off the point solution at 2 points per wavelength, docs/physics.md); "
                  "this grid carries a Ricker wavelet up to " +
                  about(resolved) + " Hz");
    return;
  }
  out.push_back(w.line + ": the grid is too coarse for " + w.what + " from " +
                (s.alpha == 0.0f ? "a point source" : "so narrow a bell") + measure +
                "the field rings ahead of its waves; this grid resolves aa up to " + about(resolved) +
                " Hz, or a bell of alpha = " + about(2.0 * local) +
                " m (two spacings at the source) smooths what it "
                "cannot carry");
}

void medium_warnings(const State& s, const Extremes& e, std::vector<std::string>& out) {
  if (e.lam_negative >= 0) {
    const Patch& patch = s.patches[static_cast<std::size_t>(e.lam_negative_patch)];
    const int p = e.lam_negative;
    const int ix = p % patch.grid.npx(), iz = p / patch.grid.npx();
    const MediumModel* model = medium_model(s.model_type);
    const bool from_file = model != nullptr && model->file != MediumFileKind::none;
    out.push_back(medium_line(s) + ": vp / vs = " + about(static_cast<double>(vp_at(patch, p)) / vs_at(patch, p)) +
                  (from_file ? " at x = " + about(patch.xco[ix]) + " m, z = " + about(patch.zco[iz]) + " m" : "") +
                  " is below sqrt(2), which gives a negative Lame parameter lam = rho (vp^2 - 2 vs^2); "
                  "are vp and vs swapped, or is vs too large?");
  }
  if (e.vp_max < km_like) {
    std::string extents;
    if (s.xmax < km_like || s.zmax < km_like)
      extents = ", and xmax = " + shortest_text(s.xmax) + ", zmax = " + shortest_text(s.zmax);
    out.push_back(medium_line(s) + ": velocities of at most " + shortest_text(e.vp_max) + " m/s" + extents +
                  " look like km/s" + (extents.empty() ? "" : " and km") + ": the program takes m/s and m (" +
                  shortest_text(e.vp_max) + " km/s is " +
                  shortest_text(static_cast<float>(static_cast<double>(e.vp_max) * 1000.0)) + ".0)");
  }
  const MediumModel* model = medium_model(s.model_type);
  if (model != nullptr && model->file == MediumFileKind::layers && !s.medium.layers.empty() &&
      s.zmax >= 100.0f * km_like) {
    float deepest = 0.0f;
    for (const MediumLayer& l : s.medium.layers) deepest = std::max(deepest, l.z_top);
    if (deepest > 0.0f && deepest < km_like)
      out.push_back(where(s.param_line, "spare_name") + ": the deepest layer top of the media file lies at " +
                    shortest_text(deepest) + " m in a model " + shortest_text(s.zmax) +
                    " m deep: depths in km? the program takes m");
  }
}

// A medium that jumps inside a patch: every horizontal interface of the
// medium that lies inside a patch row instead of on a break. The global
// polynomial of the patch smears the jump, and the seismograms converge at
// first order near and beyond it; a break on it gives each side its own
// material and keeps the convergence spectral.
void interface_warnings(const State& s, std::vector<std::string>& out) {
  const MediumModel* model = medium_model(s.model_type);
  if (model == nullptr || model->interfaces == nullptr) return;
  const PatchLayout& l = s.layout;
  std::vector<float> inside, cure = l.z_breaks;
  for (const float z : model->interfaces(s))
    if (z > 0.0f && z < s.zmax && std::find(l.z_breaks.begin(), l.z_breaks.end(), z) == l.z_breaks.end()) {
      inside.push_back(z);
      cure.push_back(z);
    }
  if (inside.empty()) return;
  std::sort(cure.begin(), cure.end());
  std::string breaks;
  for (const float z : cure) {
    if (!breaks.empty()) breaks += ' ';
    breaks += shortest_text(z);
  }
  const std::string line = where(s.param_line, model->file == MediumFileKind::none ? "model_type" : "spare_name");
  const BoundaryTreatment* edges = boundary_treatment(s.ibound);
  const std::string cure_text =
      edges != nullptr && edges->periodic
          ? "; a break on it would keep them spectral, but ibound = " + std::to_string(s.ibound) + " takes no breaks"
          : "; z_breaks = " + breaks + " puts a break on every interface" +
                (model->file == MediumFileKind::layers ? " (z_breaks = layers does it for the media file)" : "") +
                ", with nz one value or one per patch row";
  for (const float z : inside) {
    int row = 0;
    while (row + 1 < l.rows() && z > l.z_end(row, s.zmax)) ++row;
    const std::string span = "z " + shortest_text(l.z_start(row)) + " .. " + shortest_text(l.z_end(row, s.zmax)) + " m";
    const std::string patch = l.rows() == 1 ? "inside the grid (" + span + ")"
                                            : "inside patch row " + std::to_string(row + 1) + " (" + span + ")";
    out.push_back(line + ": " + model->interface_name + " at z = " + shortest_text(z) + " m lies " + patch +
                  ": a jump of the medium inside a patch makes the seismograms converge at first order, not "
                  "spectrally" +
                  cure_text);
  }
}

void store_warning(const State& s, std::vector<std::string>& out) {
  const long long nr = receiver_count(s);
  if (nr < 1 || s.nt < 1) return;
  const long long per_receiver = s.nt / s.isamp;
  const long long needed = per_receiver * nr;
  if (needed <= s.seis_capacity) return;
  std::string fit;
  const long long room = s.seis_capacity / nr;  // samples per receiver that fit
  if (room > 0) {
    long long isamp = s.nt / (room + 1) + 1;
    while (s.nt / isamp > room) ++isamp;
    fit = "isamp = " + std::to_string(isamp) + " or ";
  }
  out.push_back(where(s.param_line, "isamp") + ": " + std::to_string(nr) + " receivers x " +
                std::to_string(per_receiver) + " samples = " + std::to_string(needed) +
                " values overflow the seismogram store of " + std::to_string(s.seis_capacity) +
                " per component, and the samples beyond it will be dropped; " + fit +
                "the setting seismogram_capacity = " + std::to_string(needed) + " would hold them");
}

}  // namespace

float stable_factor_limit(int tord, int ibound, bool stretched, bool layer) {
  for (const StableFactor& f : stable_factors)
    if (f.stretched == stretched && f.tord == tord && f.ibound == ibound && f.layer == layer) return f.limit;
  // An edge treatment without a layer row: the layer does not apply to it.
  if (layer) return stable_factor_limit(tord, ibound, stretched, false);
  return 0.0f;
}

std::vector<std::string> reading_warnings(const Parameters& p) {
  std::vector<std::string> out;
  for (const ParameterLine& l : parameter_lines()) {
    if (l.kind == FieldKind::header) continue;
    const auto it = p.line_text.find(l.name);
    if (it == p.line_text.end()) continue;
    const std::size_t before = out.size();
    layout_warnings(p, l, it->second, out);
    // A value read from the wrong columns says nothing about its point.
    if (l.kind == FieldKind::real && out.size() == before) decimal_point_warning(p, l, it->second, out);
    label_warning(p, l, it->second, out);
  }
  return out;
}

std::vector<std::string> setup_warnings(const State& s) {
  std::vector<std::string> out;
  const SetupSummary m = setup_summary(s);
  const Extremes e = medium_extremes(s);
  // What concerns the steps does not concern a run without any.
  if (s.nt >= 1) {
    stability_warning(s, m, out);
    dt_units_warning(s, m, out);
    layer_damping_warning(s, out);
    resolution_warnings(s, m, e, out);
    interface_warnings(s, out);
  }
  medium_warnings(s, e, out);
  store_warning(s, out);
  return out;
}

}  // namespace cheb2d
