// Line-by-line reader of the parameter file's fields, counting physical lines
// so that every message can name the line it is about.
#pragma once

#include <istream>
#include <map>
#include <string>

#include "record.hpp"

namespace cheb2d {

class ParamReader {
 public:
  explicit ParamReader(std::istream& in) : in_(in) {}

  // Passes over one header line (blank lines before it, and the lines an
  // open quotation spans, go with it).
  void skip_header(const std::string& what);
  std::string read_name(const std::string& name);  // columns 16-65, verbatim
  int read_integer(const std::string& name);       // I8, columns 16-23
  float read_real(const std::string& name);        // F10.6, columns 16-25

  int line_number() const { return line_no_; }
  const std::map<std::string, int>& lines() const { return lines_; }

 private:
  bool next_line(std::string& line);
  void need_line(std::string& line, const std::string& what);
  InputError error_here(const std::string& name, const std::string& what) const;

  std::istream& in_;
  int line_no_ = 0;
  std::map<std::string, int> lines_;
};

}  // namespace cheb2d
