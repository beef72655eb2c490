// Reading text records back: the CR LF records of a run's files and of its
// console log, and the real a record holds. The tools and the tests read
// records by these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cheb2d {

// The records of a text, without their CR LF. Text after the last CR LF
// (a record cut short) is not a record: it is left in `unterminated`,
// empty when the text ends with CR LF or is empty.
std::vector<std::string> split_records(std::string_view text, std::string& unterminated);

// The real of a record: its text between blanks, in any decimal form
// (0.1234567E+01, -5, inf, nan). False when the record holds anything else,
// or a value beyond the range of a float; a subnormal value is the nearest
// float, as strtof gives it.
bool parse_real_record(std::string_view record, float& value);

}  // namespace cheb2d
