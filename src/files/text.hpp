// Small text helpers that the program, the tools, the Python module and the
// tests share: trimming, and the texts of a float that read back as itself.
#pragma once

#include <string>
#include <string_view>

namespace cheb2d {

// s without the leading and trailing characters of `blanks`.
std::string trimmed(std::string_view s, std::string_view blanks = " ");
// s without its trailing blanks.
std::string without_trailing_blanks(std::string s);

// The shortest decimal that reads back as v, laid out as printf's %g lays
// it out (an exponent below 1e-4 and from 10 to the number of digits on):
// 0.17, 3500, 0.0005, 1e-05, 1.5e+10; inf, -inf and nan as they are.
std::string shortest_text(float v);

// The shortest decimal that reads back as a finite v, written with a point
// and an exponent after "E": 1.0E-5, 1.2345679E10.
std::string text_with_exponent(float v);

}  // namespace cheb2d
