// The set-up report on the console and the receiver file.
#include <algorithm>
#include <cmath>
#include <string>

#include "run/steps.hpp"
#include "setup/setup_summary.hpp"
#include "solver/derivative_fast.hpp"

namespace cheb2d {

namespace {

// The fixed lines of the report go through here. A blank line is the string of one space, not an
// empty string.
void text_line(std::ostream& os, const char* t) { write_text(os, t); }

// The label brings its own padding, tabs and colon, so the alignment of the report lives in the
// strings of the callers: a changed label shifts its value.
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

// The middle text carries the comparison signs: lo 2, hi 10 and " < dx < " read as 2 < dx < 10.
void range_line(std::ostream& os, Range rg, const char* middle) {
  Record r;
  r.real(rg.lo).text(middle).real(rg.hi);
  write(os, r);
}

// The receivers of a receivers file: the count, then x and z of each.
void receiver_positions_file(State& s) {
  // Reached from receiver_block only when the points are given one by one. The positions are
  // absolute model coordinates, unlike the offsets from the source in _rec, and keep the order of
  // receiver_points, so entry r belongs to receiver r of both files.
  OutputFile f;
  f.open(s.output_path("_receivers"));
  Record count;
  count.integer(static_cast<int>(s.receiver_points.size()));
  f.write(count);
  for (const ModelPoint& p : s.receiver_points) {
    f.write_real(p.x);
    f.write_real(p.z);
  }
  f.close();
  s.record_file(f);
}

// Each offset is computed once and goes both to the console line and to _rec, so the two agree.
// The count comes first in the file, which lets a reader know how many values follow.
void receiver_block(State& s, std::ostream& os) {
  const int nr = receiver_count(s);
  OutputFile f;
  f.open(s.output_path("_rec"));
  Record count;
  count.integer(nr);
  f.write(count);
  // Receivers are numbered from 1, as receiver_offset and receiver_position expect.
  for (int r = 1; r <= nr; ++r) {
    const float offset = receiver_offset(s, r);
    Record line;
    line.text(" Receiver ").integer(r).text(" : ").real(offset).text("m");
    write(os, line);
    f.write_real(offset);
  }
  f.close();
  s.record_file(f);
  if (!s.receiver_points.empty()) receiver_positions_file(s);
}

}  // namespace

int receiver_count(const State& s) {
  if (!s.receiver_points.empty()) return static_cast<int>(s.receiver_points.size());
  return (s.ixe - s.ixa) / s.irec + 1;
}

int receiver_index(const State& s, int r) { return (r - 1) * s.irec + s.ixa; }

// r runs from 1 to receiver_count. Receivers on the line share the depth of grid line izrec and
// take their x from the grid.
ModelPoint receiver_position(const State& s, int r) {
  if (!s.receiver_points.empty()) return s.receiver_points[static_cast<std::size_t>(r - 1)];
  return {s.xco[receiver_index(s, r)], s.zco[s.izrec]};
}

// Names that came with the receivers are returned as they stand. Otherwise they are made from the
// number, padded with zeros so that they sort in receiver order: 12 receivers give R001 to R012,
// 1000 give R0001 to R1000.
std::vector<std::string> station_names(const State& s) {
  if (!s.receiver_names.empty()) return s.receiver_names;
  // A line whose end lies well before its start can give a negative count, which would turn into a
  // huge size in the reserve below.
  const int nr = std::max(receiver_count(s), 0);
  // The width is at least that of the largest number, so the unsigned subtraction in the padding
  // cannot wrap round.
  const std::size_t width = std::max<std::size_t>(3, std::to_string(nr).size());
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(nr));
  for (int r = 1; r <= nr; ++r) {
    // Appended piece by piece: GCC 12 warns (wrongly) on chains of + here.
    const std::string number = std::to_string(r);
    std::string name = "R";
    name.append(width - number.size(), '0');
    name += number;
    names.push_back(std::move(name));
  }
  return names;
}

// Signed, along x only: a receiver at 1000 m with the source at 1500 m has offset -500. The
// difference is taken in double and rounded to float once.
float receiver_offset(const State& s, int r) {
  return static_cast<float>(static_cast<double>(receiver_position(s, r).x) - s.xxs);
}

