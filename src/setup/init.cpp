// Set-up of the source time function, the grid and the source
// distribution, and the files that describe them (written once every
// part of the set-up has been computed, so that a refusal touches no file).
#include <algorithm>
#include <cmath>
#include <optional>

#include "files/text.hpp"
#include "reading/parameter_file.hpp"
#include "run/interrupt.hpp"
#include "run/steps.hpp"

namespace cheb2d {

namespace {

constexpr float pi_single = 3.1415927f;
constexpr int pulse_start = 50;
constexpr float pulse_height = 50.0f;

void write_reals(State& s, const std::string& suffix, const float* first, const float* last) {
  OutputFile f;
  f.open(s.output_path(suffix));
  for (const float* v = first; v != last; ++v) {
    if ((v - first) % values_between_stop_checks == 0) stop_if_interrupted();
    f.write_real(*v);
  }
  f.close();
  s.record_file(f);
}

// Index of the coordinate nearest to c: the first of equal distances wins.
int nearest_index(const std::vector<float>& co, float c) {
  int best = 0;
  float best_distance = static_cast<float>(std::fabs(static_cast<double>(co[0]) - c));
  for (int i = 1; i < static_cast<int>(co.size()); ++i) {
    const double d = std::fabs(static_cast<double>(co[i]) - c);
    if (d < best_distance) {
      best = i;
      best_distance = static_cast<float>(d);
    }
  }
  return best;
}

// An interval within this fraction of dt / 2 counts as dt / 2: the decimal
// of a file and dt's conversion from milliseconds may differ in the last bit.
constexpr double same_interval = 1e-6;

// A time function sampled `interval` s apart from t = 0, as the stages read
// it: `ratio` is dt / 2 over the interval (exactly 1 when they are the same).
struct SampledFunction {
  const float* s;
  long long n;
  double interval, ratio;
};

SampledFunction file_time_function(const State& s) {
  const TimeFunctionFile& f = s.time_function;
  const double half = static_cast<double>(s.dt) / 2.0;
  const double ratio = half / f.interval;
  return {f.samples.data(), static_cast<long long>(f.samples.size()), f.interval,
          std::fabs(ratio - 1.0) <= same_interval ? 1.0 : ratio};
}

// The run's time function from t = 0 on: the file's, or the built-in one
// (sample 2 of src is t = 0).
SampledFunction run_time_function(const State& s) {
  if (!s.settings.time_function_file.empty()) return file_time_function(s);
  return {s.src.data() + 2, static_cast<long long>(s.src.size()) - 2, static_cast<double>(s.dt) / 2.0, 1.0};
}

// The time function q samples after t = 0: zero before t = 0 and after the
// last sample, the sample itself on a sample (within a millionth of the
// interval: a decimal delay of whole half steps), and between samples the
// cubic convolution (Keys, a = -1/2) of the four nearest samples, those
// beyond either end counting as zero. Evaluated in double, rounded once.
float sample_at(const SampledFunction& f, double q) {
  const double nearest = std::round(q);
  if (std::fabs(q - nearest) <= same_interval) q = nearest;
  if (!(q >= 0.0) || q > static_cast<double>(f.n - 1)) return 0.0f;
  const double base = std::floor(q);
  const long long k = static_cast<long long>(base);
  const double u = q - base;
  if (u == 0.0) return f.s[k];
  const auto at = [&](long long j) { return j >= 0 && j < f.n ? static_cast<double>(f.s[j]) : 0.0; };
  const double u2 = u * u, u3 = u2 * u;
  const double before = (2.0 * u2 - u3 - u) / 2.0;
  const double here = (3.0 * u3 - 5.0 * u2 + 2.0) / 2.0;
  const double next = (4.0 * u2 - 3.0 * u3 + u) / 2.0;
  const double after = (u3 - u2) / 2.0;
  return static_cast<float>(((before * at(k - 1) + here * at(k)) + next * at(k + 1)) + after * at(k + 2));
}

// Sample m of src (t = (m - 2) dt / 2) of the time function delayed by
// `delay` s.
float delayed_sample(const SampledFunction& f, long long m, float delay) {
  return sample_at(f, static_cast<double>(m - 2) * f.ratio - static_cast<double>(delay) / f.interval);
}

// The Gaussian bell at (x, z) with alpha holding 1 / alpha^2, on a patch.
Plane bell_on(const Patch& patch, float alpha, float x, float z) {
  const GridShape& g = patch.grid;
  Plane d(static_cast<std::size_t>(g.npts()), 0.0f);
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix) {
      const double dxs = static_cast<double>(patch.xco[ix]) - x;
      const double dzs = static_cast<double>(patch.zco[iz]) - z;
      d[g.at(ix, iz)] = static_cast<float>(std::exp(-((dxs * dxs + dzs * dzs) * alpha)));
    }
  return d;
}

// 1 at union grid point (ix, iz), in every patch that holds it, on planes
// of every patch.
void mark_point(const State& s, std::vector<Plane>& d, int ix, int iz) {
  for (const PatchPoint& c : copies_of(s.layout, ix, iz)) d[static_cast<std::size_t>(c.patch)][c.point] = 1.0f;
}

// Zero planes, one for each patch.
std::vector<Plane> zero_planes(const State& s) {
  std::vector<Plane> d;
  for (const Patch& p : s.patches) d.emplace_back(static_cast<std::size_t>(p.grid.npts()), 0.0f);
  return d;
}

// The distribution of one source at (x, z) with the run's alpha (1 / alpha^2
// when it is not 0), one plane per patch: the point source, the Gaussian
// bell, or the grid point nearest to it.
std::vector<Plane> distribution_at(const State& s, float alpha, const std::vector<PointSpreader>* spread, float x,
                                   float z) {
  std::vector<Plane> d;
  if (spread != nullptr) {
    for (const PointSpreader& p : *spread) d.push_back(p.at(x, z));
    return d;
  }
  if (alpha == 0.0f) {
    d = zero_planes(s);
    mark_point(s, d, nearest_index(s.xco, x), nearest_index(s.zco, z));
    return d;
  }
  for (const Patch& p : s.patches) d.push_back(bell_on(p, alpha, x, z));
  return d;
}

TermBox nonzero_box(const GridShape& g, const float* plane) {
  TermBox b{g.npx(), 0, g.npz(), 0};
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix)
      if (plane[g.at(ix, iz)] != 0.0f) {
        b.ix0 = std::min(b.ix0, ix), b.ix1 = std::max(b.ix1, ix + 1);
        b.iz0 = std::min(b.iz0, iz), b.iz1 = std::max(b.iz1, iz + 1);
      }
  if (b.ix1 == 0) b = TermBox{};  // all zero: an empty box
  return b;
}

