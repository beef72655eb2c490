// The names of a run's files: the stem, seisfile without its trailing and
// leading blanks, followed by the file's suffix ("_x", "_run", "_report").
// The program, the tools, the Python module and the tests all name a run's
// files by these two.
#pragma once

#include <string>
#include <string_view>

namespace cheb2d {

// seisfile without its trailing and leading blanks: "run01" of
// " run01   ". Empty when seisfile is blank.
std::string run_stem(std::string_view seisfile);

// The name of a run file: its stem, then the suffix (which starts with no
// blank): "run01_x".
std::string run_file_name(std::string_view seisfile, std::string_view suffix);

}  // namespace cheb2d
