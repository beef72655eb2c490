#include "run/driver.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "files/run_lock.hpp"
#include "files/run_names.hpp"
#include "run/interrupt.hpp"
#include "run/steps.hpp"
#include "setup/warnings.hpp"

namespace cheb2d {

namespace {

constexpr double ticks_per_second = 10000000.0;  // 100 ns units

const auto process_start = std::chrono::steady_clock::now();

long long ticks(const timeval& tv) { return static_cast<long long>(tv.tv_sec) * 10000000LL + tv.tv_usec * 10LL; }

void banner(std::ostream& os) {
  write_text(os, " ----------------------------------- ");
  write_text(os, " ");
  write_text(os, " ");
  write_text(os, "  2D Elastic Chebyshev Method  ");
  write_text(os, " ");
  write_text(os, " ");
  write_text(os, " ----------------------------------- ");
}

void predict_runtime(const State& s, IntervalTimer& timer, std::ostream& console) {
  const float t = timer.next();
  const float minutes = static_cast<float>((t / static_cast<double>(s.icheck)) * static_cast<double>(s.nt) / 60.0);
  Record r;
  r.text(" Predicted total runtime : ").real(minutes).text("mins.");
  write(console, r);
}

// One line on the error stream at the first step whose v_x or v_z is not
// finite. It is written from a buffer on the stack: the time loop
// allocates nothing.
void report_instability(State& s, const NonFinite& at, std::ostream& err) {
  const char* shown = std::isnan(at.value) ? "NaN" : at.value > 0 ? "Infinity" : "-Infinity";
  char line[320];
  const int n =
      std::snprintf(line, sizeof line,
                    "cheb2d: the run became unstable at step %d (t = %.6g s): %s is %s at ix = %d, iz = %d "
                    "(x = %.6g m, z = %.6g m); it goes on to its last step and ends with exit status %d\n",
                    s.it, static_cast<double>(s.it) * s.dt, at.comp == v_x ? "v_x" : "v_z", shown, at.ix, at.iz,
                    static_cast<double>(s.xco[at.ix]), static_cast<double>(s.zco[at.iz]), exit_unstable);
  err.write(line, std::min<int>(n, static_cast<int>(sizeof line) - 1));
  err.flush();
}

// The two clocks the prediction may take, started when the run starts: its
// first interval counts from there (for the program, its own start; for a
// caller that runs in its process, this run's start).
struct PredictionClocks {
  IntervalTimer process{false}, elapsed{true};
};

PredictionClocks started_clocks() {
  PredictionClocks c;
  c.process.restart();
  c.elapsed.restart();
  return c;
}

// The driver's end-of-step work, each with the steps it runs at.
std::vector<PeriodicTask> periodic_tasks(std::ostream& console, std::ostream& err, const RunOptions& options,
                                         const PredictionClocks& clocks) {
  const auto every_step = [](const State&) { return true; };
  std::vector<PeriodicTask> tasks;
  // Until the field first holds a value that is not finite.
  tasks.push_back({[](const State& s) { return s.unstable_step == 0; },
                   [&err](State& s) {
                     NonFinite at{};
                     if (!find_non_finite(s, at)) return;
                     s.unstable_step = s.it;
                     report_instability(s, at, err);
                   }});
  // Seismogram samples every isamp steps, snapshots every ssamp steps, the
  // seismogram files at the last step.
  tasks.push_back({every_step, [&console](State& s) { el_output(s, console); }});
  // Process time counts the time of every thread: with a team of more than
  // one, the prediction takes elapsed time. Either clock reads from the
  // run's start at the first prediction.
  tasks.push_back({[](const State& s) { return s.it % s.icheck == 0; },
                   [&console, clocks, timer = std::optional<IntervalTimer>()](State& s) mutable {
                     if (!timer) timer = s.team_size > 1 ? clocks.elapsed : clocks.process;
                     predict_runtime(s, *timer, console);
                   }});
  if (options.on_step) tasks.push_back({every_step, [on_step = options.on_step](State& s) { on_step(s.it, s.nt); }});
  // A signal stops the run once its step is complete.
  tasks.push_back(
      {[](const State&) { return interrupt_signal() != 0; }, [](State&) { throw Interrupted{interrupt_signal()}; }});
  tasks.insert(tasks.end(), options.tasks.begin(), options.tasks.end());
  return tasks;
}

void run_periodic_tasks(State& s, const std::vector<PeriodicTask>& tasks) {
  for (const PeriodicTask& t : tasks)
    if (t.due(s)) t.run(s);
}

}  // namespace

void time_loop(State& s, std::ostream& console, int steps, const std::vector<PeriodicTask>& tasks) {
  if (steps <= 0) return;
  // Interpolating receivers of a receivers file is work over independent
  // outputs: the team shares it between the edge treatment and the tasks.
  s.receivers_on_team = !s.receiver_weights.empty();
  struct Reset {
    State& s;
    ~Reset() { s.receivers_on_team = false; }
  } reset{s};
  run_on_team(s.threads, s.grid.npts(), [&](const Team& team) {
    prepare_operator(s, team);
    const bool started = on_one_thread(team, [&] {
      s.team_size = team.size;
      print_ranges_if_due(s, console);
    });
    if (!started) return;
    for (int step = 1; step <= steps; ++step) {
      // Read before the step: it changes in the serial part of the step,
      // which a thread may enter while another still reads.
      const bool receivers_due = receivers_due_on_team(s);
      const int it = s.it;
      runge_kutta_step(s, team);
      if (receivers_due) {
        if (!on_one_thread(team, [&] {
              apply_boundary(s);
              copy_receiver_field(s);
            }))
          return;
        record_receivers_on_team(s, team, it);
      }
      const bool go_on = on_one_thread(team, [&] {
        if (!receivers_due) apply_boundary(s);
        run_periodic_tasks(s, tasks);
        ++s.it;
        // The velocity ranges, the first action of the next step, close the
        // serial part of this one, so that a step has one serial part.
        if (step < steps) print_ranges_if_due(s, console);
      });
      if (!go_on) return;
    }
  });
}

namespace {

void run_time_loop(State& s, std::ostream& console, std::ostream& err, const RunOptions& options,
                   const PredictionClocks& clocks) {
  s.it = 1;
  prepare_output_files(s);
  time_loop(s, console, std::max(s.nt, 0), periodic_tasks(console, err, options, clocks));
}

}  // namespace

int thread_count(int requested) {
  if (requested > 0) return requested;
#ifdef _OPENMP
  if (std::getenv("OMP_NUM_THREADS") == nullptr) {
    // Every processor, fewer when the machine is busy: the team waits at each
    // stage for its slowest thread, and a thread that shares its processor
    // with other work holds up all the others.
    omp_set_dynamic(1);
    return std::max(1, omp_get_num_procs());
  }
  return std::max(1, omp_get_max_threads());
#else
  return 1;
#endif
}

void IntervalTimer::restart() { read(last_user_, last_system_); }

float IntervalTimer::next() {
  float user, system;
  read(user, system);
  tarray_[0] = static_cast<float>(static_cast<double>(user) - last_user_);
  tarray_[1] = static_cast<float>(static_cast<double>(system) - last_system_);
  last_user_ = user;
  last_system_ = system;
  return static_cast<float>(static_cast<double>(tarray_[0]) + tarray_[1]);
}

void IntervalTimer::read(float& user, float& system) const {
  if (wall_clock_) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - process_start);
    user = static_cast<float>(static_cast<double>(ms.count()) / 1000.0);
    system = 0.0f;
  } else {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    user = static_cast<float>(static_cast<double>(ticks(ru.ru_utime)) / ticks_per_second);
    system = static_cast<float>(static_cast<double>(ticks(ru.ru_stime)) / ticks_per_second);
  }
}

