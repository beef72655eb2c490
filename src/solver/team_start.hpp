// Whether the system gives the threads a team needs. The OpenMP runtime
// ends the process when it cannot create a thread of a team; a run asks
// first, with threads of the stack size the runtime gives its own, so that
// a limit on threads, processes or memory fails the run before it touches
// a file, with its own message.
#pragma once

namespace cheb2d {

struct TeamStart {
  int threads;  // the threads that could run at once, the caller's included
  int error;    // 0, or the errno of the thread that could not be created
};

// Creates wanted - 1 threads that wait until all have started, then ends
// them. A team of this size or smaller that has started in this process
// before is not asked again (the runtime keeps its threads).
TeamStart threads_that_start(int wanted);

// The stack size of the OpenMP runtime's threads set by OMP_STACKSIZE or
// GOMP_STACKSIZE (a number, then B, K, M or G; K when none), 0 when neither
// is set or readable (the system's default).
unsigned long long team_stack_size();

}  // namespace cheb2d
