// Fuzz target of the two media file readers: the first byte chooses the
// format (even: layers, odd: nodes), the rest is the file. Every input is refused with a message that
// names the file, or accepted with every layer or node a medium the run can
// use: positive vp and rho, vs not negative, and moduli the run can hold.
#include <sstream>
#include <string>

#include "fuzz_target.hpp"
#include "reading/medium_file.hpp"
#include "run/steps.hpp"

namespace {

using namespace cheb2d;
using fuzz::require;

void check_material(float vp, float vs, float rho) {
  require(vp > 0.0f && vs >= 0.0f && rho > 0.0f, "a material of the wrong sign");
  require(moduli_fault(point_moduli(vp, vs, rho)).empty(), "moduli the run cannot hold");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::last_accepted = false;
  if (size == 0) return 0;
  const bool nodes = data[0] % 2 == 1;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const std::string label = "media file 'm.txt'";
  try {
    if (nodes) {
      const MediumGrid g = read_gridded_medium(in, label);
      require(g.vp.size() == static_cast<std::size_t>(g.n_x) * g.n_z, "node count");
      require(g.dx > 0.0f && g.dz > 0.0f, "node spacing");
      for (std::size_t i = 0; i < g.vp.size(); ++i) check_material(g.vp[i], g.vs[i], g.rho[i]);
    } else {
      const std::vector<MediumLayer> layers = read_layered_medium(in, label);
      require(!layers.empty() && layers[0].z_top == 0.0f, "the first layer");
      for (std::size_t i = 0; i < layers.size(); ++i) {
        if (i > 0) require(layers[i].z_top > layers[i - 1].z_top, "layer tops that do not increase");
        check_material(layers[i].vp, layers[i].vs, layers[i].rho);
      }
    }
  } catch (const InputError& e) {
    const std::string m = e.what();
    require(m.rfind(label, 0) == 0 && m.find('\n') == std::string::npos, "message: " + m);
    return 0;
  }
  fuzz::last_accepted = true;
  return 0;
}
