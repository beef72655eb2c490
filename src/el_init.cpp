// Set-up of the source time function, the operators, the grid and the
// source distribution, and the files that describe them (written once every
// part of the set-up has been computed, so that a refusal touches no file).
#include <algorithm>
#include <charconv>
#include <cmath>

#include "param_file.hpp"
#include "steps.hpp"

namespace cheb2d {

namespace {

// Single-precision pi, widened to double in ricker, so the wavelet is built from this float value
// and not from pi to double accuracy.
constexpr float pi_single = 3.1415927f;
// An index into src, which holds two samples per time step: inject_source_points reads entry 50 in
// stage 4 of step 24 and in stage 1 of step 25.
constexpr int pulse_start = 50;
constexpr float pulse_height = 50.0f;

// Without a precision argument, to_chars gives the shortest text that reads back as the same
// float. It writes no terminating zero, so the returned end pointer sets the string's length.
std::string describe(float v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general).ptr);
}

void write_reals(State& s, const std::string& suffix, const float* first, const float* last) {
  OutputFile f;
  f.open(s.output_path(suffix));
  for (const float* v = first; v != last; ++v) f.write_real(*v);
  f.close();
  s.record_file(f);
}

// Index of the coordinate nearest to c: the first of equal distances wins.
int nearest_index(const std::vector<float>& co, float c) {
  // co must hold at least one value, because entry 0 is the starting candidate.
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

}  // namespace

// The source distribution into the state, with the console lines of a
// point source.
void place_source(State& s, std::ostream& console) {
  SourceDistribution d = source_distribution(s);
  s.gauss = std::move(d.gauss);
  s.alpha = d.alpha;
  // From here on alpha holds 1/alpha² instead of the width read from the parameter file, so a
  // second call would take the converted value for a width. Zero stays zero and still marks a
  // point source.
  if (s.alpha != 0.0f) return;
  s.isx = d.isx;
  s.isz = d.isz;
  Record where;
  where.text(" Source delta at : ").integer(s.isx).integer(s.isz);
  write(console, where);
  float lo = s.gauss[0], hi = s.gauss[0];
  for (float v : s.gauss) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  Record range;
  range.real(lo).text(" < gauss < ").real(hi);
  write(console, range);
}

