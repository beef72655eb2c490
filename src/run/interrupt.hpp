// Ctrl-C (SIGINT) and SIGTERM. Until a run starts on its files they end the
// program at once, by their default action; while it writes them they ask it to stop
// after the step under way, so that it closes its files, marks its record
// interrupted and flushes its log before it ends (exit status 128 + the
// signal's number).
#pragma once

namespace cheb2d {

// Installs the handlers (the program does, once, at its start). A signal
// that the process was started with ignored stays ignored.
void install_interrupt_handlers();
// Whether a signal asks the run to stop (true) or ends the process (false).
void arm_interrupts(bool armed);
// The signal that asked the run to stop, or 0.
int interrupt_signal();

// A run stopped by a signal.
struct Interrupted {
  int signal;
};

}  // namespace cheb2d
