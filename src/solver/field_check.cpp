// The check of the field for values that are not finite: the sign that a
// run has become unstable. It reads two planes, once per step, so it is a
// plain scan over the bits that the compiler vectorises.
#include <cstdint>
#include <cstring>

#include "run/steps.hpp"

namespace cheb2d {

namespace {

// NaN and the infinities are the floats whose exponent bits are all set.
constexpr std::uint32_t exponent_bits = 0x7f800000u;

bool any_non_finite(const float* plane, int npts) {
  std::uint32_t found = 0;
  for (int p = 0; p < npts; ++p) {
    std::uint32_t bits;
    std::memcpy(&bits, plane + p, sizeof bits);
    found |= static_cast<std::uint32_t>((bits & exponent_bits) == exponent_bits);
  }
  return found != 0;
}

}  // namespace

int first_non_finite(const float* plane, int npts) {
  if (!any_non_finite(plane, npts)) return -1;
  for (int p = 0; p < npts; ++p) {
    std::uint32_t bits;
    std::memcpy(&bits, plane + p, sizeof bits);
    if ((bits & exponent_bits) == exponent_bits) return p;
  }
  return -1;
}

bool find_non_finite(const State& s, NonFinite& where) {
  for (const int comp : {v_x, v_z})
    for (const Patch& patch : s.patches) {
      if (!patch.local) continue;
      const float* plane = patch.wavefield.plane(current, comp);
      const int p = first_non_finite(plane, patch.grid.npts());
      if (p < 0) continue;
      const int npx = patch.grid.npx();
      where = {comp, s.layout.x_offset(patch.column) + p % npx, s.layout.z_offset(patch.row) + p / npx, plane[p],
               s.layout.index(patch.column, patch.row)};
      return true;
    }
  return false;
}

}  // namespace cheb2d