namespace {

// A run's hold on its files, from the lock to the record's last word: the
// outputs are checked, the lock taken and the record written before the
// first output file; however the run ends, its record says how and the
// lock goes.
class RunFiles {
 public:
  explicit RunFiles(State& s) : s_(s) {
    check_outputs(s);
    lock_.acquire(s.output_path(run_lock_suffix), run_stem(s.seisfile));
    write_run_record(record_path(), s.record);
  }

  // The end of a run that reached it: every file completed, the files
  // written whole renamed, then the record.
  void finish(RunStatus status) {
    // A file that cannot be completed fails the run, but the seismograms
    // completed beside it still take their names.
    std::optional<FileError> failure;
    try {
      s_.close_files();
    } catch (const FileError& e) {
      failure = e;
    }
    commit_seismograms();
    if (failure) throw *failure;
    s_.record.status = status;
    write_run_record(record_path(), s_.record);
    lock_.release();
  }

  // The end of a run that stopped early: what is open is closed as far as
  // it goes, and the record says why; a failure here has nothing to add to
  // the one that stopped the run.
  void stop(RunStatus status) noexcept {
    try {
      s_.close_files();
    } catch (const FileError&) {
    }
    // Seismograms that could not take their names are this run's only
    // copy; those of a run that did not reach its end are not whole.
    if (!rename_failed_)
      for (OutputFile* f : {&s_.seis_x_file, &s_.seis_z_file}) f->discard();
    s_.record.status = status;
    try {
      write_run_record(record_path(), s_.record);
    } catch (const FileError&) {
    }
    lock_.release();
  }

 private:
  std::filesystem::path record_path() const { return s_.output_path(run_record_suffix); }

