#include "segy_writer.hpp"

#include <segyio/segy.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "run_files.hpp"

namespace cheb2d::tools {

namespace {

constexpr int text_line_count = 40;
constexpr int text_line_width = 80;
constexpr int segy_rev1 = 0x0100;
constexpr int fixed_length_traces = 1;
constexpr int seismic_data = 1;
constexpr int production_data = 1;
constexpr int metres = 1;
constexpr int as_recorded = 1;

[[noreturn]] void fail(const std::filesystem::path& path, const char* step, int code) {
  throw ToolError(status_file_error,
                  "'" + path.string() + "': segyio could not " + step + " (error " + std::to_string(code) + ")");
}

// segyio file handle, closed when it goes.
class SegyHandle {
 public:
  explicit SegyHandle(const std::filesystem::path& path) : path_(path), fp_(segy_open(path.c_str(), "w+b")) {
    if (fp_ == nullptr) throw ToolError(status_file_error, "'" + path.string() + "': cannot create the SEG-Y file");
  }
  ~SegyHandle() {
    if (fp_) segy_close(fp_);
  }
  segy_file* get() const { return fp_; }
  void close() {
    const int rc = segy_close(fp_);
    fp_ = nullptr;
    if (rc != SEGY_OK) fail(path_, "close the file", rc);
  }

 private:
  std::filesystem::path path_;
  segy_file* fp_;
};

void set_bin(char* bin, int field, int value) {
  if (segy_set_bfield(bin, field, value) != SEGY_OK) throw std::logic_error("bad SEG-Y binary header field");
}

void set_trace(char* header, int field, int value) {
  if (segy_set_field(header, field, value) != SEGY_OK) throw std::logic_error("bad SEG-Y trace header field");
}

}  // namespace

int coordinate_scalar(double max_abs) {
  static const int scalars[] = {-1000, -100, -10, 1, 10, 100, 1000, 10000};
  for (int s : scalars) {
    const double factor = s < 0 ? -s : 1.0 / s;
    if (max_abs * factor <= std::numeric_limits<std::int32_t>::max()) return s;
  }
  throw ToolError(status_refused, "coordinates of " + std::to_string(max_abs) + " m do not fit a SEG-Y trace header");
}

std::int32_t scaled(double value, int scalar) {
  const double factor = scalar < 0 ? -scalar : 1.0 / scalar;
  return static_cast<std::int32_t>(std::llround(value * factor));
}

std::string text_header(const std::vector<std::string>& lines) {
  std::string out;
  for (int i = 0; i < text_line_count; ++i) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "C%2d ", i + 1);
    std::string line = prefix;
    if (i < static_cast<int>(lines.size())) line += lines[static_cast<std::size_t>(i)];
    // The header is converted to EBCDIC: keep to printable ASCII.
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    line.resize(text_line_width, ' ');
    out += line;
  }
  return out;
}

