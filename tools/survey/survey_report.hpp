// What a survey tells its user: a line for every shot that finishes, and
// the report at the end. Both come from the shot folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "run/progress.hpp"
#include "shot_state.hpp"

namespace cheb2d::survey {

// "shot_003 done, 3 of 6 done, elapsed 0:12, left 0:06": `done` of all
// `total` shots are done so far; `left_out` names the machines left out.
std::string shot_progress_text(const std::string& name, const ShotView& view, int done, int total,
                               double elapsed_seconds, double left_seconds, const std::vector<std::string>& left_out);

// The time left of a survey whose `to_run` shots run `at_once` at a time
// (0: not known), `finished` of them so far in `elapsed_seconds`, with
// `mean_seconds` the mean run time of those that recorded it (0: none did):
// a run time for every shot left, shared by the shots that run at once;
// without those figures, the pace so far.
double time_left(int to_run, int finished, int at_once, double mean_seconds, double elapsed_seconds);

// The progress of a running survey on standard error: a line for every shot
// that finishes, or, on a terminal, one line redrawn in place (a failed
// shot's line stays above it).
class SurveyProgress {
 public:
  SurveyProgress(int total, int done_before, int to_run);
  ~SurveyProgress();
  SurveyProgress(const SurveyProgress&) = delete;
  SurveyProgress& operator=(const SurveyProgress&) = delete;

  // The shots that run at once, once the runner knows (0: not known).
  void set_at_once(int at_once) { at_once_ = at_once; }
  // A machine left out, named on every later line.
  void leave_out(const std::string& machine) { left_out_.push_back(machine); }
  // `seconds`: how long its run took, 0 when not known.
  void shot_finished(const std::string& name, const ShotView& view, double seconds);
  // Text for standard error that must not land on the redrawn line.
  void message(const std::string& text);
  // Erases the redrawn line.
  void finish();

 private:
  int total_, done_, to_run_, finished_ = 0, at_once_ = 0;
  int timed_ = 0;
  double run_seconds_ = 0.0;
  std::vector<std::string> left_out_;
  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<ProgressLine> line_;  // on a terminal only
};

// What the report says beyond the shot folders.
struct ReportNotes {
  std::map<std::string, std::string> jobs;      // how a shot's last job ended, by shot
  std::map<std::string, std::string> in_queue;  // "queued (Slurm task 4711_3)", "running (on ws2)", by shot
  std::string queued_arrays;                    // the Slurm job arrays still in the queue ("4711, 4712")
  std::vector<std::string> left_out;            // "alice@ws3: its login failed: ...", a machine each
};

// The report: the machines left out, a line per failed shot and per shot
// not run (with what the runner knows of why), then the counts. Returns 0
// when every shot is done, 1 otherwise.
int print_report(const std::vector<std::string>& names, const std::filesystem::path& outdir, const ReportNotes& notes,
                 std::ostream& out, std::ostream& err);

}  // namespace cheb2d::survey
