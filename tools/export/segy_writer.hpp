// SEG-Y revision 1 files of seismograms, written with segyio: a textual
// header, a binary header, and one trace of IEEE floats per receiver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cheb2d::tools {

// SEG-Y keeps 16-bit two's-complement integers in the binary header, so a
// trace holds at most this many samples and the interval at most this many
// microseconds.
inline constexpr int segy_max_samples = 32767;
inline constexpr int segy_max_interval_us = 32767;

struct SegyReceiver {
  int number;    // 1-based, written as the channel number
  float x;       // m
  float depth;   // m below z = 0, written as a negative elevation
  float offset;  // receiver x minus source x, m
};

struct SegyLayout {
  std::vector<std::string> text_lines;  // at most 40, each cut to 76 columns after its "Cnn " prefix
  int samples = 0;                      // per trace
  int interval_us = 0;
  float source_x = 0.0f, source_depth = 0.0f;
  std::vector<SegyReceiver> receivers;
};

// The SEG-Y scalar (negative: divisor, positive: multiplier) that keeps the
// most decimals of values up to max_abs within 32-bit integers.
int coordinate_scalar(double max_abs);
// A value as stored under a scalar.
std::int32_t scaled(double value, int scalar);

// The 3200 characters of the textual header.
std::string text_header(const std::vector<std::string>& lines);

// Writes the file; data holds receivers.size() traces of `samples` values,
// trace after trace.
void write_segy(const std::filesystem::path& path, const SegyLayout& layout, const std::vector<float>& data);

}  // namespace cheb2d::tools
