// Fuzz target of the readers of the arrays of model_type 5: the input is an
// array file (.npy, .npz or SEG-Y, told by its content), read for the
// member vp. Every input is refused with a message that names the file, or
// accepted as an array of at least one node, of the nodes its shape says,
// each value a finite float.
#include <cmath>
#include <string>

#include "fuzz_target.hpp"
#include "reading/array_medium.hpp"
#include "reading/parameter_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cheb2d;
  fuzz::last_accepted = false;
  const std::string label = "array file 'a' (vp)";
  try {
    const NodeArray a = read_node_array(std::string(reinterpret_cast<const char*>(data), size), label, "vp");
    fuzz::require(a.n_x >= 1 && a.n_z >= 1 && static_cast<long long>(a.n_x) * a.n_z <= max_medium_nodes, "shape");
    fuzz::require(a.values.size() == static_cast<std::size_t>(a.n_x) * static_cast<std::size_t>(a.n_z), "count");
    for (const float v : a.values) fuzz::require(std::isfinite(v), "a value that is not finite");
  } catch (const InputError& e) {
    const std::string m = e.what();
    fuzz::require(m.rfind(label, 0) == 0 && m.find('\n') == std::string::npos, "message: " + m);
    return 0;
  }
  fuzz::last_accepted = true;
  return 0;
}
