// The SAC format of the export: <stem>_sac/, one file per receiver and
// component (<station>.VX.sac, <station>.VZ.sac), each a SAC binary file
// of header version 6, little-endian: the 158-word header, then the
// samples as 4-byte IEEE floats. As in the SEG-Y files, the first sample is
// t = 0 (the medium at rest, added), so b = 0 and sample k lies at
// (k - 1) delta. Positions are in the model's metres: user0 and user1 the
// receiver's x and depth, user2 and user3 the source's, user4 the offset;
// stdp the receiver's depth in metres; evdp the source's depth and dist the
// source-receiver distance in kilometres, as SAC measures them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "export_formats.hpp"
#include "files/run_names.hpp"
#include "little_endian_file.hpp"
#include "run/steps.hpp"
#include "seismogram_traces.hpp"

namespace cheb2d::tools {

namespace fs = std::filesystem;

namespace {

constexpr const char* folder_suffix = "_sac";

// The header's words: 70 floats, then 40 integers and logicals, then 23
// strings (kevnm of 16 characters, the others of 8), each undefined until
// set.
constexpr float undefined_float = -12345.0f;
constexpr std::int32_t undefined_int = -12345;
constexpr const char* undefined_text = "-12345";

enum FloatWord : std::size_t {
  delta = 0,
  depmin = 1,
  depmax = 2,
  b = 5,
  e = 6,
  stdp = 34,
  evdp = 38,
  user0 = 40,
  dist = 50,
  depmen = 56,
  cmpaz = 57,
  cmpinc = 58
};
enum IntWord : std::size_t {  // counted from the first integer (word 70)
  nvhdr = 6,
  npts = 9,
  iftype = 15,
  idep = 16,
  iztype = 17,
  leven = 35,
  lpspol = 36,
  lovrok = 37,
  lcalda = 38
};
enum TextField : std::size_t { kstnm = 0, kevnm = 1, kcmpnm = 19 };

constexpr std::int32_t header_version = 6;
constexpr std::int32_t time_series = 1;  // ITIME
constexpr std::int32_t velocity = 7;     // IVEL
constexpr std::int32_t begin_time = 9;   // IB: the reference time is b

struct SacHeader {
  std::array<float, 70> f;
  std::array<std::int32_t, 40> i;
  std::array<std::string, 23> k;
  SacHeader() {
    f.fill(undefined_float);
    i.fill(undefined_int);
    k.fill(undefined_text);
  }
};

// Every value formed in double from the stored floats and rounded once.
SacHeader header_of(const State& s, const SegyTrace& t, const std::string& station, const TraceComponent& c,
                    const std::vector<float>& samples) {
  SacHeader h;
  const double interval = static_cast<double>(s.isamp) * static_cast<double>(s.dt);
  h.f[delta] = static_cast<float>(interval);
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  double sum = 0.0;
  for (const float v : samples) sum += v;
  h.f[depmin] = *lo;
  h.f[depmax] = *hi;
  h.f[depmen] = static_cast<float>(sum / static_cast<double>(samples.size()));
  h.f[b] = 0.0f;
  h.f[e] = static_cast<float>(static_cast<double>(samples.size() - 1) * static_cast<double>(h.f[delta]));
  h.f[stdp] = static_cast<float>(t.depth);
  h.f[evdp] = static_cast<float>(t.source_depth / 1000.0);
  const double dx = t.x - t.source_x, dz = t.depth - t.source_depth;
  h.f[dist] = static_cast<float>(std::sqrt(dx * dx + dz * dz) / 1000.0);
  const double user[] = {t.x, t.depth, t.source_x, t.source_depth, t.offset};
  for (std::size_t u = 0; u < std::size(user); ++u) h.f[user0 + u] = static_cast<float>(user[u]);
  h.f[cmpaz] = c.sac_azimuth;
  h.f[cmpinc] = c.sac_incidence;
  h.i[nvhdr] = header_version;
  h.i[npts] = static_cast<std::int32_t>(samples.size());
  h.i[iftype] = time_series;
  h.i[idep] = velocity;
  h.i[iztype] = begin_time;
  h.i[leven] = 1;
  h.i[lpspol] = 1;
  h.i[lovrok] = 1;
  h.i[lcalda] = 0;  // the distance is the model's, not one from latitudes
  h.k[kstnm] = station;
  h.k[kevnm] = run_stem(s.seisfile).substr(0, 16);
  h.k[kcmpnm] = c.channel;
  return h;
}

void write_sac(const fs::path& path, const SacHeader& h, const std::vector<float>& samples) {
  LittleEndianFile f(path);
  for (const float v : h.f) f.float32(v);
  for (const std::int32_t v : h.i) f.int32(v);
  for (std::size_t k = 0; k < h.k.size(); ++k) f.text(h.k[k], k == kevnm ? 16 : 8, ' ');
  f.floats(samples.data(), samples.size());
  f.close();
}

FormatWriter for_run(ExportedRun& run, std::ostream& notes) {
  if (!seismograms_to_write(run.files(), "SAC", 0, notes)) return {};
  const Seismograms* whole = whole_seismograms(run, "SAC", notes);
  if (whole == nullptr) return {};
  const Seismograms& seis = *whole;
  std::vector<SegyTrace> traces = traces_of(run, seis.complete);
  return [&run, traces = std::move(traces)](ExportStaging& staging) {
    const State& s = run.state();
    const Seismograms& seis = run.seismograms();
    const std::vector<std::string> names = station_names(s);
    const fs::path folder = staging.file(run.files().path(folder_suffix));
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (ec) throw ToolError(status_file_error, quoted(folder) + ": cannot create the folder (" + ec.message() + ")");
    const std::size_t n = static_cast<std::size_t>(seis.samples);
    for (std::size_t c = 0; c < trace_components().size(); ++c) {
      const TraceComponent& comp = trace_components()[c];
      const std::vector<float>& values = component_values(seis, c);
      for (std::size_t r = 0; r < traces.size(); ++r) {
        std::vector<float> samples(n + 1, 0.0f);
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(r * n), n, samples.begin() + 1);
        write_sac(folder / (names[r] + "." + comp.channel + ".sac"), header_of(s, traces[r], names[r], comp, samples),
                  samples);
      }
    }
  };
}

}  // namespace

ExportFormat sac_format() {
  return {"SAC", {folder_suffix}, "a folder: one file per receiver and component", for_run, {}, nullptr};
}

}  // namespace cheb2d::tools
