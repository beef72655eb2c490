/*
 * Turns a SegyLayout into a SEG-Y file through segyio, refusing any header value its field cannot
 * hold. Header values are built as lists of field and integer, and each goes through `fitted`, so
 * building a list is also the check; the layout check, the header list for other formats and the
 * writer share these builders. The writer checks the whole layout before it creates the file, then
 * writes the textual and binary headers. Traces follow in layout order, counted by a cursor that
 * close() compares with the layout's trace count.
 */
#include "segy_writer.hpp"

#include <segyio/segy.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "run_files.hpp"

namespace cheb2d::tools {

namespace {

constexpr int text_line_count = 40;
constexpr int text_line_width = 80;
constexpr int card_prefix = 4;  // "C 1 "
constexpr int card_text = text_line_width - card_prefix;
constexpr int free_cards = free_text_cards;  // C39 and C40 close the header
// The major revision sits in the high byte and the minor in the low one, so this reads as 1.0.
constexpr int segy_rev1 = 0x0100;
constexpr int fixed_length_traces = 1;
constexpr int seismic_data = 1;
constexpr int production_data = 1;
constexpr int metres = 1;
constexpr int as_recorded = 1;

// A header field: its segyio number, its width, and its name for messages.
struct Field {
  // segyio numbers a field by its first byte, so the id serves both the segyio setters and the
  // byte positions that trace_headers hands out.
  int id;
  int bytes;  // 2 or 4
  const char* name;
};

constexpr Field tr_seq_line{SEGY_TR_SEQ_LINE, 4, "trace sequence number within line (bytes 1-4)"};
constexpr Field tr_seq_file{SEGY_TR_SEQ_FILE, 4, "trace sequence number within file (bytes 5-8)"};
constexpr Field tr_field_record{SEGY_TR_FIELD_RECORD, 4, "field record number (bytes 9-12)"};
constexpr Field tr_channel{SEGY_TR_NUMBER_ORIG_FIELD, 4, "channel number (bytes 13-16)"};
constexpr Field tr_source_point{SEGY_TR_ENERGY_SOURCE_POINT, 4, "energy source point (bytes 17-20)"};
constexpr Field tr_trace_id{SEGY_TR_TRACE_ID, 2, "trace identification code (bytes 29-30)"};
constexpr Field tr_data_use{SEGY_TR_DATA_USE, 2, "data use (bytes 35-36)"};
constexpr Field tr_offset{SEGY_TR_OFFSET, 4, "offset in whole metres (bytes 37-40)"};
constexpr Field tr_group_elevation{SEGY_TR_RECV_GROUP_ELEV, 4, "receiver group elevation (bytes 41-44)"};
constexpr Field tr_source_depth{SEGY_TR_SOURCE_DEPTH, 4, "source depth (bytes 49-52)"};
constexpr Field tr_elevation_scalar{SEGY_TR_ELEV_SCALAR, 2, "elevation scalar (bytes 69-70)"};
constexpr Field tr_coordinate_scalar{SEGY_TR_SOURCE_GROUP_SCALAR, 2, "coordinate scalar (bytes 71-72)"};
constexpr Field tr_source_x{SEGY_TR_SOURCE_X, 4, "source x (bytes 73-76)"};
constexpr Field tr_group_x{SEGY_TR_GROUP_X, 4, "group x (bytes 81-84)"};
constexpr Field tr_units{SEGY_TR_COORD_UNITS, 2, "coordinate units (bytes 89-90)"};
constexpr Field tr_delay{SEGY_TR_DELAY_REC_TIME, 2, "delay recording time (bytes 109-110)"};
constexpr Field tr_samples{SEGY_TR_SAMPLE_COUNT, 2, "samples in this trace (bytes 115-116)"};
constexpr Field tr_interval{SEGY_TR_SAMPLE_INTER, 2, "sample interval (bytes 117-118)"};

constexpr Field bin_job{SEGY_BIN_JOB_ID, 4, "job identification number (bytes 3201-3204)"};
constexpr Field bin_line{SEGY_BIN_LINE_NUMBER, 4, "line number (bytes 3205-3208)"};
constexpr Field bin_reel{SEGY_BIN_REEL_NUMBER, 4, "reel number (bytes 3209-3212)"};
constexpr Field bin_traces{SEGY_BIN_TRACES, 2, "data traces per ensemble (bytes 3213-3214)"};
constexpr Field bin_interval{SEGY_BIN_INTERVAL, 2, "sample interval (bytes 3217-3218)"};
constexpr Field bin_interval_orig{SEGY_BIN_INTERVAL_ORIG, 2, "original sample interval (bytes 3219-3220)"};
constexpr Field bin_samples{SEGY_BIN_SAMPLES, 2, "samples per trace (bytes 3221-3222)"};
constexpr Field bin_samples_orig{SEGY_BIN_SAMPLES_ORIG, 2, "original samples per trace (bytes 3223-3224)"};
constexpr Field bin_format{SEGY_BIN_FORMAT, 2, "sample format code (bytes 3225-3226)"};
constexpr Field bin_fold{SEGY_BIN_ENSEMBLE_FOLD, 2, "ensemble fold (bytes 3227-3228)"};
constexpr Field bin_sorting{SEGY_BIN_SORTING_CODE, 2, "trace sorting code (bytes 3229-3230)"};
constexpr Field bin_units{SEGY_BIN_MEASUREMENT_SYSTEM, 2, "measurement system (bytes 3255-3256)"};
constexpr Field bin_revision{SEGY_BIN_SEGY_REVISION, 2, "SEG-Y revision (bytes 3501-3502)"};
constexpr Field bin_fixed{SEGY_BIN_TRACE_FLAG, 2, "fixed length trace flag (bytes 3503-3504)"};
constexpr Field bin_extended{SEGY_BIN_EXT_HEADERS, 2, "extended textual headers (bytes 3505-3506)"};

// The value as the field's two's-complement integer, or a refusal that
// names the field and `where` (a trace, or the binary header).
std::int32_t fitted(const Field& f, double value, const std::string& where) {
  // Both limits are exact in a double, so the comparison happens before the cast to an integer,
  // where an out-of-range value would be undefined behaviour. For two bytes the range is -32768 to
  // 32767, and 40000 is refused.
  const double lo = f.bytes == 2 ? std::numeric_limits<std::int16_t>::min() : std::numeric_limits<std::int32_t>::min();
  const double hi = f.bytes == 2 ? std::numeric_limits<std::int16_t>::max() : std::numeric_limits<std::int32_t>::max();
  // The rounded value is what gets tested: 32767.4 becomes 32767 and passes. In the default
  // rounding mode a tie goes to the even neighbour, so 12.5 is stored as 12.
  const double rounded = std::nearbyint(value);
  // Written as a negated "in range" so that NaN, for which both comparisons are false, is refused
  // as well.
  if (!(rounded >= lo && rounded <= hi)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    throw ToolError(status_refused, where + ": " + f.name + " would be " + text + ", beyond the " +
                                        std::to_string(8 * f.bytes) + "-bit field of SEG-Y (" +
                                        std::to_string(static_cast<long long>(lo)) + " to " +
                                        std::to_string(static_cast<long long>(hi)) + ")");
  }
  return static_cast<std::int32_t>(rounded);
}

// Takes the 0-based index but counts from 1 in the message, like the sequence numbers in the
// header.
std::string trace_name(std::size_t i, const SegyTrace& t) {
  return "trace " + std::to_string(i + 1) + " (shot " + std::to_string(t.field_record) + ", receiver " +
         std::to_string(t.channel) + ")";
}

// One pair serves all traces of a layout, so that coordinates share a single scale throughout the
// file.
struct Scalars {
  int coordinate, elevation;
};

// x and depth get separate scalars so that large x values do not cost the depths their decimals:
// with x up to 3000000 m and depths up to 2000 m the result is -100 for x and -1000 for depth. A
// NaN coordinate never replaces the running maximum, because it compares false; `fitted` refuses
// it later. Without traces both maxima stay 0 and both scalars are -1000.
Scalars scalars_of(const SegyLayout& layout) {
  double max_x = 0, max_depth = 0;
  for (const SegyTrace& t : layout.traces) {
    max_x = std::max({max_x, std::fabs(t.source_x), std::fabs(t.x)});
    max_depth = std::max({max_depth, std::fabs(t.source_depth), std::fabs(t.depth)});
  }
  return {coordinate_scalar(max_x), coordinate_scalar(max_depth)};
}

// Every field of one trace header with its value.
std::vector<std::pair<Field, std::int32_t>> trace_fields(const SegyLayout& layout, const Scalars& sc, std::size_t i) {
  // The scalars must come from scalars_of for the same layout, since a finer one could push a
  // coordinate beyond 32 bits. Throws at the first value that does not fit, naming this trace.
  const SegyTrace& t = layout.traces[i];
  const std::string where = trace_name(i, t);
  const auto f = [&](const Field& field, double value) { return std::pair{field, fitted(field, value, where)}; };
  // Applies the inverse of what a reader does with the scalar: a reader divides by 100 for -100,
  // so 12.34 m is stored as 1234; for 10 it multiplies, so the value is divided by 10 here.
  // Rounding is left to `fitted`.
  const auto scaled_value = [](double v, int scalar) { return scalar < 0 ? v * -scalar : v / scalar; };
  return {
      f(tr_seq_line, static_cast<double>(i + 1)),
      f(tr_seq_file, static_cast<double>(i + 1)),
      f(tr_field_record, t.field_record),
      f(tr_channel, t.channel),
      f(tr_source_point, t.field_record),
      f(tr_trace_id, seismic_data),
      f(tr_data_use, production_data),
      f(tr_offset, t.offset),
      f(tr_group_elevation, scaled_value(-t.depth, sc.elevation)),
      f(tr_source_depth, scaled_value(t.source_depth, sc.elevation)),
      f(tr_elevation_scalar, sc.elevation),
      f(tr_coordinate_scalar, sc.coordinate),
      f(tr_source_x, scaled_value(t.source_x, sc.coordinate)),
      f(tr_group_x, scaled_value(t.x, sc.coordinate)),
      f(tr_units, metres),
      f(tr_delay, 0),
      f(tr_samples, layout.samples),
      f(tr_interval, layout.interval_us),
  };
}

// Sample count, interval and traces per record go into 16-bit fields, so a layout with more than
// 32767 of any of them is refused here. The zero for extended headers must agree with the file,
// where the first trace directly follows the binary header.
std::vector<std::pair<Field, std::int32_t>> binary_fields(const SegyLayout& layout) {
  const std::string where = "the binary header";
  const auto f = [&](const Field& field, double value) { return std::pair{field, fitted(field, value, where)}; };
  return {
      f(bin_job, 1),
      f(bin_line, 1),
      f(bin_reel, 1),
      f(bin_traces, layout.traces_per_record),
      f(bin_interval, layout.interval_us),
      f(bin_interval_orig, layout.interval_us),
      f(bin_samples, layout.samples),
      f(bin_samples_orig, layout.samples),
      f(bin_format, SEGY_IEEE_FLOAT_4_BYTE),
      f(bin_fold, 1),
      f(bin_sorting, as_recorded),
      f(bin_units, metres),
      f(bin_revision, segy_rev1),
      f(bin_fixed, fixed_length_traces),
      f(bin_extended, 0),
  };
}

// A system error is preferred as the cause; segyio's own code is given only when errno stayed 0.
[[noreturn]] void fail(const std::filesystem::path& path, const char* step, int code, int err) {
  const std::string cause = err != 0 ? std::strerror(err) : "segyio error " + std::to_string(code);
  throw ToolError(status_file_error, "'" + path.string() + "': cannot " + step + " (" + cause + ")");
}

// One call into segyio; a failure names the step and, where the system
// said why (a full disk, a file-size limit), the cause.
template <class Call>
void segy_step(const std::filesystem::path& path, const char* step, Call call) {
  // Successful calls need not reset errno, so a value left by earlier work would otherwise be
  // reported as the cause of this failure.
  errno = 0;
  const int rc = call();
  // errno is passed by value at once, before the message is put together, as building strings may
  // change it.
  if (rc != SEGY_OK) fail(path, step, rc, errno);
}

// Breaks a line into pieces of at most `width` columns, at the last blank
// before the limit where there is one; the pieces after the first are
// indented by two blanks.
std::vector<std::string> wrapped(const std::string& line, std::size_t width) {
  // Each line gives at least one piece, so an empty line keeps a blank card. The width must exceed
  // the two-blank indent, or the loop could not advance. With width 10, "abcdefgh ijkl" becomes
  // "abcdefgh" and "  ijkl".
  std::vector<std::string> out;
  std::string rest = line;
  std::string indent;
  while (indent.size() + rest.size() > width) {
    const std::size_t room = width - indent.size();
    // The search includes position `room` itself: a blank just past the limit lets the piece fill
    // all its columns.
    std::size_t cut = rest.rfind(' ', room);
    // A word longer than the room has no usable blank and is cut hard. A blank at position 0 is
    // not used either, as it would give an empty piece.
    if (cut == std::string::npos || cut == 0) cut = room;
    out.push_back(indent + rest.substr(0, cut));
    rest = rest.substr(cut);
    // If only blanks remain, find_first_not_of gives npos and the erase empties the rest, which
    // ends the loop.
    rest.erase(0, rest.find_first_not_of(' '));
    indent = "  ";
  }
  out.push_back(indent + rest);
  return out;
}

}  // namespace

int coordinate_scalar(double max_abs) {
  // Ordered from most decimals to fewest, so the first that fits is the best. For 3000000 m, -1000
  // would need 3000000000, above 2147483647, while -100 needs 300000000 and is returned.
  static const int scalars[] = {-1000, -100, -10, 1, 10, 100, 1000, 10000};
  for (int s : scalars) {
    const double factor = s < 0 ? -s : 1.0 / s;
    if (max_abs * factor <= std::numeric_limits<std::int32_t>::max()) return s;
  }
  throw ToolError(status_refused, "coordinates of " + std::to_string(max_abs) + " m do not fit a SEG-Y trace header");
}

// Rounds halves away from zero and makes no range check of its own: the scalar must suit the
// value, as one from coordinate_scalar for a maximum that covers it does. For example, 12.5 under
// -10 gives 125.
std::int32_t scaled(double value, int scalar) {
  const double factor = scalar < 0 ? -scalar : 1.0 / scalar;
  return static_cast<std::int32_t>(std::llround(value * factor));
}

// Uses the same wrapping and width as text_header, so a caller can tell from a count above
// free_text_cards that the header would be cut.
int text_cards(const std::vector<std::string>& lines) {
  std::size_t cards = 0;
  for (const std::string& line : lines) cards += wrapped(line, card_text).size();
  return static_cast<int>(cards);
}

std::string text_header(const std::vector<std::string>& lines) {
  std::vector<std::string> cards;
  for (const std::string& line : lines)
    for (std::string& piece : wrapped(line, card_text)) cards.push_back(std::move(piece));
  // Lines that do not fit are dropped, and the last free card is shortened to 72 columns to leave
  // room for the four of " ...", which marks the cut.
  if (cards.size() > free_cards) {
    cards.resize(free_cards);
    cards.back() = cards.back().substr(0, card_text - 4) + " ...";
  }
  // Pads a short text with blank cards, so that the two closing cards land at indices 38 and 39,
  // which are C39 and C40.
  cards.resize(free_cards);
  cards.push_back("SEG Y REV1");
  cards.push_back("END TEXTUAL HEADER");
  std::string out;
  for (int i = 0; i < text_line_count; ++i) {
    char prefix[8];
    // The number is padded to two columns, so the prefix takes exactly card_prefix characters on
    // all 40 cards.
    std::snprintf(prefix, sizeof prefix, "C%2d ", i + 1);
    std::string line = prefix + cards[static_cast<std::size_t>(i)];
    // The header is converted to EBCDIC: keep to printable ASCII.
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    // Prefix and text are at most 4 + 76 columns, so this only pads. Forty cards of 80 give the
    // 3200 characters that the textual header must have.
    line.resize(text_line_width, ' ');
    out += line;
  }
  return out;
}

std::vector<std::vector<HeaderValue>> trace_headers(const SegyLayout& layout) {
  // The scalars need a pass over all traces before the first header can be built. The binary
  // header's fields are not checked on this path.
  const Scalars sc = scalars_of(layout);
  std::vector<std::vector<HeaderValue>> headers;
  headers.reserve(layout.traces.size());
  for (std::size_t i = 0; i < layout.traces.size(); ++i) {
    std::vector<HeaderValue>& h = headers.emplace_back();
    // segyio numbers each field by its first byte.
    for (const auto& [field, value] : trace_fields(layout, sc, i)) h.push_back({field.id, field.bytes, value});
  }
  return headers;
}

void check_segy_layout(const SegyLayout& layout) {
  // The returned lists are dropped; building them is the check. The binary header goes first, so a
  // sample count that is too large is reported once for the file and not as a fault of trace 1.
  binary_fields(layout);
  const Scalars sc = scalars_of(layout);
  for (std::size_t i = 0; i < layout.traces.size(); ++i) trace_fields(layout, sc, i);
}

// The state between calls: `next` is the 0-based index of the trace to be written, and `fp` is
// null before opening and after close().
struct SegyWriter::Impl {
  Impl(const std::filesystem::path& p, const SegyLayout& l) : path(p), layout(l) {}
  std::filesystem::path path;
  // Held by reference, so the caller's layout must outlive the writer and stay unchanged: later
  // trace headers are built from it with scalars computed at opening.
  const SegyLayout& layout;
  Scalars scalars{};
  segy_file* fp = nullptr;
  long trace0 = 0;
  int trace_bytes = 0;
  std::size_t next = 0;
  // Holds one trace for the byte swap, which works in place and must not alter the caller's data.
  std::vector<float> samples;
};

SegyWriter::SegyWriter(const std::filesystem::path& path, const SegyLayout& layout)
    : impl_(std::make_unique<Impl>(path, layout)) {
  // All checks come before the file is opened, because "w+b" empties an existing file: a refused
  // layout leaves it as it was.
  const auto bin_values = binary_fields(layout);
  impl_->scalars = scalars_of(layout);
  for (std::size_t i = 0; i < layout.traces.size(); ++i) trace_fields(layout, impl_->scalars, i);

  errno = 0;
  impl_->fp = segy_open(path.c_str(), "w+b");
  if (impl_->fp == nullptr) {
    const int err = errno;
    throw ToolError(status_file_error, "'" + path.string() + "': cannot create the SEG-Y file" +
                                           (err != 0 ? std::string(" (") + std::strerror(err) + ")" : std::string()));
  }
  const std::string text = text_header(layout.text_lines);
  segy_file* fp = impl_->fp;
  segy_step(path, "write the textual header", [&] { return segy_write_textheader(fp, 0, text.c_str()); });
  char bin[SEGY_BINARY_HEADER_SIZE] = {};
  for (const auto& [field, value] : bin_values)
    if (segy_set_bfield(bin, field.id, value) != SEGY_OK) throw std::logic_error("bad SEG-Y binary header field");
  segy_step(path, "write the binary header", [&] { return segy_write_binheader(fp, bin); });
  // The format code in the binary header, the one set here, the trace size and the swap in
  // write_traces must all name the same sample format.
  segy_step(path, "set the sample format", [&] { return segy_set_format(fp, SEGY_IEEE_FLOAT_4_BYTE); });
  // Read from the filled binary header, as its extended header count moves the first trace. With
  // none, traces start at byte 3600, after 3200 + 400 bytes of headers.
  impl_->trace0 = segy_trace0(bin);
  // Counts the samples only, without the 240-byte trace header: 1001 samples give 4004 bytes.
  impl_->trace_bytes = segy_trsize(SEGY_IEEE_FLOAT_4_BYTE, layout.samples);
  impl_->samples.resize(static_cast<std::size_t>(layout.samples));
}

// Closes the file when close() was not reached, for instance after a failed write. A destructor
// has no way to report an error, so the result is ignored and the file may be incomplete.
SegyWriter::~SegyWriter() {
  if (impl_->fp) segy_close(impl_->fp);
}

void SegyWriter::write_traces(const float* data, std::size_t count) {
  Impl& w = *impl_;
  const std::size_t ns = static_cast<std::size_t>(w.layout.samples);
  // Tested before the first write, so a call with too many traces writes none of them.
  if (w.next + count > w.layout.traces.size()) throw std::logic_error("more SEG-Y traces than the layout holds");
  // `k` counts within this call's data and `next` within the file, so traces may come in batches
  // of any size. `next` moves on only after a trace is written; after a failure it still points at
  // that trace, and close() then refuses.
  for (std::size_t k = 0; k < count; ++k, ++w.next) {
    const int traceno = static_cast<int>(w.next);
    char header[SEGY_TRACE_HEADER_SIZE] = {};
    for (const auto& [field, value] : trace_fields(w.layout, w.scalars, w.next))
      if (segy_set_field(header, field.id, value) != SEGY_OK) throw std::logic_error("bad SEG-Y trace header field");
    segy_step(w.path, "write a trace header",
              [&] { return segy_write_traceheader(w.fp, traceno, header, w.trace0, w.trace_bytes); });
    // The caller's floats stay in native order; only the copy is swapped.
    std::copy_n(data + k * ns, ns, w.samples.begin());
    // segyio writes the bytes as given: turn the floats into SEG-Y's big-endian order first.
    segy_from_native(SEGY_IEEE_FLOAT_4_BYTE, static_cast<long long>(ns), w.samples.data());
    segy_step(w.path, "write a trace",
              [&] { return segy_writetrace(w.fp, traceno, w.samples.data(), w.trace0, w.trace_bytes); });
  }
}

// To be called once, after the last trace. If traces are missing it throws with the handle still
// set, and the destructor closes the file.
void SegyWriter::close() {
  if (impl_->next != impl_->layout.traces.size()) throw std::logic_error("SEG-Y file closed before its last trace");
  segy_file* fp = impl_->fp;
  // Cleared before closing, so that the destructor does not close the same handle again if this
  // fails. The result matters, since buffered data may reach the disk only now.
  impl_->fp = nullptr;
  segy_step(impl_->path, "close the file", [&] { return segy_close(fp); });
}

void write_segy(const std::filesystem::path& path, const SegyLayout& layout, const std::vector<float>& data) {
  // write_traces trusts its pointer and count, so the size is settled here, before a file is
  // created: 3 traces of 501 samples need 1503 values.
  if (static_cast<std::size_t>(layout.samples) * layout.traces.size() != data.size())
    throw std::logic_error("SEG-Y data does not match the layout");
  SegyWriter w(path, layout);
  w.write_traces(data.data(), layout.traces.size());
  w.close();
}

}  // namespace cheb2d::tools