// The sources of a point source or a sources file: gauss is the
// amplitude-weighted sum of their distributions; sources of one delay share
// a term (their weighted sum, with the time function delayed), in the order
// of the file. One term without delay needs none: gauss and src are it.
// Every patch holds its part of each term; the series are the same.
void build_sources(State& s, float alpha) {
  std::vector<PointSourceLine> list = s.point_sources;
  if (list.empty()) list.push_back({s.xxs, s.zzs, 1.0f, 0.0f});
  std::vector<float> delays;
  for (const PointSourceLine& l : list)
    if (std::find(delays.begin(), delays.end(), l.delay) == delays.end()) delays.push_back(l.delay);
  std::vector<std::vector<double>> total, sums;
  for (const Patch& p : s.patches) {
    const std::size_t npts = static_cast<std::size_t>(p.grid.npts());
    total.emplace_back(npts, 0.0);
    sums.emplace_back(delays.size() * npts, 0.0);
  }
  std::optional<std::vector<PointSpreader>> spread;
  if (s.settings.point_source) {
    spread.emplace();
    for (const Patch& p : s.patches) spread->emplace_back(s, p);
  }
  for (const PointSourceLine& l : list) {
    const std::vector<Plane> d = distribution_at(s, alpha, spread ? &*spread : nullptr, l.x, l.z);
    const std::size_t term =
        static_cast<std::size_t>(std::find(delays.begin(), delays.end(), l.delay) - delays.begin());
    for (std::size_t n = 0; n < s.patches.size(); ++n) {
      const std::size_t npts = d[n].size();
      double* sum = sums[n].data() + term * npts;
      for (std::size_t p = 0; p < npts; ++p) {
        const double v = static_cast<double>(l.amplitude) * d[n][p];
        sum[p] += v;
        total[n][p] += v;
      }
    }
  }
  const SampledFunction f = run_time_function(s);
  std::vector<float> series;
  const bool delayed = !(delays.size() == 1 && delays[0] == 0.0f);
  if (delayed) {
    series.assign(delays.size() * s.src.size(), 0.0f);
    for (std::size_t k = 0; k < delays.size(); ++k)
      for (std::size_t m = 1; m < s.src.size(); ++m)
        series[k * s.src.size() + m] = delayed_sample(f, static_cast<long long>(m), delays[k]);
  }
  for (std::size_t n = 0; n < s.patches.size(); ++n) {
    Patch& patch = s.patches[n];
    for (std::size_t p = 0; p < patch.gauss.size(); ++p) patch.gauss[p] = static_cast<float>(total[n][p]);
    patch.source_terms = SourceTerms{};
    if (!delayed) continue;
    SourceTerms& t = patch.source_terms;
    t.count = static_cast<int>(delays.size());
    t.npts = patch.gauss.size();
    t.length = s.src.size();
    t.planes.resize(t.count * t.npts);
    for (std::size_t k = 0; k < t.planes.size(); ++k) t.planes[k] = static_cast<float>(sums[n][k]);
    t.series = series;
    t.npx = patch.grid.npx();
    for (int k = 0; k < t.count; ++k) t.boxes.push_back(nonzero_box(patch.grid, t.plane(k)));
  }
}

}  // namespace

