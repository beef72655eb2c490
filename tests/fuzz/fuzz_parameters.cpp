// Fuzz target of a whole parameter file: the 32 lines, the settings after
// them and, after a line "=== medium ===", the media file a model_type 3
// or 4 file names as medium.txt; after "=== receivers ===", "=== time
// function ===" and "=== sources ===", the files receivers.txt,
// time_function.txt and sources.txt that settings may name (all written in
// the target's scratch folder).
// Every input is either refused with a one-line message that names a line,
// or accepted; an accepted input must give the run what it relies on:
// usable divisors, receivers on the grid, and finite moduli, impedances,
// source distribution, grid and metric once the set-up has built them.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_target.hpp"
#include "run/steps.hpp"

namespace {

using namespace cheb2d;
using fuzz::require;

// The files of the sections, by the line that starts each.
const std::pair<const char*, const char*> sections[] = {{"=== medium ===\n", "medium.txt"},
                                                        {"=== receivers ===\n", "receivers.txt"},
                                                        {"=== time function ===\n", "time_function.txt"},
                                                        {"=== sources ===\n", "sources.txt"}};

// Cuts the sections off the input, each written to its file (an empty one
// when the input has no such section).
void write_sections(std::string& input) {
  std::vector<std::pair<std::size_t, int>> starts;
  for (int k = 0; k < static_cast<int>(std::size(sections)); ++k) {
    const std::size_t at = input.find(sections[k].first);
    if (at != std::string::npos) starts.push_back({at, k});
  }
  std::sort(starts.begin(), starts.end());
  std::vector<std::string> texts(std::size(sections));
  for (std::size_t n = 0; n < starts.size(); ++n) {
    const auto [at, k] = starts[n];
    const std::size_t from = at + std::string(sections[k].first).size();
    const std::size_t to = n + 1 < starts.size() ? starts[n + 1].first : input.size();
    texts[k] = from < to ? input.substr(from, to - from) : std::string();
  }
  if (!starts.empty()) input.erase(starts.front().first);
  for (std::size_t k = 0; k < std::size(sections); ++k)
    std::ofstream(sections[k].second, std::ios::binary | std::ios::trunc) << texts[k];
}

int physical_lines(const std::string& input) {
  int n = 0;
  for (char c : input) n += c == '\n';
  return n + (!input.empty() && input.back() != '\n');
}

// "line N ...: what", N within the input (or the line after its end), one
// line; or a message about a media file the parameters name.
void check_message(const std::string& m, int lines) {
  require(m.find('\n') == std::string::npos, "message is more than one line: " + m);
  if (m.rfind("media file '", 0) == 0) return;
  require(m.rfind("line ", 0) == 0, "message does not start with a line number: " + m);
  std::size_t i = 5;
  long n = 0;
  while (i < m.size() && m[i] >= '0' && m[i] <= '9') n = n * 10 + (m[i++] - '0');
  require(i > 5 && n >= 1 && n <= lines + 1, "message names no line of the input: " + m);
  const std::size_t colon = m.find(": ", i);
  require(colon != std::string::npos && colon + 2 < m.size(), "message says nothing: " + m);
}

// What the run relies on once the parameters are read.
void check_parameters(const State& s) {
  require(s.seisfile.find('\0') == std::string::npos, "a NUL in seisfile");
  require(s.icheck >= 1 && s.isamp >= 1 && s.irec != 0, "a divisor is not usable");
  require(s.tord == 1 || s.tord == 2 || s.tord == 4, "tord is not 1, 2 or 4");
  require(medium_model(s.model_type) != nullptr, "a model_type without a medium");
  require(s.dt > 0.0f && s.xmax > 0.0f && s.zmax > 0.0f, "dt, xmax or zmax is not positive");
  for (const ModelPoint& r : s.receiver_points)
    require(r.x >= 0.0f && r.x <= s.xmax && r.z >= 0.0f && r.z <= s.zmax, "a receiver outside the model");
  const long long nrt = s.nt / s.isamp;
  if (!s.receiver_points.empty())
    require(nrt <= 0 || static_cast<long long>(s.receiver_points.size()) * nrt <= s.settings.seismogram_capacity,
            "more receivers than the seismogram store holds");
  for (const PointSourceLine& l : s.point_sources)
    require(l.x >= 0.0f && l.x <= s.xmax && l.z >= 0.0f && l.z <= s.zmax && l.delay >= 0.0f, "a source line");
  const int nr = receiver_count(s);
  if (nr >= 1 && s.receiver_points.empty()) {
    require(nr <= s.grid.npx(), "more receivers than grid lines");
    for (int r = 1; r <= nr; ++r) {
      const int ix = receiver_index(s, r);
      require(ix >= 0 && ix <= s.grid.nx, "receiver " + std::to_string(r) + " at ix = " + std::to_string(ix));
    }
    require(s.izrec >= 0 && s.izrec <= s.grid.nz, "receivers at iz = " + std::to_string(s.izrec));
  }
}

// The set-up's arrays, built as the run builds them (without its files).
void check_setup(State& s) {
  std::ostringstream console;
  place_source(s, console);
  place_receivers(s);
  for (const float v : s.patches[0].source_terms.planes) require(std::isfinite(v), "a source term that is not finite");
  for (const float v : s.patches[0].source_terms.series)
    require(std::isfinite(v), "a delayed time function not finite");
  for (const float v : s.src) require(std::isfinite(v) || s.settings.time_function_file.empty(), "a resampled sample");
  for (const PointWeights& w : s.receiver_weights)
    for (const std::vector<float>* a : {&w.x.w, &w.z.w})
      for (float v : *a) require(std::isfinite(v), "a receiver weight that is not finite");
  el_model(s);
  const GridShape& g = s.grid;
  for (int p = 0; p < g.npts(); ++p) {
    const double m = s.patches[0].mu[p] * 2.0 + s.patches[0].lam[p];
    const bool usable = std::isfinite(s.patches[0].xmet[p]) && std::isfinite(s.patches[0].zmet[p]) &&
                        std::isfinite(s.patches[0].gauss[p]) && std::isfinite(s.patches[0].mu[p]) &&
                        std::isfinite(s.patches[0].lam[p]) && std::isfinite(s.patches[0].rho[p]) &&
                        s.patches[0].rho[p] > 0.0f && s.patches[0].mu[p] >= 0.0f && m > 0.0 &&
                        std::isfinite(std::sqrt(m * s.patches[0].rho[p]));
    require(usable, "metric, source distribution or moduli not finite or not positive at point " + std::to_string(p));
  }
  for (float c : s.xco) require(std::isfinite(c), "an x coordinate is not finite");
  for (float c : s.zco) require(std::isfinite(c), "a z coordinate is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_scratch_folder();
  std::string input(reinterpret_cast<const char*>(data), size);
  write_sections(input);
  std::istringstream in(input);
  std::ostringstream console;
  fuzz::last_accepted = false;
  // One state for every input: its arrays are made anew only for another
  // grid size, and every value the checks read is written for each input.
  static State* const state = new State();
  State& s = *state;
  try {
    el_input(s, in, console);
  } catch (const InputError& e) {
    check_message(e.what(), physical_lines(input));
    require(console.str() == "  Begin input \r\n", "a refused file wrote more than \" Begin input \"");
    return 0;
  }
  require(console.str().rfind("  Begin input \r\n  End input \r\n", 0) == 0, "console records of an accepted file");
  check_parameters(s);
  // The set-up of large grids and long source records takes more time and
  // memory than a fuzzer's input should; their limits are the reader's.
  if (s.grid.npts() <= 200 * 200 && s.nt <= 100000 && s.point_sources.size() <= 100 &&
      s.receiver_points.size() <= 1000) {
    try {
      build_source_time_function(s);
      check_setup(s);
    } catch (const InputError& e) {
      check_message(e.what(), physical_lines(input));
    }
  }
  fuzz::last_accepted = true;
  return 0;
}
