// A whole run in this process with every heap allocation counted: after the
// first step, where the thread team starts, up to and including the last
// step, which opens the seismogram files, the time loop allocates nothing,
// with a team of threads, range prints, run-time predictions and snapshots
// included.
//
// This program replaces the C allocation functions by counting wrappers
// around glibc's own, so that allocations of the C++ runtime, the OpenMP
// runtime and the program are all seen. It is its own test executable for
// that reason.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <sstream>
#include <streambuf>
#include <vector>

#include "test_support.hpp"

namespace {
std::atomic<long> allocations{0};
}

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  *out = memalign(alignment, n);
  return *out ? 0 : ENOMEM;
}
void free(void* p) { __libc_free(p); }
}

namespace cheb2d {
namespace {

// A console that takes every character and keeps none, without allocating.
class Discard : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

TEST(Allocation, TimeLoopAllocatesNothingAfterItsFirstStep) {
  testing::ParamFile square;
  // Range prints and predictions every third step, snapshots every third
  // step (enough to fill a file buffer and flush it), seismograms every step.
  square.set("nt", "40").set("icheck", "3").set("ssamp", "3").set("isamp", "1").set("ibound", "3");
  testing::ParamFile oblong = square;
  oblong.setting("nx", "70").setting("nz", "33").set("ixe", "60").set("izrec", "30");
  // The oblong grid runs without files (write_files false), as the Python
  // module runs without an outdir. Receivers interpolated from the grid on
  // the team, sources of two delays with their own time functions, spread
  // as point sources.
  testing::ScratchDir files;
  testing::write_file(files / "receivers.txt", "10 20\n500.5 333.25\n999 999\n");
  testing::write_file(files / "sources.txt", "400 400 1 0\n600 420 -1 0.0001\n");
  testing::ParamFile with_files = square;
  with_files.setting("receivers", (files / "receivers.txt").string())
      .setting("sources", (files / "sources.txt").string())
      .setting("point_source", "yes");
  // The fast products on a grid with the transform along x and the matrix
  // products along z.
  testing::ParamFile fast = square;
  fast.setting("nx", "400").setting("nz", "20").setting("arithmetic", "fast").set("ixe", "60").set("izrec", "10");
  fast.set("dt", "0.01");
  const std::vector<const testing::ParamFile*> runs = {&square, &oblong, &with_files, &fast};
  for (const testing::ParamFile* p : runs) {
    testing::ScratchDir dir;
    std::istringstream in(p->text());
    Discard sink;
    std::ostream console(&sink), err(&sink);
    std::vector<long> after_step;
    after_step.reserve(64);
    RunOptions options;
    options.outdir = dir.path();
    options.write_files = p != &oblong;
    options.threads = 3;
    const long before_run = allocations.load();
    options.on_step = [&](int, int) { after_step.push_back(allocations.load()); };
    const std::string grid = p == &square   ? "101 x 101"
                             : p == &oblong ? "71 x 34"
                             : p == &fast   ? "401 x 21, fast"
                                            : "receivers and sources files";
    ASSERT_EQ(run(in, console, err, options), exit_ok) << grid;
    ASSERT_EQ(after_step.size(), 40u) << grid;
    // The counter sees allocations at all: the set-up makes many.
    EXPECT_GT(after_step[0] - before_run, 0) << grid;
    for (std::size_t n = 1; n < after_step.size(); ++n)
      EXPECT_EQ(after_step[n] - after_step[n - 1], 0) << grid << ", step " << n + 1 << " allocated";
  }
}

}  // namespace
}  // namespace cheb2d
