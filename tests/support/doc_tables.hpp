// The tables of the project's Markdown pages, read by the tests that keep a
// hand-kept copy in the docs true to the code it describes.
#pragma once

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/text.hpp"
#include "test_support.hpp"

namespace cheb2d::testing {

// The body rows of the table whose header row is `header` ("| key |
// default | range | what it does |") in the page (a path from the source
// folder), each row as its cells without the blanks around them. Throws
// when the page holds no such table.
inline std::vector<std::vector<std::string>> doc_table(const std::string& page, const std::string& header) {
  const std::string text = read_file(std::filesystem::path(CHEB2D_SOURCE_DIR) / page);
  const std::size_t at = text.find("\n" + header + "\n");
  if (at == std::string::npos) throw std::runtime_error(page + " has no table headed " + header);
  std::vector<std::vector<std::string>> rows;
  std::size_t line_start = text.find('\n', text.find('\n', at + 1) + 1) + 1;  // after the |---| line
  while (line_start < text.size() && text[line_start] == '|') {
    const std::size_t end = text.find('\n', line_start);
    const std::string line = text.substr(line_start, end - line_start);
    std::vector<std::string> cells;
    std::size_t from = 1;
    for (std::size_t bar = line.find('|', from); bar != std::string::npos; bar = line.find('|', from)) {
      cells.push_back(trimmed(line.substr(from, bar - from)));
      from = bar + 1;
    }
    rows.push_back(cells);
    if (end == std::string::npos) break;
    line_start = end + 1;
  }
  return rows;
}

// The texts between backticks of a cell: "`_x.sgy`, `_z.sgy`" gives
// _x.sgy and _z.sgy.
inline std::vector<std::string> code_spans(const std::string& cell) {
  std::vector<std::string> out;
  for (std::size_t a = cell.find('`'); a != std::string::npos; a = cell.find('`', a)) {
    const std::size_t b = cell.find('`', a + 1);
    if (b == std::string::npos) break;
    out.push_back(cell.substr(a + 1, b - a - 1));
    a = b + 1;
  }
  return out;
}

// A cell as plain text, as the code writes the same words: without
// backticks and the links to other pages in parentheses, with ASCII hyphens
// for en dashes and minus signs, and "times" for the multiplication sign.
inline std::string plain_text(std::string cell) {
  cell = std::regex_replace(cell, std::regex(R"( \(\[[^\]]*\]\([^)]*\)\))"), "");
  cell = std::regex_replace(cell, std::regex("`"), "");
  cell = std::regex_replace(cell, std::regex("\u2013|\u2212"), "-");
  return std::regex_replace(cell, std::regex("\u00d7"), "times");
}

}  // namespace cheb2d::testing
