/*
 * Holds the table of settings and the means to read and look them up. Each entry joins a key and
 * its help texts to a reader, which parses a value, stores it in Settings and returns an empty
 * string, or leaves the field alone and returns the reason. Two searches run over the table: an
 * exact one, and one that suggests a key for a misspelt one.
 */
#include "settings.hpp"

#include <algorithm>
#include <charconv>

#include "param_file.hpp"

namespace cheb2d {

namespace {

// A whole number within [lo, hi], or the reason it is not.
template <class Int>
std::string read_whole(const std::string& value, Int lo, Int hi, Int& out) {
  const char* first = value.data();
  const char* last = first + value.size();
  // from_chars takes a minus sign but no plus, so a leading plus is stepped over here.
  if (first != last && *first == '+') ++first;
  Int v = 0;
  const auto r = std::from_chars(first, last, v);
  const std::string range = "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
  // Leftover characters are tested before the range, so "12x" and "1e3" are reported as not whole
  // numbers. A number too large for Int still has all its digits consumed and falls through to the
  // next test.
  if (value.empty() || r.ec == std::errc::invalid_argument || r.ptr != last)
    return "must be " + range + ", got '" + escaped(value) + "'";
  if (r.ec == std::errc::result_out_of_range || v < lo || v > hi) return "must be " + range + ", got " + value;
  out = v;
  return "";
}

std::string read_nx(const std::string& v, Settings& s) { return read_whole(v, min_intervals, max_intervals, s.nx); }
std::string read_nz(const std::string& v, Settings& s) { return read_whole(v, min_intervals, max_intervals, s.nz); }
std::string read_capacity(const std::string& v, Settings& s) {
  return read_whole(v, 1LL, 1000000000000LL, s.seismogram_capacity);
}

// A length in metres, 0 or more, that a float holds.
std::string read_length(const std::string& value, float& out) {
  const char* first = value.data();
  const char* last = first + value.size();
  if (first != last && *first == '+') ++first;
  double v = 0.0;
  const auto r = std::from_chars(first, last, v);
  if (value.empty() || r.ec == std::errc::invalid_argument || r.ptr != last)
    return "must be a length in metres, 0 or more, got '" + value + "'";
  // Written as !(v >= 0.0) so that "nan", which from_chars accepts, fails as well; "inf" fails the
  // upper limit.
  if (r.ec == std::errc::result_out_of_range || !(v >= 0.0) || v > 1e30)
    return "must be a length in metres from 0 to 1e30, got " + value;
  out = static_cast<float>(v);
  return "";
}

std::string read_layer(const std::string& v, Settings& s) { return read_length(v, s.absorbing_layer); }

const std::vector<SettingKey> keys = {
    {"nx", "100", "2 to 10000, as memory allows", "grid intervals along x: the grid has nx + 1 points across", read_nx},
    {"nz", "100", "2 to 10000, as memory allows", "grid intervals along z: the grid has nz + 1 points down", read_nz},
    {"seismogram_capacity", "1000000", "1 upwards, as memory allows",
     "values each seismogram store (v_x, v_z) holds: receivers times samples per receiver", read_capacity},
    {"absorbing_layer", "0", "0 or more metres, less than the model (ibound 2 and 3 only)",
     "width of the absorbing layer inside every absorbing edge, in metres; 0: none", read_layer},
};

// Edit distance, for the nearest key to a typo.
std::size_t distance(const std::string& a, const std::string& b) {
  // One row of the edit table is enough: row[j] is the distance from the first i characters of a
  // to the first j of b, and diagonal saves the entry up and to the left before it is overwritten.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const std::vector<SettingKey>& setting_keys() { return keys; }

const SettingKey* setting_key(const std::string& key) {
  for (const SettingKey& k : keys)
    if (key == k.key) return &k;
  return nullptr;
}

std::string nearest_key(const std::string& key) {
  std::string lower = key;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string best;
  // Starting at 3 admits at most two edits; otherwise the result is empty. The strict comparison
  // gives ties to the earlier entry: "NY" is one edit from both nx and nz, and yields nx.
  std::size_t best_distance = 3;
  for (const SettingKey& k : keys) {
    const std::size_t d = distance(lower, k.key);
    if (d < best_distance) {
      best = k.key;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace cheb2d