void write_segy(const std::filesystem::path& path, const SegyLayout& layout, const std::vector<float>& data) {
  const int ns = layout.samples;
  if (static_cast<std::size_t>(ns) * layout.receivers.size() != data.size())
    throw std::logic_error("SEG-Y data does not match the layout");

  double max_x = std::fabs(layout.source_x), max_depth = std::fabs(layout.source_depth);
  for (const SegyReceiver& r : layout.receivers) {
    max_x = std::max(max_x, std::fabs(static_cast<double>(r.x)));
    max_depth = std::max(max_depth, std::fabs(static_cast<double>(r.depth)));
  }
  const int scalco = coordinate_scalar(max_x);
  const int scalel = coordinate_scalar(max_depth);

  SegyHandle fp(path);
  const std::string text = text_header(layout.text_lines);
  if (int rc = segy_write_textheader(fp.get(), 0, text.c_str()); rc != SEGY_OK)
    fail(path, "write the textual header", rc);

  char bin[SEGY_BINARY_HEADER_SIZE] = {};
  set_bin(bin, SEGY_BIN_JOB_ID, 1);
  set_bin(bin, SEGY_BIN_LINE_NUMBER, 1);
  set_bin(bin, SEGY_BIN_REEL_NUMBER, 1);
  set_bin(bin, SEGY_BIN_TRACES, static_cast<int>(layout.receivers.size()));
  set_bin(bin, SEGY_BIN_INTERVAL, layout.interval_us);
  set_bin(bin, SEGY_BIN_INTERVAL_ORIG, layout.interval_us);
  set_bin(bin, SEGY_BIN_SAMPLES, ns);
  set_bin(bin, SEGY_BIN_SAMPLES_ORIG, ns);
  set_bin(bin, SEGY_BIN_FORMAT, SEGY_IEEE_FLOAT_4_BYTE);
  set_bin(bin, SEGY_BIN_ENSEMBLE_FOLD, 1);
  set_bin(bin, SEGY_BIN_SORTING_CODE, as_recorded);
  set_bin(bin, SEGY_BIN_MEASUREMENT_SYSTEM, metres);
  set_bin(bin, SEGY_BIN_SEGY_REVISION, segy_rev1);
  set_bin(bin, SEGY_BIN_TRACE_FLAG, fixed_length_traces);
  set_bin(bin, SEGY_BIN_EXT_HEADERS, 0);
  if (int rc = segy_write_binheader(fp.get(), bin); rc != SEGY_OK) fail(path, "write the binary header", rc);
  if (int rc = segy_set_format(fp.get(), SEGY_IEEE_FLOAT_4_BYTE); rc != SEGY_OK)
    fail(path, "set the sample format", rc);

  const long trace0 = segy_trace0(bin);
  const int trace_bytes = segy_trsize(SEGY_IEEE_FLOAT_4_BYTE, ns);
  std::vector<float> samples(static_cast<std::size_t>(ns));
  for (std::size_t i = 0; i < layout.receivers.size(); ++i) {
    const SegyReceiver& r = layout.receivers[i];
    const int traceno = static_cast<int>(i);
    char header[SEGY_TRACE_HEADER_SIZE] = {};
    set_trace(header, SEGY_TR_SEQ_LINE, traceno + 1);
    set_trace(header, SEGY_TR_SEQ_FILE, traceno + 1);
    set_trace(header, SEGY_TR_FIELD_RECORD, 1);
    set_trace(header, SEGY_TR_NUMBER_ORIG_FIELD, r.number);
    set_trace(header, SEGY_TR_ENERGY_SOURCE_POINT, 1);
    set_trace(header, SEGY_TR_TRACE_ID, seismic_data);
    set_trace(header, SEGY_TR_DATA_USE, production_data);
    set_trace(header, SEGY_TR_OFFSET, static_cast<int>(std::lround(static_cast<double>(r.offset))));
    set_trace(header, SEGY_TR_RECV_GROUP_ELEV, scaled(-static_cast<double>(r.depth), scalel));
    set_trace(header, SEGY_TR_SOURCE_DEPTH, scaled(layout.source_depth, scalel));
    set_trace(header, SEGY_TR_ELEV_SCALAR, scalel);
    set_trace(header, SEGY_TR_SOURCE_GROUP_SCALAR, scalco);
    set_trace(header, SEGY_TR_SOURCE_X, scaled(layout.source_x, scalco));
    set_trace(header, SEGY_TR_GROUP_X, scaled(r.x, scalco));
    set_trace(header, SEGY_TR_COORD_UNITS, metres);
    set_trace(header, SEGY_TR_SAMPLE_COUNT, ns);
    set_trace(header, SEGY_TR_SAMPLE_INTER, layout.interval_us);
    if (int rc = segy_write_traceheader(fp.get(), traceno, header, trace0, trace_bytes); rc != SEGY_OK)
      fail(path, "write a trace header", rc);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i) * ns, ns, samples.begin());
    // segyio writes the bytes as given: turn the floats into SEG-Y's big-endian order first.
    segy_from_native(SEGY_IEEE_FLOAT_4_BYTE, ns, samples.data());
    if (int rc = segy_writetrace(fp.get(), traceno, samples.data(), trace0, trace_bytes); rc != SEGY_OK)
      fail(path, "write a trace", rc);
  }
  fp.close();
}

}  // namespace cheb2d::tools
