// The wave field as a movie: every snapshot of v_x and v_z as a frame, on
// one colour scale per component (or each frame on its own, on request).
// In the page the frames play as a CSS animation, which needs no script; a
// small inline script, when scripts run, adds a play button and a slider.
// With --movie, ffmpeg makes a video file of every frame.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "page.hpp"
#include "run/snapshot_fields.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that ffmpeg
// inherits the tool's environment.
extern char** environ;

namespace cheb2d::tools {

namespace fs = std::filesystem;

namespace {

// The largest one percent of |v| saturates, which keeps a few strong values from washing out the
// weaker waves.
constexpr double clip_quantile = 0.99;
// Limits the PNG files written per component for the page; the video takes every snapshot
// regardless.
constexpr int max_page_frames = 24;
// Values pooled for a common colour scale: every pixel of every frame, or
// an even sample of them when there are more.
constexpr std::size_t max_pooled_values = 2'000'000;

// Holds a reference, so the snapshot data must outlive the view. The values are all snapshots of
// one component, one after another.
struct ComponentView {
  const char* name;  // "v_x"
  const char* tag;   // "vx", in file names
  const std::vector<float>& values;
};

// k counts from 0, but the first snapshot is taken after ssamp steps: with ssamp = 50 and dt =
// 0.001, k = 0 gives 0.05 s.
double snapshot_time(const State& s, int k) { return static_cast<double>(k + 1) * s.ssamp * s.dt; }

std::vector<float> frame_pixels(const Page& page, const std::vector<float>& values, int k) {
  const GridShape& g = page.run.state().grid;
  // Snapshot k starts k * npts values in; the offset is widened first so that a long run does not
  // overflow int. Within a snapshot z runs fastest: with npz = 65, the point ix = 2, iz = 3 is
  // value 2 * 65 + 3 = 133.
  const GridView view{values.data() + static_cast<std::ptrdiff_t>(k) * g.npts(), g.npz(), 1};
  return page.frame.resample(view);
}

// The colour scale of each of `frames` of a component: each its own, or
// the one of every snapshot (whichever of them the page or the movie shows).
std::vector<float> frame_clips(const Page& page, const std::vector<float>& values, const std::vector<int>& frames) {
  std::vector<float> clips;
  // With a scale per frame only the requested frames are resampled, and clips[i] belongs to
  // frames[i].
  if (page.options.frame_scale) {
    for (int k : frames) clips.push_back(clip_level(frame_pixels(page, values, k), clip_quantile));
    return clips;
  }
  const std::size_t per_frame = static_cast<std::size_t>(page.frame.width()) * page.frame.height();
  const int nsnap = page.data.nsnap;
  // Keeps every stride-th pixel. A 400 x 240 picture has 96,000 pixels, so 50 snapshots give 4.8
  // million, a stride of 2 and 2.4 million pooled values; the division rounds down, so the limit
  // sets the stride rather than the exact count.
  const std::size_t stride = std::max<std::size_t>(1, per_frame * static_cast<std::size_t>(nsnap) / max_pooled_values);
  std::vector<float> pooled;
  // Runs on across frames instead of restarting, so the sample stays evenly spaced over the whole
  // sequence.
  std::size_t n = 0;
  // Goes over every snapshot rather than over `frames`; this is what gives the page and the video
  // the same common scale.
  for (int k = 0; k < nsnap; ++k)
    for (float v : frame_pixels(page, values, k))
      if (n++ % stride == 0) pooled.push_back(v);
  // The one value is repeated for each frame, so callers can index by frame without asking which
  // mode is on.
  clips.assign(frames.size(), clip_level(pooled, clip_quantile));
  return clips;
}

// The snapshots the page shows: all of them, or an even choice of
// max_page_frames with the first and the last.
std::vector<int> page_frames(int nsnap) {
  std::vector<int> frames;
  if (nsnap <= max_page_frames) {
    for (int k = 0; k < nsnap; ++k) frames.push_back(k);
    return frames;
  }
  // Spreads the choice over 0 .. nsnap - 1: for 100 snapshots the step is 99 / 23, about 4.3,
  // giving 0, 4, 9, ..., 99. More than 24 snapshots make the step larger than 1, so rounding never
  // picks the same one twice.
  for (int i = 0; i < max_page_frames; ++i)
    frames.push_back(static_cast<int>(std::lround(static_cast<double>(i) * (nsnap - 1) / (max_page_frames - 1))));
  return frames;
}

std::vector<int> all_frames(int nsnap) {
  std::vector<int> frames(static_cast<std::size_t>(nsnap));
  for (int k = 0; k < nsnap; ++k) frames[static_cast<std::size_t>(k)] = k;
  return frames;
}

// Shared by the page and the video. The markers go on after colouring, since they would otherwise
// be painted over.
Image frame_image(const Page& page, const std::vector<float>& values, int k, float clip) {
  Image image = diverging_image(frame_pixels(page, values, k), page.frame.width(), page.frame.height(), clip);
  mark_geometry(image, page.frame, page);
  return image;
}

// The step number follows the same k + 1 rule as snapshot_time, so time and step in the label
// agree.
std::string time_text(const State& s, int k) {
  return "t = " + short_number(snapshot_time(s, k), 5) + " s (step " + std::to_string((k + 1) * s.ssamp) + ")";
}

// One component's player: the axes and the colour bar once, a group per
// frame with its picture and its time (and its scale when frames have their own).
std::string component_player(const Page& page, const ComponentView& c, const std::vector<int>& frames,
                             double frame_seconds) {
  const State& s = page.run.state();
  // Indexed by the position i in `frames`, not by the snapshot number k; the two differ once the
  // page shows only a choice of the snapshots.
  const std::vector<float> clips = frame_clips(page, c.values, frames);
  // Needs at least one frame; movie_section returns before this point when there are no snapshots.
  // The shared axes and colour bar take this widest scale.
  const float widest = *std::max_element(clips.begin(), clips.end());
  SvgPlot plot = model_plot(page.frame, -widest, widest, c.name);
  const PixelFrame& f = page.frame;
  const bool animated = frames.size() > 1;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const int k = frames[i];
    char file[48];
    // The file name carries the snapshot's own number, counted from 1, while data-frame below is
    // the position among the frames shown, which is what the slider and the script count.
    std::snprintf(file, sizeof file, "frame_%03d_%s.png", k + 1, c.tag);
    write_png(page.dir / file, frame_image(page, c.values, k, clips[i]));
    std::string group =
        "<g class=\"frame\" data-frame=\"" + std::to_string(i + 1) + "\" data-time=\"" + escape(time_text(s, k)) + "\"";
    if (animated) {
      char delay[32];
      // Frame i starts its cycle i steps late, and until then the style sheet keeps it hidden, so
      // the frames take turns. All delays have to use the same frame_seconds as the period in
      // movie_style.
      std::snprintf(delay, sizeof delay, "%.3f", frame_seconds * static_cast<double>(i));
      group += " style=\"animation-delay:" + std::string(delay) + "s\"";
    }
    group += ">";
    plot.raw(group);
    plot.image(file, f.x_of(0), f.x_of(f.width()), f.z_of(0), f.z_of(f.height()));
    plot.raw(plot.title_markup(std::string(c.name) + ", " + time_text(s, k)));
    // Labels inside the group show and hide with their frame, so the numbers on the bar follow the
    // frame's own scale.
    if (page.options.frame_scale) plot.raw(plot.colour_bar_labels(-clips[i], clips[i]));
    plot.raw("</g>");
  }
  mark_absorbing_layer(plot, f, s);
  plot.axes("x (m)", "depth z (m)");
  // The bar is drawn once for all frames. Its last argument is false when each frame has its own
  // scale, as the groups then bring their own labels.
  plot.colour_bar("bar-movie-" + std::string(c.tag), map_colours(diverging, -1, 1), -widest, widest, c.name,
                  !page.options.frame_scale);
  const std::string scale = page.options.frame_scale
                                ? "each frame on its own scale (" + short_number(clip_quantile * 100, 3) +
                                      "th percentile of its |" + c.name + "|)"
                                : "one scale for every frame: ±" + short_number(widest, 3) + ", the " +
                                      short_number(clip_quantile * 100, 3) + "th percentile of |" + c.name +
                                      "| over all snapshots";
  return figure(plot.str(), escape(std::string(c.name) + ": " + scale + "; larger values saturate"));
}

// The animation's rules: frame i shows for the i-th of n equal parts of the
// period. Visibility, not opacity, is animated: browsers run it with the
// page's own clock rather than on a compositor of their own.
std::string movie_style(std::size_t n, double frame_seconds) {
  // A single frame needs no animation and simply stays visible.
  if (n <= 1) return "#movie g.frame{visibility:visible}";
  char rules[512];
  // For 24 frames of 1/3 s the period is 8 s and a frame hides at 4.1667 % of it. step-end holds
  // each keyframe's value until the next, so there is no in-between state. Once the script adds
  // the class `scripted`, the animation stops and only the frame with the class `on` shows. A
  // doubled %% yields one percent sign, and text beyond the buffer would be cut off.
  std::snprintf(rules, sizeof rules,
                "@keyframes movie-frame{0%%{visibility:visible}%.4f%%{visibility:hidden}100%%{visibility:hidden}}"
                "#movie g.frame{visibility:hidden;animation:movie-frame %.3fs step-end infinite}"
                "#movie.scripted g.frame{animation:none;visibility:hidden}"
                "#movie.scripted g.frame.on{visibility:visible}",
                100.0 / static_cast<double>(n), frame_seconds * static_cast<double>(n));
  return rules;
}

// Takes over from the CSS animation by adding the class `scripted`, then shows one group at a
// time. Frames count from 1, and current % n + 1 leads from the last back to the first. A null
// timer means paused. The number in #frame=K is limited to 1 .. n, so #frame=99 with 24 frames
// opens frame 24, paused. The ids and data attributes must match those written by movie_section.
constexpr const char* movie_script = R"(
(function () {
  var movie = document.getElementById("movie");
  var groups = movie.querySelectorAll("g.frame");
  var n = Number(movie.getAttribute("data-frames"));
  var stepMs = Number(movie.getAttribute("data-step-ms"));
  var slider = document.getElementById("movie-slider");
  var button = document.getElementById("movie-play");
  var label = document.getElementById("movie-time");
  var current = 1, timer = null;
  function show(k) {
    current = k;
    for (var i = 0; i < groups.length; i++) {
      var on = Number(groups[i].getAttribute("data-frame")) === k;
      groups[i].classList.toggle("on", on);
      if (on) label.textContent = "frame " + k + " of " + n + ", " + groups[i].getAttribute("data-time");
    }
    slider.value = k;
  }
  function play() {
    if (timer === null) timer = setInterval(function () { show(current % n + 1); }, stepMs);
    button.textContent = "Pause";
  }
  function pause() {
    clearInterval(timer);
    timer = null;
    button.textContent = "Play";
  }
  movie.classList.add("scripted");
  movie.querySelector(".movie-controls").hidden = false;
  slider.addEventListener("input", function () { pause(); show(Number(slider.value)); });
  button.addEventListener("click", function () { if (timer === null) play(); else pause(); });
  var asked = /^#frame=(\d+)$/.exec(location.hash);
  if (asked) {
    show(Math.min(n, Math.max(1, Number(asked[1]))));
    pause();
  } else {
    show(1);
    if (n > 1) play(); else pause();
  }
})();
)";