// The source distribution into the state, with the console lines of a
// point source.
void place_source(State& s, std::ostream& console) {
  SourceDistribution d = source_distribution(s);
  s.alpha = d.alpha;
  const bool of_their_own = s.settings.point_source || !s.point_sources.empty();
  if (of_their_own)
    build_sources(s, s.alpha);
  else
    for (std::size_t n = 0; n < s.patches.size(); ++n) s.patches[n].gauss = std::move(d.gauss[n]);
  if (s.alpha != 0.0f || s.settings.point_source) return;
  if (!of_their_own) {
    s.isx = d.isx;
    s.isz = d.isz;
    Record where;
    where.text(" Source delta at : ").integer(s.isx).integer(s.isz);
    write(console, where);
  }
  float lo = s.patches.front().gauss[0], hi = lo;
  for (const Patch& p : s.patches)
    for (float v : p.gauss) {
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  Record range;
  range.real(lo).text(" < gauss < ").real(hi);
  write(console, range);
}

void ricker(float dts, int ns, float f0, float* out, RickerShape shape) {
  float val = 0.0f;
  for (int i = 1; i <= ns; ++i) {
    const float t0 = static_cast<float>((shape.periods / f0) / dts + 20.0);
    const double ps = pi_single;
    const float b = static_cast<float>((((ps * 4.0) * ps) * f0) * f0);
    const float c = static_cast<float>(4.0 / b);
    const double shift = static_cast<double>(i) - t0;
    const float arg = static_cast<float>((((static_cast<double>(dts) * dts) * shift) * shift) / c);
    if (!(i > 2.0 * t0)) {
      if (!(arg > shape.cut)) {
        const float w = static_cast<float>(1.0 - arg * 2.0);
        val = static_cast<float>(-(std::exp(-static_cast<double>(arg)) * w));
      } else {
        val = 0.0f;
      }
    }
    out[i] = val;
  }
}

void build_source_time_function(State& s) {
  const int samples = std::max(src_min_samples, 2 * std::max(s.nt, 0) + 2);
  s.src.assign(static_cast<std::size_t>(samples) + 1, 0.0f);
  const int ns = 2 * s.nt;
  if (!s.settings.time_function_file.empty()) {
    const SampledFunction f = file_time_function(s);
    for (int m = 1; m <= samples; ++m) s.src[m] = delayed_sample(f, m, 0.0f);
    return;
  }
  if (s.aa != 0.0f) {
    ricker(static_cast<float>(s.dt / 2.0), ns, s.aa, s.src.data(),
           s.settings.point_source ? quiet_ricker : classic_ricker);
    float amax = 0.0f;
    for (int m = 1; m <= ns; ++m) {
      const float a = std::fabs(s.src[m]);
      if (a > amax) amax = a;
    }
    // Normalising by a zero or non-finite peak would fill the source with
    // not-a-number values; refuse before the "_src" file is written.
    if (ns > 0 && (amax == 0.0f || !std::isfinite(amax)))
      throw InputError(where(s.param_line, "aa") + " and " + where(s.param_line, "dt") +
                       ": with aa = " + shortest_text(s.aa) + " Hz and dt = " + shortest_text(s.dt) +
                       " s the source wavelet has no finite nonzero sample");
    for (int m = 1; m <= ns; ++m) s.src[m] = static_cast<float>(((((double)s.src[m] / amax) * 1.0) / 2.0) * 100.0);
  } else {
    s.it0 = pulse_start;
    s.src[s.it0] = pulse_height;
    s.src[s.it0 + 1] = pulse_height;
  }
}

GridAxis build_axis(int n, int istretch, float g, float extent) {
  std::vector<float> ch(static_cast<std::size_t>(n) + 1);
  chebyshev_points(n, ch.data());
  GridAxis axis{std::vector<float>(ch.size(), 0.0f), std::vector<float>(ch.size(), 0.0f)};
  const double half = static_cast<double>(extent) / 2.0;
  if (istretch == 1) {
    const double asin_g = std::asin(static_cast<double>(g));
    for (int i = 0; i <= n; ++i) {
      const float a = static_cast<float>(std::asin(static_cast<double>(g) * ch[i]));
      const float si = static_cast<float>(a / asin_g);
      axis.co[i] = static_cast<float>(half * (1.0 - si));
    }
    const float p = static_cast<float>(static_cast<double>(g) * extent);
    for (int i = 0; i <= n; ++i) {
      const double gd = g;
      const float r = static_cast<float>(std::sqrt(1.0 - ((gd * gd) * ch[i]) * ch[i]));
      axis.metric[i] = static_cast<float>(((asin_g * 2.0) / p) * r);
    }
  } else {
    for (int i = 0; i <= n; ++i) axis.co[i] = static_cast<float>(half * (1.0 - static_cast<double>(ch[i])));
    std::fill(axis.metric.begin(), axis.metric.end(), static_cast<float>(2.0 / extent));
  }
  return axis;
}

void build_grid(State& s) {
  const std::vector<GridAxis> columns = column_axes(s.layout, s.istretch, s.gammax, s.xmax);
  const std::vector<GridAxis> rows = row_axes(s.layout, s.istretch, s.gammaz, s.zmax);
  s.xco = union_lines(columns);
  s.zco = union_lines(rows);
  for (Patch& p : s.patches) {
    const GridAxis& x = columns[static_cast<std::size_t>(p.column)];
    const GridAxis& z = rows[static_cast<std::size_t>(p.row)];
    const GridShape& g = p.grid;
    for (int iz = 0; iz <= g.nz; ++iz)
      for (int ix = 0; ix <= g.nx; ++ix) {
        p.xmet[g.at(ix, iz)] = x.metric[ix];
        p.zmet[g.at(ix, iz)] = z.metric[iz];
      }
    p.xco = x.co;
    p.zco = z.co;
  }
}

SourceDistribution source_distribution(const State& s) {
  SourceDistribution d{zero_planes(s), s.alpha, 0, 0};
  if (s.alpha != 0.0f) {
    d.alpha = static_cast<float>(1.0 / (static_cast<double>(s.alpha) * s.alpha));
    for (std::size_t n = 0; n < s.patches.size(); ++n) d.gauss[n] = bell_on(s.patches[n], d.alpha, s.xxs, s.zzs);
    return d;
  }
  d.isx = nearest_index(s.xco, s.xxs);
  d.isz = nearest_index(s.zco, s.zzs);
  mark_point(s, d.gauss, d.isx, d.isz);
  return d;
}

void place_receivers(State& s) {
  s.receiver_weights.clear();
  s.receiver_weights.reserve(s.receiver_points.size());
  for (Patch& p : s.patches) p.receiver_field.clear();
  if (s.receiver_points.empty()) return;
  std::vector<GridInterpolant> grids;
  for (const Patch& p : s.patches) grids.emplace_back(s, p);
  for (ModelPoint& r : s.receiver_points) {
    const int n = patch_holding(s, r.x, r.z);
    s.receiver_weights.push_back(grids[static_cast<std::size_t>(n)].at(r.x, r.z));
    // A receiver on a grid line records there: its coordinate is the line's.
    const PointWeights& w = s.receiver_weights.back();
    const Patch& p = s.patches[static_cast<std::size_t>(n)];
    if (w.x.w.size() == 1) r.x = p.xco[w.x.first];
    if (w.z.w.size() == 1) r.z = p.zco[w.z.first];
  }
  for (const PointWeights& w : s.receiver_weights) {
    Patch& p = s.patches[static_cast<std::size_t>(w.patch)];
    if (p.receiver_field.empty())
      p.receiver_field.assign(receiver_planes(s) * static_cast<std::size_t>(p.grid.npts()), 0.0);
  }
}

void place_source_at_receivers(State& s) {
  s.receiver_source.clear();
  for (const PointWeights& w : s.receiver_weights) {
    const Patch& p = s.patches[static_cast<std::size_t>(w.patch)];
    const SourceTerms& t = p.source_terms;
    const int npx = p.grid.npx();
    if (t.count == 0) s.receiver_source.push_back(interpolate(npx, p.gauss.data(), w));
    for (int k = 0; k < t.count; ++k) s.receiver_source.push_back(interpolate(npx, t.plane(k), w));
  }
}

void make_seismogram_store(State& s) {
  const long long capacity = s.settings.seismogram_capacity;
  const long long values = seismogram_store_values(s);
  const std::size_t pressure_values = s.settings.pressure ? s.seisx.size() : 0u;
  if (capacity == s.seis_capacity && static_cast<long long>(s.seisx.size()) == values &&
      s.seisp.size() == pressure_values)
    return;
  check_run_memory(s, s.layout, values);
  try {
    s.allocate_seismograms(capacity, values);
  } catch (const std::bad_alloc&) {
    throw InputError(where(s.param_line, "seismogram_capacity") + ": a store of " + std::to_string(values) +
                     " values per component is more than the machine can give");
  }
}

void write_init_files(State& s) {
  const int samples = std::max(2 * s.nt, 0);
  write_reals(s, "_src", s.src.data() + 1, s.src.data() + 1 + samples);
  write_reals(s, "_xco", s.xco.data(), s.xco.data() + s.xco.size());
  write_reals(s, "_zco", s.zco.data(), s.zco.data() + s.zco.size());
  s.gauss_file.open(s.output_path("_gauss"));
  long long written = 0;
  visit_union_grid(s.layout, [&](int patch, int point) {
    if (written++ % values_between_stop_checks == 0) stop_if_interrupted();
    s.gauss_file.write_real(s.patches[static_cast<std::size_t>(patch)].gauss[point]);
  });
}

}  // namespace cheb2d
