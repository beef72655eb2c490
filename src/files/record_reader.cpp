/*
 * Cuts a text at its CR LF pairs and turns a single record back into a float; the two steps share
 * no state.
 */
#include "files/record_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "files/text.hpp"

namespace cheb2d {

std::vector<std::string> split_records(std::string_view text, std::string& unterminated) {
  std::vector<std::string> records;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) break;
    records.emplace_back(text.substr(start, end - start));
    start = end + 2;
  }
  // For "ab", CR LF, "cd" the only record is "ab" and "cd" is left here.
  unterminated = std::string(text.substr(std::min(start, text.size())));
  return records;
}

bool parse_real_record(std::string_view record, float& value) {
  const std::string text = trimmed(record, " ");
  const char* first = text.data();
  const char* last = first + text.size();
  const auto r = std::from_chars(first, last, value);
  if (r.ptr != last) return false;
  if (r.ec == std::errc()) return true;
  // An empty record passes the ptr test, as first equals last, and is refused here.
  if (r.ec != std::errc::result_out_of_range) return false;
  // Subnormal values: take the nearest float that strtof gives.
  value = std::strtof(text.c_str(), nullptr);
  // An overflow such as 1e40 becomes infinity in strtof and is refused.
  return std::isfinite(value);
}

}  // namespace cheb2d
