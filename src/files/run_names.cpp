/*
 * Builds run file names by trimming spaces alone, so a tab stays in the stem and a blank seisfile
 * yields the bare suffix.
 */
#include "files/run_names.hpp"

#include "files/text.hpp"

namespace cheb2d {

std::string run_stem(std::string_view seisfile) { return trimmed(seisfile, " "); }

std::string run_file_name(std::string_view seisfile, std::string_view suffix) {
  std::string name = run_stem(seisfile);
  name += suffix;
  return name;
}

}  // namespace cheb2d
