// The command line shared by the tools: `NAME [--dir DIR] PARAMS`.
#pragma once

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "record.hpp"
#include "run_files.hpp"
#include "version.hpp"

namespace cheb2d::tools {

// Standard error with the tool's name before every line.
class NamedLines : public std::streambuf {
 public:
  explicit NamedLines(const char* name) : name_(name) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (at_line_start_) std::cerr << name_ << ": ";
    std::cerr.put(traits_type::to_char_type(c));
    at_line_start_ = c == '\n';
    return c;
  }

 private:
  const char* name_;
  bool at_line_start_ = true;
};

// Parses the arguments, builds the run and calls `work` with it and a
// stream for notes; maps every failure to a message on standard error and
// an exit status.
inline int tool_main(int argc, char** argv, const char* name, const char* does,
                     const std::function<void(const RunFiles&, std::ostream& notes)>& work) {
  std::filesystem::path dir = ".", params;
  const std::string usage = std::string("usage: ") + name + " [--dir DIR] PARAMS\n       " + name +
                            " --help | --version\n" + does +
                            "\nPARAMS is the run's parameter file; DIR is the directory the run was made in "
                            "(default: the current directory).\n";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::cout << usage;
      return 0;
    }
    if (a == "--version") {
      std::cout << name << " " << version << "\n";
      return 0;
    }
    if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (params.empty() && !a.empty() && a[0] != '-') {
      params = a;
    } else {
      std::cerr << name << ": unexpected argument '" << a << "'\n" << usage;
      return status_refused;
    }
  }
  if (params.empty()) {
    std::cerr << usage;
    return status_refused;
  }
  try {
    NamedLines named(name);
    std::ostream notes(&named);
    work(RunFiles(params, dir), notes);
  } catch (const ToolError& e) {
    std::cerr << name << ": " << e.what() << '\n';
    return e.status;
  } catch (const FileError& e) {
    std::cerr << name << ": " << e.what() << '\n';
    return status_file_error;
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << '\n';
    return status_file_error;
  }
  return 0;
}

}  // namespace cheb2d::tools
