// Runs shots as Slurm job arrays: one task per shot, in as many arrays as
// the cluster's largest array needs.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "survey_report.hpp"

namespace cheb2d::survey {

// Slurm's MaxArraySize when the cluster does not say: array task ids run
// from 0 to one less than it.
inline constexpr int default_max_array_size = 1001;

struct SlurmPlan {
  std::vector<std::string> names;  // the shots to run, in shot order
  std::filesystem::path outdir;
  int jobs = 0;     // tasks at once; 0: as many as Slurm gives
  int threads = 1;  // per shot, and the CPUs each task asks for
  std::vector<std::string> sbatch_options;
  int max_array_size = default_max_array_size;
  int ranks = 1;  // per shot: its task's MPI ranks, each of `threads` CPUs
};

// The ids of the job arrays last submitted for outdir, one a line, in the
// order of their shots.
inline constexpr const char* slurm_job_name = "survey.slurm_job";

// The cluster's MaxArraySize, from `scontrol show config`; the default
// when scontrol does not give it.
int max_array_size();

// The ids of the job arrays last submitted for outdir that still have
// tasks queued or running; none without squeue.
std::vector<std::string> arrays_in_queue(const std::filesystem::path& outdir);

// Job ids as a list: "4711, 4712" with ", ", "4711,4712" for squeue -j.
std::string joined_ids(const std::vector<std::string>& ids, const std::string& between);

// "0-3%2" for 4 tasks, 2 at once.
std::string array_text(std::size_t tasks, int at_once);

// The shots of each array: names[first .. first + count).
struct ArraySlice {
  std::size_t first = 0, count = 0;
};
std::vector<ArraySlice> array_slices(std::size_t shots, int max_array_size);

// The batch script of one array: task i runs the shot job in the folder of
// names[first + i]; a failed run fails its task.
std::string batch_script(const SlurmPlan& plan, const ArraySlice& slice);

// Submits the arrays with sbatch, each after the one before when -j bounds
// the tasks at once; returns their ids, none when sbatch refused one (its
// message then went to `err`, and the arrays submitted before it are
// cancelled).
std::vector<std::string> submit_arrays(const SlurmPlan& plan, std::ostream& err);

// Waits until every task has left the queue, reporting each shot as its
// folder shows its outcome; a stop signal cancels the arrays first. Returns
// the stop signal (0 when none) and notes on shots whose task did not run.
struct SlurmWait {
  int stop_signal = 0;
  std::map<std::string, std::string> notes;
};
SlurmWait wait_for_arrays(const SlurmPlan& plan, const std::vector<std::string>& job_ids, SurveyProgress& progress);

// What the queue says of the shots of outdir's last submission: by shot,
// "queued (Slurm task 4711_3)" or "running (...)" for a task in the queue,
// and in `gone` a note on each task that has left it (with its output file
// where there is one).
struct TaskStates {
  std::map<std::string, std::string> in_queue, gone;
};
TaskStates task_states(const std::filesystem::path& outdir);

}  // namespace cheb2d::survey
