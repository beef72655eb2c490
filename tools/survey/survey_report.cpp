// Progress lines and the final report of a survey.
#include "survey_report.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

std::string state_text(const ShotView& view) {
  switch (view.state) {
    case ShotState::done: return "done";
    case ShotState::failed: return "failed";
    // Leaves the switch for the return below, which also gives the function a value on every path.
    case ShotState::not_run: break;
  }
  return "did not finish";
}

// "exit status 4" of "exit status 4 (the run became unstable): ...", short
// enough for a progress line.
std::string short_reason(const ShotView& view) {
  // When there is no colon, find returns npos and substr keeps the whole text. The same holds for
  // the bracket on the next line.
  std::string reason = view.detail.substr(0, view.detail.find(':'));
  return reason.substr(0, reason.find(" ("));
}

}  // namespace

std::string shot_progress_text(const std::string& name, const ShotView& view, int done, int total,
                               double elapsed_seconds, double left_seconds, const std::vector<std::string>& left_out) {
  std::string text = name + " " + state_text(view);
  if (view.state == ShotState::failed) text += " (" + short_reason(view) + ")";
  text += ", " + std::to_string(done) + " of " + std::to_string(total) + " done, elapsed " +
          clock_text(elapsed_seconds) + ", left " + clock_text(left_seconds);
  // Opens the bracket at the first machine and separates the others with commas: two machines give
  // " (left out: ws2, ws3)".
  for (std::size_t i = 0; i < left_out.size(); ++i) text += (i == 0 ? " (left out: " : ", ") + left_out[i];
  if (!left_out.empty()) text += ")";
  return text;
}

// With 10 shots to run, 4 finished, 3 at once and a mean of 60 s, the result is 60 * 6 / 3 = 120
// s. Slots beyond the number of shots count for nothing: 8 slots for 4 shots divide by 4.
double time_left(int to_run, int finished, int at_once, double mean_seconds, double elapsed_seconds) {
  // Also keeps the division by finished below away from zero.
  if (finished <= 0 || finished >= to_run) return 0.0;
  // For example, 2 of 6 shots in 10 s leave 10 / 2 * 4 = 20 s.
  if (at_once <= 0 || mean_seconds <= 0.0) return elapsed_seconds / finished * (to_run - finished);  // the pace so far
  // The shots left, a run time each, shared by the slots: as many shots
  // finish in a run time as run at once.
  return mean_seconds * (to_run - finished) / std::min(at_once, to_run);
}

// The done count starts with the shots done earlier, so a resumed survey counts on from there,
// while finished_ starts at zero and is measured against to_run.
SurveyProgress::SurveyProgress(int total, int done_before, int to_run)
    : total_(total), done_(done_before), to_run_(to_run), start_(std::chrono::steady_clock::now()) {
  // Without a terminal line_ stays null, and the other methods test it to choose between plain
  // lines and the redrawn one.
  if (::isatty(STDERR_FILENO))
    line_ = std::make_unique<ProgressLine>([](std::string_view bytes) { write_all(STDERR_FILENO, bytes); },
                                           terminal_columns(STDERR_FILENO), start_);
}

SurveyProgress::~SurveyProgress() { finish(); }

void SurveyProgress::shot_finished(const std::string& name, const ShotView& view, double seconds) {
  // Counts every outcome, whereas done_ grows only on success: a failed shot shortens the time
  // left but does not raise the "done" figure.
  ++finished_;
  if (view.state == ShotState::done) ++done_;
  // A shot without a known run time stays out of the mean. Times of 40, 0 and 60 s give 100 / 2 =
  // 50 s.
  if (seconds > 0.0) {
    ++timed_;
    run_seconds_ += seconds;
  }
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double left = time_left(to_run_, finished_, at_once_, timed_ > 0 ? run_seconds_ / timed_ : 0.0, elapsed);
  const std::string text = "cheb2d-survey: " + shot_progress_text(name, view, done_, total_, elapsed, left, left_out_);
  if (!line_) {
    write_all(STDERR_FILENO, text + "\n");
    return;
  }
  // Goes out as a line of its own, newline included, before the redraw, so the next show does not
  // replace it. This covers shots that did not finish as well as failed ones.
  if (view.state != ShotState::done) message(text + "\n");
  line_->set_columns(terminal_columns(STDERR_FILENO));  // the window may have been resized
  line_->show(text, now);
}

void SurveyProgress::message(const std::string& text) {
  if (line_) line_->clear();
  write_all(STDERR_FILENO, text);
}

void SurveyProgress::finish() {
  if (line_) line_->clear();
}

int print_report(const std::vector<std::string>& names, const fs::path& outdir, const ReportNotes& notes,
                 std::ostream& out, std::ostream& err) {
  for (const std::string& machine : notes.left_out) err << "cheb2d-survey: left out " << machine << '\n';
  int done = 0, failed = 0, not_run = 0, queued = 0, running = 0;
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
        // A shot still in the queue counts as not run and also as running or queued. The break
        // skips the "did not finish" line, which would be wrong for it.
        if (const auto q = notes.in_queue.find(name); q != notes.in_queue.end()) {
          // rfind from position 0 tests the prefix: "running (on ws2)" counts as running, any
          // other text as queued.
          ++(q->second.rfind("running", 0) == 0 ? running : queued);
          err << "cheb2d-survey: " << name << " is " << q->second << '\n';
          break;
        }
        err << "cheb2d-survey: " << name << " did not finish ("
            << (view.interrupted ? "interrupted" : "interrupted or not started") << ")";
        if (!view.detail.empty() && !view.interrupted) err << ": " << view.detail;
        const auto note = notes.jobs.find(name);
        if (note != notes.jobs.end()) err << "; " << note->second;
        err << '\n';
        break;
      }
    }
  }
  // Done, failed and not run add up to the number of names. Running and queued are part of "not
  // run", which is why they follow it in brackets.
  out << "cheb2d-survey: " << names.size() << " shots: " << done << " done, " << failed << " failed, " << not_run
      << " not run";
  if (!notes.queued_arrays.empty() && running + queued > 0)
    out << " (" << running << " running, " << queued << " queued in Slurm job array " << notes.queued_arrays << ")";
  else if (running > 0)
    out << " (" << running << " running)";
  out << '\n';
  // An empty list of names also ends here with 0.
  if (failed + not_run == 0) return 0;
  // While arrays are queued the advice is to wait for them before using --resume. The status is 1
  // even if no shot has failed, because some are not done yet.
  if (!notes.queued_arrays.empty()) {
    out << "cheb2d-survey: --report shows them again; once the array has left the queue, the same command with "
           "--resume runs the shots not done\n";
    return 1;
  }
  out << "cheb2d-survey: the same command with --resume runs the failed and missing shots and keeps the done ones\n";
  return 1;
}

}  // namespace cheb2d::survey
