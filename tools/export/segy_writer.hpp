// SEG-Y revision 1 files of seismograms, written with segyio: a textual
// header, a binary header, and one trace of IEEE floats per receiver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace cheb2d::tools {

// SEG-Y keeps 16-bit two's-complement integers in the binary header, so a
// trace holds at most this many samples and the interval at most this many
// microseconds.
inline constexpr int segy_max_samples = 32767;
inline constexpr int segy_max_interval_us = 32767;

// What one trace header says.
struct SegyTrace {
  int field_record = 1;  // the shot number; also the energy source point
  int channel = 1;       // the receiver number, 1-based
  double source_x = 0, source_depth = 0;
  double x = 0;       // receiver x, m
  double depth = 0;   // m below z = 0, written as a negative elevation
  double offset = 0;  // receiver x minus source x, m
};

struct SegyLayout {
  std::vector<std::string> text_lines;  // wrapped onto the 80-column cards C1 ... C38
  int samples = 0;                      // per trace
  int interval_us = 0;
  int traces_per_record = 0;  // receivers of one shot
  std::vector<SegyTrace> traces;
};

// The SEG-Y scalar (negative: divisor, positive: multiplier) that keeps the
// most decimals of values up to max_abs within 32-bit integers.
int coordinate_scalar(double max_abs);
// A value as stored under a scalar.
std::int32_t scaled(double value, int scalar);

// The 3200 characters of the textual header: the lines on cards C1 to C38,
// a line longer than a card continued on the next ones (broken at a blank
// where it can be), then "SEG Y REV1" and "END TEXTUAL HEADER" on C39, C40.
std::string text_header(const std::vector<std::string>& lines);
// The cards C1 to C38 that text_header gives these lines (more than 38 when
// they do not fit).
int text_cards(const std::vector<std::string>& lines);
inline constexpr int free_text_cards = 38;

// One value of a trace header: the first of its bytes (1-based, as the
// standard numbers them), its width (2 or 4) and the value.
struct HeaderValue {
  int byte, bytes;
  std::int32_t value;
};
// The trace headers of the layout, checked, trace after trace: what the
// SEG-Y files hold, and the SU files in their own byte order.
std::vector<std::vector<HeaderValue>> trace_headers(const SegyLayout& layout);

// Checks that every header value of the layout fits its field; throws
// ToolError (status_refused) naming the trace and the field.
void check_segy_layout(const SegyLayout& layout);

// A SEG-Y file written trace by trace: the headers when it is opened, the
// traces in the layout's order, then close(). The layout is checked first.
class SegyWriter {
 public:
  SegyWriter(const std::filesystem::path& path, const SegyLayout& layout);
  ~SegyWriter();
  SegyWriter(const SegyWriter&) = delete;
  SegyWriter& operator=(const SegyWriter&) = delete;

  // Writes the next `count` traces of the layout: count * samples values.
  void write_traces(const float* data, std::size_t count);
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes the whole file; data holds traces.size() traces of `samples`
// values, trace after trace.
void write_segy(const std::filesystem::path& path, const SegyLayout& layout, const std::vector<float>& data);

}  // namespace cheb2d::tools
