// SIGINT, SIGTERM and SIGHUP stop a survey. The handler only notes the
// signal; the loops that wait for the jobs see it, stop the jobs, wait for
// them to end and let the report follow.
#pragma once

namespace cheb2d::survey {

// Installs the handler (system calls it interrupts are not restarted).
void catch_stop_signals();

// The first stop signal received; 0 when none.
int stop_signal_received();

}  // namespace cheb2d::survey
