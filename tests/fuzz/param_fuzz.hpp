// Shared between the fuzz entry point and the driver that replays inputs
// without libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace cheb2d {
// Whether the last input given to the entry point was accepted.
extern bool param_fuzz_last_accepted;
}  // namespace cheb2d
