// The team of threads that runs the time loop: one OpenMP team spans every
// step, so that a step costs barriers, not thread starts. Two helpers are
// all the driver sees: run_on_team starts the team, on_one_thread runs the
// serial work between steps.
#pragma once

#include <algorithm>
#include <exception>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace cheb2d {

// A share of the grid points, [first, last).
struct Points {
  int first, last;
};

// What the threads of one team share: the first failure, and whether the
// team stops.
struct TeamState {
  std::exception_ptr failure;
  bool stop = false;
  int size = 1;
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

inline void team_barrier() {
#pragma omp barrier
}

// Runs body(team) on every thread of a team of `threads` threads (on the
// calling thread alone when threads is 1), then rethrows the first failure
// of on_one_thread. Returns the size the team had (the OpenMP runtime may
// give fewer threads than asked on a busy machine).
template <class Body>
int run_on_team(int threads, int npts, Body&& body) {
  TeamState shared;
  threads = std::max(1, threads);
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
#ifdef _OPENMP
    const int rank = omp_get_thread_num(), size = omp_get_num_threads();
#else
    const int rank = 0, size = 1;
#endif
#pragma omp single
    shared.size = size;
    const Team team{rank, size, share_of(npts, rank, size), &shared};
    body(team);
  }
  if (shared.failure) std::rethrow_exception(shared.failure);
  return shared.size;
}

// One thread of the team runs `work` while the others wait for it (the
// single's barrier). A failure of `work` is kept for run_on_team and stops
// the team: every thread gets false, then and at every later call.
template <class Work>
bool on_one_thread(const Team& team, Work&& work) {
#pragma omp single
  {
    if (!team.shared->stop) {
      try {
        work();
      } catch (...) {
        team.shared->failure = std::current_exception();
      }
      team.shared->stop = team.shared->failure != nullptr;
    }
  }
  // No thread reads stop again before the next single has run, and only a
  // single writes it: the barriers of the step lie between.
  return !team.shared->stop;
}

}  // namespace cheb2d
