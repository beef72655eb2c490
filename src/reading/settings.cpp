/*
 * Checks the text of each setting and stores it in Settings, driven by one table that ties a key
 * to its reader and its documentation. A caller finds the row with setting_key and passes the
 * value to the row's read function, which returns an empty string when the value was taken or the
 * reason it was refused. The readers share small parsers for whole numbers, lengths, reals and
 * word lists. They see one value at a time, so agreement between settings, or with the model, is
 * not settled by them. For an unknown key, nearest_key looks for a likely typo in the same table.
 */
#include "reading/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "files/text.hpp"
#include "reading/medium_file.hpp"
#include "reading/parameter_file.hpp"
#include "run/snapshot_fields.hpp"

namespace cheb2d {

namespace {

// A whole number within [lo, hi], or the reason it is not.
template <class Int>
std::string read_whole(const std::string& value, Int lo, Int hi, Int& out) {
  // from_chars takes no leading '+', so one is stepped over here. The type is deduced from lo, hi
  // and out together, so all three must agree.
  const char* first = value.data();
  const char* last = first + value.size();
  if (first != last && *first == '+') ++first;
  Int v = 0;
  const auto r = std::from_chars(first, last, v);
  const std::string range = "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
  // The end pointer catches trailing text: "100.5" stops at the point and is refused rather than
  // read as 100.
  if (value.empty() || r.ec == std::errc::invalid_argument || r.ptr != last)
    return "must be " + range + ", got '" + escaped(value) + "'";
  // Only digits and a sign can reach this test, so the value is quoted without escaping. A number
  // too large for the type, such as 99999999999 for an int, ends here too.
  if (r.ec == std::errc::result_out_of_range || v < lo || v > hi) return "must be " + range + ", got " + value;
  out = v;
  return "";
}

// The words of a value, split at blanks and tabs.
std::vector<std::string> words_of(const std::string& value) {
  std::vector<std::string> words;
  // For the last word find_first_of gives npos, which min turns into the size; the next search
  // then starts at the end and stops the loop. " 50\t60" gives "50" and "60".
  for (std::size_t i = value.find_first_not_of(" \t"); i != std::string::npos; i = value.find_first_not_of(" \t", i)) {
    const std::size_t end = std::min(value.find_first_of(" \t", i), value.size());
    words.push_back(value.substr(i, end - i));
    i = end;
  }
  return words;
}

// One or more whole numbers of intervals, one per patch column or row.
std::string read_intervals(const std::string& value, std::vector<int>& out) {
  const std::vector<std::string> words = words_of(value);
  int none = 0;
  // An empty value goes through read_whole only for its message, which states the range; nothing
  // is stored in the throwaway number.
  if (words.empty()) return read_whole(value, min_intervals, max_intervals, none);
  std::vector<int> list;
  for (const std::string& w : words) {
    // emplace_back returns a reference to the new element, and read_whole fills it in place. The
    // reference is used before the list can grow again.
    const std::string why = read_whole(w, min_intervals, max_intervals, list.emplace_back());
    if (!why.empty()) return words.size() == 1 ? why : why + " (each of the values, one per patch column or row)";
  }
  // The list is replaced only when all its words are good, so a refusal keeps the former value and
  // a shorter list leaves no old entries.
  out = list;
  return "";
}

// "50 60" gives {50, 60}, and a single value gives a list of one. Whether the count fits the patch
// columns is not tested here.
std::string read_nx(const std::string& v, Settings& s) { return read_intervals(v, s.nx); }
std::string read_nz(const std::string& v, Settings& s) { return read_intervals(v, s.nz); }
std::string read_capacity(const std::string& v, Settings& s) {
  // The LL suffixes make the bounds the same type as the field, without which the template would
  // not match.
  return read_whole(v, 1LL, 1000000000000LL, s.seismogram_capacity);
}

// A length in metres, 0 or more, that a float holds.
std::string read_length(const std::string& value, float& out) {
  const char* first = value.data();
  const char* last = first + value.size();
  if (first != last && *first == '+') ++first;
  // Read as a double, so the bound of 1e30 is tested before narrowing; a value that passes cannot
  // overflow a float.
  double v = 0.0;
  const auto r = std::from_chars(first, last, v);
  if (value.empty() || r.ec == std::errc::invalid_argument || r.ptr != last)
    return "must be a length in metres, 0 or more, got '" + value + "'";
  // from_chars also reads "nan" and "inf". The negated comparison refuses the first and the upper
  // bound the second.
  if (r.ec == std::errc::result_out_of_range || !(v >= 0.0) || v > 1e30)
    return "must be a length in metres from 0 to 1e30, got " + value;
  out = static_cast<float>(v);
  return "";
}

std::string read_layer(const std::string& v, Settings& s) { return read_length(v, s.absorbing_layer); }

// A finite single-precision number (a leading '+' allowed), or the reason
// it is not.
std::string read_real(const std::string& word, float& out) {
  float v = 0.0f;
  const std::errc ec = parse_real_word(word, v);
  // Tested ahead of the general failure, so that a number a float cannot hold is not reported as
  // no number at all.
  if (ec == std::errc::result_out_of_range) return "'" + word + "' is out of single-precision range";
  if (word.empty() || ec != std::errc()) return "'" + word + "' is not a number";
  out = v;
  return "";
}

// Break positions: finite numbers in metres (their range and order are
// checked against the model with the parameters).
std::string read_breaks(const std::string& value, std::vector<float>& out) {
  const std::vector<std::string> words = words_of(value);
  if (words.empty()) return "must be one or more positions in metres";
  std::vector<float> list;
  for (const std::string& w : words) {
    // Each position is checked only for being a finite number, so an unordered list such as "300
    // 100" is accepted at this stage.
    const std::string why = read_real(w, list.emplace_back());
    if (!why.empty()) return "must be positions in metres: " + why;
  }
  out = list;
  return "";
}

std::string read_x_breaks(const std::string& v, Settings& s) { return read_breaks(v, s.x_breaks); }
std::string read_z_breaks(const std::string& v, Settings& s) {
  // The flag is set on every call, so positions switch the layers form off again. Only the whole
  // value "layers" counts: "100 layers" goes on to read_breaks, which refuses the second word.
  s.z_breaks_at_layers = v == "layers";
  if (s.z_breaks_at_layers) return "";
  const std::string why = read_breaks(v, s.z_breaks);
  // The reason from read_breaks speaks of positions alone, so the other accepted form is added to
  // it.
  return why.empty() ? "" : why + ", or layers";
}

// One rank a patch, whole numbers from 0 (their count and range are
// checked against the layout and the run's ranks when it starts).
std::string read_patch_ranks(const std::string& value, Settings& s) {
  const std::vector<std::string> words = words_of(value);
  if (words.empty()) return "must be one rank a patch, in patch order";
  // Repeated ranks are allowed: "0 0 1" gives the first two patches to rank 0.
  std::vector<int> list;
  for (const std::string& w : words) {
    const std::string why = read_whole(w, 0, max_ranks, list.emplace_back());
    if (!why.empty()) return why + " (one rank a patch, in patch order)";
  }
  s.patch_ranks = list;
  return "";
}

std::string read_file_name(const std::string& v, std::string& out) {
  // Just the empty name is refused here; whether the file exists shows when it is opened. The
  // value is taken whole, so blanks inside a name stay part of it.
  if (v.empty()) return "must name a file";
  out = v;
  return "";
}

std::string read_receivers(const std::string& v, Settings& s) { return read_file_name(v, s.receivers_file); }
std::string read_time_function(const std::string& v, Settings& s) { return read_file_name(v, s.time_function_file); }
std::string read_sources(const std::string& v, Settings& s) { return read_file_name(v, s.sources_file); }

std::string read_force_angle(const std::string& v, Settings& s) {
  float angle = 0.0f;
  const std::string why = read_real(v, angle);
  if (!why.empty()) return "must be an angle in degrees: " + why;
  // Both ends are allowed, and the angle is stored as written, not reduced to one turn.
  if (std::fabs(angle) > 360.0f) return "must be an angle from -360 to 360 degrees, got " + v;
  s.force_angle = angle;
  return "";
}

std::string read_moment_tensor(const std::string& v, Settings& s) {
  // Filled in the order Mxx, Mzz, Mxz and copied to the settings at the end, so a refusal leaves
  // the optional tensor as it was.
  std::array<float, 3> m{};
  std::size_t i = 0, n = 0;
  for (;;) {
    i = v.find_first_not_of(" \t", i);
    if (i == std::string::npos) break;
    const std::size_t end = std::min(v.find_first_of(" \t", i), v.size());
    // Must come before the read: a fourth word would otherwise be written to m[3], past the end of
    // the array.
    if (n == 3) return "must be three numbers (Mxx Mzz Mxz), got more";
    const std::string why = read_real(v.substr(i, end - i), m[n]);
    if (!why.empty()) return "must be three numbers (Mxx Mzz Mxz): " + why;
    ++n;
    i = end;
  }
  if (n != 3) return "must be three numbers (Mxx Mzz Mxz), got " + std::to_string(n);
  // A tensor of zeros would be a source that emits nothing. A single nonzero component is enough,
  // so "0 0 1" passes.
  if (m[0] == 0.0f && m[1] == 0.0f && m[2] == 0.0f) return "must not be all zero";
  s.moment_tensor = m;
  return "";
}

std::string read_yes_no(const std::string& v, bool& out) {
  // The match is exact, case included: "Yes" is refused.
  if (v != "yes" && v != "no") return "must be yes or no, got '" + escaped(v) + "'";
  out = v == "yes";
  return "";
}

std::string read_point_source(const std::string& v, Settings& s) { return read_yes_no(v, s.point_source); }
std::string read_pressure(const std::string& v, Settings& s) { return read_yes_no(v, s.pressure); }

std::string read_snapshot_fields(const std::string& v, Settings& s) {
  // Appended piece by piece: GCC 12 warns (wrongly) on chains of + here.
  std::string known;
  for (const SnapshotField& f : snapshot_fields()) {
    if (!known.empty()) known += ", ";
    known += f.key;
  }
  std::vector<std::string> keys;
  std::size_t i = 0;
  for (;;) {
    i = v.find_first_not_of(" \t", i);
    if (i == std::string::npos) break;
    const std::size_t end = std::min(v.find_first_of(" \t", i), v.size());
    const std::string key = v.substr(i, end - i);
    if (snapshot_field(key) == nullptr) {
      std::string why = "'";
      why += escaped(key);
      why += "' is no snapshot field; the fields are ";
      return why + known;
    }
    // The key is known to be a field by now, so it needs no escaping. A repeat is refused because
    // each field is written to a file of its own.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return "names " + key + " twice";
    keys.push_back(key);
    i = end;
  }
  if (keys.empty()) {
    std::string why = "must name at least one field of ";
    return why + known;
  }
  // The order written is kept and replaces the default pair; it is not added to it.
  s.snapshot_fields = keys;
  return "";
}

std::string read_arithmetic(const std::string& v, Settings& s) {
  if (v == "exact") {
    s.arithmetic = Arithmetic::exact;
    return "";
  }
  if (v != "fast") return "must be exact or fast, got '" + escaped(v) + "'";
  s.arithmetic = Arithmetic::fast;
  return "";
}

// A quality factor: positive, and at least the smallest a set of standard
// linear solids holds constant.
std::string read_quality(const std::string& v, std::optional<float>& out) {
  float q = 0.0f;
  const std::string why = read_real(v, q);
  if (!why.empty()) return "must be a quality factor: " + why;
  // Zero and negative values get their own message; the next test is for positive values that are
  // too small. On a refusal out keeps what it held, and an absent factor means that the wave is
  // elastic.
  if (!(q > 0.0f)) return "must be a positive quality factor, got " + v;
  if (q < min_quality_factor)
    return "must be at least " + shortest_text(min_quality_factor) + ", got " + v +
           ": below it standard linear solids hold no nearly constant Q";
  out = q;
  return "";
}

std::string read_qp(const std::string& v, Settings& s) { return read_quality(v, s.qp); }
std::string read_qs(const std::string& v, Settings& s) { return read_quality(v, s.qs); }

// A frequency in Hz above 0.
std::string read_frequency(const std::string& word, float& out) {
  // The number lands in out before its sign is checked, so a refused value can remain there.
  // Callers therefore pass a local and copy it on success.
  const std::string why = read_real(word, out);
  if (!why.empty()) return why;
  if (!(out > 0.0f)) return "'" + word + "' is not a frequency above 0 Hz";
  return "";
}

std::string read_q_band(const std::string& v, Settings& s) {
  const std::vector<std::string> words = words_of(v);
  if (words.size() != 2) return "must be two frequencies in Hz (FMIN FMAX), got " + std::to_string(words.size());
  std::array<float, 2> band{};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string why = read_frequency(words[i], band[i]);
    if (!why.empty()) return "must be two frequencies in Hz (FMIN FMAX): " + why;
  }
  // Equal frequencies are refused too, as the band would have no width. "2 20" is stored as {2,
  // 20}, while "20 2" ends here.
  if (!(band[0] < band[1])) return "FMIN must be below FMAX, got FMIN " + words[0] + " and FMAX " + words[1];
  s.q_band = band;
  return "";
}

std::string read_q_mechanisms(const std::string& v, Settings& s) {
  return read_whole(v, 1, max_mechanisms, s.q_mechanisms);
}

std::string read_q_reference(const std::string& v, Settings& s) {
  float f = 0.0f;
  const std::string why = read_frequency(v, f);
  if (!why.empty()) return "must be a frequency in Hz: " + why;
  s.q_reference = f;
  return "";
}

// Each row follows the member order of SettingKey. The default and range are text for readers of
// the docs: no code here parses them, so a changed initializer in Settings or a changed bound in a
// reader must be repeated in its row. Keys must be unique, since lookup stops at the first match.
// The table is filled during static initialization, so initializers of globals elsewhere must not
// depend on it.
const std::vector<SettingKey> keys = {
    {"nx", "100", "2 to 10000, as memory allows; with x_breaks 4 or more, one value or one per patch column",
     "grid intervals along x: the grid has nx + 1 points across (with x_breaks, each patch column its own)", read_nx},
    {"nz", "100", "2 to 10000, as memory allows; with z_breaks 4 or more, one value or one per patch row",
     "grid intervals along z: the grid has nz + 1 points down (with z_breaks, each patch row its own)", read_nz},
    {"x_breaks", "none", "positions in m, increasing, inside 0 < x < xmax",
     "cuts the model into patch columns at these x positions, each column a Chebyshev grid of its own", read_x_breaks},
    {"z_breaks", "none", "positions in m, increasing, inside 0 < z < zmax; or layers",
     "cuts the model into patch rows at these depths; layers: at every interface of the layered media file "
     "(model_type 3) inside the model",
     read_z_breaks},
    {"seismogram_capacity", "1000000", "1 upwards, as memory allows",
     "the most values each seismogram store (v_x, v_z) keeps, receivers times samples per receiver; a store takes "
     "only what the run records",
     read_capacity},
    {"absorbing_layer", "0", "0 or more metres, less than the model (ibound 2 and 3 only)",
     "width of the absorbing layer inside every absorbing edge, in metres; 0: none", read_layer},
    {"receivers", "the line of lines 19-22", "a file name",
     "receivers at the positions of the file (x z in m, one a line), interpolated from the grid", read_receivers},
    {"source_time_function", "the wavelet of line 16", "a file name",
     "the source time function from the file (interval = SECONDS, then one amplitude a line)", read_time_function},
    {"force_angle", "along x or z by source_type", "-360 to 360",
     "source_type 1 or 2: a force at this angle in degrees, from +x towards +z (down)", read_force_angle},
    {"moment_tensor", "by source_type", "three numbers, not all 0",
     "source_type 3 or 4: the moment tensor Mxx Mzz Mxz of the source", read_moment_tensor},
    {"point_source", "no", "yes or no",
     "yes: a point source, a delta band-limited to what the grid carries, with the built-in wavelet 1.5 periods "
     "late (alpha is not used)",
     read_point_source},
    {"sources", "one source at lines 13-14", "a file name",
     "several sources from the file (x z amplitude delay, one a line), with the run's time function and mechanism",
     read_sources},
    {"pressure", "no", "yes or no",
     "yes: also record the pressure p = -(sigma_xx + sigma_zz) / 2 of the physical stresses (a hydrophone at "
     "every receiver, in solids too): seismograms _p (snapshot_fields p gives its snapshots)",
     read_pressure},
    {"patch_ranks", "balanced by points", "one whole number from 0 a patch, below the run's ranks",
     "the MPI rank that steps each patch, in patch order (column fastest, from the top left)", read_patch_ranks},
    {"arithmetic", "exact", "exact or fast",
     "how the derivative products are summed: exact gives the same bytes on every machine; fast sums them "
     "in single precision in another order (through FFTW from 320 points a line), several times quicker, "
     "results differing by rounding",
     read_arithmetic},
    {"snapshot_fields", "vx vz", "vx, vz, div, curl, p, each once, in any order",
     "the fields of each snapshot, a file each: v_x and v_z, the divergence (div: the P waves) and the curl (curl: "
     "the S waves) of the velocity, the pressure (p)",
     read_snapshot_fields},
    {"qp", "none (elastic)", "5 upwards",
     "the quality factor of P waves, constant over q_band, by q_mechanisms standard linear solids", read_qp},
    {"qs", "none (elastic)", "5 upwards", "the quality factor of S waves, constant over q_band, by the same mechanisms",
     read_qs},
    {"q_band", "the wavelet's band", "FMIN FMAX in Hz, 0 < FMIN < FMAX, within what the grid and dt carry",
     "the band over which the mechanisms' Q is fitted to qp and qs", read_q_band},
    {"q_mechanisms", "3", "1 to 8", "the number of standard linear solids, each with three memory fields",
     read_q_mechanisms},
    {"q_reference", "the wavelet's dominant frequency", "above 0 Hz",
     "the frequency at which the medium's vp and vs are the phase velocities of the attenuating medium",
     read_q_reference},
};

// Edit distance, for the nearest key to a typo.
std::size_t distance(const std::string& a, const std::string& b) {
  // One row of the usual table is enough. After step i, row[j] is the number of edits from the
  // first i characters of a to the first j of b; the starting row, for an empty a, is j
  // insertions.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Saves the upper-left neighbour before row[0] is overwritten; the inner loop does the same
    // for each row[j] through above.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three candidates are a deletion, an insertion, and a replacement that is free when the
      // characters match. "ny" to "nx" costs 1; two swapped letters, "pq" to "qp", cost 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const std::vector<SettingKey>& setting_keys() { return keys; }

const SettingKey* setting_key(const std::string& key) {
  // The comparison is exact, so "NX" is unknown. The pointer leads into the constant table and
  // needs no release; null means no such key.
  for (const SettingKey& k : keys)
    if (key == k.key) return &k;
  return nullptr;
}

std::string nearest_key(const std::string& key) {
  std::string lower = key;
  // Only ASCII capitals are lowered, independent of the locale. Case thus costs no edits, and "NX"
  // finds nx at distance 0.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string best;
  // Starting at 3 with a strict comparison admits at most two edits; when no key is that close,
  // best stays empty.
  std::size_t best_distance = 3;
  for (const SettingKey& k : keys) {
    const std::size_t d = distance(lower, k.key);
    // In a tie the earlier row wins: "ny" is one edit from both nx and nz, and nx is returned.
    if (d < best_distance) {
      best = k.key;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace cheb2d
