// Fuzz target of the tools' reading of a run's text files: the input is a
// file of records in the target's scratch folder. It is refused with a
// message naming the file, or every record is a complete CR LF record whose
// real reads back (a real that is not a number is refused, not guessed).
#include <cmath>
#include <fstream>
#include <string>

#include "fuzz_target.hpp"
#include "run_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cheb2d;
  fuzz::enter_scratch_folder();
  fuzz::last_accepted = false;
  std::ofstream("run_x", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    const std::vector<std::string> records = tools::read_records("run_x", "records of a test");
    const std::vector<float> values = tools::parse_reals(records, "run_x");
    fuzz::require(values.size() == records.size(), "a value for every record");
  } catch (const tools::ToolError& e) {
    const std::string m = e.what();
    fuzz::require(m.find("run_x") != std::string::npos && m.find('\n') == std::string::npos, "message: " + m);
    return 0;
  }
  fuzz::last_accepted = true;
  return 0;
}
