/*
 * Turns one finished run into files for other programs: a SEG-Y file per velocity component, an
 * array of the snapshots and an array of the grid. The optional Interval steers the work:
 * seismogram_interval returns it when the parameters allow seismograms, and an empty one makes
 * export_run skip the SEG-Y part while the arrays go ahead. Input is read and checked first,
 * layout_for and describe then prepare the headers, and writing goes through StagedFiles, whose
 * commit comes last. A ToolError thrown on the way leaves export_run before that commit.
 */
#include "export.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "medium_file.hpp"
#include "npy_writer.hpp"
#include "segy_writer.hpp"

namespace cheb2d::tools {

namespace fs = std::filesystem;

namespace {

// Keeps seven significant digits and drops trailing zeros, so 2000.0 prints as 2000 and 0.00001 as
// 1e-05. The longest results, such as -1.234567e-308, have 14 characters and fit the buffer.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

// Strips spaces at both ends and keeps those inside. For "  ab " the first non-space is at 2 and
// the last at 3, so substr takes 3 - 2 + 1 = 2 characters. A blank name returns early, because
// npos is no usable start.
std::string trimmed_name(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The sampling interval in whole microseconds, as SEG-Y stores it.
struct Interval {
  // Kept beside the stored value so that the header text and the note can show what was rounded.
  double exact_us;
  int stored_us;
  // False for a difference that the rounding of dt alone explains.
  bool rounded;
};

// Computes isamp*dt in double and rounds it to the nearest microsecond: isamp 4 and dt 0.0005 give
// 2000, while isamp 1 and dt 0.0003333 give 333.3, stored as 333 with rounded set.
Interval sample_interval(const State& s) {
  const double dt = s.dt;
  const double exact = static_cast<double>(s.isamp) * dt * 1e6;
  const long long stored = std::llround(exact);
  // dt carries the rounding of its decimal input (a few units in its last
  // place); an interval within that of a whole number is that number.
  const double ulp = std::nextafter(s.dt, INFINITY) - dt;
  // Scaled by isamp and 1e6 just as the interval is, so both sides of the comparison below are in
  // microseconds. The step comes from nextafter on s.dt itself, in the precision the parameter is
  // stored in.
  const double tolerance = 4.0 * s.isamp * ulp * 1e6;
  // Tested before the cast to int. An interval under half a microsecond rounds to 0 and is refused
  // here.
  if (stored < 1 || stored > segy_max_interval_us)
    throw ToolError(status_refused, "the sample interval isamp*dt = " + num(exact) +
                                        " microseconds does not fit SEG-Y (1 to " +
                                        std::to_string(segy_max_interval_us) + " whole microseconds)");
  return {exact, static_cast<int>(stored), std::fabs(exact - static_cast<double>(stored)) > tolerance};
}

const char* source_kind(int source_type) {
  switch (source_type) {
    case 1: return "V_X FORCE";
    case 2: return "V_Z FORCE";
    case 3: return "EXPLOSIVE (SIGMA_XX + SIGMA_ZZ)";
    case 4: return "SHEAR (SIGMA_XZ)";
    default: return "NO SOURCE";
  }
}

// A component's short name and its meaning.
using Component = std::pair<const char*, const char*>;
constexpr Component component_x{"V_X", "HORIZONTAL PARTICLE VELOCITY, POSITIVE TOWARDS LARGER X"};
constexpr Component component_z{"V_Z", "VERTICAL PARTICLE VELOCITY, POSITIVE DOWNWARDS (LARGER DEPTH)"};

std::vector<std::string> describe(const RunFiles& run, Component component, const Interval& iv, float depth) {
  const State& s = run.state();
  const int nr = run.receivers();
  // Taken from isamp*dt, not from the rounded microseconds, so the text gives the unrounded
  // spacing. The first stored sample lies one interval after the start, hence the same number
  // twice in the samples line.
  const double interval_s = static_cast<double>(s.isamp) * s.dt;
  std::vector<std::string> lines = {
      std::string("CHEB2D ELASTIC P-SV SIMULATION: SEISMOGRAMS OF ") + component.first,
      component.first + std::string(" = ") + component.second,
      "RUN " + trimmed_name(s.seisfile) + ", PARAMETER FILE " + run.params().filename().string(),
      std::to_string(nr) + " TRACES, RECEIVERS AT GRID IX = " + std::to_string(s.ixa) + " + " + std::to_string(s.irec) +
          "*(N-1), IZ = " + std::to_string(s.izrec) + " (DEPTH " + num(depth) + " M)",
      std::to_string(run.samples_per_trace()) + " SAMPLES, ONE EVERY " + std::to_string(s.isamp) +
          " STEPS = " + num(interval_s) + " S, SAMPLE 1 AT T = " + num(interval_s) + " S",
      iv.rounded ? "SAMPLE INTERVAL " + num(iv.exact_us) + " US, ROUNDED TO " + std::to_string(iv.stored_us) +
                       " US IN THE BINARY AND TRACE HEADERS"
                 : "SAMPLE INTERVAL " + std::to_string(iv.stored_us) + " US",
      "TIME STEP DT = " + num(s.dt) + " S, NT = " + std::to_string(s.nt) + " STEPS, RUNGE-KUTTA ORDER " +
          std::to_string(s.tord),
      "SOURCE AT X = " + num(s.xxs) + " M, DEPTH " + num(s.zzs) + " M, " + source_kind(s.source_type) + ", " +
          (s.aa != 0.0f ? "RICKER " + num(s.aa) + " HZ" : std::string("TWO-SAMPLE PULSE")),
      s.model_type == 3 || s.model_type == 4
          ? "MEDIUM: MODEL_TYPE " + std::to_string(s.model_type) + " FROM FILE " + media_file_name(s.spare_name)
          : "MEDIUM: MODEL_TYPE " + std::to_string(s.model_type) + ", VP0 " + num(s.vp0) + " M/S, VS0 " + num(s.vs0) +
                " M/S, RHO0 " + num(s.rho0) + " KG/M3",
      "GRID " + std::to_string(s.grid.npx()) + " X " + std::to_string(s.grid.npz()) + " CHEBYSHEV POINTS, XMAX " +
          num(s.xmax) + " M, ZMAX " + num(s.zmax) + " M, ISTRETCH " + std::to_string(s.istretch),
      "GAMMAX " + num(s.gammax) + ", GAMMAZ " + num(s.gammaz) + ", IBOUND " + std::to_string(s.ibound),
      "TRACE HEADERS: SOURCE AND GROUP X IN M, SCALED BY SCALCO (BYTES 71-72);",
      "SOURCE DEPTH (49-52) AND GROUP ELEVATION = -DEPTH (41-44) IN M, SCALED BY",
      "SCALEL (69-70); OFFSET (37-40) = RECEIVER X - SOURCE X IN WHOLE M;",
      "CHANNEL (13-16) = RECEIVER NUMBER. SAMPLES: 4-BYTE IEEE FLOATS (FORMAT 5).",
  };
  // Pads the 15 lines above with empty ones to 38, so that the two closing lines land on 39 and
  // 40, where SEG-Y revision 1 has them in its 40-line textual header. A list longer than 38 would
  // be cut here without a message.
  lines.resize(38);
  lines.push_back("SEG Y REV1");
  lines.push_back("END TEXTUAL HEADER");
  return lines;
}

// Checks that the seismograms can be exported, from the parameters alone;
// nothing when there are none to export.
std::optional<Interval> seismogram_interval(const RunFiles& run, std::ostream& notes) {
  const int nr = run.receivers(), nrt = run.samples_per_trace();
  // Missing seismograms are a note and not an error, since the snapshots and the grid can still be
  // exported.
  if (nr < 1) {
    notes << "no receivers (nr = " << nr << "): no SEG-Y files written\n";
    return std::nullopt;
  }
  if (nrt < 1) {
    notes << "nt < isamp: the run recorded no seismogram samples; no SEG-Y files written\n";
    return std::nullopt;
  }
  if (nrt > segy_max_samples)
    throw ToolError(status_refused, "traces of " + std::to_string(nrt) +
                                        " samples (nt / isamp) do not fit SEG-Y, "
                                        "which stores at most " +
                                        std::to_string(segy_max_samples) +
                                        " samples a trace: raise isamp or export a shorter run");
  // Widened to long long before multiplying, since nr * nrt can pass the range of int. 100
  // receivers of 2000 samples need a capacity of 200000 per component; a smaller one refuses the
  // export instead of writing partial traces.
  if (static_cast<long long>(nr) * nrt > run.state().seis_capacity)
    throw ToolError(status_refused, "the run kept only " + std::to_string(run.state().seis_capacity) +
                                        " samples per component, fewer than nr * nt / isamp = " +
                                        std::to_string(static_cast<long long>(nr) * nrt) +
                                        ": its seismograms are incomplete");
  return sample_interval(run.state());
}

// Coordinates and offsets come from the caller, which reads them once and uses them for both
// components. The receivers share one depth, that of grid index izrec.
SegyLayout layout_for(const RunFiles& run, const Interval& iv, Component component, const std::vector<float>& xco,
                      const std::vector<float>& zco, const std::vector<float>& offsets) {
  const State& s = run.state();
  SegyLayout l;
  const float depth = zco[static_cast<std::size_t>(s.izrec)];
  l.text_lines = describe(run, component, iv, depth);
  l.samples = run.samples_per_trace();
  l.interval_us = iv.stored_us;
  l.source_x = s.xxs;
  l.source_depth = s.zzs;
  // Receivers count from 1 while offsets starts at 0, so receiver 1 uses offsets[0].
  for (int r = 1; r <= run.receivers(); ++r)
    l.receivers.push_back(
        {r, xco[static_cast<std::size_t>(run.receiver_ix(r))], depth, offsets[static_cast<std::size_t>(r - 1)]});
  return l;
}

// (nsnap, 2, 101, 101): snapshot, component (v_x, v_z), ix, iz, which is
// the record order of the snapshot files within each snapshot.
std::vector<float> interleave_snapshots(const std::vector<float>& x, const std::vector<float>& z, int nsnap,
                                        std::ptrdiff_t npts) {
  // Needs nsnap * npts values in x and as many in z. Two snapshots come out as x0, z0, x1, z1,
  // where each name stands for a block of npts values.
  std::vector<float> out;
  out.reserve(x.size() + z.size());
  for (int k = 0; k < nsnap; ++k) {
    // npts is a ptrdiff_t, so the product is formed in that type and not in int.
    const auto block = k * npts;
    out.insert(out.end(), x.begin() + block, x.begin() + block + npts);
    out.insert(out.end(), z.begin() + block, z.begin() + block + npts);
  }
  return out;
}

// (2, 101, 101): x and z of every grid point (ix, iz), to match the snapshots.
std::vector<float> grid_array(const std::vector<float>& xco, const std::vector<float>& zco) {
  // The depth index runs fastest in both halves. Two x and three z values give x0 x0 x0 x1 x1 x1,
  // then z0 z1 z2 z0 z1 z2.
  const std::size_t npx = xco.size(), npz = zco.size();
  std::vector<float> out;
  out.reserve(2 * npx * npz);
  for (std::size_t ix = 0; ix < npx; ++ix)
    for (std::size_t iz = 0; iz < npz; ++iz) out.push_back(xco[ix]);
  for (std::size_t ix = 0; ix < npx; ++ix)
    for (std::size_t iz = 0; iz < npz; ++iz) out.push_back(zco[iz]);
  return out;
}

}  // namespace

// Returns the final paths in the order the files were staged. The grid array is among them even
// when there are neither seismograms nor snapshots.
std::vector<fs::path> export_run(const RunFiles& run, std::ostream& notes) {
  const State& s = run.state();
  // Runs first because it needs the parameters alone and can refuse the export before the sample
  // files are read.
  const std::optional<Interval> interval = seismogram_interval(run, notes);
  const int nsnap = run.snapshots();

  // Everything is read and checked before anything is written.
  const std::vector<float> xco = run.x_coordinates();
  const std::vector<float> zco = run.z_coordinates();
  // These stay empty without an interval; the writing below tests the same interval, so they are
  // not used then.
  std::vector<float> seis_x, seis_z;
  SegyLayout layout_x, layout_z;
  if (interval) {
    const std::vector<float> offsets = run.offsets();
    const std::size_t n = static_cast<std::size_t>(run.receivers()) * static_cast<std::size_t>(run.samples_per_trace());
    seis_x = run.reals("_x", "v_x seismogram samples", n);
    seis_z = run.reals("_z", "v_z seismogram samples", n);
    layout_x = layout_for(run, *interval, component_x, xco, zco, offsets);
    layout_z = layout_for(run, *interval, component_z, xco, zco, offsets);
    if (interval->rounded)
      notes << "isamp*dt = " << num(interval->exact_us)
            << " microseconds is not a whole number of microseconds; the SEG-Y headers say " << interval->stored_us
            << "\n";
  }
  std::vector<float> snap_x, snap_z;
  if (nsnap > 0) {
    const std::size_t n = static_cast<std::size_t>(nsnap) * static_cast<std::size_t>(s.grid.npts());
    snap_x = run.reals("_x_snp", "v_x snapshot values (" + std::to_string(nsnap) + " snapshots)", n);
    snap_z = run.reals("_z_snp", "v_z snapshot values (" + std::to_string(nsnap) + " snapshots)", n);
  } else if (s.ssamp <= 0) {
    notes << "ssamp <= 0: the run wrote no snapshots; no snapshot array written\n";
  } else {
    notes << "nt < ssamp: the run took no snapshot; no snapshot array written\n";
  }

  StagedFiles staged;
  std::vector<fs::path> written;
  // Records the final path but hands back what stage returns, and the writers open that one.
  const auto output = [&](const std::string& suffix) {
    written.push_back(run.path(suffix));
    return staged.stage(written.back());
  };
  if (interval) {
    write_segy(output("_x.sgy"), layout_x, seis_x);
    write_segy(output("_z.sgy"), layout_z, seis_z);
  }
  if (nsnap > 0)
    write_npy(output("_snapshots.npy"),
              {static_cast<std::size_t>(nsnap), 2, static_cast<std::size_t>(s.grid.npx()),
               static_cast<std::size_t>(s.grid.npz())},
              interleave_snapshots(snap_x, snap_z, nsnap, s.grid.npts()));
  write_npy(output("_grid.npy"), {2, xco.size(), zco.size()}, grid_array(xco, zco));
  // Reached once the writers have returned; an exception from one of them skips it.
  staged.commit();
  return written;
}

}  // namespace cheb2d::tools