namespace {

// Which arithmetic the products run, and with fast arithmetic, which
// library each direction uses.
std::string arithmetic_line(const State& s) {
  // The first patch speaks for the whole run, so there must be at least one. A null pointer there
  // means exact arithmetic.
  const FastProducts* fast = s.patches.front().fast.get();
  if (fast == nullptr) return " arithmetic  :  exact";
  return std::string(" arithmetic  :  fast (x: ") + fast_method_name(fast->along('x').method) +
         ", z: " + fast_method_name(fast->along('z').method) + ")";
}

// The patches of a run with breaks: their count along x and z, then two
// lines each, in order.
void patch_block(std::ostream& os, const SetupSummary& m, const PatchLayout& l) {
  text_line(os, " Patches ");
  int_line(os, " columns (x)            : ", l.columns());
  int_line(os, " rows (z)               : ", l.rows());
  for (const PatchSummary& p : m.patches) {
    // Columns and rows are stored from 0 and printed from 1: the patch at column 0, row 0 reads 1
    // 1.
    Record where, grid;
    where.text(" Patch").integer(p.column + 1).integer(p.row + 1).text(" : x").real(p.x.lo).text(" ..").real(p.x.hi);
    where.text(" nx").integer(p.nx).text(" z").real(p.z.lo).text(" ..").real(p.z.hi).text(" nz").integer(p.nz);
    grid.text("   dx").real(p.dx.lo).text(" ..").real(p.dx.hi).text(" dz").real(p.dz.lo).text(" ..").real(p.dz.hi);
    grid.text(" Stability factor (x, z)").real(p.stability_x).real(p.stability_z);
    write(os, where);
    write(os, grid);
  }
  text_line(os, " ");
}

// The attenuation: the band and where it comes from, the mechanisms and
// their relaxation times, the reference frequency, and each wave's Q with
// the fit's worst deviation over the band.
void attenuation_block(std::ostream& os, const RunAttenuation& a) {
  // Indexed by the value of band_source, so the strings must stay in the order of its enumerators,
  // and a new enumerator needs a string here.
  static constexpr const char* band_sources[] = {"(q_band)", "(the wavelet's)",
                                                 "(the wavelet's, cut to what the grid and dt carry)"};
  Record band, count, times, reference;
  band.text(" q_band               : ").real(a.fmin).real(a.fmax);
  band.text(std::string(" Hz ") + band_sources[static_cast<int>(a.band_source)]);
  count.text(" q_mechanisms         : ").integer(a.mechanisms());
  times.text(" relaxation times     : ");
  for (const float t : a.relaxation_times) times.real(t);
  times.text(" s");
  reference.text(" q_reference          : ").real(a.f_ref);
  reference.text(a.reference_from_wavelet ? " Hz (the wavelet's dominant frequency)" : " Hz (q_reference)");
  write(os, band);
  write(os, count);
  write(os, times);
  write(os, reference);
  const auto wave = [&](const char* name, const WaveAttenuation& w) {
    Record r;
    r.text(name);
    // Written as a negation so that a not-a-number counts as elastic too, like zero.
    if (!(w.q_max > 0.0f)) {
      r.text(" none (elastic)");
    } else {
      r.real(w.q_min);
      // A single Q prints as one number, and only a Q that varies prints as a range: 50 and 50
      // read 50, 50 and 80 read 50 to 80.
      if (w.q_max > w.q_min) r.text(" to").real(w.q_max);
      if (w.from_medium) r.text(" (the media file)");
      r.text(" worst deviation over the band").real(static_cast<float>(w.worst_deviation));
    }
    write(os, r);
  };
  wave(" qp                   : ", a.p);
  wave(" qs                   : ", a.s);
}

// The ranks of a run spread over more than one: each rank's patches
// (column and row, from 1) and its points.
void rank_block(std::ostream& os, const State& s) {
  text_line(os, " Ranks ");
  int_line(os, " ranks                  : ", s.ranks->size());
  for (int rank = 0; rank < s.ranks->size(); ++rank) {
    Record r;
    r.text(" Rank").integer(rank).text(" : points");
    // Each patch counts all its own points, so a grid line on a break counts once in each patch
    // that shares it, and the sum over the ranks exceeds the points of the union grid.
    int points = 0;
    for (const Patch& p : s.patches)
      if (p.rank == rank) points += p.grid.npts();
    r.integer(points).text(" patches");
    // A second pass over the patches, because the total stands before the list in the record.
    // Ranks print from 0, columns and rows from 1.
    for (const Patch& p : s.patches)
      if (p.rank == rank) r.integer(p.column + 1).integer(p.row + 1);
    write(os, r);
  }
  text_line(os, " ");
}

}  // namespace

