// Refuses, before any output file is touched, a parameter set that would
// divide by zero, index outside the grid or leave the run meaningless.
#include <cmath>
#include <string>
#include <vector>

#include "files/text.hpp"
#include "reading/parameter_file.hpp"
#include "run/steps.hpp"

namespace cheb2d {

namespace {

class Checker {
 public:
  explicit Checker(const State& s) : s_(s) {}

  [[noreturn]] void refuse(const std::string& name, const std::string& what) const {
    throw InputError(where(s_.param_line, name) + ": " + what);
  }

  void at_least_one(const std::string& name, int v) const {
    if (v < 1) refuse(name, "must be at least 1, got " + std::to_string(v));
  }
  void positive(const std::string& name, float v, const std::string& unit = "") const {
    if (!(v > 0.0f)) refuse(name, "must be positive, got " + shortest_text(v) + unit);
  }

 private:
  const State& s_;
};

// The values of ibound whose treatment has absorbing edges.
std::vector<int> absorbing_treatments() {
  std::vector<int> v;
  for (const BoundaryTreatment& t : boundary_treatments())
    if (t.absorbing.any()) v.push_back(t.ibound);
  return v;
}

// The receivers of lines 19-22 on the union grid of nx by nz intervals (nz
// unknown, -1, while the layout waits for the media file).
void check_receivers(const State& s, const Checker& c, int nx, int nz) {
  if (s.irec == 0) c.refuse("irec", "must not be 0");
  // A receivers file places the receivers; lines 19-22 are only printed.
  if (!s.settings.receivers_file.empty()) return;
  const long long nr = (static_cast<long long>(s.ixe) - s.ixa) / s.irec + 1;
  if (nr < 1) return;
  const long long first = s.ixa;
  const long long last = s.ixa + (nr - 1) * static_cast<long long>(s.irec);
  const std::string grid = " is outside the grid 0.." + std::to_string(nx);
  if (first < 0 || first > nx) c.refuse("ixa", "first receiver at ix = " + std::to_string(first) + grid);
  if (last < 0 || last > nx)
    c.refuse("ixe", "receiver " + std::to_string(nr) + " at ix = " + std::to_string(last) + grid);
  if (nz >= 0 && (s.izrec < 0 || s.izrec > nz))
    c.refuse("izrec",
             "receivers at iz = " + std::to_string(s.izrec) + " are outside the grid 0.." + std::to_string(nz));
}

// The intervals of the union grid along a direction of `patches` columns
// (rows): one value for each, or one for all.
int union_intervals(const std::vector<int>& values, std::size_t patches) {
  int n = 0;
  for (std::size_t k = 0; k < patches; ++k) n += values.size() == patches ? values[k] : values.front();
  return n;
}

// Smallest intervals of a patch along each direction.
constexpr int min_patch_intervals = 4;

// The counts of nx (nz) against the columns (rows) the breaks make, and
// each patch's intervals.
void check_intervals(const Checker& c, const char* key, const char* breaks_key, const std::vector<int>& values,
                     std::size_t patches, const char* what) {
  if (values.size() != 1 && values.size() != patches)
    c.refuse(key, std::to_string(values.size()) + " values, but " + breaks_key + " makes " + std::to_string(patches) +
                      " patch " + what + (patches == 1 ? "" : "s") + ": give one value, or one per " + what);
  if (patches == 1) return;
  for (std::size_t k = 0; k < values.size(); ++k)
    if (values[k] < min_patch_intervals)
      c.refuse(key,
               (values.size() == 1 ? std::string("every ") + what : what + std::string(" ") + std::to_string(k + 1)) +
                   " gets " + std::to_string(values[k]) + " intervals; a patch needs at least " +
                   std::to_string(min_patch_intervals));
}

// Breaks inside the model (0 < b < extent), increasing.
void check_break_positions(const Checker& c, const char* key, const std::vector<float>& breaks, float extent,
                           const char* axis, const char* extent_name) {
  for (std::size_t k = 0; k < breaks.size(); ++k) {
    const float b = breaks[k];
    if (!(b > 0.0f && b < extent))
      c.refuse(key, shortest_text(b) + " m is not inside the model 0 < " + axis + " < " + extent_name + " = " +
                        shortest_text(extent));
    if (k > 0 && b == breaks[k - 1]) c.refuse(key, shortest_text(b) + " m is given twice");
    if (k > 0 && !(b > breaks[k - 1]))
      c.refuse(key, shortest_text(b) + " m follows " + shortest_text(breaks[k - 1]) + " m: the breaks must increase");
  }
}

// The settings that cut the model into patches, before the grid.
void check_breaks(const State& s, const Checker& c) {
  const Settings& set = s.settings;
  check_intervals(c, "nx", "x_breaks", set.nx, set.x_breaks.size() + 1, "column");
  if (!set.z_breaks_at_layers) check_intervals(c, "nz", "z_breaks", set.nz, set.z_breaks.size() + 1, "row");
  const bool breaks = !set.x_breaks.empty() || !set.z_breaks.empty() || set.z_breaks_at_layers;
  const BoundaryTreatment* t = boundary_treatment(s.ibound);
  if (breaks && t != nullptr && t->periodic)
    c.refuse(set.x_breaks.empty() ? "z_breaks" : "x_breaks",
             "cuts the model into patches, and ibound = " + std::to_string(s.ibound) + " (" + t->name +
                 ") joins opposite edges of one grid: use ibound " + listed([] {
                   std::vector<int> v;
                   for (const BoundaryTreatment& b : boundary_treatments())
                     if (!b.periodic) v.push_back(b.ibound);
                   return v;
                 }()) +
                 " with breaks");
  const MediumModel* m = medium_model(s.model_type);
  if (set.z_breaks_at_layers && (m == nullptr || m->file != MediumFileKind::layers))
    c.refuse("z_breaks", "layers puts the breaks on the interfaces of a layered media file (model_type 3), but " +
                             where(s.param_line, "model_type") + " gives model_type = " + std::to_string(s.model_type));
}

// Coordinates and metric factors as the grid set-up makes them: a
// stretching parameter so small that the mapping divides by zero gives
// values that are not finite.
void check_grid(const Checker& c, const std::string& name, const GridAxis& axis, const std::string& intervals) {
  for (std::size_t i = 0; i < axis.co.size(); ++i) {
    if (!std::isfinite(axis.co[i]) || !std::isfinite(axis.metric[i]))
      c.refuse(name, "gives grid line " + std::to_string(i) + " a coordinate of " + shortest_text(axis.co[i]) +
                         " and a metric factor of " + shortest_text(axis.metric[i]) +
                         ": the stretching divides by zero");
    // Lines that fall together leave a spacing of 0, which the stability
    // factor divides by: a stretching parameter too small to stretch, or a
    // grid so fine near its edges that single precision cannot tell its
    // lines apart.
    if (i > 0 && !(axis.co[i] > axis.co[i - 1]))
      c.refuse(name, "puts grid lines " + std::to_string(i - 1) + " and " + std::to_string(i) +
                         " at the same single-precision coordinate " + shortest_text(axis.co[i]) +
                         " (a stretching parameter too small to stretch, or more intervals (" + intervals +
                         ") than single precision separates near the edges)");
  }
}

void check_stretching(const Checker& c, const std::string& name, float g) {
  if (g == 0.0f || std::fabs(g) > 1.0f)
    c.refuse(name, "with istretch = 1 must be nonzero and of magnitude at most 1, got " + shortest_text(g));
}

// The absorbing layer needs absorbing edges, and must leave an interior
// between the layers of opposite edges.
void check_absorbing_layer(const State& s, const Checker& c) {
  const float width = s.settings.absorbing_layer;
  if (!(width > 0.0f)) return;
  const BoundaryTreatment* t = boundary_treatment(s.ibound);
  if (t == nullptr || !t->absorbing.any())
    c.refuse("absorbing_layer", "lines the absorbing edges of ibound " + listed(absorbing_treatments(), " and ") +
                                    ", but ibound = " + std::to_string(s.ibound) + " has none");
  const auto across = [&](bool low, bool high, float side, const char* name) {
    const int layers = (low ? 1 : 0) + (high ? 1 : 0);
    if (layers > 0 && !(static_cast<double>(width) * layers < side))
      c.refuse("absorbing_layer", shortest_text(width) + " m leaves no interior: " + std::to_string(layers) +
                                      (layers == 1 ? " layer" : " layers") + " across " + name + " = " +
                                      shortest_text(side) + " m");
  };
  across(t->absorbing.left, t->absorbing.right, s.xmax, "xmax");
  across(t->absorbing.top, t->absorbing.bottom, s.zmax, "zmax");
}

// Every column's (row's) grid lines, named by the setting or the stretching
// that gives them.
void check_axes(const State& s, const Checker& c, const PatchLayout& l, bool along_x, bool along_z) {
  const auto grid_name = [&](const char* gamma, const char* intervals) {
    return s.istretch == 1 || !s.param_line.count(intervals) ? std::string(gamma) : std::string(intervals);
  };
  const auto intervals = [](const char* key, const std::vector<int>& n, std::size_t k) {
    return std::string(key) + " = " + std::to_string(n[k]) + (n.size() > 1 ? " in patch " + std::to_string(k + 1) : "");
  };
  if (along_x) {
    const std::vector<GridAxis> axes = column_axes(l, s.istretch, s.gammax, s.xmax);
    for (std::size_t k = 0; k < axes.size(); ++k)
      check_grid(c, grid_name("gammax", "nx"), axes[k], intervals("nx", l.nx, k));
  }
  if (along_z) {
    const std::vector<GridAxis> axes = row_axes(l, s.istretch, s.gammaz, s.zmax);
    for (std::size_t k = 0; k < axes.size(); ++k)
      check_grid(c, grid_name("gammaz", "nz"), axes[k], intervals("nz", l.nz, k));
  }
}

}  // namespace

void check_layer_breaks(const State& s) {
  if (!s.settings.z_breaks_at_layers) return;
  const Checker c(s);
  const std::vector<float> breaks = layer_breaks(s.medium.layers, s.zmax);
  if (breaks.empty())
    c.refuse("z_breaks", "layers, but the media file '" + escaped(media_file_name(s.spare_name)) +
                             "' has no layer top inside the model 0 < z < zmax = " + shortest_text(s.zmax));
  check_intervals(c, "nz", "z_breaks = layers", s.settings.nz, breaks.size() + 1, "row");
  const PatchLayout layout = patch_layout(s);
  const GridShape g = layout.union_grid();
  check_receivers(s, c, g.nx, g.nz);
  check_axes(s, c, layout, false, true);
}

std::string listed(const std::vector<int>& values, const char* last) {
  std::string list;
  for (std::size_t i = 0; i < values.size(); ++i)
    list += (i == 0 ? "" : i + 1 == values.size() ? last : ", ") + std::to_string(values[i]);
  return list;
}

void validate_parameters(const State& s) {
  const Checker c(s);
  // The system would cut a file name at a NUL and write another file.
  if (s.seisfile.find('\0') != std::string::npos)
    c.refuse("seisfile", "holds a NUL character: '" + escaped(s.seisfile) + "'");
  c.at_least_one("icheck", s.icheck);
  c.at_least_one("isamp", s.isamp);
  check_breaks(s, c);
  const std::size_t columns = s.settings.x_breaks.size() + 1, rows = s.settings.z_breaks.size() + 1;
  check_receivers(s, c, union_intervals(s.settings.nx, columns),
                  s.settings.z_breaks_at_layers ? -1 : union_intervals(s.settings.nz, rows));
  if (s.tord != 1 && s.tord != 2 && s.tord != 4) c.refuse("tord", "must be 1, 2 or 4, got " + std::to_string(s.tord));
  const MediumModel* medium = medium_model(s.model_type);
  if (medium == nullptr) {
    std::vector<int> types;
    for (const MediumModel& m : medium_models()) types.push_back(m.model_type);
    c.refuse("model_type", "must be " + listed(types) + ", got " + std::to_string(s.model_type));
  }
  if (medium->from_lines) {
    c.positive("rho0", s.rho0);
    if (s.vp0 == 0.0f) c.refuse("vp0", "must not be 0");
    const std::string fault = moduli_fault(point_moduli(s.vp0, s.vs0, s.rho0));
    if (!fault.empty())
      throw InputError(where(s.param_line, "vp0") + ", " + where(s.param_line, "vs0") + " and " +
                       where(s.param_line, "rho0") + ": vp0 = " + shortest_text(s.vp0) +
                       ", vs0 = " + shortest_text(s.vs0) + " and rho0 = " + shortest_text(s.rho0) + " " + fault);
  }
  // dt is held in seconds by now; the unit keeps the message from reading
  // as the milliseconds of the file.
  c.positive("dt", s.dt, " s");
  c.positive("xmax", s.xmax);
  c.positive("zmax", s.zmax);
  if (s.istretch == 1) {
    check_stretching(c, "gammax", s.gammax);
    check_stretching(c, "gammaz", s.gammaz);
  }
  check_break_positions(c, "x_breaks", s.settings.x_breaks, s.xmax, "x", "xmax");
  check_break_positions(c, "z_breaks", s.settings.z_breaks, s.zmax, "z", "zmax");
  const PatchLayout layout = patch_layout(s);
  check_axes(s, c, layout, true, !s.settings.z_breaks_at_layers);
  // The Gaussian bell divides by alpha^2 as the source set-up does.
  if (s.alpha != 0.0f && !std::isfinite(static_cast<float>(1.0 / (static_cast<double>(s.alpha) * s.alpha))))
    c.refuse("alpha", "of " + shortest_text(s.alpha) + " m makes 1 / alpha^2 overflow single precision");
  check_absorbing_layer(s, c);
}

void check_source_reaches_grid(const State& s) {
  if (source_type_row(s.source_type) == nullptr || s.alpha == 0.0f) return;
  // A point source or a sources file places the source elsewhere.
  if (s.settings.point_source || !s.settings.sources_file.empty()) return;
  // The bell as the source set-up computes it: far from every grid point it
  // underflows to 0 everywhere, and the source would inject nothing.
  const SourceDistribution d = source_distribution(s);
  for (const Plane& plane : d.gauss)
    for (const float v : plane)
      if (v != 0.0f) return;
  throw InputError(where(s.param_line, "xxs") + ", " + where(s.param_line, "zzs") + " and " +
                   where(s.param_line, "alpha") + ": a source at x = " + shortest_text(s.xxs) +
                   " m, z = " + shortest_text(s.zzs) + " m with alpha = " + shortest_text(s.alpha) +
                   " m injects nothing: its bell exp(-r^2 / alpha^2) is 0 at "
                   "every grid point of the " +
                   shortest_text(s.xmax) + " m x " + shortest_text(s.zmax) +
                   " m model; put the source inside the model or widen alpha");
}

}  // namespace cheb2d
