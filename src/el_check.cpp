// The set-up report on the console and the receiver file.
#include <cmath>
#include <functional>

#include "steps.hpp"

namespace cheb2d {

namespace {

// Smallest and largest value of one scan; both ends start from the same element, so a single value
// gives lo == hi.
struct Range {
  float lo, hi;
};

// First element, then replaced only by a strictly smaller (larger) value.
Range extremes(int n, const std::function<float(int)>& value) {
  // Element 0 is read before any bound is tested, so n must be at least 1. A NaN there would stay
  // in both ends, since every later comparison with it is false; a NaN further on is passed over.
  Range r{value(0), value(0)};
  for (int p = 1; p < n; ++p) {
    const float v = value(p);
    if (v < r.lo) r.lo = v;
  }
  // This second pass calls value(p) again, so the callable must return the same result for the
  // same p.
  for (int p = 1; p < n; ++p) {
    const float v = value(p);
    if (v > r.hi) r.hi = v;
  }
  return r;
}

// sqrt((2 mu + lam) / rho), worked in double and rounded to float once at the end: mu = 9, lam =
// 18, rho = 4 gives sqrt(36 / 4) = 3.
float vp_at(const State& s, int p) {
  return static_cast<float>(std::sqrt((static_cast<double>(s.mu[p]) * 2.0 + s.lam[p]) / s.rho[p]));
}
float vs_at(const State& s, int p) { return static_cast<float>(std::sqrt(static_cast<double>(s.mu[p]) / s.rho[p])); }

// Spacings 1..n-1 of the wrap-around spacing list (entries 0 and n take no part).
Range spacing_extremes(const std::vector<float>& co) {
  // n is the last valid index, not the count; co must hold at least one coordinate.
  const int n = static_cast<int>(co.size()) - 1;
  std::vector<float> d(n + 1);
  for (int k = 0; k <= n; ++k) {
    // The last entry wraps to co[0], so d[n] spans the whole axis rather than one cell.
    const int next = k < n ? k + 1 : 0;
    // The absolute value makes the result independent of whether the coordinates rise or fall.
    d[k] = static_cast<float>(std::fabs(static_cast<double>(co[k]) - co[next]));
  }
  // With two coordinates there is no interior spacing, and extremes would be asked for zero
  // elements; d[0] is then the one real spacing.
  if (n < 2) return {d[0], d[0]};
  // The shift by one skips d[0], and the count n - 1 stops before d[n]. For co = 0, 1, 3, 6 the
  // list d is 1, 2, 3, 6 and the result is {2, 3}.
  return extremes(n - 1, [&](int p) { return d[p + 1]; });
}

void text_line(std::ostream& os, const char* t) { write_text(os, t); }

void int_line(std::ostream& os, const char* label, int v) {
  Record r;
  r.text(label).integer(v);
  write(os, r);
}

void real_line(std::ostream& os, const char* label, float v) {
  Record r;
  r.text(label).real(v);
  write(os, r);
}

void range_line(std::ostream& os, Range rg, const char* middle) {
  Record r;
  r.real(rg.lo).text(middle).real(rg.hi);
  write(os, r);
}

// Sends the offsets to two places: labelled lines on os, and a file holding the count first and
// then one real per receiver.
void receiver_block(const State& s, std::ostream& os) {
  const int nr = receiver_count(s);
  OutputFile f;
  f.open(s.output_path("_rec"));
  Record count;
  count.integer(nr);
  f.write(count);
  for (int r = 1; r <= nr; ++r) {
    const int ix = receiver_index(s, r);
    // Signed distance from the source coordinate xxs, negative for receivers at smaller x.
    const float offset = static_cast<float>(static_cast<double>(s.xco[ix]) - s.xxs);
    Record line;
    line.text(" Receiver ").integer(r).text(" : ").real(offset).text("m");
    write(os, line);
    f.write_real(offset);
  }
  f.close();
}

}  // namespace

// The division drops a partial last step, and the + 1 counts the receiver at ixa itself: ixa = 10,
// ixe = 55, irec = 20 gives 45 / 20 + 1 = 3. irec must not be zero.
int receiver_count(const State& s) { return (s.ixe - s.ixa) / s.irec + 1; }

// r counts from 1, so r = 1 is ixa; with ixa = 10 and irec = 20, r = 3 is grid index 50.
int receiver_index(const State& s, int r) { return (r - 1) * s.irec + s.ixa; }

void el_check(State& s, std::ostream& os) {
  text_line(os, " Begin check ");
  text_line(os, " ----------------------------- ");
  text_line(os, "        The set up  ");
  text_line(os, " ----------------------------- ");
  text_line(os, " ");
  {
    Record r;
    r.text(" seisfile    :  ").text(s.seisfile);
    write(os, r);
  }
  text_line(os, " ");
  int_line(os, " nx\t\t:  ", s.grid.nx);
  int_line(os, " nz\t\t:  ", s.grid.nz);
  int_line(os, " nt\t\t:  ", s.nt);
  text_line(os, " ");
  real_line(os, " dx\t\t:  ", s.dx);
  real_line(os, " dt\t\t:  ", s.dt);
  int_line(os, " tord\t:  ", s.tord);
  text_line(os, " ");
  int_line(os, " model_type  :  ", s.model_type);
  real_line(os, " vs0         :  ", s.vs0);
  real_line(os, " vp0         :  ", s.vp0);
  real_line(os, " rho0        :  ", s.rho0);
  text_line(os, " ");
  int_line(os, " ixa          :  ", s.ixa);
  int_line(os, " ixe          :  ", s.ixe);
  int_line(os, " izrec       :  ", s.izrec);
  int_line(os, " irec        :  ", s.irec);
  text_line(os, " ");
  real_line(os, " xxs         :  ", s.xxs);
  real_line(os, " zzs         :  ", s.zzs);
  int_line(os, " source_type :  ", s.source_type);
  real_line(os, " aa          :  ", s.aa);
  real_line(os, " alpha       :  ", s.alpha);
  int_line(os, " it0         :  ", s.it0);
  text_line(os, " ");
  const int npts = s.grid.npts();
  // The velocities are computed point by point inside the scans, so no extra plane is stored.
  const Range vs = extremes(npts, [&](int p) { return vs_at(s, p); });
  const Range vp = extremes(npts, [&](int p) { return vp_at(s, p); });
  const Range rho = extremes(npts, [&](int p) { return s.rho[p]; });
  real_line(os, " Max(vs)     :  ", vs.hi);
  real_line(os, " Min(vs)     :  ", vs.lo);
  real_line(os, " Max(vp)     :  ", vp.hi);
  real_line(os, " Min(vp)     :  ", vp.lo);
  real_line(os, " Max(rho)     :  ", rho.hi);
  real_line(os, " Min(rho)     :  ", rho.lo);
  text_line(os, " ");
  const Range ddx = spacing_extremes(s.xco);
  const Range ddz = spacing_extremes(s.zco);
  range_line(os, ddx, " < dx < ");
  range_line(os, ddz, " < dz < ");
  text_line(os, " ");
  // Pairs the fastest vp anywhere with the smallest spacing the scan saw, even if they lie at
  // different points, which makes the ratio an upper estimate for those spacings. With vp = 3000,
  // dt = 0.001 and spacing 10 it is 0.3. The value is only printed; nothing here stops a run on
  // it.
  const double vmax_dt = static_cast<double>(vp.hi) * s.dt;
  real_line(os, " Max Stability factor (x):  ", static_cast<float>(vmax_dt / ddx.lo));
  real_line(os, " Max Stability factor (z):  ", static_cast<float>(vmax_dt / ddz.lo));
  text_line(os, " ");
  text_line(os, " ");
  int_line(os, " ixa           : ", s.ixa);
  int_line(os, " ixe           : ", s.ixe);
  int_line(os, " izrec           : ", s.izrec);
  int_line(os, " isamp           : ", s.isamp);
  int_line(os, " ssamp           : ", s.ssamp);
  text_line(os, " ");
  int_line(os, " icheck               : ", s.icheck);
  int_line(os, " ibound               : ", s.ibound);
  text_line(os, " ");
  text_line(os, " Derivative operator ");
  range_line(os, extremes(static_cast<int>(s.dmx.size()), [&](int p) { return s.dmx[p]; }), " < dmx < ");
  range_line(os, extremes(static_cast<int>(s.dmz.size()), [&](int p) { return s.dmz[p]; }), " < dmz < ");
  text_line(os, " ");
  text_line(os, " Stretching ");
  int_line(os, " istretch               : ", s.istretch);
  real_line(os, " gammax   \t     : ", s.gammax);
  real_line(os, " gammaz   \t     : ", s.gammaz);
  real_line(os, " xmax   \t     : ", s.xmax);
  real_line(os, " zmax   \t     : ", s.zmax);
  text_line(os, " ");
  text_line(os, " ");
  text_line(os, " Receivers offsets : ");
  // Besides printing, this step writes the receiver file, so the report has an effect beyond os.
  receiver_block(s, os);
  text_line(os, " ");
  {
    Record r;
    r.text(" Starting time loop for ...").integer(s.nt).text(" time steps ... ");
    write(os, r);
  }
  text_line(os, " ");
  text_line(os, " ");
  text_line(os, " End check ");
}

}  // namespace cheb2d
