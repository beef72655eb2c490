// The program driver. A run is its phases in dependency order, one call
// each, in run_program: the banner; el_input, the parameter file and every
// refusal of it and of the files it names; el_init, el_model and the
// absorbing layer, computed from them; the warnings; the outputs (checked,
// the lock, the run record, the set-up files and report); the time loop,
// each step followed by its periodic tasks; the end, every file completed
// and the record's last word. The phases of el_input and el_init are listed
// here too, one call each. Failures map to messages and exit statuses in
// run_program alone.
#include "run/driver.hpp"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "parallel/spread.hpp"
#include "reading/medium_file.hpp"
#include "reading/parameter_file.hpp"
#include "reading/setting_files.hpp"
#include "run/energy_watch.hpp"
#include "run/interrupt.hpp"
#include "run/run_files.hpp"
#include "run/snapshot_fields.hpp"
#include "run/steps.hpp"
#include "run/timer.hpp"
#include "setup/warnings.hpp"
#include "solver/team_start.hpp"

namespace cheb2d {

namespace {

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
                    "(x = %.6g m, z = %.6g m); the run ends after this step with exit status %d, its files holding "
                    "NaN for every sample and snapshot after it\n",
                    s.it, static_cast<double>(s.it) * s.dt, at.comp == v_x ? "v_x" : "v_z", shown, at.ix, at.iz,
                    static_cast<double>(s.xco[at.ix]), static_cast<double>(s.zco[at.iz]), exit_unstable);
  err.write(line, std::min<int>(n, static_cast<int>(sizeof line) - 1));
  err.flush();
}

// Throws FileError once the console cannot be written (a full disk, or
// /dev/full): a run whose log is lost must not pass for a good one.
void check_console(std::ostream& console) {
  if (!console) throw FileError("cannot write standard output");
}

// Stops the run when a signal asks it to: on ranks, when one of them has
// the signal, every rank at the same point. `steps_done` is what the
// message counts, when the step that just ended is done.
void stop_if_interrupted(State& s, int steps_done = -1) {
  const int sig = s.spread ? static_cast<int>(s.ranks->largest(interrupt_signal())) : interrupt_signal();
  if (sig != 0) throw Interrupted{sig, steps_done};
}

// The points where the ranks of a run meet before going on: with the input
// read and the set-up computed, and with the files opened. A rank that
// fails before a gate brings its exit status to it (and to every gate after
// it), and every other rank ends there with that status, quietly.
struct PeersStopped {
  int status;
};
class RankGates {
 public:
  static constexpr int count = 2;
  explicit RankGates(Ranks*& ranks) : ranks_(ranks) {}
  void pass(int status = 0) {
    ++passed_;
    const int worst = static_cast<int>(ranks_->largest(status));
    if (worst != 0 && status == 0) throw PeersStopped{worst};
  }
  void close_all(int status) {
    while (passed_ < count) pass(status);
  }
  bool all_passed() const { return passed_ >= count; }

 private:
  Ranks*& ranks_;
  int passed_ = 0;
};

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
std::vector<PeriodicTask> periodic_tasks(const State& s, std::ostream& console, std::ostream& err,
                                         const RunOptions& options, const PredictionClocks& clocks) {
  const auto every_step = [](const State&) { return true; };
  const auto watch = std::make_shared<EnergyWatch>(s);
  std::vector<PeriodicTask> tasks;
  // Until the field first holds a value that is not finite.
  tasks.push_back({[](const State& s) { return s.unstable_step == 0; },
                   [&err](State& s) {
                     NonFinite at{};
                     const bool found = find_non_finite(s, at);
                     if (!(s.spread ? s.spread->agree_non_finite(found, at) : found)) return;
                     s.unstable_step = s.it;
                     report_instability(s, at, err);
                   }});
  // Seismogram samples every isamp steps, snapshots every ssamp steps, the
  // seismogram files at the last step.
  tasks.push_back({every_step, [&console](State& s) { el_output(s, console); }});
  // The console log is an output too: a run whose log is lost fails.
  tasks.push_back({every_step, [&console](State&) { check_console(console); }});
  // Energy that grows once the sources have ended, said once.
  if (!options.quiet)
    tasks.push_back(
        {[watch](const State& s) { return watch->due(s); }, [watch, &err](State& s) { watch->check(s, err); }});
  // Process time counts the time of every thread: with a team of more than
  // one, the prediction takes elapsed time. Either clock reads from the
  // run's start at the first prediction.
  tasks.push_back({[](const State& s) { return s.it % s.icheck == 0; },
                   [&console, clocks, timer = std::optional<IntervalTimer>()](State& s) mutable {
                     if (!timer) timer = s.team_size > 1 ? clocks.elapsed : clocks.process;
                     predict_runtime(s, *timer, console);
                   }});
  if (options.on_step) tasks.push_back({every_step, [on_step = options.on_step](State& s) { on_step(s.it, s.nt); }});
  // A signal that came since the step's jobs stops the run here, the step
  // and its outputs done; on ranks, every rank after the same step once one
  // of them has it.
  tasks.push_back(
      {[](const State& s) { return s.spread || stop_requested(); }, [](State& s) { stop_if_interrupted(s, s.it); }});
  tasks.insert(tasks.end(), options.tasks.begin(), options.tasks.end());
  return tasks;
}

