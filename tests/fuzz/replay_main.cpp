// Runs files, or every file of directories, through a fuzz target's entry
// point without libFuzzer, as the test suite does with the seed corpora
// (with --expect-accepted every seed must be accepted).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_target.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  bool expect_accepted = false;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--expect-accepted") == 0) {
      expect_accepted = true;
    } else if (fs::is_directory(argv[i])) {
      for (const auto& e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(fs::absolute(e.path()));
    } else {
      files.push_back(fs::absolute(argv[i]));
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "replay: no input files\n");
    return 1;
  }
  int refused = 0, accepted = 0;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "replay: cannot read %s\n", f.c_str());
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    accepted += cheb2d::fuzz::last_accepted;
    if (expect_accepted && !cheb2d::fuzz::last_accepted) {
      std::fprintf(stderr, "replay: %s was refused\n", f.c_str());
      ++refused;
    }
  }
  std::printf("replayed %zu inputs, %d accepted\n", files.size(), accepted);
  return expect_accepted && refused > 0 ? 1 : 0;
}
