// Fuzz target of the survey's shots file: every input is refused with a
// message that names the file, or accepted with every shot's source
// position as the text of a 10-column field that reads back as itself.
#include <string>

#include "files/record.hpp"
#include "fuzz_target.hpp"
#include "reading/parameter_file.hpp"
#include "shot_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cheb2d;
  fuzz::last_accepted = false;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<survey::Shot> shots;
  try {
    shots = survey::read_shots(text, "shots.txt");
  } catch (const InputError& e) {
    const std::string m = e.what();
    fuzz::require(m.rfind("shots.txt", 0) == 0 && m.find('\n') == std::string::npos, "message: " + m);
    return 0;
  }
  fuzz::require(!shots.empty(), "no shot accepted");
  for (const survey::Shot& s : shots)
    for (const std::string& field : {s.xxs, s.zzs})
      fuzz::require(!field.empty() && field.size() <= real_field_width, "a field wider than 10 columns: " + field);
  fuzz::last_accepted = true;
  return 0;
}
