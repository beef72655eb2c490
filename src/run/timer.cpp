/*
 * Turns clock readings that count up from the start into the lengths of intervals. read() gives
 * the seconds so far, and next() subtracts the stored reading, replaces it, keeps both differences
 * for the accessors and returns their sum. The stored reading begins at zero, so restart() is
 * needed where the time before the first interval must not count.
 */
#include "run/timer.hpp"

#include <sys/resource.h>

#include <chrono>

namespace cheb2d {

namespace {

constexpr double ticks_per_second = 10000000.0;  // 100 ns units

const auto process_start = std::chrono::steady_clock::now();

long long ticks(const timeval& tv) { return static_cast<long long>(tv.tv_sec) * 10000000LL + tv.tv_usec * 10LL; }

}  // namespace

void IntervalTimer::restart() { read(last_user_, last_system_); }

float IntervalTimer::next() {
  float user, system;
  read(user, system);
  tarray_[0] = static_cast<float>(static_cast<double>(user) - last_user_);
  tarray_[1] = static_cast<float>(static_cast<double>(system) - last_system_);
  last_user_ = user;
  last_system_ = system;
  return static_cast<float>(static_cast<double>(tarray_[0]) + tarray_[1]);
}

void IntervalTimer::read(float& user, float& system) const {
  if (wall_clock_) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - process_start);
    user = static_cast<float>(static_cast<double>(ms.count()) / 1000.0);
    // Elapsed time has no system share; a zero here lets next() add both parts in either mode.
    system = 0.0f;
  } else {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    user = static_cast<float>(static_cast<double>(ticks(ru.ru_utime)) / ticks_per_second);
    system = static_cast<float>(static_cast<double>(ticks(ru.ru_stime)) / ticks_per_second);
  }
}

}  // namespace cheb2d
