// The source types: which components of the field a source drives, and the
// mechanism settings that turn them (force_angle, moment_tensor).
#include <cmath>
#include <string>
#include <vector>

#include "reading/parameter_file.hpp"
#include "run/steps.hpp"

namespace cheb2d {

namespace {

constexpr SourceType types[] = {
    {.source_type = 1,
     .name = "force along x",
     .drives = "a body force along x: v_x receives the source",
     .components = {v_x, 0},
     .kind = SourceKind::force,
     .density = "body force density ρ·dsrc/dt",
     .header_name = "V_X FORCE"},
    {.source_type = 2,
     .name = "force along z (down)",
     .drives = "a body force along z (down): v_z receives the source",
     .components = {v_z, 0},
     .kind = SourceKind::force,
     .density = "body force density ρ·dsrc/dt",
     .header_name = "V_Z FORCE"},
    {.source_type = 3,
     .name = "explosion (σxx + σzz)",
     .drives = "an isotropic moment: sigma_xx and sigma_zz receive the same amount",
     .components = {sigma_xx, sigma_zz},
     .kind = SourceKind::moment,
     .density = "moment density M_xx = M_zz = src",
     .header_name = "EXPLOSIVE (SIGMA_XX + SIGMA_ZZ)"},
    {.source_type = 4,
     .name = "shear (σxz)",
     .drives = "a shear moment: sigma_xz receives the source",
     .components = {sigma_xz, 0},
     .kind = SourceKind::moment,
     .density = "moment density M_xz = src",
     .header_name = "SHEAR (SIGMA_XZ)"},
};

// "1 or 2": the source types of a kind.
std::string types_of(SourceKind kind) {
  std::vector<int> of_kind;
  for (const SourceType& t : types)
    if (t.kind == kind) of_kind.push_back(t.source_type);
  return listed(of_kind);
}

// The cosine and sine of an angle in degrees, exact at multiples of 90.
void direction(float degrees, float& c, float& s) {
  const double a = std::fmod(static_cast<double>(degrees), 360.0);
  const double quarter = a / 90.0;
  if (quarter == std::floor(quarter)) {
    static constexpr float cos_q[4] = {1.0f, 0.0f, -1.0f, 0.0f};
    const int q = (static_cast<int>(quarter) % 4 + 4) % 4;
    c = cos_q[q];
    s = cos_q[(q + 3) % 4];
    return;
  }
  const double r = a * (3.14159265358979323846 / 180.0);
  c = static_cast<float>(std::cos(r));
  s = static_cast<float>(std::sin(r));
}

}  // namespace

std::span<const SourceType> source_types() { return types; }

const SourceType* source_type_row(int source_type) {
  for (const SourceType& t : types)
    if (t.source_type == source_type) return &t;
  return nullptr;
}

bool is_source_kind(int source_type, SourceKind kind) {
  const SourceType* t = source_type_row(source_type);
  return t != nullptr && t->kind == kind;
}

bool receives_source(int source_type, int comp) {
  const SourceType* t = source_type_row(source_type);
  return t != nullptr && comp != 0 && (t->components[0] == comp || t->components[1] == comp);
}

SourceFactors source_factors(const State& s) {
  SourceFactors f{};
  const Settings& set = s.settings;
  if (set.force_angle && is_source_kind(s.source_type, SourceKind::force)) {
    direction(*set.force_angle, f[v_x], f[v_z]);
    return f;
  }
  if (set.moment_tensor && is_source_kind(s.source_type, SourceKind::moment)) {
    f[sigma_xx] = (*set.moment_tensor)[0];
    f[sigma_zz] = (*set.moment_tensor)[1];
    f[sigma_xz] = (*set.moment_tensor)[2];
    return f;
  }
  for (int c = 1; c <= ncomp; ++c) f[c] = receives_source(s.source_type, c) ? 1.0f : 0.0f;
  return f;
}

void check_source_settings(const State& s) {
  const Settings& set = s.settings;
  const auto refuse = [&](const char* key, const std::string& why) {
    throw InputError(where(s.param_line, key) + ": " + why);
  };
  const std::string type = "source_type = " + std::to_string(s.source_type);
  if (set.force_angle && set.moment_tensor)
    refuse("moment_tensor", "cannot be given with force_angle: a source is a force or a moment");
  if (set.force_angle && !is_source_kind(s.source_type, SourceKind::force))
    refuse("force_angle",
           "turns the force of source_type " + types_of(SourceKind::force) + ", but the file gives " + type);
  if (set.moment_tensor && !is_source_kind(s.source_type, SourceKind::moment))
    refuse("moment_tensor",
           "sets the stresses of source_type " + types_of(SourceKind::moment) + ", but the file gives " + type);
  if (set.point_source && set.sources_file.empty()) {
    const auto inside = [](float v, float hi) { return v >= 0.0f && v <= hi; };
    if (!inside(s.xxs, s.xmax))
      refuse("point_source", "the point source must lie in the model, but " + where(s.param_line, "xxs") +
                                 " puts it outside 0 <= x <= xmax");
    if (!inside(s.zzs, s.zmax))
      refuse("point_source", "the point source must lie in the model, but " + where(s.param_line, "zzs") +
                                 " puts it outside 0 <= z <= zmax");
  }
}

}  // namespace cheb2d
