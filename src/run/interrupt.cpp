/*
 * A signal handler and ordinary code share two flags: while armed, the handler just stores the
 * signal's number, and the run polls for it and throws outside the handler.
 */
#include "run/interrupt.hpp"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace cheb2d {

namespace {

volatile std::sig_atomic_t armed = 0;
volatile std::sig_atomic_t received = 0;

extern "C" void on_signal(int sig) {
  if (!armed) {
    // Ends the process as the signal would have without a handler.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    // The raised signal stays blocked until this handler returns, then ends the process.
    return;
  }
  received = sig;
}

}  // namespace

void install_interrupt_handlers() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = on_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    ::sigaction(sig, &act, nullptr);
  }
}

void arm_interrupts(bool on) {
  // Cleared before arming, so that a signal arriving in between is not erased.
  if (on) received = 0;
  armed = on ? 1 : 0;
}

int interrupt_signal() { return received; }

bool stop_requested() { return received != 0; }

void stop_if_interrupted() {
  if (const int sig = received) throw Interrupted{sig};
}

}  // namespace cheb2d