void run_periodic_tasks(State& s, const std::vector<PeriodicTask>& tasks) {
  for (const PeriodicTask& t : tasks)
    if (t.due(s)) t.run(s);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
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
  // A step that a stop request cut short holds no field to treat, record
  // or write: the run stops before anything reads it.
  const auto stop_if_cut_short = [](const Team& team) {
    if (team.shared->cut_short()) throw Interrupted{interrupt_signal()};
  };
  // Set on one thread in the serial part of a step, read by all after it.
  bool ended = false;
  run_on_team(
      s.threads, s.patch_points(),
      [&](const Team& team) {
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
                  stop_if_cut_short(team);
                  apply_boundary(s);
                  copy_receiver_field(s);
                }))
              return;
            record_receivers_on_team(s, team, it);
          }
          const bool go_on = on_one_thread(team, [&] {
            stop_if_cut_short(team);
            if (!receivers_due) apply_boundary(s);
            run_periodic_tasks(s, tasks);
            // An unstable run ends with the step that found it so.
            ended = step == steps || s.unstable_step > 0;
            ++s.it;
            // The velocity ranges, the first action of the next step, close
            // the serial part of this one, so that a step has one serial part.
            if (!ended) print_ranges_if_due(s, console);
          });
          if (!go_on || ended) return;
        }
      },
      stop_requested);
}

int default_thread_count(int processors, double load) {
  processors = std::max(1, processors);
  if (!(load >= 0.0)) return processors;  // the load is not known
  const double free = processors - std::floor(load + 0.5);
  return static_cast<int>(
      std::clamp(free, static_cast<double>(std::min(2, processors)), static_cast<double>(processors)));
}

int thread_count(int requested) {
  if (requested > 0) return requested;
#ifdef _OPENMP
  if (std::getenv("OMP_NUM_THREADS") == nullptr) {
    // The team waits at each stage for its slowest thread, and a thread
    // that shares its processor with other work holds up all the others:
    // the processors the one-minute load average leaves free, measured
    // against fixed counts under background loads (docs/performance.md).
    // The count is the team's: OpenMP's own dynamic adjustment (by the
    // fifteen-minute average) is off.
    omp_set_dynamic(0);
    double load[1] = {-1.0};
    if (getloadavg(load, 1) != 1) load[0] = -1.0;
    return default_thread_count(omp_get_num_procs(), load[0]);
  }
  return std::max(1, omp_get_max_threads());
#else
  return 1;
#endif
}

namespace {

// The input phases of a run, in dependency order, the parameter file read.
void input_phases(State& s, const Parameters& p, std::ostream& console, const MediumGrid* nodes) {
  take_parameters(s, p);         // its values, dt in seconds
  validate_parameters(s);        // the refusals of the values
  check_source_settings(s);      // and of the source's settings
  read_medium(s, nodes);         // the media file of line 3, or the nodes given
  check_layer_breaks(s);         // breaks on its layers (z_breaks = layers)
  size_for_the_run(s);           // storage for the patches
  prepare_arithmetic(s);         // and for the arithmetic
  load_setting_files(s);         // the receivers, time function and sources files
  build_grid(s);                 // the grid
  init_der_matrix(s);            // and the differentiation matrices
  check_source_reaches_grid(s);  // a source whose bell misses every grid point
  report_input(s, console);      // " End input " and the settings
}

// The run's hold on its files and the set-up files; a run that writes no
// file takes no lock and keeps no record.
void open_outputs(State& s, std::optional<RunFiles>& files) {
  if (s.write_files) files.emplace(s);
  write_init_files(s);
}

// Every file completed, and the record's last word.
void close_outputs(State& s, std::optional<RunFiles>& files) {
  if (files)
    files->finish(s.unstable_step > 0 ? RunStatus::unstable : RunStatus::complete);
  else
    s.close_files();
}

}  // namespace

void el_input(State& s, std::istream& in, std::ostream& console, const MediumGrid* nodes) {
  write_text(console, " Begin input ");
  input_phases(s, read_parameter_file(in), console, nodes);
}

void el_input(State& s, const Parameters& p, std::ostream& console, const MediumGrid* nodes) {
  write_text(console, " Begin input ");
  input_phases(s, p, console, nodes);
}

