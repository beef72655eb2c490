// Runs shots as one Slurm job array: one task per shot.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "survey_report.hpp"

namespace cheb2d::survey {

struct SlurmPlan {
  std::vector<std::string> names;  // the shots to run, in shot order: task i runs names[i]
  std::filesystem::path outdir;
  int jobs = 0;     // tasks at once; 0: as many as Slurm gives
  int threads = 1;  // per shot, and the CPUs each task asks for
  std::vector<std::string> sbatch_options;
};

// The id of the last job array submitted for outdir.
inline constexpr const char* slurm_job_name = "survey.slurm_job";

// The id of the last job array submitted for outdir while some of its
// tasks are still queued or running; empty otherwise (or without squeue).
std::string job_in_queue(const std::filesystem::path& outdir);

// "0-3%2" for 4 tasks, 2 at once.
std::string array_text(std::size_t tasks, int at_once);

// The batch script: task i runs the shot job in the i-th folder.
std::string batch_script(const SlurmPlan& plan);

// Submits the array with sbatch; returns its job id, empty when sbatch
// refused it (its message then went to `err`).
std::string submit_array(const SlurmPlan& plan, std::ostream& err);

// Waits until every task has left the queue, reporting each shot as its
// folder shows its outcome; a stop signal cancels the array first. Returns
// the stop signal (0 when none) and notes on shots whose task did not run.
struct SlurmWait {
  int stop_signal = 0;
  std::map<std::string, std::string> notes;
};
SlurmWait wait_for_array(const SlurmPlan& plan, const std::string& job_id, SurveyProgress& progress);

}  // namespace cheb2d::survey
