#include "export.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "files/run_names.hpp"
#include "npy_writer.hpp"
#include "reading/medium_file.hpp"
#include "segy_writer.hpp"

namespace cheb2d::tools {

namespace fs = std::filesystem;

namespace {

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7G", v);  // capitals, as the rest of the header
  return buf;
}

// The number NNN of a name "shot_NNN", or nothing.
std::optional<int> shot_of_name(const std::string& name) {
  constexpr std::string_view prefix = "shot_";
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  int n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// The sampling interval in whole microseconds, as SEG-Y stores it.
struct Interval {
  double exact_us;
  int stored_us;
  bool rounded;
};

Interval sample_interval(const State& s) {
  const double dt = s.dt;
  const double exact = static_cast<double>(s.isamp) * dt * 1e6;
  const long long stored = std::llround(exact);
  // dt carries the rounding of its decimal input (a few units in its last
  // place); an interval within that of a whole number is that number.
  const double ulp = std::nextafter(s.dt, INFINITY) - dt;
  const double tolerance = 4.0 * s.isamp * ulp * 1e6;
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

// A component's short name, its meaning, and its file suffix.
struct Component {
  const char* name;
  const char* meaning;
  const char* suffix;
};
constexpr Component component_x{"V_X", "HORIZONTAL PARTICLE VELOCITY, POSITIVE TOWARDS LARGER X", "_x"};
constexpr Component component_z{"V_Z", "VERTICAL PARTICLE VELOCITY, POSITIVE DOWNWARDS (LARGER DEPTH)", "_z"};

// A setting of the parameter file as written, its key in capitals as the
// rest of the header ("FORCE_ANGLE = 30"); empty when the file has none.
std::string header_setting(const State& s, const std::string& key) {
  std::string text = setting_text(s, key);
  std::transform(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(key.size(), text.size())),
                 text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string receivers_line(const State& s, float depth) {
  if (!s.settings.receivers_file.empty())
    return "RECEIVERS FROM THE FILE OF SETTING " + header_setting(s, "receivers") + ": " +
           std::to_string(s.receiver_points.size()) +
           " RECEIVERS IN FILE ORDER, EACH INTERPOLATED FROM THE GRID AT ITS X AND DEPTH, WHICH ITS TRACE HEADER "
           "HOLDS";
  return "RECEIVERS AT GRID IX = " + std::to_string(s.ixa) + " + " + std::to_string(s.irec) +
         "*(N-1), IZ = " + std::to_string(s.izrec) + " (DEPTH " + num(depth) + " M)";
}

// The source's mechanism, time function and spread; the settings that turn
// or replace the built-in ones are named as written.
std::string source_line(const State& s) {
  std::string line = "SOURCE " + std::string(source_kind(s.source_type));
  for (const char* key : {"force_angle", "moment_tensor"})
    if (const std::string t = header_setting(s, key); !t.empty()) line += " TURNED BY " + t;
  line += ", ";
  if (!s.settings.time_function_file.empty())
    line += "TIME FUNCTION FROM " + header_setting(s, "source_time_function");
  else
    line += s.aa != 0.0f ? "RICKER " + num(s.aa) + " HZ" : std::string("TWO-SAMPLE PULSE");
  if (s.settings.point_source) return line + ", " + header_setting(s, "point_source") + " (BAND-LIMITED DELTA)";
  return line + ", GAUSSIAN WIDTH " + num(s.alpha) + " M";
}

// Where the source is: the point of lines 13-14, or the sources of a
// sources file (the first few of them listed), whose trace-header source
// is still that point.
constexpr std::size_t sources_listed = 4;
std::string source_position_line(const State& s) {
  if (s.point_sources.empty()) return "SOURCE AT X = " + num(s.xxs) + " M, DEPTH " + num(s.zzs) + " M";
  const std::size_t n = s.point_sources.size();
  std::string line =
      std::to_string(n) + " SOURCES OF " + header_setting(s, "sources") + " (X, DEPTH, AMPLITUDE, DELAY)";
  line += n > sources_listed ? ", THE FIRST " + std::to_string(sources_listed) + ":" : std::string(":");
  for (std::size_t k = 0; k < std::min(n, sources_listed); ++k) {
    const PointSourceLine& p = s.point_sources[k];
    line += " (" + num(p.x) + " M, " + num(p.z) + " M, " + num(p.amplitude) + ", " + num(p.delay) + " S)";
  }
  return line + "; SOURCE X, DEPTH AND OFFSETS OF THE TRACE HEADERS FROM LINES 13-14 (X " + num(s.xxs) + " M, DEPTH " +
         num(s.zzs) + " M)";
}

// What the textual header says of a run (or of the first shot of a
// survey): the lines after the first three.
std::vector<std::string> run_lines(const State& s, const Interval& iv, int samples, float depth) {
  const double interval_s = static_cast<double>(s.isamp) * s.dt;
  return {
      std::to_string(samples + 1) + " SAMPLES A TRACE, ONE EVERY " + std::to_string(s.isamp) +
          " STEPS = " + num(interval_s) +
          " S. SAMPLE 1 IS T = 0 (THE MEDIUM AT REST, ADDED BY THE EXPORT); "
          "SAMPLE M IS T = (M-1)*" +
          num(interval_s) + " S",
      iv.rounded ? "SAMPLE INTERVAL " + num(iv.exact_us) + " US, ROUNDED TO " + std::to_string(iv.stored_us) +
                       " US IN THE BINARY AND TRACE HEADERS"
                 : "SAMPLE INTERVAL " + std::to_string(iv.stored_us) + " US",
      "TIME STEP DT = " + num(s.dt) + " S, NT = " + std::to_string(s.nt) + " STEPS, RUNGE-KUTTA ORDER " +
          std::to_string(s.tord),
      receivers_line(s, depth),
      source_line(s),
      s.model_type == 3 || s.model_type == 4
          ? "MEDIUM: MODEL_TYPE " + std::to_string(s.model_type) + " FROM FILE " + media_file_name(s.spare_name)
          : "MEDIUM: MODEL_TYPE " + std::to_string(s.model_type) + ", VP0 " + num(s.vp0) + " M/S, VS0 " + num(s.vs0) +
                " M/S, RHO0 " + num(s.rho0) + " KG/M3",
      "GRID " + std::to_string(s.grid.npx()) + " X " + std::to_string(s.grid.npz()) + " CHEBYSHEV POINTS, XMAX " +
          num(s.xmax) + " M, ZMAX " + num(s.zmax) + " M, ISTRETCH " + std::to_string(s.istretch),
      "GAMMAX " + num(s.gammax) + ", GAMMAZ " + num(s.gammaz) + ", IBOUND " + std::to_string(s.ibound),
  };
}

const std::vector<std::string> header_key = {
    "TRACE HEADERS: SOURCE AND GROUP X IN M, SCALED BY SCALCO (BYTES 71-72); SOURCE DEPTH (49-52) AND GROUP "
    "ELEVATION = -DEPTH (41-44) IN M, SCALED BY SCALEL (69-70); OFFSET (37-40) = RECEIVER X - SOURCE X IN WHOLE M; "
    "FIELD RECORD (9-12) = ENERGY SOURCE POINT (17-20) = SHOT NUMBER (1 FOR A SINGLE RUN); CHANNEL (13-16) = "
    "RECEIVER NUMBER. SAMPLES: 4-BYTE IEEE FLOATS (FORMAT 5)."};

// Checks that the seismograms can be exported, from the parameters alone;
// nothing when there are none to export.
std::optional<Interval> seismogram_interval(const RunFiles& run, std::ostream& notes) {
  const int nr = run.receivers(), nrt = run.samples_per_trace();
  if (nr < 1) {
    notes << "no receivers (nr = " << nr << "): no SEG-Y files written\n";
    return std::nullopt;
  }
  if (nrt < 1) {
    notes << "nt < isamp: the run recorded no seismogram samples; no SEG-Y files written\n";
    return std::nullopt;
  }
  if (nrt + 1 > segy_max_samples)
    throw ToolError(status_refused, "traces of " + std::to_string(nrt) +
                                        " samples (nt / isamp) and the one at t = 0 "
                                        "do not fit SEG-Y, which stores at most " +
                                        std::to_string(segy_max_samples) +
                                        " samples a trace: raise isamp or export a shorter run");
  return sample_interval(run.state());
}

// The receivers of one run (the complete ones), as trace headers: each at
// its grid point of lines 19-22, or where the receivers file puts it.
std::vector<SegyTrace> traces_of(const RunFiles& run, int complete, const std::vector<float>& xco,
                                 const std::vector<float>& zco, const std::vector<float>& offsets,
                                 const std::vector<ModelPoint>& positions) {
  const State& s = run.state();
  const int shot = shot_number(s);
  std::vector<SegyTrace> traces;
  for (int r = 1; r <= complete; ++r) {
    const std::size_t k = static_cast<std::size_t>(r - 1);
    const ModelPoint at = run.receivers_from_file() ? positions[k]
                                                    : ModelPoint{xco[static_cast<std::size_t>(run.receiver_ix(r))],
                                                                 zco[static_cast<std::size_t>(s.izrec)]};
    traces.push_back({shot, r, s.xxs, s.zzs, at.x, at.z, offsets[k]});
  }
  return traces;
}

// (nr, 2): x and z of each receiver of a receivers file, in file order.
std::vector<float> receiver_array(const std::vector<ModelPoint>& positions) {
  std::vector<float> out;
  out.reserve(2 * positions.size());
  for (const ModelPoint& p : positions) {
    out.push_back(p.x);
    out.push_back(p.z);
  }
  return out;
}

// Traces with the sample at t = 0 in front: the field is zero everywhere
// before the first step.
std::vector<float> with_rest_sample(const std::vector<float>& seis, int samples) {
  const std::size_t n = static_cast<std::size_t>(samples);
  const std::size_t traces = seis.size() / n;
  std::vector<float> out;
  out.reserve(seis.size() + traces);
  for (std::size_t t = 0; t < traces; ++t) {
    out.push_back(0.0f);
    out.insert(out.end(), seis.begin() + static_cast<std::ptrdiff_t>(t * n),
               seis.begin() + static_cast<std::ptrdiff_t>((t + 1) * n));
  }
  return out;
}

// (nsnap, 2, npx, npz): snapshot, component (v_x, v_z), ix, iz, which is
// the record order of the snapshot files within each snapshot.
std::vector<float> interleave_snapshots(const std::vector<float>& x, const std::vector<float>& z, int nsnap,
                                        std::ptrdiff_t npts) {
  std::vector<float> out;
  out.reserve(x.size() + z.size());
  for (int k = 0; k < nsnap; ++k) {
    const auto block = k * npts;
    out.insert(out.end(), x.begin() + block, x.begin() + block + npts);
    out.insert(out.end(), z.begin() + block, z.begin() + block + npts);
  }
  return out;
}

// (2, npx, npz): x and z of every grid point (ix, iz), to match the snapshots.
std::vector<float> grid_array(const std::vector<float>& xco, const std::vector<float>& zco) {
  const std::size_t npx = xco.size(), npz = zco.size();
  std::vector<float> out;
  out.reserve(2 * npx * npz);
  for (std::size_t ix = 0; ix < npx; ++ix)
    for (std::size_t iz = 0; iz < npz; ++iz) out.push_back(xco[ix]);
  for (std::size_t ix = 0; ix < npx; ++ix)
    for (std::size_t iz = 0; iz < npz; ++iz) out.push_back(zco[iz]);
  return out;
}

// The survey's shot folders by shot number.
struct Shot {
  int number;
  fs::path folder, params;
  std::string name;
};

std::vector<Shot> find_shots(const fs::path& outdir) {
  std::error_code ec;
  if (!fs::is_directory(outdir, ec))
    throw ToolError(status_refused, quoted(outdir) + ": is not a directory (expected a survey's outdir)");
  std::map<int, Shot> found;
  for (const auto& e : fs::directory_iterator(outdir, ec)) {
    const std::string name = e.path().filename().string();
    const std::optional<int> n = shot_of_name(name);
    if (!n || !e.is_directory()) continue;
    found[*n] = {*n, e.path(), e.path() / (name + ".par"), name};
  }
  if (ec) throw ToolError(status_file_error, quoted(outdir) + ": cannot list the directory: " + ec.message());
  if (found.empty())
    throw ToolError(status_file_error, quoted(outdir) +
                                           ": holds no shot folders (shot_001/shot_001.par, ...): "
                                           "is it the outdir of a survey?");
  std::vector<Shot> shots;
  for (auto& [n, shot] : found) {
    const int expected = static_cast<int>(shots.size()) + 1;
    if (n != expected)
      throw ToolError(status_file_error, quoted(outdir) + ": shot " + std::to_string(expected) +
                                             " has no folder, though shot " + std::to_string(n) +
                                             " has one: the survey is incomplete");
    shots.push_back(shot);
  }
  return shots;
}

// What pass one of a survey export learns of a shot.
struct ShotSummary {
  int receivers, samples, complete;
  Interval interval;
  std::vector<SegyTrace> traces;
};

ShotSummary read_shot(const Shot& shot, std::string& cut_note) {
  const RunFiles run(shot.params, shot.folder);
  const State& s = run.state();
  if (shot_number(s) != shot.number)
    throw ToolError(status_file_error,
                    quoted(shot.params) + ": names seisfile '" + run_stem(s.seisfile) + "', not " + shot.name);
  const int nr = run.receivers(), nrt = run.samples_per_trace();
  if (nr < 1 || nrt < 1)
    throw ToolError(status_refused, quoted(shot.params) + ": the run records no seismograms (nr = " +
                                        std::to_string(nr) + ", nt / isamp = " + std::to_string(nrt) + ")");
  if (nrt + 1 > segy_max_samples)
    throw ToolError(status_refused, quoted(shot.params) + ": traces of " + std::to_string(nrt) +
                                        " samples and the one at t = 0 do not fit SEG-Y");
  const Interval iv = sample_interval(s);
  const std::vector<float> xco = run.x_coordinates(), zco = run.z_coordinates(), offsets = run.offsets();
  const std::vector<ModelPoint> positions = run.receiver_positions();
  const Seismograms seis = run.seismograms();
  cut_note = seis.cut_note(s.settings.seismogram_capacity);
  return {nr, nrt, seis.complete, iv, traces_of(run, seis.complete, xco, zco, offsets, positions)};
}

}  // namespace

int shot_number(const State& s) { return shot_of_name(run_stem(s.seisfile)).value_or(1); }

std::vector<fs::path> export_run(const RunFiles& run, std::ostream& notes) {
  const State& s = run.state();
  std::optional<Interval> interval = seismogram_interval(run, notes);
  const int nsnap = run.snapshots();

  // Everything is read and checked before anything is written.
  const std::vector<float> xco = run.x_coordinates();
  const std::vector<float> zco = run.z_coordinates();
  const std::vector<ModelPoint> positions = run.receiver_positions();
  Seismograms seis;
  std::vector<float> offsets;
  SegyLayout layout_x, layout_z;
  if (interval) {
    offsets = run.offsets();
    seis = run.seismograms();
    if (seis.overflowed()) {
      notes << seis.cut_note(s.settings.seismogram_capacity)
            << (seis.complete > 0 ? ": the SEG-Y files hold the whole ones\n" : ": no SEG-Y files written\n");
      if (seis.complete == 0) interval.reset();
    }
  }
  if (interval) {
    const float depth = zco[static_cast<std::size_t>(s.izrec)];
    for (auto [layout, component] : {std::pair{&layout_x, component_x}, std::pair{&layout_z, component_z}}) {
      std::vector<std::string> lines = {
          std::string("CHEB2D ELASTIC P-SV SIMULATION: SEISMOGRAMS OF ") + component.name,
          component.name + std::string(" = ") + component.meaning,
          "RUN " + run_stem(s.seisfile) + ", PARAMETER FILE " + run.params().filename().string() + ", SHOT " +
              std::to_string(shot_number(s)),
          std::to_string(seis.complete) + " TRACES, ONE PER RECEIVER, IN RECEIVER ORDER" +
              (seis.overflowed() ? "; RECEIVERS " + std::to_string(seis.complete + 1) + "-" +
                                       std::to_string(seis.recorded) + " LEFT OUT, CUT BY THE RUN'S SEISMOGRAM STORE"
                                 : std::string()),
          source_position_line(s)};
      for (std::string& l : run_lines(s, *interval, seis.samples, depth)) lines.push_back(std::move(l));
      lines.insert(lines.end(), header_key.begin(), header_key.end());
      layout->text_lines = lines;
      layout->samples = seis.samples + 1;
      layout->interval_us = interval->stored_us;
      layout->traces_per_record = seis.complete;
      layout->traces = traces_of(run, seis.complete, xco, zco, offsets, positions);
      check_segy_layout(*layout);
    }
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

  if (const std::string unstable = instability_note(run, seis, snap_x, snap_z); !unstable.empty())
    notes << unstable << "; they are written as they are\n";

  StagedFiles staged;
  std::vector<fs::path> written;
  const auto output = [&](const std::string& suffix) {
    written.push_back(run.path(suffix));
    return staged.stage(written.back());
  };
  if (interval) {
    write_segy(output("_x.sgy"), layout_x, with_rest_sample(seis.x, seis.samples));
    write_segy(output("_z.sgy"), layout_z, with_rest_sample(seis.z, seis.samples));
  }
  if (nsnap > 0)
    write_npy(output("_snapshots.npy"),
              {static_cast<std::size_t>(nsnap), 2, static_cast<std::size_t>(s.grid.npx()),
               static_cast<std::size_t>(s.grid.npz())},
              interleave_snapshots(snap_x, snap_z, nsnap, s.grid.npts()));
  write_npy(output("_grid.npy"), {2, xco.size(), zco.size()}, grid_array(xco, zco));
  if (run.receivers_from_file()) write_npy(output("_receivers.npy"), {positions.size(), 2}, receiver_array(positions));
  staged.commit();
  return written;
}

std::vector<fs::path> export_survey(const fs::path& outdir, std::ostream& notes) {
  const std::vector<Shot> shots = find_shots(outdir);

  // Pass one: every shot read and checked, its trace headers kept.
  std::vector<ShotSummary> summaries;
  std::string problems;
  int bad = 0;
  for (const Shot& shot : shots) {
    try {
      std::string cut;
      summaries.push_back(read_shot(shot, cut));
      if (!cut.empty()) notes << shot.name << ": " << cut << ": the survey files hold the whole ones\n";
      const ShotSummary& first = summaries.front();
      const ShotSummary& this_one = summaries.back();
      if (this_one.receivers != first.receivers || this_one.samples != first.samples ||
          this_one.interval.stored_us != first.interval.stored_us || this_one.complete != first.complete)
        throw ToolError(status_refused,
                        "its " + std::to_string(this_one.complete) + " traces of " + std::to_string(this_one.samples) +
                            " samples every " + std::to_string(this_one.interval.stored_us) + " us differ from " +
                            shots.front().name + "'s " + std::to_string(first.complete) + " of " +
                            std::to_string(first.samples) + " every " + std::to_string(first.interval.stored_us) +
                            " us: the shots are not of one survey");
    } catch (const ToolError& e) {
      ++bad;
      problems += "\n  " + shot.name + ": " + e.what();
    }
  }
  if (bad > 0)
    throw ToolError(status_file_error, "cannot export the survey in " + quoted(outdir) + ": " + std::to_string(bad) +
                                           " of " + std::to_string(shots.size()) +
                                           " shots cannot be read (run or rerun them first):" + problems);
  const ShotSummary& first = summaries.front();
  if (first.complete == 0)
    throw ToolError(status_refused, "no shot of the survey holds a whole trace: nothing to export");

  const RunFiles first_run(shots.front().params, shots.front().folder);
  const State& s = first_run.state();
  const float depth = static_cast<float>(first.traces.front().depth);
  SegyLayout layout_x, layout_z;
  for (auto [layout, component] : {std::pair{&layout_x, component_x}, std::pair{&layout_z, component_z}}) {
    std::vector<std::string> lines = {
        std::string("CHEB2D ELASTIC P-SV SIMULATION: SURVEY SEISMOGRAMS OF ") + component.name,
        component.name + std::string(" = ") + component.meaning,
        "SURVEY " + outdir.filename().string() + ": " + std::to_string(shots.size()) + " SHOTS OF " +
            std::to_string(first.complete) +
            " TRACES, SHOT AFTER SHOT, RECEIVER ORDER WITHIN A SHOT; SOURCE X AND "
            "DEPTH OF ITS SHOT IN EVERY TRACE HEADER",
        "PARAMETERS OF SHOT_001 (THE SHOTS DIFFER ONLY IN THE SOURCE POSITION):"};
    for (std::string& l : run_lines(s, first.interval, first.samples, depth)) lines.push_back(std::move(l));
    lines.insert(lines.end(), header_key.begin(), header_key.end());
    layout->text_lines = lines;
    layout->samples = first.samples + 1;
    layout->interval_us = first.interval.stored_us;
    layout->traces_per_record = first.complete;
    for (const ShotSummary& summary : summaries)
      layout->traces.insert(layout->traces.end(), summary.traces.begin(), summary.traces.end());
    check_segy_layout(*layout);
  }
  if (first.interval.rounded)
    notes << "isamp*dt = " << num(first.interval.exact_us)
          << " microseconds is not a whole number of microseconds; the SEG-Y headers say " << first.interval.stored_us
          << "\n";

  // Pass two: the traces, one shot at a time.
  StagedFiles staged;
  const std::vector<fs::path> written = {outdir / "survey_x.sgy", outdir / "survey_z.sgy"};
  SegyWriter wx(staged.stage(written[0]), layout_x), wz(staged.stage(written[1]), layout_z);
  for (const Shot& shot : shots) {
    const RunFiles run(shot.params, shot.folder);
    const Seismograms seis = run.seismograms();
    if (seis.complete != first.complete || seis.samples != first.samples)
      throw ToolError(status_file_error, quoted(shot.folder) + ": the shot's files changed during the export");
    const std::vector<float> x = with_rest_sample(seis.x, seis.samples), z = with_rest_sample(seis.z, seis.samples);
    wx.write_traces(x.data(), static_cast<std::size_t>(seis.complete));
    wz.write_traces(z.data(), static_cast<std::size_t>(seis.complete));
  }
  wx.close();
  wz.close();
  staged.commit();
  return written;
}

}  // namespace cheb2d::tools