  // Renamed one after the other; when a rename fails, the message says
  // which outputs are this run's and where the others are.
  void commit_seismograms() {
    const std::vector<OutputFile*> files = {&s_.seis_x_file, &s_.seis_z_file};
    for (std::size_t i = 0; i < files.size(); ++i) {
      try {
        files[i]->commit();
      } catch (const FileError& e) {
        rename_failed_ = true;
        std::string old, kept;
        for (std::size_t j = i; j < files.size(); ++j) {
          if (!files[j]->staged()) continue;
          old += (old.empty() ? "" : " and ") + shown_name(files[j]->path());
          kept += (kept.empty() ? "" : " and ") + shown_name(files[j]->temporary());
        }
        throw FileError(std::string(e.what()) + "; every other output is this run's, " + old +
                        " not (this run's: " + kept + "); the record " + shown_name(record_path()) + " says failed");
      }
    }
  }

  State& s_;
  RunLock lock_;
  bool rename_failed_ = false;
};

const char* signal_name(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

void stop_if_interrupted() {
  if (const int sig = interrupt_signal()) throw Interrupted{sig};
}

}  // namespace

namespace {

// The whole program, with `input` reading the parameters into the state.
template <class Input>
int run_program(Input&& input, std::ostream& console, std::ostream& err, const RunOptions& options) {
  const PredictionClocks clocks = started_clocks();
  auto state = std::make_unique<State>();
  State& s = *state;
  s.outdir = options.outdir;
  s.write_files = options.write_files;
  s.threads = thread_count(options.threads);
  std::optional<RunFiles> files;
  std::size_t warned = 0;
  const auto warn = [&] {
    for (; warned < s.warnings.size(); ++warned)
      if (!options.quiet) err << "cheb2d: warning: " << s.warnings[warned] << '\n';
  };
  // Messages come after the console log written so far and the warnings,
  // and a run that stopped after its record was written says so in it.
  const auto stopped = [&](RunStatus status, const std::string& message, int exit_status) {
    console.flush();
    warn();
    if (files) files->stop(status);
    arm_interrupts(false);
    err << "cheb2d: " << message << '\n';
    return exit_status;
  };
  try {
    banner(console);
    input(s);
    el_init(s, console);
    el_model(s);
    prepare_absorbing_layer(s);
    for (std::string& w : setup_warnings(s)) s.warnings.push_back(std::move(w));
    console.flush();
    warn();
    // Every refusal lies behind. From here a signal stops the run after
    // its step instead of ending the process.
    arm_interrupts(true);
    // A run that writes no file takes no lock and keeps no record.
    if (s.write_files) files.emplace(s);
    write_init_files(s);
    el_check(s, console);
    if (options.on_setup) options.on_setup(s);
    stop_if_interrupted();
    run_time_loop(s, console, err, options, clocks);
    stop_if_interrupted();
    if (files)
      files->finish(s.unstable_step > 0 ? RunStatus::unstable : RunStatus::complete);
    else
      s.close_files();
    arm_interrupts(false);
  } catch (const InputError& e) {
    return stopped(RunStatus::failed, e.what(), exit_bad_parameters);
  } catch (const RunLocked& e) {
    return stopped(RunStatus::failed, e.what(), exit_locked);
  } catch (const FileError& e) {
    return stopped(RunStatus::failed, e.what(), exit_file_error);
  } catch (const std::bad_alloc&) {
    // The source store grows with nt; a run the machine cannot hold ends
    // like one whose files cannot be written.
    return stopped(RunStatus::failed, "not enough memory for this run (nt = " + std::to_string(s.nt) + ")",
                   exit_file_error);
  } catch (const Interrupted& i) {
    const int done = std::max(s.it - 1, 0);
    return stopped(RunStatus::interrupted,
                   std::string("interrupted by ") + signal_name(i.signal) + " after step " + std::to_string(done) +
                       " of " + std::to_string(std::max(s.nt, 0)) + "; the record " +
                       shown_name(s.output_path(run_record_suffix)) + " says interrupted",
                   128 + i.signal);
  } catch (...) {
    // A caller's task ended the run: its files are closed as far as they
    // go, its record says interrupted, and the caller gets its exception.
    console.flush();
    if (files) files->stop(RunStatus::interrupted);
    arm_interrupts(false);
    throw;
  }
  console.flush();
  if (s.seis_dropped > 0)
    err << "cheb2d: the seismogram store holds " << s.seis_capacity << " samples per component; " << s.seis_dropped
        << " samples per component were dropped\n";
  // The console log is an output too: a lost record must not pass as success.
  if (!console) {
    err << "cheb2d: cannot write standard output\n";
    return exit_file_error;
  }
  return s.unstable_step > 0 ? exit_unstable : exit_ok;
}

}  // namespace

int run(std::istream& in, std::ostream& console, std::ostream& err, const RunOptions& options) {
  return run_program([&](State& s) { el_input(s, in, console, options.medium); }, console, err, options);
}

int run(const Parameters& p, std::ostream& console, std::ostream& err, const RunOptions& options) {
  return run_program([&](State& s) { el_input(s, p, console, options.medium); }, console, err, options);
}

}  // namespace cheb2d
