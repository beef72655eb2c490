/*
 * Builds the HTML report of one run and writes it to disk. write_report reads the run's files once
 * into a RunData, joins that with the options, the output directory and the pixel frame in a Page,
 * and appends the HTML of the section functions to one string in page order. Helpers here turn the
 * State into phrases for the title, the set-up table and the captions, or mark sources, receivers
 * and layer edges on pictures of the model. Output goes to paths handed out by StagedFiles, and
 * commit follows the index and any movie.
 */
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>

#include "files/run_names.hpp"
#include "reading/medium_file.hpp"
#include "setup/setup_summary.hpp"

namespace cheb2d::tools {

namespace fs = std::filesystem;

namespace {

const char* boundary_name(int ibound) {
  const BoundaryTreatment* t = boundary_treatment(ibound);
  return t != nullptr ? t->name : "no edge treatment";
}

// A model_type without a table row is shown by its number. The velocities and the file name are
// tested separately, so a row that sets from_lines and names a file kind gets both after its
// summary.
std::string model_name(const State& s) {
  const MediumModel* m = medium_model(s.model_type);
  if (m == nullptr) return "model_type " + std::to_string(s.model_type);
  std::string name = m->summary;
  if (m->from_lines) name += ", vp " + num(s.vp0) + " m/s, vs " + num(s.vs0) + " m/s";
  if (m->file != MediumFileKind::none) name.append(" ").append(media_file_name(s.spare_name));
  return name;
}

// The settings that shape the source or place the sources and receivers.
constexpr const char* geometry_keys[] = {"receivers",   "sources",       "source_time_function",
                                         "force_angle", "moment_tensor", "point_source"};

RunData read_run(const RunFiles& run, std::ostream& notes) {
  const State& s = run.state();
  RunData d;
  run.x_coordinates();  // checks that the run belongs to these parameters
  run.z_coordinates();
  // The file holds two samples per time step, so 1000 steps ask for 2000 values. The test on nt
  // keeps a zero or negative count away from the cast to size_t; src then stays empty, which
  // source_section answers with a sentence instead of a plot.
  if (s.nt > 0) d.src = run.reals("_src", "source time function samples", static_cast<std::size_t>(2 * s.nt));
  d.receivers = run.receiver_positions();
  if (run.receivers() >= 1) d.offsets = run.offsets();
  d.seis = run.seismograms();
  // Overflow is tested first: a run with cut traces and not one whole trace gets the cut note, not
  // the message that it has no seismograms.
  if (d.seis.overflowed())
    notes << d.seis.cut_note(s.settings.seismogram_capacity) << ": the report shows the whole ones\n";
  else if (d.seis.complete == 0)
    notes << "the run has no seismograms (nr = " << run.receivers() << ", nt / isamp = " << run.samples_per_trace()
          << "): the report shows none\n";
  d.nsnap = run.snapshots();
  if (d.nsnap > 0) {
    d.snapshots = run.snapshot_values(d.nsnap);
  } else {
    notes << "the run took no snapshots (ssamp = " << s.ssamp << "): the report shows none\n";
  }
  return d;
}

// The patches of a run with breaks: the layout, then each patch where it
// lies, its intervals and its stability factors, numbered from 1 as the
// console report numbers them; the grid row above is their union grid.
std::string patches_row(const State& s, const SetupSummary& n) {
  const PatchLayout& l = s.layout;
  std::string text = std::to_string(l.columns()) + " × " + std::to_string(l.rows()) + " patches";
  const auto list = [](const std::vector<float>& breaks) {
    std::string t;
    for (const float b : breaks) t += (t.empty() ? "" : ", ") + num(b);
    return t.empty() ? std::string("none") : t + " m";
  };
  text += " (breaks x " + list(l.x_breaks) + ", z " + list(l.z_breaks) + ")";
  for (const PatchSummary& p : n.patches)
    text += "; (" + std::to_string(p.column + 1) + ", " + std::to_string(p.row + 1) + ") x " + num(p.x.lo) + " … " +
            num(p.x.hi) + " m on " + std::to_string(p.nx) + ", z " + num(p.z.lo) + " … " + num(p.z.hi) + " m on " +
            std::to_string(p.nz) + ", stability " + num(p.stability_x) + ", " + num(p.stability_z);
  return "<tr><th>patches</th><td>" + escape(text) + "</td></tr>";
}

std::string setup_section(const RunFiles& run, const RunData& d) {
  const State& s = run.state();
  const SetupSummary n = setup_summary(s);
  // Escapes both cells, so the texts built below stay plain; escaping one beforehand would show
  // its entities on the page. patches_row returns a finished row and is appended without this
  // helper.
  const auto row = [](const std::string& k, const std::string& v) {
    return "<tr><th>" + escape(k) + "</th><td>" + escape(v) + "</td></tr>";
  };
  std::string grid = std::to_string(s.grid.npx()) + " × " + std::to_string(s.grid.npz()) + " Chebyshev points over " +
                     num(s.xmax) + " m × " + num(s.zmax) + " m, ";
  grid += s.istretch == 1 ? "stretched (gammax " + num(s.gammax) + ", gammaz " + num(s.gammaz) + ")"
                          : std::string("not stretched");
  std::string receivers = "none";
  if (!d.receivers.empty()) {
    // minmax_element returns iterators, and on an empty range both would be the end and must not
    // be dereferenced; the test for empty above guards that, as does the one on offsets further
    // down.
    const auto [xmin, xmax] = std::minmax_element(d.receivers.begin(), d.receivers.end(),
                                                  [](ModelPoint a, ModelPoint b) { return a.x < b.x; });
    const auto [zmin, zmax] = std::minmax_element(d.receivers.begin(), d.receivers.end(),
                                                  [](ModelPoint a, ModelPoint b) { return a.z < b.z; });
    receivers = std::to_string(d.receivers.size()) + " of " + s.settings.receivers_file + " in file order, x " +
                num(xmin->x) + " … " + num(xmax->x) + " m, depth " + num(zmin->z) + " … " + num(zmax->z) + " m";
    if (d.seis.overflowed()) receivers += " (" + std::to_string(d.seis.complete) + " whole, the others cut)";
  } else if (run.receivers() >= 1) {
    receivers = std::to_string(run.receivers()) + " at depth " + num(s.zco[static_cast<std::size_t>(s.izrec)]) + " m";
    if (d.seis.overflowed()) receivers += " (" + std::to_string(d.seis.complete) + " whole, the others cut)";
    if (!d.offsets.empty()) {
      const auto [omin, omax] = std::minmax_element(d.offsets.begin(), d.offsets.end());
      receivers += ", offsets " + num(*omin) + " … " + num(*omax) + " m";
    }
  }
  // Added once for either kind of receivers; with none the text stays "none". Casting isamp first
  // makes the product a double: 4 steps of 0.001 s show as 0.004 s.
  if (!d.receivers.empty() || run.receivers() >= 1)
    receivers += ", sampled every " + std::to_string(s.isamp) + " steps (" + num(static_cast<double>(s.isamp) * s.dt) +
                 " s), " + std::to_string(run.samples_per_trace()) + " samples";
  std::string html = "<section id=\"setup\"><h2>Set-up</h2><table>";
  html += row("grid", grid);
  html += row("grid spacing x", num(n.dx.lo) + " … " + num(n.dx.hi) + " m");
  html += row("grid spacing z", num(n.dz.lo) + " … " + num(n.dz.hi) + " m");
  html += row("stability factor x", num(n.stability_x) + "  (vp max · dt / smallest dx)");
  html += row("stability factor z", num(n.stability_z) + "  (vp max · dt / smallest dz)");
  if (!n.patches.empty()) html += patches_row(s, n);
  html +=
      row("nt · dt", std::to_string(s.nt) + " × " + num(s.dt) + " s = " + num(static_cast<double>(s.nt) * s.dt) + " s");
  html += row("time stepping", "Runge-Kutta order " + std::to_string(s.tord));
  html += row("P velocity", num(n.vp.lo) + " … " + num(n.vp.hi) + " m/s");
  html += row("S velocity", num(n.vs.lo) + " … " + num(n.vs.hi) + " m/s");
  html += row("density", num(n.rho.lo) + " … " + num(n.rho.hi) + " kg/m³");
  // The point_source setting wins over alpha: alpha counts as a Gaussian width just when that
  // setting is absent, and an alpha of exactly 0 then means a point.
  const std::string spread = s.settings.point_source ? ", point source (" + setting_text(s, "point_source") + ")"
                             : s.alpha != 0.0f       ? ", Gaussian width " + num(s.alpha) + " m"
                                                     : std::string(", point");
  html += row("source", mechanism_name(s) + source_place(s) + ", " + wavelet_name(s) + spread);
  if (!s.point_sources.empty()) {
    std::string list;
    for (const PointSourceLine& p : s.point_sources)
      list += (list.empty() ? "" : "; ") + std::string("(") + num(p.x) + ", " + num(p.z) + ") m × " + num(p.amplitude) +
              ", delay " + num(p.delay) + " s";
    html += row("sources", list);
  }
  html += row("receivers", receivers);
  html += row("snapshots", d.nsnap > 0 ? std::to_string(d.nsnap) + ", every " + std::to_string(s.ssamp) + " steps (" +
                                             num(static_cast<double>(s.ssamp) * s.dt) + " s)"
                                       : std::string("none"));
  std::string edges = std::to_string(s.ibound) + ": " + boundary_name(s.ibound);
  if (n.layer_width > 0.0f)
    edges += ", absorbing layer " + num(n.layer_width) + " m (" + std::to_string(n.layer_lines_x) +
             " grid lines along x, " + std::to_string(n.layer_lines_z) + " along z; dashed on the pictures)";
  html += row("edges", edges);
  // The settings of these kinds as the file gives them, each with what it
  // does in the words of the program's table of settings.
  for (const char* key : geometry_keys)
    if (const std::string t = setting_text(s, key); !t.empty()) html += row(t, setting_key(key)->meaning);
  return html + "</table></section>";
}

std::string title_of(const RunFiles& run) {
  const State& s = run.state();
  return "cheb2d run " + run_stem(s.seisfile) + ": " + model_name(s) + "; " + wavelet_name(s) + " " +
         mechanism_name(s) + source_place(s) + "; " + std::to_string(s.nt) + " steps of " + num(s.dt) + " s";
}

// Goes into the style element unescaped. The class names tie it to the code that draws:
// mark_absorbing_layer asks for layer, source_section for zero, write_report for sub and unstable,
// so a rename here needs one there. The min-content width on figure makes a long caption wrap
// under its picture instead of widening it.
constexpr const char* style = R"(
body { font-family: sans-serif; margin: 16px 24px; color: #111; background: #fff; }
h1 { font-size: 20px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 22px 0 6px; border-bottom: 1px solid #ccc; }
p.sub, p.note { color: #444; font-size: 13px; margin: 2px 0 6px; max-width: 1100px; }
p.unstable { background: #b00000; color: #fff; font-weight: 600; padding: 8px 12px; max-width: 1100px; }
table { border-collapse: collapse; font-size: 13px; }
th { text-align: left; padding: 2px 14px 2px 0; font-weight: 600; white-space: nowrap; }
td { padding: 2px 0; }
.row { display: flex; flex-wrap: wrap; align-items: flex-start; }
figure { margin: 0 16px 10px 0; width: min-content; }
figcaption { font-size: 12px; color: #444; }
svg { display: block; }
svg text { font-size: 11px; fill: #111; }
svg text.title { font-size: 12px; font-weight: 600; }
svg text.label { font-size: 12px; }
svg .frame { fill: none; stroke: #333; stroke-width: 1; }
svg .tick { stroke: #333; stroke-width: 1; }
svg .boundary { stroke: #fff; stroke-width: 1.5; stroke-dasharray: 6 3; }
svg .layer { stroke: #000; stroke-width: 1; stroke-dasharray: 3 3; fill: none; }
svg .node { stroke: #fff; stroke-opacity: 0.7; stroke-width: 0.8; stroke-dasharray: 1 3; }
svg .zero { stroke: #999; stroke-width: 0.8; }
.movie-controls { margin: 4px 0 8px; font-size: 13px; display: flex; gap: 10px; align-items: center; }
.movie-controls[hidden] { display: none; }
.movie-controls input { width: 320px; }
)";

}  // namespace

// Takes the smaller of the two scales so that both sides fit: 2000 m by 1000 m in 640 by 360 gives
// 0.32 and 0.36 pixels per metre, so 640 by 320. The coordinate vectors must not be empty and must
// span more than zero in each direction, since front and back are read and the extents divide.
PixelFrame model_frame(const State& s, int max_width, int max_height) {
  const double xext = static_cast<double>(s.xco.back()) - s.xco.front();
  const double zext = static_cast<double>(s.zco.back()) - s.zco.front();
  const double scale = std::min(max_width / xext, max_height / zext);
  // A sliver of a model still gets a few pixels across.
  const int width = std::clamp(static_cast<int>(std::lround(xext * scale)), 24, max_width);
  // 10000 m by 100 m scales to 640 by 6 and is raised to 24 rows, giving up true proportions.
  // clamp needs its bounds in order, so neither maximum may be below 24.
  const int height = std::clamp(static_cast<int>(std::lround(zext * scale)), 24, max_height);
  return PixelFrame(s.xco, s.zco, width, height);
}

std::string num(double v) { return short_number(v, 7); }

std::string wavelet_name(const State& s) {
  if (!s.settings.time_function_file.empty())
    return "time function of " + s.settings.time_function_file + " (" + std::to_string(s.time_function.samples.size()) +
           " samples " + num(s.time_function.interval) + " s apart)";
  return s.aa != 0.0f ? "Ricker " + num(s.aa) + " Hz" : std::string("two-sample pulse");
}

std::string mechanism_name(const State& s) {
  std::string name = source_name(s.source_type);
  for (const char* key : {"force_angle", "moment_tensor"})
    if (const std::string t = setting_text(s, key); !t.empty()) name += " (" + t + ")";
  return name;
}

std::string source_place(const State& s) {
  if (!s.point_sources.empty())
    return ", " + std::to_string(s.point_sources.size()) + " source" + (s.point_sources.size() == 1 ? "" : "s") +
           " of " + s.settings.sources_file;
  return " at (" + num(s.xxs) + ", " + num(s.zzs) + ") m";
}

std::vector<std::string> map_colours(Rgb (*map)(double), double lo, double hi) {
  std::vector<std::string> out;
  // Nine colours need eight equal steps with both ends included: from -1 to 1 they fall at -1,
  // -0.75 and so on, with 0 at i = 4.
  for (int i = 0; i <= 8; ++i) {
    const Rgb c = map(lo + (hi - lo) * i / 8.0);
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    out.push_back(buf);
  }
  return out;
}

// Receivers are drawn first and sources after them, so a source stays on top where the two share
// pixels.
void mark_geometry(Image& image, const PixelFrame& frame, const Page& page) {
  const RunFiles& run = page.run;
  const State& s = run.state();
  // A negative column or row stands for a point with no pixel in the frame; it is skipped, since
  // the indices go straight to the drawing call.
  const auto receiver_at = [&](double x, double z) {
    const int c = frame.column_of(x), r = frame.row_of(z);
    if (c >= 0 && r >= 0) mark_receiver(image, c, r);
  };
  if (run.receivers_from_file()) {
    for (const ModelPoint& p : page.data.receivers) receiver_at(p.x, p.z);
  } else {
    // Receivers count from 1 here, while receiver_ix gives a grid index into xco; they all lie on
    // the one grid row izrec.
    for (int r = 1; r <= run.receivers(); ++r)
      receiver_at(s.xco[static_cast<std::size_t>(run.receiver_ix(r))], s.zco[static_cast<std::size_t>(s.izrec)]);
  }
  const auto source_at = [&](double x, double z) {
    const int c = frame.column_of(x), r = frame.row_of(z);
    if (c >= 0 && r >= 0) mark_source(image, c, r);
  };
  if (s.point_sources.empty())
    source_at(s.xxs, s.zzs);
  else
    for (const PointSourceLine& p : s.point_sources) source_at(p.x, p.z);
}

void mark_absorbing_layer(SvgPlot& plot, const PixelFrame& frame, const State& s) {
  const float w = s.has_absorbing_layer() ? s.settings.absorbing_layer : 0.0f;
  const BoundaryTreatment* t = boundary_treatment(s.ibound);
  if (w <= 0.0f || t == nullptr) return;
  // The layer lies inside the absorbing edges; each inner edge runs between
  // the layers across it, or to the frame's edge where there is none.
  const AbsorbingEdges& e = t->absorbing;
  // With w = 100, xmax = 1000, zmax = 500 and a layer on each edge but the top, the side lines run
  // at x = 100 and 900 from the top of the frame to z = 400, and the bottom line runs at z = 400
  // from x = 100 to 900, so the lines meet at the corners and do not cross into the layers.
  const double top = e.top ? w : frame.z_of(0), bottom = e.bottom ? s.zmax - w : frame.z_of(frame.height());
  const double left = e.left ? w : frame.x_of(0), right = e.right ? s.xmax - w : frame.x_of(frame.width());
  if (e.left) plot.line(w, top, w, bottom, "layer");
  if (e.right) plot.line(s.xmax - w, top, s.xmax - w, bottom, "layer");
  if (e.bottom) plot.line(left, s.zmax - w, right, s.zmax - w, "layer");
  if (e.top) plot.line(left, w, right, w, "layer");
}

SvgPlot model_plot(const PixelFrame& frame, double lo, double hi, const std::string& bar_label) {
  const double z0 = frame.z_of(0), z1 = frame.z_of(frame.height());
  SvgPlot plot(frame.width(), frame.height(),
               {SvgPlot::axis_margin(z0, z1, frame.height()), SvgPlot::colour_bar_margin(lo, hi, bar_label), 28, 46});
  plot.x_range(frame.x_of(0), frame.x_of(frame.width()));
  plot.y_range(z0, z1, true);
  return plot;
}

std::string figure(const std::string& svg, const std::string& caption_html) {
  return "<figure>" + svg + (caption_html.empty() ? "" : "<figcaption>" + caption_html + "</figcaption>") + "</figure>";
}

std::vector<fs::path> write_report(const RunFiles& run, const ReportOptions& options, std::ostream& notes) {
  // Reading comes before staging, so a run whose files cannot be read throws before a directory is
  // created.
  const RunData d = read_run(run, notes);
  StagedFiles staged;
  const fs::path final_dir = run.path("_report");
  const fs::path dir = staged.stage(final_dir);
  std::error_code ec;
  // A missing path is no error for remove_all, and create_directories then sets ec anew, so the
  // test below concerns the creation.
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) throw ToolError(status_file_error, "'" + dir.string() + "': cannot create the directory: " + ec.message());

  // Page keeps references to run, d, options and notes, which must outlive it, and carries the
  // staging directory, not the final one: the sections have to put their pictures there before
  // commit.
  const Page page{run, d, options, dir, model_frame(run.state()), notes};
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                     escape(title_of(run)) + "</title><style>" + style + "</style></head><body>";
  html += "<h1>" + escape(title_of(run)) + "</h1>";
  html += "<p class=\"sub\">Parameter file " + escape(run.params().string()) + "</p>";
  if (const std::string unstable = instability_note(run, d.seis, d.snapshots); !unstable.empty()) {
    notes << unstable << "\n";
    html += "<p class=\"unstable\" id=\"unstable\">" + escape(unstable) +
            ". The pictures show what the files hold; not-a-number values are grey.</p>";
  }
  html += setup_section(run, d);
  html += movie_section(page);
  html += gathers_section(page);
  html += source_section(page);
  html += medium_section(page);
  html += "</body></html>\n";

  const fs::path index = dir / "index.html";
  std::ofstream out(index, std::ios::binary);
  out << html;
  // Closing flushes the buffer, so a full disk may show only now; testing after close catches that
  // as well as a failed open or write.
  out.close();
  if (!out) throw ToolError(status_file_error, "'" + index.string() + "': cannot write the report");

  std::vector<fs::path> written = {final_dir / "index.html"};
  std::optional<ToolError> no_movie;
  if (options.movie) {
    const fs::path movie = run.path("_movie.mp4");
    try {
      write_movie(page, staged.stage(movie));
      written.push_back(movie);
    } catch (const ToolError& e) {
      // Takes the movie out of the staged set, so that commit below deals with the report alone.
      // The error is copied because e ends with the handler; an exception of another type leaves
      // before commit.
      staged.drop(movie);
      no_movie = e;
    }
  }
  staged.commit();
  // Thrown after commit, so that the report stands even without its movie; the status of the
  // movie's error is kept.
  if (no_movie) throw ToolError(no_movie->status, std::string(no_movie->what()) + "; the report was written");
  return written;
}

}  // namespace cheb2d::tools
