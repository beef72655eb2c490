// The source types: which components of the field a source drives, and the
// mechanism settings that turn them (force_angle, moment_tensor).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "files/text.hpp"
#include "reading/parameter_file.hpp"
#include "run/steps.hpp"

namespace cheb2d {

namespace {

// Field components are numbered from 1, so a 0 in components marks an unused slot. Rows are found
// by their source_type, not by position, so a lookup does not depend on their order.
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
  // Gathered from the table, so the error texts that use it follow any row added there.
  std::vector<int> of_kind;
  for (const SourceType& t : types)
    if (t.kind == kind) of_kind.push_back(t.source_type);
  return listed(of_kind);
}

// The cosine and sine of an angle in degrees, exact at multiples of 90.
void direction(float degrees, float& c, float& s) {
  const double a = std::fmod(static_cast<double>(degrees), 360.0);
  const double quarter = a / 90.0;
  // Whole quarter turns take table values because the cosine of a rounded pi / 2 comes out near
  // 6e-17, not 0, and would slightly drive the other component.
  if (quarter == std::floor(quarter)) {
    static constexpr float cos_q[4] = {1.0f, 0.0f, -1.0f, 0.0f};
    // fmod and % keep the sign, so 4 is added before the last %: -90 degrees gives quarter -1 and
    // q = 3, hence c = 0 and s = cos_q[2] = -1. The sine is the cosine one quarter earlier, which
    // is index q + 3 modulo 4.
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

// Points into the static table, or is null for an unlisted type, which is_source_kind and
// receives_source turn into false.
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
  // Without the test for 0, component 0 would match the unused slot of types 1, 2 and 4.
  return t != nullptr && comp != 0 && (t->components[0] == comp || t->components[1] == comp);
}

// A setting of the matching kind replaces the table's components, so force_angle makes source
// types 1 and 2 equal: 0 degrees gives v_x = 1, 90 degrees gives v_z = 1. Factors not assigned
// stay 0. A setting of the other kind is passed over here; check_source_settings refuses it.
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
  // Tested first so that a file with both settings gets this message; otherwise one of them would
  // fail a kind test below, since a type has a single kind.
  if (set.force_angle && set.moment_tensor)
    refuse("moment_tensor", "cannot be given with force_angle: a source is a force or a moment");
  if (set.force_angle && !is_source_kind(s.source_type, SourceKind::force))
    refuse("force_angle",
           "turns the force of source_type " + types_of(SourceKind::force) + ", but the file gives " + type);
  if (set.moment_tensor && !is_source_kind(s.source_type, SourceKind::moment))
    refuse("moment_tensor",
           "sets the stresses of source_type " + types_of(SourceKind::moment) + ", but the file gives " + type);
  // Both edges count as inside, and a NaN coordinate is refused. A sources_file turns this test
  // off.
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

namespace {

// The part of its largest value below which a source's distribution does
// not count as reaching a point: a bell's far tail drives no flow worth
// the name over any run.
constexpr double negligible_source = 1e-6;

// The largest magnitude a distribution at point n of a patch reaches (the
// run's gauss, or any of the sources with time functions of their own).
double source_at(const Patch& p, std::size_t n) {
  double a = std::fabs(static_cast<double>(p.gauss[n]));
  for (int k = 0; k < p.source_terms.count; ++k)
    a = std::max(a, std::fabs(static_cast<double>(p.source_terms.plane(k)[n])));
  return a;
}

// The first point of a patch where the source adds more than `floor` and
// the medium is a fluid, or -1.
int fluid_source_point(const Patch& p, double floor) {
  const std::size_t npts = static_cast<std::size_t>(p.grid.npts());
  // mu is compared with exactly 0 and the amount must exceed the floor, so distributions that are
  // zero everywhere find no point, even with a floor of 0.
  for (std::size_t n = 0; n < npts; ++n)
    if (p.mu[n] == 0.0f && source_at(p, n) > floor) return static_cast<int>(n);
  return -1;
}

}  // namespace

void check_source_in_fluid(const State& s) {
  if (!is_source_kind(s.source_type, SourceKind::moment)) return;
  const SourceFactors f = source_factors(s);
  // Equal normal stresses without Mxz put no shear into a fluid: an explosion's factors 1, 1 and 0
  // leave here, as does a tensor of 2, 2 and 0. The plain shear source, with sigma_xz alone at 1,
  // goes on.
  if (f[sigma_xz] == 0.0f && f[sigma_xx] == f[sigma_zz]) return;
  // The peak is taken over all patches before any is judged: a patch holding only a tail of 1e-8,
  // against a peak of 1 elsewhere, stays under the floor of 1e-6, while its own peak as the
  // measure would put it above.
  double peak = 0.0;
  for (const Patch& p : s.patches)
    for (std::size_t n = 0; n < static_cast<std::size_t>(p.grid.npts()); ++n) peak = std::max(peak, source_at(p, n));
  for (const Patch& p : s.patches) {
    const int n = fluid_source_point(p, peak * negligible_source);
    if (n < 0) continue;
    // Points run along x first: with npx = 5, point 12 is column 2 of row 2.
    const float x = p.xco[static_cast<std::size_t>(n % p.grid.npx())];
    const float z = p.zco[static_cast<std::size_t>(n / p.grid.npx())];
    const char* key = s.settings.moment_tensor ? "moment_tensor" : "source_type";
    throw InputError(where(s.param_line, key) + ": the source has a shear part (Mxz, or Mxx and Mzz apart) and " +
                     "reaches the fluid (vs = 0) at x = " + shortest_text(x) + " m, z = " + shortest_text(z) +
                     " m, which holds no shear stress: give an explosion (source_type 3) or a moment_tensor with " +
                     "Mxx = Mzz and Mxz = 0 there");
  }
}

}  // namespace cheb2d
