// What the sections of the report share: the run's data as read, the
// choices of the command line, the pixel frame of the model's pictures, and
// the helpers that draw a picture of the grid with its axes.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "image.hpp"
#include "run/steps.hpp"
#include "run_files.hpp"
#include "svg.hpp"

namespace cheb2d::tools {

// The choices of cheb2d-plot's command line.
struct ReportOptions {
  bool movie = false;        // --movie: also <stem>_movie.mp4, through ffmpeg
  bool frame_scale = false;  // --frame-scale: each frame of the movie on its own colour scale
  double agc_window = 0;     // --agc SECONDS: wiggles with automatic gain control; 0: each trace to its peak
  bool file_order = false;   // --file-order: the gathers of a receivers file in its order, not in x order
};

// Everything the page shows, read from the run's files.
struct RunData {
  std::vector<float> offsets;         // per receiver
  std::vector<ModelPoint> receivers;  // of a receivers file, in file order (else empty)
  std::vector<float> src;             // 2 nt samples; src[j] is the run's sample j + 1
  Seismograms seis;                   // the whole traces
  // nsnap * npts values of each field of the setting snapshot_fields, in
  // its order, records ix outer, iz inner.
  std::vector<std::vector<float>> snapshots;
  int nsnap = 0;
};

struct Page {
  const RunFiles& run;
  const RunData& data;
  const ReportOptions& options;
  std::filesystem::path dir;  // where the pictures go
  PixelFrame frame;           // the pictures of the model
  std::ostream& notes;
};

// The pixel frame of the model's pictures: true proportions, as large as
// fits max_width x max_height (the wave field's pictures get the most room,
// the three maps of the medium less, so that they fit a row).
inline constexpr int max_picture_width = 640;
inline constexpr int max_picture_height = 360;
PixelFrame model_frame(const State& s, int max_width = max_picture_width, int max_height = max_picture_height);

std::string num(double v);  // up to 7 significant digits

// The source time function: the wavelet of line 16 or the file's.
std::string wavelet_name(const State& s);
// The source type's name from the program's table, and the setting that
// turns it when there is one: "force along x (force_angle = 30)".
std::string mechanism_name(const State& s);
// " at (x, z) m", or ", 3 sources of FILE" for a sources file.
std::string source_place(const State& s);

// The colours of a map at nine points from lo to hi, for a colour bar.
std::vector<std::string> map_colours(Rgb (*map)(double), double lo, double hi);

// The sources (crosses) and the receivers (triangles) on a picture of the
// model: the source of lines 13-14 or those of a sources file, the
// receivers of lines 19-22 or those of a receivers file.
void mark_geometry(Image& image, const PixelFrame& frame, const Page& page);

// An SVG frame for a picture of the model, depth growing down, with room
// for a colour bar of these labels.
SvgPlot model_plot(const PixelFrame& frame, double lo, double hi, const std::string& bar_label);

// The source type's name, from the program's table of source types.
inline const char* source_name(int source_type) {
  const SourceType* t = source_type_row(source_type);
  return t != nullptr ? t->name : "no source";
}

// The inner edges of the absorbing layer, when the run has one, as dashed
// lines on a picture of the model.
void mark_absorbing_layer(SvgPlot& plot, const PixelFrame& frame, const State& s);

// <figure> with its caption (HTML, already escaped).
std::string figure(const std::string& svg, const std::string& caption_html);

// The sections of the page.
std::string movie_section(const Page& page);
std::string gathers_section(const Page& page);
std::string medium_section(const Page& page);
std::string source_section(const Page& page);

// The function the source injects at the centre of its bell, as (t, value)
// points from the run's _src samples (src[j] is sample j + 1, at
// t = (j - 1) dt / 2): for a force the body force density rho dsrc/dt
// (central differences), for a moment the moment density src; no curve for
// a source_type that injects nothing.
struct ActingSource {
  Points curve;
  std::string what, unit;
};
ActingSource acting_source(const State& s, const std::vector<float>& src);

// Writes the movie (every snapshot, both components side by side) with
// ffmpeg; throws ToolError when ffmpeg is missing or fails.
void write_movie(const Page& page, const std::filesystem::path& out);
// ffmpeg on PATH, or empty.
std::filesystem::path find_ffmpeg();

}  // namespace cheb2d::tools
