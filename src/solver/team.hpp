// The team of threads that runs the time loop: one OpenMP team spans every
// step, so that a step costs barriers, not thread starts. What the driver
// sees: run_on_team starts the team, on_one_thread runs the serial work
// between steps; the step itself shares out jobs (share_jobs) and meets
// at team_barrier.
//
// The team waits at its own barrier rather than OpenMP's: a thread that
// arrives early spins only briefly, then sleeps in the kernel until the
// last one arrives. On a machine shared with other work a thread of the
// team is sometimes descheduled in the middle of a stage; the others then
// give their processors back instead of spinning for milliseconds (the
// OpenMP runtime's default), which would keep the late one waiting longer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#ifdef _OPENMP
#include <omp.h>
#endif

namespace cheb2d {

// A share of the grid points, [first, last).
struct Points {
  int first, last;
};

// Where the threads of a team spent their time, for the benchmarks: set
// team_times to an instance with room for the team before the time loop
// starts (nothing is allocated while it runs), nullptr to measure nothing.
// Between two barriers a thread works (or is descheduled while it holds
// work); at a barrier it waits. Only the elapsed time is read at a barrier:
// a thread's processor time is a system call, which on a virtual machine
// costs as much as a small stage.
struct TeamTimes {
  explicit TeamTimes(int max_threads = 64) : per_rank(static_cast<std::size_t>(max_threads)) {}
  struct Rank {
    double waiting = 0.0;     // seconds at barriers
    double working = 0.0;     // seconds between barriers
    double last_exit = -1.0;  // when it last left a barrier
  };
  std::vector<Rank> per_rank;
  double serial = 0.0;  // seconds of the work of on_one_thread
  long barriers = 0;    // barriers the team passed
  void clear() {
    std::fill(per_rank.begin(), per_rank.end(), Rank{});
    serial = 0.0;
    barriers = 0;
  }
  static double elapsed() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void arrive(int rank, double now) {
    Rank& r = per_rank[static_cast<std::size_t>(rank)];
    if (r.last_exit >= 0.0) r.working += now - r.last_exit;
  }
  void leave(int rank, double arrived) {
    Rank& r = per_rank[static_cast<std::size_t>(rank)];
    r.last_exit = elapsed();
    r.waiting += r.last_exit - arrived;
  }
};
inline TeamTimes* team_times = nullptr;

// The barrier of a team and the shares of a stage's jobs. Each thread
// starts on a share of its own, the same jobs at every stage of a run, so
// that it finds the operands and outputs of its jobs in its own cache
// (the rows of the differentiation matrices, the rate stores, the stage
// inputs it wrote); a thread whose share is done takes the last jobs of
// another's. Which thread runs a job does not change its result.
class TeamSync {
 public:
  // Before the team uses it: the number of threads that meet at it.
  void set_size(int size) {
    size_ = size;
    shares_ = std::make_unique<Share[]>(static_cast<std::size_t>(size));
    // No stage has this number until the count wraps, long after every
    // share has been opened.
    for (int r = 0; r < size; ++r) shares_[static_cast<std::size_t>(r)].word.store(pack(tag_mask, 0, 0));
  }

  // Returns once every thread of the team has called it.
  void wait(int rank) {
    using clock = std::chrono::steady_clock;
    TeamTimes* times = team_times;
    const double arrived = times ? TeamTimes::elapsed() : 0.0;
    if (times) times->arrive(rank, arrived);
    const unsigned gen = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) == size_ - 1) {
      arrived_.store(0, std::memory_order_relaxed);
      if (times) ++times->barriers;
      generation_.fetch_add(1, std::memory_order_release);
      // Waking is a system call; most barriers find every thread spinning.
      if (sleepers_.load() > 0) generation_.notify_all();
    } else {
      const auto spin_end = clock::now() + spin_time;
      for (int n = 1; generation_.load(std::memory_order_acquire) == gen; ++n) {
        pause();
        if (n % 64 == 0 && clock::now() > spin_end) {
          sleepers_.fetch_add(1);
          while (generation_.load(std::memory_order_acquire) == gen) generation_.wait(gen, std::memory_order_acquire);
          sleepers_.fetch_sub(1);
          break;
        }
      }
    }
    if (times) times->leave(rank, arrived);
  }

  // The stage a thread is in: the same number on every thread between two
  // barriers, since the count moves on only once all have arrived.
  unsigned stage() const { return generation_.load(std::memory_order_acquire) & tag_mask; }

  // The next job of the stage (jobs 0 .. jobs - 1) for thread `rank`: the
  // first left of its own share, else the last left of another's; -1 when
  // none is left.
  int next_job(int rank, unsigned stage, int jobs) {
    const int own = take(rank, stage, jobs, true);
    if (own >= 0) return own;
    for (int step = 1; step < size_; ++step) {
      const int job = take((rank + step) % size_, stage, jobs, false);
      if (job >= 0) return job;
    }
    return -1;
  }

  // How long a thread spins at a barrier before it sleeps: longer than the
  // stragglers of a stage usually take, far shorter than a time slice.
  static constexpr std::chrono::microseconds spin_time{200};

 private:
  // A share, [first, last) of the stage's jobs, packed with the stage it
  // belongs to into one word, so that its owner (taking from the front) and
  // other threads (from the back) change it by compare-and-swap. A share
  // that still carries an earlier stage is opened by whoever comes first.
  struct alignas(64) Share {
    std::atomic<std::uint64_t> word{0};
  };
  // Jobs per stage below 2^20: a stage of the largest grid has 8040.
  static constexpr int index_bits = 20;
  static constexpr std::uint64_t index_mask = (std::uint64_t{1} << index_bits) - 1;
  static constexpr unsigned tag_mask = (1u << (64 - 2 * index_bits)) - 1;
  static std::uint64_t pack(unsigned stage, int first, int last) {
    return (static_cast<std::uint64_t>(stage) << (2 * index_bits)) | (static_cast<std::uint64_t>(last) << index_bits) |
           static_cast<std::uint64_t>(first);
  }
  static unsigned stage_of(std::uint64_t w) { return static_cast<unsigned>(w >> (2 * index_bits)); }
  static int first_of(std::uint64_t w) { return static_cast<int>(w & index_mask); }
  static int last_of(std::uint64_t w) { return static_cast<int>((w >> index_bits) & index_mask); }

  int take(int owner, unsigned stage, int jobs, bool front) {
    std::atomic<std::uint64_t>& share = shares_[static_cast<std::size_t>(owner)].word;
    std::uint64_t w = share.load(std::memory_order_acquire);
    for (;;) {
      if (stage_of(w) != stage) {
        const auto edge = [&](int r) { return static_cast<int>(static_cast<long long>(jobs) * r / size_); };
        const std::uint64_t opened = pack(stage, edge(owner), edge(owner + 1));
        if (!share.compare_exchange_weak(w, opened, std::memory_order_acq_rel)) continue;
        w = opened;
      }
      const int first = first_of(w), last = last_of(w);
      if (first >= last) return -1;
      const std::uint64_t taken = front ? pack(stage, first + 1, last) : pack(stage, first, last - 1);
      if (share.compare_exchange_weak(w, taken, std::memory_order_acq_rel)) return front ? first : last - 1;
    }
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }
  alignas(64) std::atomic<int> arrived_{0};
  alignas(64) std::atomic<unsigned> generation_{0};
  alignas(64) std::atomic<int> sleepers_{0};
  std::unique_ptr<Share[]> shares_;
  int size_ = 1;
};

