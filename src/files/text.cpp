/*
 * Trims text and writes floats through std::to_chars, which without a precision gives the shortest
 * digits that read back as the same value.
 */
#include "files/text.hpp"

#include <charconv>

namespace cheb2d {

std::string trimmed(std::string_view s, std::string_view blanks) {
  const std::size_t a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(blanks) - a + 1));
}

std::string without_trailing_blanks(std::string s) {
  // When s is all blanks or empty, npos + 1 wraps to 0 and everything is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string shortest_text(float v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general).ptr);
}

std::string text_with_exponent(float v) {
  char buf[64];
  const std::string s(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr);
  const std::size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  int exponent = 0;
  // from_chars takes no plus sign, so e+10 is read from its 1, while e-05 keeps the minus and
  // gives -5.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  return mantissa + "E" + std::to_string(exponent);
}

}  // namespace cheb2d
