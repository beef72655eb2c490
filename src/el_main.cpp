#include "el_main.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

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

void time_loop(State& s, std::ostream& console, const RunOptions& options) {
  IntervalTimer timer;
  s.it = 1;
  const int steps = std::max(s.nt, 0);
  prepare_output_files(s);
  evolve(s, console, steps, [&] {
    // Process time counts the time of every thread: with a team of more
    // than one, the prediction takes elapsed time. The team is known from
    // the first step on, before the timer's first reading.
    if (s.it == 1) timer = IntervalTimer(s.team_size > 1);
    el_output(s, console);
    if (s.it % s.icheck == 0) predict_runtime(s, timer, console);
    if (options.on_step) options.on_step(s.it, s.nt);
    ++s.it;
  });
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
    time_loop(s, console, options);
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
    err << "cheb2d: the seismogram store holds " << seis_capacity << " samples per component; " << s.seis_dropped
        << " samples per component were dropped\n";
  // The console log is an output too: a lost record must not pass as success.
  if (!console) {
    err << "cheb2d: cannot write standard output\n";
    return exit_file_error;
  }
  return exit_ok;
}

}  // namespace cheb2d