// Seconds a frame shows in the page: a short loop for few frames, at
// least 0.15 s a frame for many.
double page_frame_seconds(std::size_t n) { return std::clamp(8.0 / static_cast<double>(n), 0.15, 0.5); }

}  // namespace

std::string movie_section(const Page& page) {
  const State& s = page.run.state();
  const RunData& d = page.data;
  std::string html = "<section id=\"wavefield\"><h2>Wave field</h2>";
  // Leaving here keeps component_player from being called with an empty list of frames, for which
  // it has no largest scale to take.
  if (d.nsnap == 0)
    return html + "<p>The run took no snapshots (ssamp = " + std::to_string(s.ssamp) + ").</p></section>";
  const std::vector<int> frames = page_frames(d.nsnap);
  // Used for the style sheet, the script's timer and the delays of the groups, so all three keep
  // the same pace. 10 frames would get 0.8 s each and are held to 0.5 s.
  const double frame_seconds = page_frame_seconds(frames.size());
  std::string shown = std::to_string(d.nsnap) + " snapshots, one every " + std::to_string(s.ssamp) + " steps (" +
                      short_number(static_cast<double>(s.ssamp) * s.dt, 4) + " s)";
  if (static_cast<int>(frames.size()) < d.nsnap)
    shown += "; the page plays " + std::to_string(frames.size()) + " of them, evenly spread" +
             (page.options.movie ? "" : " (cheb2d-plot --movie writes a video of all)");
  html += "<p class=\"note\">" + escape(shown) +
          ". Resampled from the Chebyshev points to a uniform pixel grid by their coordinates. ✚ source, ▼ "
          "receivers (▲ below a receiver at the top edge, pointing up at it). The frames play by themselves; with "
          "scripts on, the controls pause and step them, and "
          "#frame=K at the end of the address opens frame K.</p>";
  char step_ms[32];
  std::snprintf(step_ms, sizeof step_ms, "%d", static_cast<int>(std::lround(frame_seconds * 1000)));
  html += "<style>" + movie_style(frames.size(), frame_seconds) + "</style>";
  html += "<div class=\"movie\" id=\"movie\" data-frames=\"" + std::to_string(frames.size()) + "\" data-step-ms=\"" +
          step_ms + "\">";
  // The controls start hidden because they do nothing without the script, which reveals them
  // itself.
  html +=
      "<div class=\"movie-controls\" hidden><button type=\"button\" id=\"movie-play\">Pause</button>"
      "<input type=\"range\" id=\"movie-slider\" min=\"1\" max=\"" +
      std::to_string(frames.size()) + "\" value=\"1\" aria-label=\"frame\"><output id=\"movie-time\"></output></div>";
  html += "<div class=\"row\">";
  // The fields and d.snapshots are parallel: entry f of one describes entry f of the other.
  const std::vector<const SnapshotField*> fields = chosen_snapshot_fields(s);
  for (std::size_t f = 0; f < fields.size(); ++f)
    html += component_player(page, {fields[f]->label, fields[f]->key, d.snapshots[f]}, frames, frame_seconds);
  // The script runs as soon as it is read and looks up its elements at once, so it has to come
  // after them in the page.
  html += "</div></div><script>" + std::string(movie_script) + "</script></section>";
  return html;
}