void el_init(State& s, std::ostream& console) {
  write_text(console, " Begin init ");
  make_seismogram_store(s);       // the seismogram store of the settings' capacity
  build_source_time_function(s);  // src
  place_source(s, console);       // the source distribution
  place_receivers(s);             // the weights of a receivers file's receivers
  place_source_at_receivers(s);   // what the source distribution reads at them
  prepare_snapshot_fields(s);     // the snapshot fields' storage and files
  write_text(console, " End init ");
}

namespace {

// A team the system cannot give fails the run before any file is touched,
// with its own message, rather than inside the OpenMP runtime, which ends
// the process and leaves the record running and the lock behind.
struct TeamUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void check_team_starts(const State& s) {
#ifdef _OPENMP
  if (s.threads <= 1 || s.nt <= 0) return;
  const TeamStart start = threads_that_start(s.threads);
  if (start.error == 0) return;
  const std::string given = std::to_string(start.threads);
  throw TeamUnavailable("cannot start a team of " + std::to_string(s.threads) + " threads: the system gave " + given +
                        " (" + std::strerror(start.error) +
                        "), held back by a limit on threads, processes or memory (ulimit -u, -v or -s, "
                        "OMP_STACKSIZE); run with at most " +
                        given + " threads (OMP_NUM_THREADS, or threads in the Python module)");
#else
  (void)s;
#endif
}

// The whole program, with `input` reading the parameters into the state.
template <class Input>
int run_program(Input&& input, std::ostream& console, std::ostream& err, const RunOptions& options) {
  const PredictionClocks clocks = started_clocks();
  auto state = std::make_unique<State>();
  State& s = *state;
  if (options.ranks) s.ranks = options.ranks;
  RankGates gates(s.ranks);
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
  // On ranks, a failure before the time loop stops every rank at the next
  // gate; one in the time loop, which the others cannot wait for, ends
  // every rank's process (a stop signal's end is agreed, and a lost rank's
  // waits end on every rank).
  const auto stopped = [&](RunStatus status, const std::string& message, int exit_status) {
    console.flush();
    warn();
    if (files) files->stop(status);
    arm_interrupts(false);
    err << "cheb2d: " << message << '\n';
    if (s.ranks->size() > 1 && !s.ranks->broken()) {
      if (!gates.all_passed())
        gates.close_all(exit_status);
      else if (status != RunStatus::interrupted)
        s.ranks->abort(exit_status);
    }
    return exit_status;
  };
  try {
    banner(console);
    input(s);                    // el_input: the parameter file, every refusal
    el_init(s, console);         // the source time function, the source, the receivers
    el_model(s);                 // rho, mu and lambda
    check_source_in_fluid(s);    // a shear moment in water
    prepare_absorbing_layer(s);  // the layer's profiles
    spread_patches(s);           // every patch's rank, and the exchanges between ranks
    for (std::string& w : setup_warnings(s)) s.warnings.push_back(std::move(w));
    console.flush();
    warn();  // likely mistakes, on the error stream
    gates.pass();
    // Every refusal lies behind. From here a signal stops the run after
    // its step instead of ending the process.
    arm_interrupts(true);
    check_team_starts(s);  // the threads of the time loop, before any file is touched
    console.flush();
    check_console(console);  // before any file is touched
    open_outputs(s, files);  // checked, the lock, the record; _src, _xco, _zco, _gauss
    el_check(s, console);    // the set-up report and _rec
    if (options.on_setup) options.on_setup(s);
    gates.pass();
    stop_if_interrupted(s);
    prepare_output_files(s);  // the names and buffers of the loop's files
    s.it = 1;
    time_loop(s, console, std::max(s.nt, 0), periodic_tasks(s, console, err, options, clocks));
    stop_if_interrupted(s);
    console.flush();
    check_console(console);
    close_outputs(s, files);
    arm_interrupts(false);
  } catch (const InputError& e) {
    return stopped(RunStatus::failed, e.what(), exit_bad_parameters);
  } catch (const RunLocked& e) {
    return stopped(RunStatus::failed, e.what(), exit_locked);
  } catch (const FileError& e) {
    return stopped(RunStatus::failed, e.what(), exit_file_error);
  } catch (const TeamUnavailable& e) {
    return stopped(RunStatus::failed, e.what(), exit_file_error);
  } catch (const std::bad_alloc&) {
    // The source store grows with nt; a run the machine cannot hold ends
    // like one whose files cannot be written.
    return stopped(RunStatus::failed, "not enough memory for this run (nt = " + std::to_string(s.nt) + ")",
                   exit_file_error);
  } catch (const PeersStopped& p) {
    // Another rank failed and said why; this one has nothing to add.
    gates.close_all(p.status);
    return p.status;
  } catch (const RanksLost& e) {
    return stopped(RunStatus::interrupted, std::string(e.what()) + "; the run ends on every rank", exit_file_error);
  } catch (const Interrupted& i) {
    const int done = i.steps_done >= 0 ? i.steps_done : std::max(s.it - 1, 0);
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
