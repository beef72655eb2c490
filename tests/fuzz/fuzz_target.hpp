// What every fuzz target shares: its entry point, whether the last input
// was accepted (for the replay driver), and a failure that stops the
// fuzzer with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace cheb2d::fuzz {

// Whether the last input given to the entry point was accepted.
extern bool last_accepted;

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

inline void require(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

// A folder of its own for the target's files, made once and entered, so
// that no input reads or writes a file outside it.
void enter_scratch_folder();

}  // namespace cheb2d::fuzz
