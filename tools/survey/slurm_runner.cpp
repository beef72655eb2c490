// Slurm as the job runner: scontrol, sbatch, squeue and scancel.
#include "slurm_runner.hpp"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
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
constexpr const char* task_list_name = "survey.slurm_tasks";
constexpr const char* task_output_folder = "slurm";

// Quoted for the shell: nothing in it is expanded.
std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The blanks around a word of squeue's, sbatch's and scontrol's output and
// of the job file.
constexpr std::string_view white_space = " \t\r\n";

std::string first_line(const std::string& s) { return trimmed(s.substr(0, s.find('\n')), white_space); }

bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The job ids in outdir's job file: one a line (an older survey wrote one).
std::vector<std::string> recorded_jobs(const fs::path& outdir) {
  std::ifstream f(outdir / slurm_job_name);
  std::vector<std::string> ids;
  for (std::string line; std::getline(f, line);)
    if (all_digits(trimmed(line, white_space))) ids.push_back(trimmed(line, white_space));
  return ids;
}

// "4711_3" -> the shot its task runs, from the task list of the last submission.
std::map<std::string, std::string> recorded_tasks(const fs::path& outdir) {
  std::ifstream f(outdir / task_list_name);
  std::map<std::string, std::string> shots;
  std::string task, name;
  while (f >> task >> name) shots[task] = name;
  return shots;
}

// The tasks of the jobs that squeue lists, with their states ("4711_3" ->
// "RUNNING"); `known` is false when squeue could not tell.
struct Queue {
  bool known = false;
  std::map<std::string, std::string> tasks;
};
Queue look_at_queue(const std::vector<std::string>& job_ids) {
  Queue q;
  if (job_ids.empty()) {
    q.known = true;
    return q;
  }
  const Finished f =
      run_to_end({"squeue", "--noheader", "--array", "--format=%i %T", "--jobs=" + joined_ids(job_ids, ",")});
  if (!f.succeeded()) {
    // A job that ended long ago is unknown to squeue, and a list that
    // holds one is refused: each id alone then.
    const bool unknown_job = f.err.find("Invalid job id") != std::string::npos;
    if (!unknown_job || job_ids.size() == 1) {
      q.known = unknown_job;
      return q;
    }
    q.known = true;
    for (const std::string& id : job_ids) {
      const Queue one = look_at_queue({id});
      q.known = q.known && one.known;
      q.tasks.insert(one.tasks.begin(), one.tasks.end());
    }
    return q;
  }
  q.known = true;
  std::istringstream lines(f.out);
  std::string task, state;
  while (lines >> task >> state) q.tasks[task] = state;
  return q;
}

std::string queue_state_text(const std::string& state) {
  if (state == "RUNNING" || state == "COMPLETING" || state == "CONFIGURING") return "running";
  if (state == "PENDING" || state == "REQUEUED" || state == "SUSPENDED") return "queued";
  return "in the queue (" + state + ")";
}

std::string task_output(const fs::path& outdir, const std::string& task) {
  return (outdir / task_output_folder / (task + ".out")).string();
}

// "its Slurm task 4711_3 left the queue", pointing to its output if it wrote one.
std::string gone_note(const fs::path& outdir, const std::string& task) {
  std::string note = "its Slurm task " + task + " left the queue";
  std::error_code ec;
  if (fs::is_regular_file(task_output(outdir, task), ec)) note += "; see " + task_output(outdir, task);
  return note;
}

std::string script_path_of(const fs::path& outdir, std::size_t array) {
  return (outdir / (array == 0 ? std::string(script_name) : "survey_" + std::to_string(array + 1) + ".sbatch"))
      .string();
}

void cancel(const std::vector<std::string>& job_ids) {
  std::vector<std::string> args = {"scancel"};
  args.insert(args.end(), job_ids.begin(), job_ids.end());
  if (job_ids.empty()) return;
  run_to_end(args);
}

}  // namespace

