#include "el_main.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "steps.hpp"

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

// The driver's end-of-step work, each with the steps it runs at.
std::vector<PeriodicTask> periodic_tasks(std::ostream& console, const RunOptions& options) {
  const auto every_step = [](const State&) { return true; };
  std::vector<PeriodicTask> tasks;
  // Seismogram samples every isamp steps, snapshots every ssamp steps, the
  // seismogram files at the last step.
  tasks.push_back({every_step, [&console](State& s) { el_output(s, console); }});
  // Process time counts the time of every thread: with a team of more than
  // one, the prediction takes elapsed time. Either clock reads from process
  // start at the first prediction.
  tasks.push_back({[](const State& s) { return s.it % s.icheck == 0; },
                   [&console, timer = std::optional<IntervalTimer>()](State& s) mutable {
                     if (!timer) timer.emplace(s.team_size > 1);
                     predict_runtime(s, *timer, console);
                   }});
  if (options.on_step) tasks.push_back({every_step, [on_step = options.on_step](State& s) { on_step(s.it, s.nt); }});
  return tasks;
}

void run_periodic_tasks(State& s, const std::vector<PeriodicTask>& tasks) {
  for (const PeriodicTask& t : tasks)
    if (t.due(s)) t.run(s);
}

}  // namespace

void time_loop(State& s, std::ostream& console, int steps, const std::vector<PeriodicTask>& tasks) {
  if (steps <= 0) return;
  run_on_team(s.threads, s.grid.npts(), [&](const Team& team) {
    prepare_operator(s, team);
    const bool started = on_one_thread(team, [&] {
      s.team_size = team.size;
      print_ranges_if_due(s, console);
    });
    if (!started) return;
    for (int step = 1; step <= steps; ++step) {
      runge_kutta_step(s, team);
      const bool go_on = on_one_thread(team, [&] {
        apply_boundary(s);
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

void run_time_loop(State& s, std::ostream& console, const RunOptions& options) {
  s.it = 1;
  prepare_output_files(s);
  time_loop(s, console, std::max(s.nt, 0), periodic_tasks(console, options));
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

float IntervalTimer::next() {
  float user, system;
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
  tarray_[0] = static_cast<float>(static_cast<double>(user) - last_user_);
  tarray_[1] = static_cast<float>(static_cast<double>(system) - last_system_);
  last_user_ = user;
  last_system_ = system;
  return static_cast<float>(static_cast<double>(tarray_[0]) + tarray_[1]);
}

int run(std::istream& in, std::ostream& console, std::ostream& err, const RunOptions& options) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.outdir = options.outdir;
  s.threads = thread_count(options.threads);
  try {
    banner(console);
    el_input(s, in, console);
    el_init(s, console);
    el_model(s);
    prepare_absorbing_layer(s);
    el_check(s, console);
    run_time_loop(s, console, options);
    s.close_files();
  } catch (const InputError& e) {
    console.flush();
    err << "cheb2d: " << e.what() << '\n';
    return exit_bad_parameters;
  } catch (const FileError& e) {
    console.flush();
    err << "cheb2d: " << e.what() << '\n';
    return exit_file_error;
  } catch (const std::bad_alloc&) {
    // The source store grows with nt; a run the machine cannot hold ends
    // like one whose files cannot be written.
    console.flush();
    err << "cheb2d: not enough memory for this run (nt = " << s.nt << ")\n";
    return exit_file_error;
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
  return exit_ok;
}

}  // namespace cheb2d
