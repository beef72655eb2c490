// Progress lines and the final report of a survey.
#include "survey_report.hpp"

#include <unistd.h>

#include <cstdio>

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

// The not_run case leaves the switch for the return at the end, which gives the function a result
// on every path.
std::string state_text(const ShotView& view) {
  switch (view.state) {
    case ShotState::done: return "done";
    case ShotState::failed: return "failed";
    case ShotState::not_run: break;
  }
  return "did not finish";
}

// "exit status 4" of "exit status 4 (the run became unstable): ...", short
// enough for a progress line.
std::string short_reason(const ShotView& view) {
  // The first cut drops the message after the colon, the second the bracketed part: 'signal 9
  // (<.err>)' becomes 'signal 9'. Where a mark is missing, find gives npos and substr keeps the
  // whole text.
  std::string reason = view.detail.substr(0, view.detail.find(':'));
  return reason.substr(0, reason.find(" ("));
}

}  // namespace

std::string shot_progress_text(const std::string& name, const ShotView& view, int done, int total, int finished,
                               int to_run, double elapsed_seconds) {
  // Mean wall time per shot finished in this run, times the shots left; shots running side by side
  // are thereby allowed for. With 3 of 12 finished after 60 s, 20 s times 9 gives 180 s. Before
  // the first shot finishes the guard avoids a division by zero.
  const double left = finished > 0 ? elapsed_seconds / finished * (to_run - finished) : 0.0;
  std::string text = name + " " + state_text(view);
  if (view.state == ShotState::failed) text += " (" + short_reason(view) + ")";
  text += ", " + std::to_string(done) + " of " + std::to_string(total) + " done, elapsed " +
          clock_text(elapsed_seconds) + ", left " + clock_text(left);
  return text;
}

SurveyProgress::SurveyProgress(int total, int done_before, int to_run)
    : total_(total), done_(done_before), to_run_(to_run), start_(std::chrono::steady_clock::now()) {
  // Without a terminal line_ stays null, and the other methods test it to choose plain lines.
  if (::isatty(STDERR_FILENO))
    line_ = std::make_unique<ProgressLine>([](std::string_view bytes) { write_all(STDERR_FILENO, bytes); },
                                           terminal_columns(STDERR_FILENO), start_);
}

SurveyProgress::~SurveyProgress() { finish(); }

void SurveyProgress::shot_finished(const std::string& name, const ShotView& view) {
  // The counts go up before the text is made, so that it includes this shot. A failed shot raises
  // finished_ but not done_, which started from the shots done earlier.
  ++finished_;
  if (view.state == ShotState::done) ++done_;
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const std::string text =
      "cheb2d-survey: " + shot_progress_text(name, view, done_, total_, finished_, to_run_, elapsed);
  if (!line_) {
    write_all(STDERR_FILENO, text + "\n");
    return;
  }
  // A shot that is not done gets a line of its own that stays; a done one appears only in the live
  // line, which the next shot replaces.
  if (view.state != ShotState::done) message(text + "\n");
  line_->set_columns(terminal_columns(STDERR_FILENO));  // the window may have been resized
  line_->show(text, now);
}

void SurveyProgress::message(const std::string& text) {
  // The live line goes first, or the message would be written onto its end.
  if (line_) line_->clear();
  write_all(STDERR_FILENO, text);
}

void SurveyProgress::finish() {
  if (line_) line_->clear();
}

// Reads each state afresh from the shot's folder, so it serves equally after a run and for
// --report. Notes are used only for shots not run.
int print_report(const std::vector<std::string>& names, const fs::path& outdir,
                 const std::map<std::string, std::string>& notes, std::ostream& out, std::ostream& err) {
  int done = 0, failed = 0, not_run = 0;
  for (const std::string& name : names) {
    const ShotView view = view_of_shot(outdir, name);
    switch (view.state) {
      case ShotState::done: ++done; break;
      case ShotState::failed:
        ++failed;
        err << "cheb2d-survey: " << name << " failed with " << view.detail << '\n';
        break;
      case ShotState::not_run: {
        ++not_run;
        err << "cheb2d-survey: " << name << " did not finish (interrupted or not started)";
        if (!view.detail.empty()) err << ": " << view.detail;
        const auto note = notes.find(name);
        if (note != notes.end()) err << "; " << note->second;
        err << '\n';
        break;
      }
    }
  }
  out << "cheb2d-survey: " << names.size() << " shots: " << done << " done, " << failed << " failed, " << not_run
      << " not run\n";
  // One shot failed or not run is enough for status 1.
  if (failed + not_run == 0) return 0;
  out << "cheb2d-survey: the same command with --resume runs the failed and missing shots and keeps the done ones\n";
  return 1;
}

}  // namespace cheb2d::survey
