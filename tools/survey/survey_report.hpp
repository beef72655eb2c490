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

// "shot_003 done, 3 of 6 done, elapsed 0:12, left 0:06": `finished` shots of
// the `to_run` of this survey have finished so far, `done` of all `total`
// are done; the time left is the pace so far over the shots still to run.
std::string shot_progress_text(const std::string& name, const ShotView& view, int done, int total, int finished,
                               int to_run, double elapsed_seconds);

// The progress of a running survey on standard error: a line for every shot
// that finishes, or, on a terminal, one line redrawn in place (a failed
// shot's line stays above it).
class SurveyProgress {
 public:
  SurveyProgress(int total, int done_before, int to_run);
  ~SurveyProgress();
  SurveyProgress(const SurveyProgress&) = delete;
  SurveyProgress& operator=(const SurveyProgress&) = delete;

  void shot_finished(const std::string& name, const ShotView& view);
  // Text for standard error that must not land on the redrawn line.
  void message(const std::string& text);
  // Erases the redrawn line.
  void finish();

 private:
  int total_, done_, to_run_, finished_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<ProgressLine> line_;  // on a terminal only
};

// The report: a line per failed shot and per shot not run (with what the
// job runner knows of why, from `notes`), then the counts. Returns 0 when
// every shot is done, 1 otherwise.
int print_report(const std::vector<std::string>& names, const std::filesystem::path& outdir,
                 const std::map<std::string, std::string>& notes, std::ostream& out, std::ostream& err);

}  // namespace cheb2d::survey
