// Slurm as the job runner: sbatch, squeue and scancel.
#include "slurm_runner.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "child_process.hpp"
#include "files/text.hpp"
#include "shot_job.hpp"
#include "shot_state.hpp"
#include "stop_signals.hpp"

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

constexpr const char* script_name = "survey.sbatch";
constexpr const char* task_output_folder = "slurm";

// Quoted for the shell: nothing in it is expanded.
std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The blanks around a word of squeue's and sbatch's output.
constexpr std::string_view white_space = " \t\r\n";

std::string first_line(const std::string& s) { return trimmed(s.substr(0, s.find('\n')), white_space); }

// True while squeue lists a task of the job; an unknown job (one that ended
// long ago) is not queued. Unknown (squeue failed) counts as queued.
enum class Queue { queued, gone, unknown };
Queue queue_state(const std::string& job_id) {
  const Finished f = run_to_end({"squeue", "--noheader", "--format=%i", "--jobs=" + job_id});
  if (f.succeeded()) return trimmed(f.out, white_space).empty() ? Queue::gone : Queue::queued;
  if (f.err.find("Invalid job id") != std::string::npos) return Queue::gone;
  return Queue::unknown;
}

}  // namespace

std::string job_in_queue(const fs::path& outdir) {
  std::ifstream f(outdir / slurm_job_name);
  std::string id;
  std::getline(f, id);
  id = trimmed(id, white_space);
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return "";
  if (!find_on_path("squeue")) return "";
  return queue_state(id) == Queue::gone ? "" : id;
}

std::string array_text(std::size_t tasks, int at_once) {
  std::string text = "0";
  if (tasks > 1) text.append("-").append(std::to_string(tasks - 1));
  if (at_once > 0) text.append("%").append(std::to_string(at_once));
  return text;
}

std::string batch_script(const SlurmPlan& plan) {
  std::string script = "#!/bin/sh\n";
  script += "# cheb2d-survey: " + std::to_string(plan.names.size()) +
            " shots as one Slurm job array; task i runs the shot in the i-th\n# folder named below.\n";
  script += "set --";
  for (const std::string& name : plan.names) script += " " + name;
  script += "\nshift \"$SLURM_ARRAY_TASK_ID\"\n";
  script += "exec " + shell_quoted(own_executable().string()) + " --run-shot --threads " +
            std::to_string(plan.threads) + " " + shell_quoted(plan.outdir.string()) + "/\"$1\"\n";
  return script;
}

std::string submit_array(const SlurmPlan& plan, std::ostream& err) {
  const fs::path script = plan.outdir / script_name;
  {
    std::ofstream f(script, std::ios::binary | std::ios::trunc);
    f << batch_script(plan);
    if (!f) {
      err << "cheb2d-survey: cannot write " << script.string() << '\n';
      return "";
    }
  }
  fs::create_directories(plan.outdir / task_output_folder);
  // The working folder is outdir, so that the output pattern holds no
  // outside text; options given with --sbatch-option come last and win.
  std::vector<std::string> args = {"sbatch",
                                   "--parsable",
                                   "--job-name=cheb2d-survey",
                                   "--array=" + array_text(plan.names.size(), plan.jobs),
                                   "--cpus-per-task=" + std::to_string(plan.threads),
                                   "--chdir=" + plan.outdir.string(),
                                   std::string("--output=") + task_output_folder + "/%A_%a.out"};
  args.insert(args.end(), plan.sbatch_options.begin(), plan.sbatch_options.end());
  args.push_back(script.string());
  const Finished f = run_to_end(args);
  if (!f.succeeded()) {
    const std::string why = f.spawn_error != 0 ? std::string("cannot start sbatch") : first_line(f.err);
    err << "cheb2d-survey: sbatch refused the job array: " << (why.empty() ? "no message" : why) << '\n';
    return "";
  }
  // --parsable prints "id" or "id;cluster".
  const std::string id = first_line(f.out).substr(0, first_line(f.out).find(';'));
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
    err << "cheb2d-survey: sbatch gave no job id: " << first_line(f.out) << '\n';
    return "";
  }
  std::ofstream(plan.outdir / slurm_job_name, std::ios::trunc) << id << '\n';
  return id;
}

SlurmWait wait_for_array(const SlurmPlan& plan, const std::string& job_id, SurveyProgress& progress) {
  using Clock = std::chrono::steady_clock;
  SlurmWait result;
  std::set<std::string> waiting(plan.names.begin(), plan.names.end());
  // The folders are looked at every second, the queue every few seconds
  // (it is the controller's load), and once more when every shot is in.
  auto next_queue_look = Clock::now() + std::chrono::seconds(2);
  bool cancelled = false, gone = false;
  for (;;) {
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (read_outcome(plan.outdir / *it, *it).recorded) {
        progress.shot_finished(*it, view_of_shot(plan.outdir, *it));
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    if (waiting.empty() || gone) break;
    if (!cancelled && stop_signal_received() != 0) {
      cancelled = true;
      result.stop_signal = stop_signal_received();
      run_to_end({"scancel", job_id});
      progress.message("cheb2d-survey: cancelled Slurm job " + job_id + "; waiting for its tasks to end\n");
    }
    if (Clock::now() >= next_queue_look) {
      // A task that ended just before is in its folder: one more look.
      gone = queue_state(job_id) == Queue::gone;
      next_queue_look = Clock::now() + std::chrono::seconds(5);
      if (gone) continue;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  for (std::size_t i = 0; i < plan.names.size(); ++i)
    if (waiting.count(plan.names[i]))
      result.notes[plan.names[i]] =
          "its Slurm task " + job_id + "_" + std::to_string(i) + " left the queue; see " +
          (plan.outdir / task_output_folder / (job_id + "_" + std::to_string(i) + ".out")).string();
  return result;
}

}  // namespace cheb2d::survey
