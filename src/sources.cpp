// The source types: which components of the field a source drives.
#include "steps.hpp"

namespace cheb2d {

namespace {

constexpr SourceType types[] = {
    {1, "force along x", "a body force along x: v_x receives the source", {v_x, 0}},
    {2, "force along z (down)", "a body force along z (down): v_z receives the source", {v_z, 0}},
    {3,
     "explosion (σxx + σzz)",
     "an isotropic moment: sigma_xx and sigma_zz receive the same amount",
     {sigma_xx, sigma_zz}},
    {4, "shear (σxz)", "a shear moment: sigma_xz receives the source", {sigma_xz, 0}},
};

}  // namespace

const SourceType* source_type_row(int source_type) {
  // The pointer returned points into the static table, so it stays valid for the whole run; an
  // unknown type gives null.
  for (const SourceType& t : types)
    if (t.source_type == source_type) return &t;
  return nullptr;
}

bool receives_source(int source_type, int comp) {
  const SourceType* t = source_type_row(source_type);
  // A 0 in components marks an unused slot. Without the test on comp, component 0 would match the
  // second slot of types 1, 2 and 4.
  return t != nullptr && comp != 0 && (t->components[0] == comp || t->components[1] == comp);
}

}  // namespace cheb2d