// What the threads of one team share: the first failure, whether the team
// stops, its barrier and job shares, and the request to leave the step
// undone: once `stop_requested` (when given) says so, every job left in
// the step is skipped, so that the team reaches the end of the step at once
// at any grid size. The step's field is then of no use: whoever reads
// `cut_short` after the step's last barrier stops the run.
struct TeamState {
  std::exception_ptr failure;
  bool stop = false;
  int size = 1;
  TeamSync sync;
  bool (*stop_requested)() = nullptr;
  std::atomic<bool> cut{false};
  // Asked before every job: a load, and the request's check.
  bool cut_short() {
    if (cut.load(std::memory_order_relaxed)) return true;
    if (stop_requested == nullptr || !stop_requested()) return false;
    cut.store(true, std::memory_order_relaxed);
    return true;
  }
};

// One thread's place in the team.
struct Team {
  int rank, size;
  Points points;  // this thread's share of the grid's points
  TeamState* shared;
};

// The share of npts points of thread `rank` of `size`: shares start on
// 16-float boundaries so that no two threads write the same cache line of a
// plane.
inline Points share_of(int npts, int rank, int size) {
  constexpr int block = 16;
  const int blocks = (npts + block - 1) / block;
  const auto edge = [&](int r) {
    return std::min(npts, static_cast<int>(static_cast<long long>(blocks) * r / size) * block);
  };
  return {edge(rank), edge(rank + 1)};
}

inline void team_barrier(const Team& team) { team.shared->sync.wait(team.rank); }

// The jobs 0 .. jobs - 1 of a stage: a thread runs those of its own share,
// then those left in the others' (TeamSync), then meets the team at its
// barrier.
template <class Job>
void share_jobs(const Team& team, int jobs, Job&& job) {
  TeamSync& sync = team.shared->sync;
  const unsigned stage = sync.stage();
  for (int n = sync.next_job(team.rank, stage, jobs); n >= 0; n = sync.next_job(team.rank, stage, jobs))
    if (!team.shared->cut_short()) job(n);
  team_barrier(team);
}

// Runs body(team) on every thread of a team of `threads` threads (on the
// calling thread alone when threads is 1), then rethrows the first failure
// of on_one_thread. Returns the size the team had (the OpenMP runtime may
// give fewer threads than asked on a busy machine). `stop_requested`, when
// given, is asked before every job of a step (TeamState).
template <class Body>
int run_on_team(int threads, int npts, Body&& body, bool (*stop_requested)() = nullptr) {
  TeamState shared;
  shared.stop_requested = stop_requested;
  threads = std::max(1, threads);
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
#ifdef _OPENMP
    const int rank = omp_get_thread_num(), size = omp_get_num_threads();
#else
    const int rank = 0, size = 1;
#endif
    // The team's own barrier counts the threads the runtime gave.
#pragma omp single
    {
      shared.size = size;
      shared.sync.set_size(size);
    }
    const Team team{rank, size, share_of(npts, rank, size), &shared};
    body(team);
  }
  if (shared.failure) std::rethrow_exception(shared.failure);
  return shared.size;
}

// One thread of the team runs `work` while the others wait for it at the
// team's barrier. A failure of `work` is kept for run_on_team and stops the
// team: every thread gets false, then and at every later call.
template <class Work>
bool on_one_thread(const Team& team, Work&& work) {
  if (team.rank == 0 && !team.shared->stop) {
    TeamTimes* times = team_times;
    const auto t0 = std::chrono::steady_clock::now();
    try {
      work();
    } catch (...) {
      team.shared->failure = std::current_exception();
    }
    team.shared->stop = team.shared->failure != nullptr;
    if (times) times->serial += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  team_barrier(team);
  // No thread reads stop again before the next barrier has passed, and only
  // rank 0 writes it, before a barrier.
  return !team.shared->stop;
}

}  // namespace cheb2d
