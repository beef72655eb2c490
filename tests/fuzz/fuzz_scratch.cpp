/*
 * Defines the acceptance flag and moves the whole process into a fresh temporary folder on the
 * first call.
 */
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fuzz_target.hpp"

namespace cheb2d::fuzz {

bool last_accepted = false;

void enter_scratch_folder() {
  static const bool entered = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "cheb2d-fuzz-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so chdir gets the created name.
    if (::mkdtemp(templ.data()) == nullptr || ::chdir(templ.c_str()) != 0) fail("cannot make a scratch folder");
    return true;
  }();
  (void)entered;
}

}  // namespace cheb2d::fuzz