// Prints the report in a fixed order and, on the way, writes the receiver files through
// receiver_block, which is why it takes a State it can change. The patches, their materials and
// s.ranks must be in place before the call.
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
  // With model_type 2 the fill leaves the deepest layer's values in these three: vp0 5000, vs0
  // about 2886.75 and rho0 2500. The extremes further down are the ones to read for a medium that
  // varies.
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
  const SetupSummary m = setup_summary(s);
  real_line(os, " Max(vs)     :  ", m.vs.hi);
  real_line(os, " Min(vs)     :  ", m.vs.lo);
  real_line(os, " Max(vp)     :  ", m.vp.hi);
  real_line(os, " Min(vp)     :  ", m.vp.lo);
  real_line(os, " Max(rho)     :  ", m.rho.hi);
  real_line(os, " Min(rho)     :  ", m.rho.lo);
  text_line(os, " ");
  range_line(os, m.dx, " < dx < ");
  range_line(os, m.dz, " < dz < ");
  text_line(os, " ");
  real_line(os, " Max Stability factor (x):  ", m.stability_x);
  real_line(os, " Max Stability factor (z):  ", m.stability_z);
  text_line(os, " ");
  text_line(os, " ");
  // ixa, ixe and izrec appear a second time, padded differently from the lines above, so a search
  // by name finds both.
  int_line(os, " ixa           : ", s.ixa);
  int_line(os, " ixe           : ", s.ixe);
  int_line(os, " izrec           : ", s.izrec);
  int_line(os, " isamp           : ", s.isamp);
  int_line(os, " ssamp           : ", s.ssamp);
  text_line(os, " ");
  int_line(os, " icheck               : ", s.icheck);
  int_line(os, " ibound               : ", s.ibound);
  // Without an absorbing layer of positive width both lines are left out.
  if (m.layer_width > 0.0f) {
    Record width, lines;
    width.text(" absorbing_layer      : ").real(m.layer_width).text(" m");
    lines.text(" grid lines in it (x, z): ").integer(m.layer_lines_x).integer(m.layer_lines_z);
    write(os, width);
    write(os, lines);
  }
  if (s.attenuation) attenuation_block(os, *s.attenuation);
  text_line(os, " ");
  text_line(os, " Derivative operator ");
  range_line(os, m.dmx, " < dmx < ");
  range_line(os, m.dmz, " < dmz < ");
  // Only a file that sets the arithmetic gets this line, so that the report
  // of a file without settings stays as it was.
  if (std::any_of(s.setting_lines.begin(), s.setting_lines.end(),
                  [](const SettingLine& l) { return l.key == "arithmetic"; }))
    write_text(os, arithmetic_line(s));
  text_line(os, " ");
  text_line(os, " Stretching ");
  int_line(os, " istretch               : ", s.istretch);
  real_line(os, " gammax   \t     : ", s.gammax);
  real_line(os, " gammaz   \t     : ", s.gammaz);
  real_line(os, " xmax   \t     : ", s.xmax);
  real_line(os, " zmax   \t     : ", s.zmax);
  text_line(os, " ");
  if (!m.patches.empty()) patch_block(os, m, s.layout);
  if (s.ranks->size() > 1) rank_block(os, s);
  text_line(os, " ");
  text_line(os, " Receivers offsets : ");
  receiver_block(s, os);
  text_line(os, " ");
  {
    Record r;
    // Announces the loop only: no time step runs in this function.
    r.text(" Starting time loop for ...").integer(s.nt).text(" time steps ... ");
    write(os, r);
  }
  text_line(os, " ");
  text_line(os, " ");
  text_line(os, " End check ");
}

}  // namespace cheb2d
