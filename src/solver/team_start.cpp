/*
 * Finds out whether a team of threads can start by really creating them. Each new thread blocks at
 * a shared gate, so that all of them exist at once, and the gate opens when creation has finished
 * or failed. The stack size read from the environment goes into the thread attributes first.
 */
#include "solver/team_start.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace cheb2d {

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};

void* wait_at_gate(void* arg) {
  Gate& gate = *static_cast<Gate*>(arg);
  std::unique_lock<std::mutex> lock(gate.mutex);
  // The predicate covers a thread that arrives after notify_all: it finds open already true and
  // does not sleep.
  gate.opened.wait(lock, [&] { return gate.open; });
  return nullptr;
}

unsigned long long stack_size_of(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (end == text) return 0;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  // Without a letter the number counts units of 1024 bytes: "512" gives 524288, "2M" gives
  // 2097152. Text left after the unit, as in "2MB", gives 0.
  unsigned long long unit = 1024;
  switch (std::toupper(static_cast<unsigned char>(*end))) {
    case 'B': unit = 1, ++end; break;
    case 'K': unit = 1024, ++end; break;
    case 'M': unit = 1024ull * 1024, ++end; break;
    case 'G': unit = 1024ull * 1024 * 1024, ++end; break;
    default: break;
  }
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  return *end == '\0' ? n * unit : 0;
}

}  // namespace

unsigned long long team_stack_size() {
  const unsigned long long omp = stack_size_of(std::getenv("OMP_STACKSIZE"));
  return omp != 0 ? omp : stack_size_of(std::getenv("GOMP_STACKSIZE"));
}

TeamStart threads_that_start(int wanted) {
  static std::atomic<int> started_before{1};
  if (wanted <= started_before.load()) return {wanted, 0};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (const unsigned long long stack = team_stack_size(); stack != 0) pthread_attr_setstacksize(&attr, stack);
  Gate gate;
  std::vector<pthread_t> threads;
  threads.reserve(static_cast<std::size_t>(wanted - 1));
  int error = 0;
  for (int i = 1; i < wanted && error == 0; ++i) {
    pthread_t t;
    error = pthread_create(&t, &attr, wait_at_gate, &gate);
    if (error == 0) threads.push_back(t);
  }
  {
    const std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.opened.notify_all();
  // The threads use gate, a local of this function, so all are joined before it returns.
  for (pthread_t t : threads) pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  const int started = static_cast<int>(threads.size()) + 1;
  // A failed attempt leaves the count alone, so the same size is tried again next time.
  if (error == 0) started_before.store(std::max(started_before.load(), started));
  return {started, error};
}

}  // namespace cheb2d
