// Ctrl-C (SIGINT), SIGTERM and SIGHUP (a closed terminal, a dropped ssh
// session). Until a run starts on its files they end the program by their
// default action; while it writes them they ask it to stop, so that it
// closes its files, marks its record interrupted and flushes its log
// before it ends (exit status 128 + the signal's number). The run looks
// for a request between the jobs of a step and between the blocks of a
// long write, so that it stops within moments at any grid size.
#pragma once

namespace cheb2d {

// Installs the handlers (the program does, once, at its start). A signal
// that the process was started with ignored stays ignored.
void install_interrupt_handlers();
// Whether a signal asks the run to stop (true) or ends the process (false).
// Arming forgets a request that an earlier run in this process received.
void arm_interrupts(bool armed);
// The signal that asked the run to stop, or 0.
int interrupt_signal();
bool stop_requested();

// A run stopped by a signal, after `steps_done` whole steps (-1: those
// before the step under way, s.it - 1).
struct Interrupted {
  int signal;
  int steps_done = -1;
};

// Throws Interrupted when a signal asked the run to stop.
void stop_if_interrupted();
// A long write asks after every block of this many values (about a
// megabyte of records).
inline constexpr long long values_between_stop_checks = 1 << 16;

}  // namespace cheb2d