int max_array_size() {
  const Finished f = run_to_end({"scontrol", "show", "config"});
  if (!f.succeeded()) return default_max_array_size;
  std::istringstream lines(f.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || trimmed(line.substr(0, eq), white_space) != "MaxArraySize") continue;
    const std::string value = trimmed(line.substr(eq + 1), white_space);
    int n = 0;
    const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
    if (r.ec == std::errc() && r.ptr == value.data() + value.size() && n > 0) return n;
  }
  return default_max_array_size;
}

std::string joined_ids(const std::vector<std::string>& ids, const std::string& between) {
  std::string text;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += between;
    text += ids[i];
  }
  return text;
}

std::vector<std::string> arrays_in_queue(const fs::path& outdir) {
  const std::vector<std::string> ids = recorded_jobs(outdir);
  if (ids.empty() || !find_on_path("squeue")) return {};
  const Queue q = look_at_queue(ids);
  std::vector<std::string> queued;
  for (const std::string& id : ids) {
    const auto it = q.tasks.lower_bound(id + "_");
    const bool listed = it != q.tasks.end() && it->first.rfind(id + "_", 0) == 0;
    if (!q.known || listed || q.tasks.count(id)) queued.push_back(id);
  }
  return queued;
}

std::string array_text(std::size_t tasks, int at_once) {
  std::string text = "0";
  if (tasks > 1) text.append("-").append(std::to_string(tasks - 1));
  if (at_once > 0) text.append("%").append(std::to_string(at_once));
  return text;
}

std::vector<ArraySlice> array_slices(std::size_t shots, int max_array_size) {
  std::vector<ArraySlice> slices;
  const std::size_t size = static_cast<std::size_t>(std::max(max_array_size, 1));
  for (std::size_t first = 0; first < shots; first += size) slices.push_back({first, std::min(size, shots - first)});
  return slices;
}

std::string batch_script(const SlurmPlan& plan, const ArraySlice& slice) {
  std::string script = "#!/bin/sh\n";
  script += "# cheb2d-survey: " + std::to_string(slice.count) +
            " shots as one Slurm job array; task i runs the shot in the i-th\n# folder named below.\n";
  script += "set --";
  for (std::size_t i = slice.first; i < slice.first + slice.count; ++i) script += " " + plan.names[i];
  script += "\nshift \"$SLURM_ARRAY_TASK_ID\"\n";
  script += "exec " + shell_quoted(own_executable().string()) + " --run-shot --threads " +
            std::to_string(plan.threads) + (plan.ranks > 1 ? " --ranks " + std::to_string(plan.ranks) : "") +
            " --exit-with-run " + shell_quoted(plan.outdir.string()) + "/\"$1\"\n";
  return script;
}

