// Files named by settings: the receivers, the source time function and the
// sources. Each is read and checked with the parameters, before any output
// file is touched; a refusal throws InputError naming the setting's line,
// the file, its line and the reason.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace cheb2d {

struct State;

// A position in the model, m.
struct ModelPoint {
  float x = 0.0f, z = 0.0f;
};

// One line of a sources file.
struct PointSourceLine {
  float x = 0.0f, z = 0.0f;
  float amplitude = 1.0f;
  float delay = 0.0f;  // s
};

// A source time function as the file gives it: samples `interval` seconds
// apart, the first at t = 0.
struct TimeFunctionFile {
  float interval = 0.0f;
  std::vector<float> samples;
};

// Bounds of the files.
inline constexpr long long max_setting_file_bytes = 256LL << 20;
inline constexpr long long max_setting_file_lines = 20000000;
inline constexpr long long max_file_receivers = 100000;
inline constexpr long long max_time_function_samples = 10000000;
inline constexpr long long max_file_sources = 10000;
// The most values the planes and time functions of delayed sources take.
inline constexpr long long max_source_term_values = 1LL << 27;

// The extent of the model the positions must lie in: 0 <= x <= xmax,
// 0 <= z <= zmax.
struct ModelExtent {
  float xmax, zmax;
};

// The longest station name a receivers file may give (SAC's kstnm).
inline constexpr std::size_t max_station_name = 8;

// Readers of the three formats. `label` names the file in messages
// ("receivers file 'rec.txt'"); `max_receivers` is the most the seismogram
// store holds, `store_reason` says why. A receivers file's line is `x z`
// or `x z NAME`; when `names` is given it receives the names in file order
// (none when the file gives none): every line names its station or none
// does, each name of 1 to 8 letters, digits, '_' or '-', no two alike.
std::vector<ModelPoint> read_receiver_file(std::istream& in, const std::string& label, ModelExtent extent,
                                           long long max_receivers, const std::string& store_reason,
                                           std::vector<std::string>* names = nullptr);
TimeFunctionFile read_time_function_file(std::istream& in, const std::string& label);
std::vector<PointSourceLine> read_sources_file(std::istream& in, const std::string& label, ModelExtent extent);

// Reads every file the run's settings name into the state (receiver_points,
// time_function, point_sources): names relative to the working directory;
// a missing, unreadable or unusual file (a directory, a FIFO) is refused.
void load_setting_files(State& s);

}  // namespace cheb2d
