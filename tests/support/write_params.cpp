// Writes a parameter file to standard output from the test support's
// writer (the program's own table of lines): `write_params name=value ...`
// sets parameters, `write_params key:=value` adds a setting after line 32.
// Scripts such as bench/compare_builds.sh use it instead of a writer of
// their own.
#include <cstdio>
#include <iostream>
#include <string>

#include "test_support.hpp"

int main(int argc, char** argv) {
  cheb2d::testing::ParamFile p;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::size_t setting = a.find(":=");
    const std::size_t eq = a.find('=');
    if (setting != std::string::npos) {
      p.setting(a.substr(0, setting), a.substr(setting + 2));
    } else if (eq != std::string::npos && cheb2d::parameter_line(a.substr(0, eq)) != nullptr) {
      p.set(a.substr(0, eq), a.substr(eq + 1));
    } else {
      std::fprintf(stderr, "write_params: '%s' is neither name=value of a parameter nor key:=value\n", a.c_str());
      return 2;
    }
  }
  std::cout << p.text();
  return 0;
}
