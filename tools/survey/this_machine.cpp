#include "this_machine.hpp"

#include <sched.h>
#include <unistd.h>

namespace cheb2d::survey {

std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "unknown";
  return buf;
}

int processor_count() {
  // Those this process may run on (a cpuset or taskset may give it fewer
  // than the machine has), as nproc counts them.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace cheb2d::survey
