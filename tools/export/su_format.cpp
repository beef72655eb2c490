// The Seismic Unix format of the export: the seismograms of a run as
// <stem>_x.su and <stem>_z.su, one trace per receiver: each the 240-byte
// trace header of the SEG-Y files (the same fields and values) and its
// samples as 4-byte IEEE floats, all little-endian, as Seismic Unix writes
// them on x86-64; no file headers. Bytes 233-240 hold the receiver's
// station name (8 ASCII characters, NUL padded).
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "export_formats.hpp"
#include "little_endian_file.hpp"
#include "run/steps.hpp"
#include "seismogram_traces.hpp"

namespace cheb2d::tools {

namespace {

constexpr std::size_t su_header_bytes = 240;
constexpr std::size_t station_name_byte = 233;  // 1-based, as the header's fields are numbered

struct SuTraces {
  int samples = 0;  // per trace, the one at t = 0 included
  std::vector<std::vector<char>> headers;
};

SuTraces su_traces(const SegyLayout& layout, const std::vector<std::string>& names) {
  SuTraces out{layout.samples, {}};
  const std::vector<std::vector<HeaderValue>> values = trace_headers(layout);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::vector<char>& h = out.headers.emplace_back(su_header_bytes, '\0');
    for (const HeaderValue& v : values[i])
      put_little_endian(h, static_cast<std::size_t>(v.byte - 1), static_cast<std::uint32_t>(v.value), v.bytes);
    const std::string& name = names[i];
    for (std::size_t c = 0; c < name.size() && c < max_station_name; ++c) h[station_name_byte - 1 + c] = name[c];
  }
  return out;
}

void write_su(const std::filesystem::path& path, const SuTraces& traces, const std::vector<float>& samples) {
  LittleEndianFile f(path);
  const std::size_t n = static_cast<std::size_t>(traces.samples);
  for (std::size_t t = 0; t < traces.headers.size(); ++t) {
    f.raw(traces.headers[t]);
    f.floats(samples.data() + t * n, n);
  }
  f.close();
}

FormatWriter for_run(ExportedRun& run, std::ostream& notes) {
  const State& s = run.state();
  if (!seismograms_to_write(run.files(), "SU", segy_max_samples, notes)) return {};
  const Interval interval = sample_interval(s);
  const Seismograms* whole = whole_seismograms(run, "SU", notes);
  if (whole == nullptr) return {};
  const Seismograms& seis = *whole;
  SegyLayout layout;
  layout.samples = seis.samples + 1;
  layout.interval_us = interval.stored_us;
  layout.traces_per_record = seis.complete;
  layout.traces = traces_of(run, seis.complete);
  SuTraces traces = su_traces(layout, station_names(s));
  note_rounding(interval, "SU", notes);
  return [&run, traces = std::move(traces)](ExportStaging& staging) {
    const Seismograms& seis = run.seismograms();
    for (std::size_t c = 0; c < trace_components().size(); ++c)
      write_su(staging.file(run.files().path(trace_components()[c].su_suffix)), traces,
               with_rest_sample(component_values(seis, c), seis.samples));
  };
}

}  // namespace

ExportFormat su_format() {
  std::vector<std::string> files;
  for (const TraceComponent& c : trace_components()) files.push_back(c.su_suffix);
  return {"SU", files, "the seismograms, with the station names", for_run, {}, nullptr};
}

}  // namespace cheb2d::tools