// Fills out[1] to out[ns] and leaves out[0] alone, so out needs ns + 1 entries. The value is -(1 -
// 2 arg) exp(-arg), where arg is (pi f0 t)² and t is the time from the centre. With f0 = 8 and dts
// = 1/1024, t0 is 128 + 20 = 148, and sample 148 has arg = 0 and the value -1.
void ricker(float dts, int ns, float f0, float* out) {
  float val = 0.0f;
  for (int i = 1; i <= ns; ++i) {
    const float t0 = static_cast<float>((1.0 / f0) / dts + 20.0);
    const double ps = pi_single;
    const float b = static_cast<float>((((ps * 4.0) * ps) * f0) * f0);
    const float c = static_cast<float>(4.0 / b);
    const double shift = static_cast<double>(i) - t0;
    const float arg = static_cast<float>((((static_cast<double>(dts) * dts) * shift) * shift) / c);
    // Past 2 t0 val is no longer computed, and each later sample repeats the last one. In the
    // example above that is sample 296, about 0.00005. Both tests are negated so that a NaN
    // reaches the formula and shows in the output.
    if (!(i > 2.0 * t0)) {
      if (!(arg > 15.0)) {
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
  // Stage 4 of step nt reads entry 2 nt + 2, the highest index a run asks for. With nt = 1000 that
  // is 2002, hence the extra entry in the assign below. Entries that no branch fills stay zero.
  const int samples = std::max(src_min_samples, 2 * std::max(s.nt, 0) + 2);
  s.src.assign(static_cast<std::size_t>(samples) + 1, 0.0f);
  const int ns = 2 * s.nt;
  if (s.aa != 0.0f) {
    // Samples are half a time step apart because stages 2 and 3 need the source at the middle of
    // the step.
    ricker(static_cast<float>(s.dt / 2.0), ns, s.aa, s.src.data());
    float amax = 0.0f;
    for (int m = 1; m <= ns; ++m) {
      const float a = std::fabs(s.src[m]);
      if (a > amax) amax = a;
    }
    // Normalising by a zero or non-finite peak would fill the source with
    // not-a-number values; refuse before the "_src" file is written.
    if (ns > 0 && (amax == 0.0f || !std::isfinite(amax)))
      throw InputError(where(s.param_line, "aa") + " and " + where(s.param_line, "dt") +
                       ": with aa = " + describe(s.aa) + " Hz and dt = " + describe(s.dt) +
                       " s the source wavelet has no finite nonzero sample");
    // Scales the largest magnitude to 50, the same as pulse_height, and keeps the sign: a peak of
    // -1 becomes -50.
    for (int m = 1; m <= ns; ++m) s.src[m] = static_cast<float>(((((double)s.src[m] / amax) * 1.0) / 2.0) * 100.0);
  } else {
    s.it0 = pulse_start;
    s.src[s.it0] = pulse_height;
    s.src[s.it0 + 1] = pulse_height;
  }
}

// Maps ch = 1 to coordinate 0 and ch = -1 to extent. The metric is the size of d(ch)/d(co),
// without the minus sign that comes from co falling as ch rises. Coordinate and metric must be
// changed together, or derivatives no longer match the grid.
GridAxis build_axis(int n, int istretch, float g, float extent) {
  std::vector<float> ch(static_cast<std::size_t>(n) + 1);
  chebyshev_points(n, ch.data());
  GridAxis axis{std::vector<float>(ch.size(), 0.0f), std::vector<float>(ch.size(), 0.0f)};
  const double half = static_cast<double>(extent) / 2.0;
  // Stretching pulls points away from the ends, which stay fixed. With g = 0.5 and extent = 100,
  // ch = 0.5 lands at 25.87 instead of 25. g must be nonzero and at most 1 in size: zero gives
  // 0/0, and asin of more than 1 is NaN.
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
      // The derivative of the arcsine mapping, inverted. For g = 0.5 and extent = 100 it is 0.0209
      // at ch = 0 and 0.0181 at the ends, against a constant 0.02 without stretching.
      axis.metric[i] = static_cast<float>(((asin_g * 2.0) / p) * r);
    }
  } else {
    for (int i = 0; i <= n; ++i) axis.co[i] = static_cast<float>(half * (1.0 - static_cast<double>(ch[i])));
    std::fill(axis.metric.begin(), axis.metric.end(), static_cast<float>(2.0 / extent));
  }
  return axis;
}

void build_grid(State& s) {
  const GridShape& g = s.grid;
  GridAxis x = build_axis(g.nx, s.istretch, s.gammax, s.xmax);
  GridAxis z = build_axis(g.nz, s.istretch, s.gammaz, s.zmax);
  for (int iz = 0; iz <= g.nz; ++iz)
    for (int ix = 0; ix <= g.nx; ++ix) {
      // Each metric varies along one direction only but is stored for every grid point, so that
      // rates_at_points can run over all planes with a single index.
      s.xmet[g.at(ix, iz)] = x.metric[ix];
      s.zmet[g.at(ix, iz)] = z.metric[iz];
    }
  s.xco = std::move(x.co);
  s.zco = std::move(z.co);
}

SourceDistribution source_distribution(const State& s) {
  const GridShape& g = s.grid;
  SourceDistribution d{Plane(static_cast<std::size_t>(g.npts()), 0.0f), s.alpha, 0, 0};
  if (s.alpha != 0.0f) {
    // A width of 2 gives a factor of 0.25, so a point at distance 4 from the source gets exp(-4),
    // about 0.018. isx and isz stay 0 in this case.
    d.alpha = static_cast<float>(1.0 / (static_cast<double>(s.alpha) * s.alpha));
    for (int iz = 0; iz <= g.nz; ++iz)
      for (int ix = 0; ix <= g.nx; ++ix) {
        const double dxs = static_cast<double>(s.xco[ix]) - s.xxs;
        const double dzs = static_cast<double>(s.zco[iz]) - s.zzs;
        d.gauss[g.at(ix, iz)] = static_cast<float>(std::exp(-((dxs * dxs + dzs * dzs) * d.alpha)));
      }
    return d;
  }
  // A point source is moved to the nearest grid node, so its real position can differ from xxs and
  // zzs.
  d.isx = nearest_index(s.xco, s.xxs);
  d.isz = nearest_index(s.zco, s.zzs);
  d.gauss[g.at(d.isx, d.isz)] = 1.0f;
  return d;
}

void make_seismogram_store(State& s) {
  const long long capacity = s.settings.seismogram_capacity;
  if (capacity == s.seis_capacity) return;
  try {
    s.allocate_seismograms(capacity);
  } catch (const std::bad_alloc&) {
    // Turned into an InputError so that run reports a bad parameter, with its line, and not its
    // general out-of-memory message.
    throw InputError(where(s.param_line, "seismogram_capacity") + ": a store of " + std::to_string(capacity) +
                     " values per component is more than the machine can give");
  }
}

// build_grid must come before place_source, which measures distances on xco and zco. The store
// comes first, so a capacity that cannot be met is refused before the other work.
void el_init(State& s, std::ostream& console) {
  write_text(console, " Begin init ");
  make_seismogram_store(s);
  build_source_time_function(s);
  init_der_matrix(s);
  build_grid(s);
  place_source(s, console);
  write_text(console, " End init ");
}

void write_init_files(State& s) {
  const int samples = std::max(2 * s.nt, 0);
  // Starts at entry 1, the first one ricker fills, and writes 2 nt values, or none when nt is not
  // positive.
  write_reals(s, "_src", s.src.data() + 1, s.src.data() + 1 + samples);
  write_reals(s, "_xco", s.xco.data(), s.xco.data() + s.xco.size());
  write_reals(s, "_zco", s.zco.data(), s.zco.data() + s.zco.size());
  s.gauss_file.open(s.output_path("_gauss"));
  // Here ix is the outer loop, the reverse of the loops that fill the plane, so the file runs
  // along z first. gauss_file belongs to the state and is still open on return.
  for (int ix = 0; ix <= s.grid.nx; ++ix)
    for (int iz = 0; iz <= s.grid.nz; ++iz) s.gauss_file.write_real(s.gauss[s.grid.at(ix, iz)]);
}

}  // namespace cheb2d