// Returns the first match in PATH order, or an empty path when there is none. The search is done
// here because posix_spawn, unlike posix_spawnp, does not look through PATH.
fs::path find_ffmpeg() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry in PATH stands for the current directory by POSIX convention.
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "ffmpeg";
    // Directories pass the X_OK test too, so they are ruled out separately.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
  }
  return {};
}

namespace {

// A video frame: v_x and v_z side by side under a line of text.
constexpr int movie_margin = 8, movie_text_scale = 2, movie_strip = 7 * movie_text_scale + 2 * movie_margin;
constexpr Rgb white_colour{255, 255, 255}, black_colour{0, 0, 0};

void paste(Image& to, const Image& from, int x0, int y0) {
  for (int y = 0; y < from.height(); ++y)
    for (int x = 0; x < from.width(); ++x) to.set(x0 + x, y0 + y, from.get(x, y));
}

// Runs ffmpeg reading raw RGB frames on its standard input; its messages
// go to `log`.
class Encoder {
 public:
  // Starts the process and keeps the pipe's write end. The destructor does not run when a
  // constructor throws, so each failure path here has to release its own descriptors.
  Encoder(const fs::path& ffmpeg, const fs::path& out, const fs::path& log, int width, int height, int fps) {
    int fds[2];
    if (::pipe(fds) != 0)
      throw ToolError(status_file_error, std::string("cannot make a pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // The child must not keep the write end: while it held a copy, its input would never reach end
    // of file and ffmpeg would not finish.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Errors go to a file rather than a second pipe, so nobody has to read them while frames are
    // being written.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Raw video has no header, so this size and the rgb24 format alone tell ffmpeg where a frame
    // ends; write() must send exactly width * height * 3 bytes each time.
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::vector<std::string> args = {ffmpeg.string(),
                                           "-hide_banner",
                                           "-loglevel",
                                           "error",
                                           "-y",
                                           "-f",
                                           "rawvideo",
                                           "-pix_fmt",
                                           "rgb24",
                                           "-s",
                                           size,
                                           "-framerate",
                                           std::to_string(fps),
                                           "-i",
                                           "pipe:0",
                                           "-c:v",
                                           "libx264",
                                           "-pix_fmt",
                                           "yuv420p",
                                           "-crf",
                                           "18",
                                           "-movflags",
                                           "+faststart",
                                           "-f",
                                           "mp4",
                                           out.string()};
    // These pointers refer to the strings in `args`, which must stay unchanged and alive until
    // posix_spawn returns. The list ends with a null pointer, as the call requires.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The result is itself the error number, so the message below uses rc and not errno.
    const int rc = posix_spawn(&pid_, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent then closes its read end, or the pipe would still have a reader after ffmpeg
    // died, and write() would block on a full pipe instead of failing.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      throw ToolError(status_file_error, quoted(ffmpeg) + ": cannot start: " + std::strerror(rc));
    }
    in_ = fds[1];
  }
  // Does its work when an exception ends write_movie before finish(). Closing comes first: ffmpeg
  // waits for the end of its input, so waiting before closing would hang. After finish() both
  // members are -1 and nothing is left to do.
  ~Encoder() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // False when ffmpeg stopped reading.
  bool write(const Image& frame) {
    const auto* p = reinterpret_cast<const char*>(frame.data());
    std::size_t left = static_cast<std::size_t>(frame.width()) * frame.height() * 3;
    while (left > 0) {
      // A pipe may take only part of the data, so the loop goes on from where the last write
      // stopped. The call blocks while the pipe is full, which holds the tool to ffmpeg's speed.
      const ssize_t n = ::write(in_, p, left);
      // A signal that arrives before any byte is written is no failure; the same piece is tried
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // ffmpeg's exit status (-1 when it did not exit normally).
  int finish() {
    ::close(in_);
    // Marks the descriptor as closed so that the destructor does not close it a second time.
    in_ = -1;
    int status = 0;
    // Closing the input above lets ffmpeg complete the file and exit; an interrupted wait is
    // repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
};

// A write to a pipe whose reader has gone fails with EPIPE instead of
// ending the tool, for as long as this lives.
class NoSigpipe {
 public:
  // The default action of SIGPIPE ends the process. The setting holds for the whole process, so
  // the earlier handler is kept and put back by the destructor.
  NoSigpipe() { previous_ = std::signal(SIGPIPE, SIG_IGN); }
  ~NoSigpipe() { std::signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int);
};

}  // namespace

void write_movie(const Page& page, const fs::path& out) {
  // Looked up before any resampling, so a missing ffmpeg is reported at once.
  const fs::path ffmpeg = find_ffmpeg();
  if (ffmpeg.empty())
    throw ToolError(status_file_error, "no movie written: ffmpeg is not installed (Debian's ffmpeg), or not on PATH");
  const State& s = page.run.state();
  const RunData& d = page.data;
  if (d.nsnap == 0) throw ToolError(status_refused, "no movie written: the run took no snapshots");
  const std::vector<int> frames = all_frames(d.nsnap);
  const std::vector<const SnapshotField*> fields = chosen_snapshot_fields(s);
  // Indexed as clips[field][frame], in the same order as `fields` and d.snapshots.
  std::vector<std::vector<float>> clips;
  for (const std::vector<float>& values : d.snapshots) clips.push_back(frame_clips(page, values, frames));
  // Sizes are rounded up to even below: a frame 241 pixels high gives 30 + 241 + 8 = 279, which
  // becomes 280.
  const int fw = page.frame.width(), fh = page.frame.height(), n = static_cast<int>(fields.size());
  // The fields side by side; x264 with yuv420p wants even sizes.
  const int width = ((n + 1) * movie_margin + n * fw + 1) / 2 * 2,
            height = (movie_strip + fh + movie_margin + 1) / 2 * 2;
  // Aims at about 8 s of video within 2 to 25 frames per second: 80 snapshots play at 10, 5
  // snapshots at 2, and 400 at 25, which takes 16 s.
  const int fps = std::clamp(static_cast<int>(std::lround(d.nsnap / 8.0)), 2, 25);

  // concat changes the path it is called on, hence the copy; out.mp4 gets out.mp4.log beside it.
  const fs::path log = fs::path(out).concat(".log");
  // Declared before the encoder, and so destroyed after it, to cover every write to the pipe.
  NoSigpipe no_sigpipe;
  Encoder encoder(ffmpeg, out, log, width, height, fps);
  bool fed = true;
  for (std::size_t i = 0; i < frames.size() && fed; ++i) {
    Image picture(width, height);
    // A new Image is filled with zeros, which is black, so the background has to be painted first.
    for (int y = 0; y < height; ++y) fill_row(picture, y, 0, width - 1, white_colour);
    const int text_y = movie_margin;
    for (int f = 0; f < n; ++f)
      draw_text(picture, (f + 1) * movie_margin + f * fw, text_y,
                std::string(fields[static_cast<std::size_t>(f)]->label) + "  scale " +
                    short_number(clips[static_cast<std::size_t>(f)][i], 3),
                black_colour, movie_text_scale);
    const std::string t = "t = " + short_number(snapshot_time(s, frames[i]), 5) + " s";
    // Placed by its width so that it ends at the right margin, whatever the number of digits.
    draw_text(picture, width - movie_margin - text_width(t, movie_text_scale), text_y, t, black_colour,
              movie_text_scale);
    for (int f = 0; f < n; ++f) {
      const std::size_t k = static_cast<std::size_t>(f);
      paste(picture, frame_image(page, d.snapshots[k], frames[i], clips[k][i]), (f + 1) * movie_margin + f * fw,
            movie_strip);
    }
    // A false result ends the loop, as further frames would have no reader.
    fed = encoder.write(picture);
  }
  // Must come before the log is read: only after ffmpeg has exited are its messages, and the
  // video, complete.
  const int status = encoder.finish();
  std::ifstream in(log);
  std::string said, line;
  while (std::getline(in, line))
    if (!line.empty()) said = line;  // the last message is the one that says why
  // The overload with an error code does not throw, so a log that cannot be deleted does not turn
  // a finished movie into an error.
  std::error_code ec;
  fs::remove(log, ec);
  // Both are checked because ffmpeg can accept every frame and still fail while encoding or
  // writing the file. The log is gone by now, so its last message travels in the exception.
  if (!fed || status != 0)
    throw ToolError(status_file_error, "no movie written: " + quoted(ffmpeg) + " failed (exit status " +
                                           std::to_string(status) + ")" + (said.empty() ? "" : ": " + said));
}

}  // namespace cheb2d::tools