std::vector<std::string> submit_arrays(const SlurmPlan& plan, std::ostream& err) {
  const std::vector<ArraySlice> slices = array_slices(plan.names.size(), plan.max_array_size);
  std::error_code ec;
  for (std::size_t a = 1;; ++a) {
    // Scripts of an earlier, larger submission would mislead a reader.
    if (!fs::remove(script_path_of(plan.outdir, a), ec)) break;
  }
  fs::create_directories(plan.outdir / task_output_folder);
  std::vector<std::string> ids;
  std::ofstream(plan.outdir / slurm_job_name, std::ios::trunc).close();
  std::ofstream tasks(plan.outdir / task_list_name, std::ios::trunc);
  for (std::size_t a = 0; a < slices.size(); ++a) {
    const std::string script = script_path_of(plan.outdir, a);
    {
      std::ofstream f(script, std::ios::binary | std::ios::trunc);
      f << batch_script(plan, slices[a]);
      if (!f) {
        err << "cheb2d-survey: cannot write " << script << '\n';
        cancel(ids);
        return {};
      }
    }
    // The working folder is outdir, so that the output pattern holds no
    // outside text; options given with --sbatch-option come last and win.
    std::vector<std::string> args = {"sbatch",
                                     "--parsable",
                                     "--job-name=cheb2d-survey",
                                     "--array=" + array_text(slices[a].count, plan.jobs),
                                     "--cpus-per-task=" + std::to_string(plan.threads),
                                     "--chdir=" + plan.outdir.string(),
                                     std::string("--output=") + task_output_folder + "/%A_%a.out"};
    // With a bound on the tasks at once, the arrays run one after another.
    if (plan.jobs > 0 && !ids.empty()) args.push_back("--dependency=afterany:" + ids.back());
    // A shot on ranks: one task per rank, each with the shot's threads.
    if (plan.ranks > 1) args.push_back("--ntasks=" + std::to_string(plan.ranks));
    args.insert(args.end(), plan.sbatch_options.begin(), plan.sbatch_options.end());
    args.push_back(script);
    const Finished f = run_to_end(args);
    const std::string which =
        slices.size() > 1 ? " " + std::to_string(a + 1) + " of " + std::to_string(slices.size()) : std::string();
    // --parsable prints "id" or "id;cluster".
    const std::string id = f.succeeded() ? first_line(f.out).substr(0, first_line(f.out).find(';')) : "";
    if (!f.succeeded() || !all_digits(id)) {
      const std::string why = f.spawn_error != 0 ? std::string("cannot start sbatch")
                              : !f.succeeded()   ? first_line(f.err)
                                                 : "it gave no job id: " + first_line(f.out);
      err << "cheb2d-survey: sbatch refused the job array" << which << ": " << (why.empty() ? "no message" : why)
          << '\n';
      if (!ids.empty())
        err << "cheb2d-survey: the arrays submitted before it are cancelled: " << joined_ids(ids, ", ") << '\n';
      cancel(ids);
      return {};
    }
    ids.push_back(id);
    std::ofstream(plan.outdir / slurm_job_name, std::ios::app) << id << '\n';
    for (std::size_t i = 0; i < slices[a].count; ++i)
      tasks << id << '_' << i << ' ' << plan.names[slices[a].first + i] << '\n';
    tasks.flush();
  }
  return ids;
}

SlurmWait wait_for_arrays(const SlurmPlan& plan, const std::vector<std::string>& job_ids, SurveyProgress& progress) {
  using Clock = std::chrono::steady_clock;
  SlurmWait result;
  std::set<std::string> waiting(plan.names.begin(), plan.names.end());
  // The folders are looked at every second, the queue every few seconds
  // (it is the controller's load), and once more when every shot is in.
  auto next_queue_look = Clock::now() + std::chrono::seconds(2);
  bool cancelled = false, gone = false;
  for (;;) {
    for (auto it = waiting.begin(); it != waiting.end();) {
      const ShotOutcome o = read_outcome(plan.outdir / *it, *it);
      if (o.recorded) {
        progress.shot_finished(*it, view_of_shot(plan.outdir, *it), o.seconds);
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    if (waiting.empty() || gone) break;
    if (!cancelled && stop_signal_received() != 0) {
      cancelled = true;
      result.stop_signal = stop_signal_received();
      cancel(job_ids);
      progress.message("cheb2d-survey: cancelled Slurm job " + joined_ids(job_ids, ", ") +
                       "; waiting for its tasks to end\n");
    }
    if (Clock::now() >= next_queue_look) {
      // A task that ended just before is in its folder: one more look.
      gone = arrays_in_queue(plan.outdir).empty();
      next_queue_look = Clock::now() + std::chrono::seconds(5);
      if (gone) continue;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const TaskStates states = task_states(plan.outdir);
  for (const std::string& name : waiting)
    if (const auto it = states.gone.find(name); it != states.gone.end()) result.notes[name] = it->second;
  return result;
}

TaskStates task_states(const fs::path& outdir) {
  TaskStates states;
  const std::map<std::string, std::string> tasks = recorded_tasks(outdir);
  if (tasks.empty() || !find_on_path("squeue")) return states;
  const std::map<std::string, std::string> listed = look_at_queue(recorded_jobs(outdir)).tasks;
  for (const auto& [task, name] : tasks) {
    const auto it = listed.find(task);
    if (it != listed.end())
      states.in_queue[name] = queue_state_text(it->second) + " (Slurm task " + task + ")";
    else
      states.gone[name] = gone_note(outdir, task);
  }
  return states;
}

}  // namespace cheb2d::survey
