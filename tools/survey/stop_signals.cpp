/*
 * Keeps the first stop signal in a flag for loops to poll; since a later signal leaves it
 * unchanged, the exit status names the first.
 */
#include "stop_signals.hpp"

#include <signal.h>

#include <initializer_list>

namespace cheb2d::survey {

namespace {

volatile sig_atomic_t first_stop = 0;

void note(int sig) {
  if (first_stop == 0) first_stop = sig;
}

}  // namespace

void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = note;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

int stop_signal_received() { return first_stop; }

}  // namespace cheb2d::survey
