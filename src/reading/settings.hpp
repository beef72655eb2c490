// Settings: the lines after the 32 parameter lines, one `key = value` a
// line, that set up what the 32 lines cannot say (the grid size, ...). A
// file without settings runs with every setting at its default. One table
// row per key.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "setup/attenuation.hpp"

namespace cheb2d {

// One setting as written: the key, and the value without its comment and
// the blanks around it.
struct SettingLine {
  std::string key, value;
  int line = 0;
};

// The values of every setting; the defaults are those of a file without
// settings.
// How the derivative products are summed: exactly as the loops of pder are
// written, or in a library's faster single-precision order.
enum class Arithmetic { exact, fast };

struct Settings {
  // Grid intervals: one value for every patch column (nx) and row (nz), or
  // one value each.
  std::vector<int> nx = {100}, nz = {100};
  // Interior break positions in metres, increasing, that cut the model into
  // patch columns along x and rows along z (none: one patch); z_breaks can
  // be every interface of a layered media file instead.
  std::vector<float> x_breaks, z_breaks;
  bool z_breaks_at_layers = false;
  long long seismogram_capacity = 1000000;
  Arithmetic arithmetic = Arithmetic::exact;
  // Width in metres of the absorbing layer inside the absorbing edges (0: none).
  float absorbing_layer = 0.0f;
  // Files named by settings (empty: not given), read with the parameters.
  std::string receivers_file, time_function_file, sources_file;
  // The direction of the force of source_type 1 or 2, in degrees from +x
  // towards +z.
  std::optional<float> force_angle;
  // Mxx, Mzz, Mxz of a stress source (source_type 3 or 4).
  std::optional<std::array<float, 3>> moment_tensor;
  // The rank that steps each patch, in patch order (empty: balanced by
  // points over the run's ranks).
  std::vector<int> patch_ranks;
  // A point source of unit integral (a band-limited delta) instead of the
  // Gaussian bell or the one grid point.
  bool point_source = false;
  // Pressure p = -(sigma_xx + sigma_zz) / 2 of the physical stresses
  // recorded beside v_x and v_z: seismograms _p at every receiver (its
  // snapshots are the snapshot field p).
  bool pressure = false;
  // The fields each snapshot holds, by their keys (run/snapshot_fields.hpp),
  // in the order written.
  std::vector<std::string> snapshot_fields = {"vx", "vz"};
  // Constant quality factors of the P and S waves (absent: that wave is
  // elastic), the band in Hz their mechanisms are fitted over (absent: the
  // wavelet's), the number of mechanisms, and the reference frequency in Hz
  // at which the medium's velocities are the phase velocities (absent: the
  // wavelet's dominant frequency).
  std::optional<float> qp, qs;
  std::optional<std::array<float, 2>> q_band;
  int q_mechanisms = default_mechanisms;
  std::optional<float> q_reference;
  bool attenuates() const { return qp.has_value() || qs.has_value(); }
};

// One row per key: its name, its default and range as the docs give them,
// what it does, and how a value is read into Settings (an empty result, or
// the reason the value is refused).
struct SettingKey {
  const char* key;
  const char* default_value;
  const char* range;
  const char* meaning;
  std::string (*read)(const std::string& value, Settings& s);
};

const std::vector<SettingKey>& setting_keys();
const SettingKey* setting_key(const std::string& key);

// The known key nearest to an unknown one when it is a likely typo (at
// most two edits away), or "".
std::string nearest_key(const std::string& key);

// Smallest and largest grid intervals per direction.
inline constexpr int min_intervals = 2;
inline constexpr int max_intervals = 10000;
// Largest rank a setting names.
inline constexpr int max_ranks = 1000000;

}  // namespace cheb2d
