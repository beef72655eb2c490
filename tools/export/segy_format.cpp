// The SEG-Y format of the export: the seismograms of a run as <stem>_x.sgy
// and <stem>_z.sgy, one trace per receiver; the seismograms of a whole
// survey as survey_x.sgy and survey_z.sgy, every shot's traces, shot after
// shot. The textual header describes the run (or the survey's first shot).
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "export_formats.hpp"
#include "files/run_names.hpp"
#include "reading/medium_file.hpp"
#include "run/steps.hpp"
#include "segy_writer.hpp"
#include "seismogram_traces.hpp"

namespace cheb2d::tools {

namespace fs = std::filesystem;

namespace {

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7G", v);  // capitals, as the rest of the header
  return buf;
}

using Component = TraceComponent;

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
  const SourceType* type = source_type_row(s.source_type);
  std::string line = "SOURCE " + std::string(type != nullptr ? type->header_name : "NO SOURCE");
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

std::string medium_line(const State& s) {
  const MediumModel* model = medium_model(s.model_type);
  const std::string type = "MEDIUM: MODEL_TYPE " + std::to_string(s.model_type);
  if (model != nullptr && model->file != MediumFileKind::none)
    return type + " FROM FILE " + media_file_name(s.spare_name);
  return type + ", VP0 " + num(s.vp0) + " M/S, VS0 " + num(s.vs0) + " M/S, RHO0 " + num(s.rho0) + " KG/M3";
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

// The station names of a receivers file that gives them, by channel
// (receiver number), on at most `cards` cards: the first ones and how many
// there are when not every one fits (the SU and SAC files name them all);
// nothing when not even one fits.
std::string station_table(const std::vector<std::string>& names, int cards) {
  const auto table = [&](std::size_t listed) {
    std::string line = "STATIONS (CHANNEL NAME):";
    for (std::size_t r = 0; r < listed; ++r) line += (r == 0 ? " " : ", ") + std::to_string(r + 1) + " " + names[r];
    if (listed < names.size())
      line += (listed == 0 ? " " : ", ") + std::string("... (") + std::to_string(names.size()) +
              " STATIONS; THE SU AND SAC FILES NAME EVERY ONE)";
    return line;
  };
  const auto fits = [&](std::size_t listed) { return text_cards({table(listed)}) <= cards; };
  if (names.empty() || cards <= 0) return {};
  if (fits(names.size())) return table(names.size());
  // With the tail the cards grow with the names listed: the most that fit.
  std::size_t low = 0, high = names.size();  // fits(low); not fits(high)
  if (!fits(low)) return {};
  while (high - low > 1) {
    const std::size_t mid = low + (high - low) / 2;
    (fits(mid) ? low : high) = mid;
  }
  return table(low);
}

// What the textual header says of a run (or of the first shot of a
// survey): the lines after its own first ones.
std::vector<std::string> run_lines(const State& s, const Interval& iv, int samples, float depth) {
  const double interval_s = static_cast<double>(s.isamp) * s.dt;
  std::vector<std::string> lines = {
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
      medium_line(s),
      "GRID " + std::to_string(s.grid.npx()) + " X " + std::to_string(s.grid.npz()) + " CHEBYSHEV POINTS, XMAX " +
          num(s.xmax) + " M, ZMAX " + num(s.zmax) + " M, ISTRETCH " + std::to_string(s.istretch),
      "GAMMAX " + num(s.gammax) + ", GAMMAZ " + num(s.gammaz) + ", IBOUND " + std::to_string(s.ibound),
  };
  return lines;
}

constexpr const char* trace_header_key =
    "TRACE HEADERS: SOURCE AND GROUP X IN M, SCALED BY SCALCO (BYTES 71-72); SOURCE DEPTH (49-52) AND GROUP "
    "ELEVATION = -DEPTH (41-44) IN M, SCALED BY SCALEL (69-70); OFFSET (37-40) = RECEIVER X - SOURCE X IN WHOLE M; "
    "FIELD RECORD (9-12) = ENERGY SOURCE POINT (17-20) = SHOT NUMBER (1 FOR A SINGLE RUN); CHANNEL (13-16) = "
    "RECEIVER NUMBER. SAMPLES: 4-BYTE IEEE FLOATS (FORMAT 5).";

// The layouts of the v_x and v_z files, checked: each textual header the
// lines `heading` gives for its component, then the run's lines, the key
// of the trace headers and the station table on the cards left; the binary
// and trace headers from the sampling and the traces.
using Layouts = std::vector<SegyLayout>;
template <class Heading>
Layouts segy_layouts(Heading heading, const std::vector<std::string>& run_part, const std::vector<std::string>& names,
                     const Interval& iv, int samples, int traces_per_record, const std::vector<SegyTrace>& traces) {
  const std::vector<Component>& components = trace_components();
  Layouts layouts(components.size());
  for (std::size_t c = 0; c < components.size(); ++c) {
    SegyLayout& layout = layouts[c];
    layout.text_lines = heading(components[c]);
    layout.text_lines.insert(layout.text_lines.end(), run_part.begin(), run_part.end());
    layout.text_lines.push_back(trace_header_key);
    const std::string stations = station_table(names, free_text_cards - text_cards(layout.text_lines));
    if (!stations.empty()) layout.text_lines.push_back(stations);
    layout.samples = samples + 1;
    layout.interval_us = iv.stored_us;
    layout.traces_per_record = traces_per_record;
    layout.traces = traces;
    check_segy_layout(layout);
  }
  return layouts;
}

std::string component_title(const char* what, const Component& c) {
  return std::string("CHEB2D ELASTIC P-SV SIMULATION: ") + what + c.name;
}
std::string component_meaning(const Component& c) { return c.name + std::string(" = ") + c.meaning; }

// Checks that the seismograms can be exported, from the parameters alone;
// nothing when there are none to export.
std::optional<Interval> seismogram_interval(const RunFiles& run, std::ostream& notes) {
  if (!seismograms_to_write(run, "SEG-Y", segy_max_samples, notes)) return std::nullopt;
  return sample_interval(run.state());
}

FormatWriter for_run(ExportedRun& run, std::ostream& notes) {
  const State& s = run.state();
  const std::optional<Interval> interval = seismogram_interval(run.files(), notes);
  if (!interval) return {};
  const Seismograms* whole = whole_seismograms(run, "SEG-Y", notes);
  if (whole == nullptr) return {};
  const Seismograms& seis = *whole;
  const float depth = run.z_coordinates()[static_cast<std::size_t>(s.izrec)];
  const auto heading = [&](const Component& c) {
    return std::vector<std::string>{
        component_title("SEISMOGRAMS OF ", c), component_meaning(c),
        "RUN " + run_stem(s.seisfile) + ", PARAMETER FILE " + run.files().params().filename().string() + ", SHOT " +
            std::to_string(shot_number(s)),
        std::to_string(seis.complete) + " TRACES, ONE PER RECEIVER, IN RECEIVER ORDER" +
            (seis.overflowed() ? "; RECEIVERS " + std::to_string(seis.complete + 1) + "-" +
                                     std::to_string(seis.recorded) + " LEFT OUT, CUT BY THE RUN'S SEISMOGRAM STORE"
                               : std::string()),
        source_position_line(s)};
  };
  Layouts layouts = segy_layouts(heading, run_lines(s, *interval, seis.samples, depth), s.receiver_names, *interval,
                                 seis.samples, seis.complete, traces_of(run, seis.complete));
  note_rounding(*interval, "SEG-Y", notes);
  return [&run, layouts = std::move(layouts)](ExportStaging& staging) {
    const Seismograms& seis = run.seismograms();
    for (std::size_t c = 0; c < layouts.size(); ++c)
      write_segy(staging.file(run.files().path(trace_components()[c].segy_suffix)), layouts[c],
                 with_rest_sample(component_values(seis, c), seis.samples));
  };
}

// What the first pass of a survey export learns of a shot.
struct ShotSummary {
  int receivers, samples, complete;
  Interval interval;
  std::vector<SegyTrace> traces;
  std::vector<std::string> run_part;  // the textual header's lines of the run
  std::vector<std::string> names;     // its station names (none when its receivers file gives none)
};

// The shot's summary; with `header`, also the lines the textual header
// gives of its run.
ShotSummary read_shot(const Shot& shot, bool header, std::string& cut_note) {
  const RunFiles files(shot.params, shot.folder);
  ExportedRun run(files);
  const State& s = run.state();
  if (shot_number(s) != shot.number)
    throw ToolError(status_file_error,
                    quoted(shot.params) + ": names seisfile '" + run_stem(s.seisfile) + "', not " + shot.name);
  const int nr = files.receivers(), nrt = files.samples_per_trace();
  if (nr < 1 || nrt < 1)
    throw ToolError(status_refused, quoted(shot.params) + ": the run records no seismograms (nr = " +
                                        std::to_string(nr) + ", nt / isamp = " + std::to_string(nrt) + ")");
  if (nrt + 1 > segy_max_samples)
    throw ToolError(status_refused, quoted(shot.params) + ": traces of " + std::to_string(nrt) +
                                        " samples and the one at t = 0 do not fit SEG-Y");
  const Interval iv = sample_interval(s);
  // Read in this order, so that of two damaged files the message names
  // the first.
  run.x_coordinates();
  run.z_coordinates();
  run.offsets();
  run.receiver_positions();
  const Seismograms& seis = run.seismograms();
  cut_note = seis.cut_note(s.settings.seismogram_capacity);
  ShotSummary summary{nr, nrt, seis.complete, iv, traces_of(run, seis.complete), {}, s.receiver_names};
  if (header && !summary.traces.empty())
    summary.run_part = run_lines(s, iv, nrt, static_cast<float>(summary.traces.front().depth));
  return summary;
}

FormatWriter for_survey(const SurveyShots& survey, std::ostream& notes) {
  const std::vector<Shot>& shots = survey.shots;
  // Pass one: every shot read and checked, its trace headers kept.
  std::vector<ShotSummary> summaries;
  std::string problems;
  int bad = 0;
  for (const Shot& shot : shots) {
    try {
      std::string cut;
      summaries.push_back(read_shot(shot, summaries.empty(), cut));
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
    throw ToolError(status_file_error, "cannot export the survey in " + quoted(survey.outdir) + ": " +
                                           std::to_string(bad) + " of " + std::to_string(shots.size()) +
                                           " shots cannot be read (run or rerun them first):" + problems);
  const ShotSummary& first = summaries.front();
  if (first.complete == 0)
    throw ToolError(status_refused, "no shot of the survey holds a whole trace: nothing to export");

  const auto heading = [&](const Component& c) {
    return std::vector<std::string>{component_title("SURVEY SEISMOGRAMS OF ", c), component_meaning(c),
                                    "SURVEY " + survey.outdir.filename().string() + ": " +
                                        std::to_string(shots.size()) + " SHOTS OF " + std::to_string(first.complete) +
                                        " TRACES, SHOT AFTER SHOT, RECEIVER ORDER WITHIN A SHOT; SOURCE X AND "
                                        "DEPTH OF ITS SHOT IN EVERY TRACE HEADER",
                                    "PARAMETERS OF SHOT_001 (THE SHOTS DIFFER ONLY IN THE SOURCE POSITION):"};
  };
  std::vector<SegyTrace> traces;
  for (const ShotSummary& summary : summaries)
    traces.insert(traces.end(), summary.traces.begin(), summary.traces.end());
  Layouts layouts =
      segy_layouts(heading, first.run_part, first.names, first.interval, first.samples, first.complete, traces);
  note_rounding(first.interval, "SEG-Y", notes);

  // Pass two: the traces, one shot at a time.
  return [&survey, layouts = std::move(layouts), complete = first.complete,
          samples = first.samples](ExportStaging& staging) {
    const std::vector<Component>& components = trace_components();
    SegyWriter wx(staging.file(survey.outdir / components[0].segy_survey_file), layouts[0]);
    SegyWriter wz(staging.file(survey.outdir / components[1].segy_survey_file), layouts[1]);
    for (const Shot& shot : survey.shots) {
      const RunFiles run(shot.params, shot.folder);
      const Seismograms seis = run.seismograms();
      if (seis.complete != complete || seis.samples != samples)
        throw ToolError(status_file_error, quoted(shot.folder) + ": the shot's files changed during the export");
      const std::vector<float> x = with_rest_sample(seis.x, seis.samples), z = with_rest_sample(seis.z, seis.samples);
      wx.write_traces(x.data(), static_cast<std::size_t>(seis.complete));
      wz.write_traces(z.data(), static_cast<std::size_t>(seis.complete));
    }
    wx.close();
    wz.close();
  };
}

}  // namespace

ExportFormat segy_format() {
  std::vector<std::string> run_files, survey_files;
  for (const Component& c : trace_components()) {
    run_files.push_back(c.segy_suffix);
    survey_files.push_back(c.segy_survey_file);
  }
  return {"SEG-Y", run_files, "the seismograms", for_run, survey_files, for_survey};
}

}  // namespace cheb2d::tools
