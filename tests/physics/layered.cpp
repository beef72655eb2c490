/*
 * Computes velocity and pressure traces of a line source in a stack of flat layers as a double sum
 * over complex frequency and horizontal wavenumber. At each frequency the materials become complex
 * moduli and wavenumbers. At each wavenumber the source's direct waves follow from the jump at its
 * depth and strike the boundaries, whose conditions form a linear system for the waves leaving
 * them. Those waves are summed at the stations, with the direct wave added in closed form or
 * within the sum. Limits and spacings of both sums are settled before the loops start.
 */
#include "layered.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "hankel.hpp"

namespace cheb2d::physics {

namespace {

const cplx I(0.0, 1.0);

// sqrt with Im >= 0: the wave decays (or is outgoing) away from its source.
cplx vertical(cplx k2) {
  const cplx v = std::sqrt(k2);
  return v.imag() < 0.0 ? -v : v;
}

// The 2D Fourier transform of exp(-r^2/a^2), taken at a complex wavenumber; at k = 0 it is the
// bell's area, 5027 m^2 for a = 40 m. Zero width is a separate case, a point source of unit
// strength: the formula itself would give 0 there.
cplx bell(double a, cplx k) { return a == 0.0 ? cplx(1.0) : M_PI * a * a * std::exp(-k * k * a * a / 4.0); }

// One material at one complex frequency.
struct Layer {
  bool fluid = false;
  double rho = 0.0;
  cplx modulus, mu, kp, ks, rho_w2;
};

// A fluid keeps mu and ks at exactly 0, because dividing rho w^2 by a zero mu would spoil ks. Code
// that uses ks must therefore test the fluid flag first.
Layer layer_at_frequency(const Material& m, cplx w) {
  const Moduli mod = m.moduli(w);
  Layer l;
  l.fluid = m.fluid;
  l.rho = m.rho;
  l.modulus = mod.p_modulus;
  l.mu = m.fluid ? cplx(0.0) : mod.mu;
  l.rho_w2 = m.rho * w * w;
  l.kp = vertical(l.rho_w2 / l.modulus);
  l.ks = m.fluid ? cplx(0.0) : vertical(l.rho_w2 / l.mu);
  return l;
}

enum WaveType { p_wave = 0, s_wave = 1 };

// The motion-stress vector of the plane wave exp(i k x + dir i nu z) of a
// layer (dir +1 down, -1 up), its potential of unit amplitude: P,
// u = grad phi; S, u = (-d/dz, d/dx) psi.
struct MotionStress {
  cplx ux, uz, sxz, szz, sum;  // sum: sigma_xx + sigma_zz
};

// The result leaves out the exponentials in x and z; callers multiply by phase() for the depth.
// For P, sigma_zz is -lam kp^2 - 2 mu nu^2, which nu^2 = kp^2 - k^2 turns into -rho w^2 + 2 mu
// k^2. S has no divergence, so its stress sum is 0.
MotionStress wave_vector(const Layer& l, double k, cplx nu, int type, int dir) {
  MotionStress v;
  if (type == p_wave) {
    v.ux = I * k;
    v.uz = double(dir) * I * nu;
    v.sxz = -double(dir) * 2.0 * l.mu * k * nu;
    v.szz = -l.rho_w2 + 2.0 * l.mu * k * k;
    v.sum = -2.0 * l.rho_w2 + 2.0 * l.mu * l.kp * l.kp;
  } else {
    v.ux = -double(dir) * I * nu;
    v.uz = I * k;
    v.sxz = l.rho_w2 - 2.0 * l.mu * k * k;
    v.szz = -double(dir) * 2.0 * l.mu * k * nu;
    v.sum = 0.0;
  }
  return v;
}

enum Row { row_ux = 0, row_uz, row_sxz, row_szz };

cplx component(const MotionStress& v, int row) {
  switch (row) {
    case row_ux: return v.ux;
    case row_uz: return v.uz;
    case row_sxz: return v.sxz;
    default: return v.szz;
  }
}

// A plane wave of one layer with an unknown amplitude, referred to depth
// `reference`: exp(dir i nu (z - reference)).
struct Unknown {
  // The reference is the boundary the wave leaves: the top of the layer for a downgoing wave, the
  // bottom for an upgoing one. Inside the layer dir (z - reference) is then never negative, and
  // with Im nu >= 0 the exponential cannot grow, even in a thick layer at large k.
  int layer, type, dir;
  double reference;
};

// A boundary: above = -1 for the free surface.
struct Boundary {
  int above, below;
  double z;
};

// The rows a boundary imposes.
std::vector<int> boundary_rows(const Boundary& b, const std::vector<Layer>& layers) {
  // Two solids share all four components, giving 4 rows. A fluid may slip along the boundary, so
  // u_x drops out: fluid against solid gives 3 rows, with sigma_xz zero on the solid's side, and
  // fluid against fluid gives 2. A free surface imposes only the tractions.
  const bool below_solid = !layers[b.below].fluid;
  if (b.above < 0) return below_solid ? std::vector<int>{row_sxz, row_szz} : std::vector<int>{row_szz};
  const bool above_solid = !layers[b.above].fluid;
  std::vector<int> rows;
  if (above_solid && below_solid) rows.push_back(row_ux);
  rows.push_back(row_uz);
  if (above_solid || below_solid) rows.push_back(row_sxz);
  rows.push_back(row_szz);
  return rows;
}

// The layout of a stack: its boundaries and unknown waves, top down.
struct Stack {
  std::vector<Boundary> boundaries;
  std::vector<Unknown> unknowns;
  std::vector<double> top, bottom;  // of each layer (+-infinity for half-spaces)
};

Stack stack_of(const LayeredMedium& m) {
  Stack s;
  const int n = static_cast<int>(m.materials.size());
  const double inf = std::numeric_limits<double>::infinity();
  s.top.assign(n, -inf);
  s.bottom.assign(n, inf);
  if (m.free_surface) {
    s.top[0] = m.surface;
    s.boundaries.push_back({-1, 0, m.surface});
  }
  for (int j = 0; j + 1 < n; ++j) {
    s.bottom[j] = m.interfaces[j];
    s.top[j + 1] = m.interfaces[j];
    s.boundaries.push_back({j, j + 1, m.interfaces[j]});
  }
  // A half-space has no wave coming in from infinity, so only finite faces add unknowns. This
  // makes their number equal the number of boundary rows: two welded solid half-spaces have P and
  // S going up from the interface and P and S going down from it, 4 unknowns for 4 rows.
  for (int j = 0; j < n; ++j) {
    const int types = m.materials[j].fluid ? 1 : 2;
    for (int type = 0; type < types; ++type) {
      if (std::isfinite(s.top[j])) s.unknowns.push_back({j, type, +1, s.top[j]});
      if (std::isfinite(s.bottom[j])) s.unknowns.push_back({j, type, -1, s.bottom[j]});
    }
  }
  return s;
}

// The waves of one layer at one (k, w).
struct Waves {
  std::vector<cplx> nu;  // per layer and type: index 2 j + type
};

cplx phase(cplx nu, int dir, double z, double reference) { return std::exp(double(dir) * I * nu * (z - reference)); }

// Incident waves of the source's layer at the source's depth: amplitude
// [type][dir index: 0 down, 1 up].
struct Incident {
  // Layer -1 means no incident waves; the system is then homogeneous.
  int layer = -1;
  double z = 0.0;
  cplx amplitude[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
};

// The motion-stress of the incident waves going in direction dir (+1
// down, below the source; -1 up, above it) at depth z of their layer.
MotionStress incident_at(const Incident& inc, const std::vector<Layer>& layers, const std::vector<cplx>& nu, double k,
                         double z, int dir) {
  // The amplitudes hold at the source's depth, so the phase runs from inc.z. The caller must pick
  // dir for the side of the source on which z lies; the wrong one would make the exponential grow
  // with distance.
  MotionStress total{0.0, 0.0, 0.0, 0.0, 0.0};
  const int types = layers[inc.layer].fluid ? 1 : 2;
  for (int type = 0; type < types; ++type) {
    const cplx a = inc.amplitude[type][dir > 0 ? 0 : 1];
    if (a == 0.0) continue;
    const cplx n = nu[2 * inc.layer + type];
    const MotionStress v = wave_vector(layers[inc.layer], k, n, type, dir);
    const cplx f = a * phase(n, dir, z, inc.z);
    total.ux += f * v.ux;
    total.uz += f * v.uz;
    total.sxz += f * v.sxz;
    total.szz += f * v.szz;
    total.sum += f * v.sum;
  }
  return total;
}

// Gaussian elimination with partial pivoting of the n x n system a x = b
// (row-major); returns the determinant, and x in b.
cplx eliminate(std::vector<cplx>& a, std::vector<cplx>& b, int n) {
  cplx det = 1.0;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::abs(a[r * n + c]) > std::abs(a[p * n + c])) p = r;
    if (p != c) {
      for (int j = 0; j < n; ++j) std::swap(a[c * n + j], a[p * n + j]);
      std::swap(b[c], b[p]);
      // Each exchange of two rows reverses the sign of the determinant.
      det = -det;
    }
    const cplx pivot = a[c * n + c];
    det *= pivot;
    // A column without a usable pivot ends the elimination with determinant 0; b then holds partly
    // reduced values, not a solution.
    if (pivot == 0.0) return 0.0;
    for (int r = c + 1; r < n; ++r) {
      const cplx f = a[r * n + c] / pivot;
      if (f == 0.0) continue;
      for (int j = c; j < n; ++j) a[r * n + j] -= f * a[c * n + j];
      b[r] -= f * b[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    cplx s = b[c];
    for (int j = c + 1; j < n; ++j) s -= a[c * n + j] * b[j];
    b[c] = s / a[c * n + c];
  }
  return det;
}

// The conditions of the stack at (k, w) with the incident waves on the
// right-hand side, rows scaled to unit size; returns the determinant and
// the amplitudes of the unknowns in `x`.
cplx solve_stack(const Stack& s, const std::vector<Layer>& layers, const std::vector<cplx>& nu, double k,
                 const Incident& inc, std::vector<cplx>& x) {
  // Each row states that the total motion-stress component is equal on both sides. Unknown waves
  // of the upper layer enter the matrix with +, those of the lower layer with -, and the known
  // incident waves move to the right-hand side with the opposite signs.
  const int n = static_cast<int>(s.unknowns.size());
  std::vector<cplx> a(static_cast<std::size_t>(n) * n, 0.0);
  x.assign(n, 0.0);
  int row = 0;
  for (const Boundary& b : s.boundaries) {
    for (int r : boundary_rows(b, layers)) {
      for (int u = 0; u < n; ++u) {
        const Unknown& w = s.unknowns[u];
        if (w.layer != b.above && w.layer != b.below) continue;
        const cplx nv = nu[2 * w.layer + w.type];
        const cplx c =
            component(wave_vector(layers[w.layer], k, nv, w.type, w.dir), r) * phase(nv, w.dir, b.z, w.reference);
        a[row * n + u] = w.layer == b.above ? c : -c;
      }
      // The test for inc.layer >= 0 is needed because -1 also marks the missing side of a free
      // surface: without it, an empty Incident would match that boundary and index layer -1. A
      // source layer above the boundary sends its downgoing waves to it, one below sends its
      // upgoing waves.
      if (inc.layer >= 0 && (inc.layer == b.above || inc.layer == b.below)) {
        const cplx c = component(incident_at(inc, layers, nu, k, b.z, inc.layer == b.above ? +1 : -1), r);
        x[row] = inc.layer == b.above ? -c : c;
      }
      ++row;
    }
  }
  // The elimination needs a square system, so boundary_rows and stack_of must change together.
  if (row != n) throw std::logic_error("layered reference: conditions and unknowns differ in number");
  // Displacement and stress rows differ by many orders of magnitude, and pivoting compares entries
  // between rows, so each row is divided by its largest entry. The returned determinant is that of
  // the scaled matrix: its zeros are unaffected, but its size depends on the scaling.
  for (int r = 0; r < n; ++r) {
    double big = 0.0;
    for (int c = 0; c < n; ++c) big = std::max(big, std::abs(a[r * n + c]));
    if (big == 0.0) continue;
    for (int c = 0; c < n; ++c) a[r * n + c] /= big;
    x[r] /= big;
  }
  return eliminate(a, x, n);
}

// The layout is 2 j + type for solids and fluids alike; a fluid's S entry stays 0 and must not be
// used as a wave.
std::vector<cplx> vertical_wavenumbers(const std::vector<Layer>& layers, double k) {
  std::vector<cplx> nu(2 * layers.size(), 0.0);
  for (std::size_t j = 0; j < layers.size(); ++j) {
    nu[2 * j] = vertical(layers[j].kp * layers[j].kp - k * k);
    if (!layers[j].fluid) nu[2 * j + 1] = vertical(layers[j].ks * layers[j].ks - k * k);
  }
  return nu;
}

bool isotropic(const Mechanism& m) { return m.moment && m.m[0][0] == m.m[1][1] && m.m[0][1] == 0.0; }

// This check guards the solid formulas in full_space_response, where a force or a deviatoric
// moment divides by mu and takes a Hankel function at ks r, both 0 in a fluid.
void check_fluid_source(const Material& material, const Mechanism& m) {
  if (material.fluid && !isotropic(m))
    throw std::invalid_argument(
        "layered reference: in a fluid only an isotropic moment is a source (a force or a deviatoric moment drives "
        "a flow that is not a wave)");
}

// The direct waves of a point source at its depth, per unit source, with
// the bell factors.
Incident direct_waves(const Layer& l, int layer, const LineSource& src, double k, cplx nu_p, cplx nu_s) {
  // The source is replaced by a discontinuity in the motion-stress vector at its depth. Waves
  // leaving downwards and upwards are solved for so that their difference there equals the jump.
  Incident inc;
  inc.layer = layer;
  inc.z = src.z;
  const Mechanism& m = src.mechanism;
  // The jump b(z+) - b(z-) of (u_x, u_z, sigma_xz, sigma_zz).
  cplx jump[4] = {0.0, 0.0, 0.0, 0.0};
  if (!m.moment) {
    jump[row_sxz] = -m.f[0];
    jump[row_szz] = -m.f[1];
  } else {
    // A moment acts like a derivative of a force, so it also makes displacement jump. For vp 2000,
    // vs 1155, rho 2000 the modulus is 8e9 and mu 2.668e9; a unit isotropic moment then gives a
    // u_z jump of 1.25e-10 and a sigma_xz jump of 0.667 i k. In a fluid lam equals the modulus and
    // the latter vanishes.
    const cplx lam = l.modulus - 2.0 * l.mu;
    if (!l.fluid) jump[row_ux] = m.m[0][1] / l.mu;
    jump[row_uz] = m.m[1][1] / l.modulus;
    jump[row_sxz] = I * k * (m.m[0][0] - lam * m.m[1][1] / l.modulus);
  }
  // Unknowns: down P, down S, up P, up S (fluid: down P, up P), each
  // entering b(z+) (down) or -b(z-) (up).
  const int types = l.fluid ? 1 : 2;
  const std::vector<int> rows =
      l.fluid ? std::vector<int>{row_uz, row_szz} : std::vector<int>{row_ux, row_uz, row_sxz, row_szz};
  const int n = 2 * types;
  std::vector<cplx> a(n * n), b(n);
  for (int r = 0; r < n; ++r) {
    for (int type = 0; type < types; ++type) {
      const cplx nu = type == p_wave ? nu_p : nu_s;
      a[r * n + type] = component(wave_vector(l, k, nu, type, +1), rows[r]);
      a[r * n + types + type] = -component(wave_vector(l, k, nu, type, -1), rows[r]);
    }
    b[r] = jump[rows[r]];
  }
  for (int r = 0; r < n; ++r) {
    double big = 0.0;
    for (int c = 0; c < n; ++c) big = std::max(big, std::abs(a[r * n + c]));
    for (int c = 0; c < n; ++c) a[r * n + c] /= big;
    b[r] /= big;
  }
  eliminate(a, b, n);
  // Spreading the source over a bell multiplies each plane wave by the bell's transform at its
  // full wavenumber, kp or ks, whatever k is. This holds only outside the bell, which is why
  // check_geometry keeps it clear of the boundaries.
  const cplx bell_p = bell(src.alpha, l.kp), bell_s = l.fluid ? cplx(0.0) : bell(src.alpha, l.ks);
  for (int type = 0; type < types; ++type) {
    const cplx f = type == p_wave ? bell_p : bell_s;
    inc.amplitude[type][0] = b[type] * f;
    inc.amplitude[type][1] = b[types + type] * f;
  }
  return inc;
}

// Velocities of a material over the frequencies that matter: the fastest
// and slowest wave speeds (of a fluid its sound speed).
struct Speeds {
  double fastest = 0.0, slowest = std::numeric_limits<double>::infinity();
};

// Moduli may vary with frequency, so the speeds are sampled at five real frequencies over eight
// decades. Only P is tried for the fastest speed, while S can lower the slowest one in a solid.
Speeds speeds_of(const Material& m) {
  Speeds s;
  for (double w : {1e-2, 1.0, 1e2, 1e4, 1e6}) {
    const Moduli mod = m.moduli(cplx(w, 0.0));
    const double vp = std::abs(std::sqrt(mod.p_modulus / m.rho));
    s.fastest = std::max(s.fastest, vp);
    s.slowest = std::min(s.slowest, vp);
    if (!m.fluid) s.slowest = std::min(s.slowest, std::abs(std::sqrt(mod.mu / m.rho)));
  }
  return s;
}

void check_geometry(const LayeredMedium& m, const LineSource& src, const std::vector<Station>& stations) {
  if (m.materials.empty() || m.interfaces.size() + 1 != m.materials.size())
    throw std::invalid_argument("layered reference: one interface fewer than materials");
  for (std::size_t j = 1; j < m.interfaces.size(); ++j)
    if (!(m.interfaces[j] > m.interfaces[j - 1]))
      throw std::invalid_argument("layered reference: the interfaces must deepen");
  if (m.free_surface && !m.interfaces.empty() && !(m.interfaces[0] > m.surface))
    throw std::invalid_argument("layered reference: the first interface must lie below the free surface");
  std::vector<double> boundaries = m.interfaces;
  if (m.free_surface) boundaries.push_back(m.surface);
  for (double z : boundaries) {
    if (src.z == z) throw std::invalid_argument("layered reference: the source lies on an interface");
    // The weight exceeds 1e-3 within 2.63 alpha of a boundary, 105 m for alpha = 40 m. A source at
    // 700 m and an interface at 1000 m pass, being 300 m apart.
    if (src.alpha > 0.0 && std::exp(-(src.z - z) * (src.z - z) / (src.alpha * src.alpha)) > 1e-3)
      throw std::invalid_argument("layered reference: the source's bell reaches an interface (weight above 1e-3)");
  }
  if (m.free_surface && src.z < m.surface)
    throw std::invalid_argument("layered reference: the source lies above the free surface");
  for (const Station& st : stations)
    if (m.free_surface && st.z < m.surface)
      throw std::invalid_argument("layered reference: a station lies above the free surface");
  check_fluid_source(m.materials[m.layer_at(src.z)], src.mechanism);
}

// The shortest vertical path of a wave from the source to the station
// that the wavenumber sum carries.
double vertical_path(const LayeredMedium& m, const Stack& s, const LineSource& src, const Station& st, bool direct) {
  // At large k a wave decays as exp(-k d) over the vertical distance d, so the smallest d decides
  // where the sum may stop. For a source at 700 m, a station at 850 m and an interface at 1000 m
  // the reflected path is 300 + 150 = 450 m; a direct wave in the sum shortens it to 150 m.
  // Infinity means that nothing limits k this way.
  const int js = m.layer_at(src.z), jr = m.layer_at(st.z);
  if (jr != js) return std::fabs(st.z - src.z);
  double d = std::numeric_limits<double>::infinity();
  if (std::isfinite(s.top[js])) d = std::min(d, (src.z - s.top[js]) + (st.z - s.top[js]));
  if (std::isfinite(s.bottom[js])) d = std::min(d, (s.bottom[js] - src.z) + (s.bottom[js] - st.z));
  if (direct) d = std::min(d, std::fabs(st.z - src.z));
  return d;
}

}  // namespace

Material Material::elastic(double vp, double vs, double rho) {
  Material m;
  m.rho = rho;
  m.fluid = vs == 0.0;
  const Moduli mod{cplx(rho * vp * vp), cplx(rho * vs * vs)};
  m.moduli = [mod](cplx) { return mod; };
  return m;
}

// Whether the material is a fluid is decided from one trial frequency, so the function must give a
// shear modulus of exactly 0 at all frequencies or at none. The trial call has to come before the
// function is moved away.
Material Material::viscoelastic(double rho, std::function<Moduli(cplx)> moduli) {
  Material m;
  m.rho = rho;
  m.fluid = moduli(cplx(1.0, 1.0)).mu == 0.0;
  m.moduli = std::move(moduli);
  return m;
}

// A depth exactly on an interface belongs to the layer below it: with an interface at 1000 m, z =
// 1000 gives layer 1.
int LayeredMedium::layer_at(double z) const {
  int j = 0;
  while (j < static_cast<int>(interfaces.size()) && z >= interfaces[j]) ++j;
  return j;
}

SourceSpectrum spectrum_of(const ProgramWavelet& w) {
  // The wavelet is captured by copy, so the spectrum may outlive the argument. The limit 0 says
  // that this wavelet sets no highest frequency; the source's bell or the caller must then supply
  // one.
  return {[w](cplx f) { return w.derivative_spectrum(f); }, 0.0};
}
SourceSpectrum spectrum_of(const RickerWavelet& w) {
  return {[w](cplx f) { return w.derivative_spectrum(f); }, w.w_max()};
}
SourceSpectrum spectrum_of(const SampledWavelet& w) {
  return {[w](cplx f) { return w.derivative_spectrum(f); }, w.w_max()};
}

// The distance r must not be 0, since the direction n and the Hankel functions are singular there.
// The stress sum is 2 (lam + mu) div u, so only the P part contributes to it.
Response full_space_response(const Material& material, const LineSource& source, double dx, double dz, cplx w) {
  check_fluid_source(material, source.mechanism);
  const Layer l = layer_at_frequency(material, w);
  const double r = std::hypot(dx, dz);
  const double n[2] = {dx / r, dz / r};
  const Mechanism& m = source.mechanism;
  const Hankel hp = hankel(l.kp * r);
  const cplx bp = bell(source.alpha, l.kp);
  const cplx lam_mu = l.modulus - l.mu;  // lam + mu
  Response out;
  cplx u[2] = {0.0, 0.0}, div = 0.0;
  if (!m.moment) {
    const Hankel hs = hankel(l.ks * r);
    const cplx bs = bell(source.alpha, l.ks);
    const double nf = n[0] * m.f[0] + n[1] * m.f[1];
    for (int c = 0; c < 2; ++c) {
      const double tensor = m.f[c] - 2.0 * n[c] * nf;
      u[c] = (I / 8.0) *
             (bs * (hs.h0 * m.f[c] - hs.h2 * tensor) / l.mu + bp * (hp.h0 * m.f[c] + hp.h2 * tensor) / l.modulus);
    }
    div = -(I * l.kp / 4.0) * hp.h1 * nf * bp / l.modulus;
  } else if (isotropic(m)) {
    const double m0 = m.m[0][0];
    // An isotropic moment radiates P alone, so this branch never touches ks or mu and also serves
    // fluids.
    for (int c = 0; c < 2; ++c) u[c] = (I * l.kp / 4.0) * hp.h1 * n[c] * m0 * bp / l.modulus;
    div = l.kp * l.kp * (I / 4.0) * hp.h0 * m0 * bp / l.modulus;
  } else {
    const double tr = m.m[0][0] + m.m[1][1];
    const double mn[2] = {m.m[0][0] * n[0] + m.m[0][1] * n[1], m.m[1][0] * n[0] + m.m[1][1] * n[1]};
    const double nmn = n[0] * mn[0] + n[1] * mn[1];
    // grad A_c for A_c = -(i k^2/8) [H0 tr M + H2 (tr M - 2 n.M.n)].
    const auto grad_a = [&](cplx kc, const Hankel& h, int c) {
      // From the recurrence H_2'(x) = H_1(x) - 2 H_2(x) / x, with the chain rule factor kc. The
      // last term of the result comes from n turning with position, which is why it falls off as
      // 1/r.
      const cplx dh2 = kc * (h.h1 - 2.0 * h.h2 / (kc * r));
      return -(I * kc * kc / 8.0) * (-kc * h.h1 * n[c] * tr + dh2 * n[c] * (tr - 2.0 * nmn) -
                                     2.0 * h.h2 * (2.0 * mn[c] - 2.0 * nmn * n[c]) / r);
    };
    const Hankel hs = hankel(l.ks * r);
    const cplx bs = bell(source.alpha, l.ks);
    for (int c = 0; c < 2; ++c) {
      const cplx b = -(I * l.ks / 4.0) * hs.h1 * mn[c];  // (M grad g_s)_c
      u[c] = -(l.ks * l.ks * bs * b + bs * grad_a(l.ks, hs, c) - bp * grad_a(l.kp, hp, c)) / l.rho_w2;
    }
    const cplx a_p = -(I * l.kp * l.kp / 8.0) * (hp.h0 * tr + hp.h2 * (tr - 2.0 * nmn));
    div = -bp * a_p / l.modulus;
  }
  out.ux = u[0];
  out.uz = u[1];
  out.stress_sum = 2.0 * lam_mu * div;
  return out;
}

WavenumberSum layered_traces_sums(const LayeredMedium& medium, const LineSource& source, const SourceSpectrum& spectrum,
                                  const std::vector<Station>& stations, double interval, int samples,
                                  const WavenumberSum& sums) {
  check_geometry(medium, source, stations);
  // Positive limits given by the caller are kept; those at zero or below are derived here. The
  // order matters, as k_max is built from the final w_max.
  WavenumberSum out = sums;
  const int js = medium.layer_at(source.z);
  Speeds all;
  for (const Material& m : medium.materials) {
    const Speeds s = speeds_of(m);
    all.fastest = std::max(all.fastest, s.fastest);
    all.slowest = std::min(all.slowest, s.slowest);
  }
  const double record = samples * interval;
  if (out.w_max <= 0.0) {
    double w = spectrum.w_max > 0.0 ? spectrum.w_max : std::numeric_limits<double>::infinity();
    // The P bell decays the slowest: below 1e-14 of its peak.
    if (source.alpha > 0.0)
      w = std::min(w, 1.05 * 2.0 * std::sqrt(std::log(1e14)) * speeds_of(medium.materials[js]).fastest / source.alpha);
    if (!std::isfinite(w))
      throw std::invalid_argument("layered reference: a point source with this wavelet needs WavenumberSum::w_max");
    out.w_max = w;
  }
  // A discrete frequency sum repeats in time with this period, so later arrivals fold back into
  // the record. Twice the record leaves room for them to be damped.
  if (out.period <= 0.0) out.period = 2.0 * record;
  if (out.image_distance <= 0.0) {
    double span = 0.0;
    for (const Station& st : stations) span = std::max(span, std::fabs(st.x - source.x));
    // Sampling k repeats the source along x at this distance. The nearest copy must be too far
    // away to reach a station within the record even at the fastest speed: 400 m of offset, 4000
    // m/s, 0.54 s and alpha 40 m give 400 + 2376 + 400 = 3176 m.
    out.image_distance = span + 1.1 * all.fastest * record + 10.0 * source.alpha;
  }
  // At the source's own depth the direct waves have no vertical path over which to decay, so the
  // sum over k would not settle and the 30 / d below would divide by 0.
  if (out.direct_in_wavenumbers)
    for (const Station& st : stations)
      if (st.z == source.z)
        throw std::invalid_argument(
            "layered reference: a station at the source's depth needs the direct waves in closed form");
  if (out.k_max <= 0.0) {
    const Stack s = stack_of(medium);
    double d = std::numeric_limits<double>::infinity();
    for (const Station& st : stations) d = std::min(d, vertical_path(medium, s, source, st, out.direct_in_wavenumbers));
    // Interface waves are slower than every body wave, by at most a third.
    out.k_max = 1.5 * out.w_max / all.slowest + (std::isfinite(d) ? 30.0 / d : 0.0);
  }
  return out;
}

std::vector<LayeredTraces> layered_traces(const LayeredMedium& medium, const LineSource& source,
                                          const SourceSpectrum& spectrum, const std::vector<Station>& stations,
                                          double interval, int samples, const WavenumberSum& requested) {
  const WavenumberSum sums = layered_traces_sums(medium, source, spectrum, stations, interval, samples, requested);
  const Stack stack = stack_of(medium);
  const int js = medium.layer_at(source.z);
  const double rho_source = medium.materials[js].rho;
  const bool wavenumber_sum = !stack.boundaries.empty() || sums.direct_in_wavenumbers;
  const double dk = 2.0 * M_PI / sums.image_distance;
  // With nk = -1 the loop from -nk to nk runs no pass at all, which leaves an unbounded medium to
  // the closed form alone.
  const int nk = wavenumber_sum ? static_cast<int>(std::ceil(sums.k_max / dk)) : -1;
  if (nk > 200000) throw std::invalid_argument("layered reference: more than 200000 wavenumbers");
  const double dw = 2.0 * M_PI / sums.period;
  const int nw = static_cast<int>(std::ceil(sums.w_max / dw));
  // An arrival folded back by one period is reduced by exp(-eps period), which is
  // damping_at_period by this choice of eps. For a damping of 1e-6 and a period of 1.08 s, eps is
  // 12.8 per second.
  const double eps = std::log(1.0 / sums.damping_at_period) / sums.period;
  const std::size_t nr = stations.size();
  std::vector<int> station_layer(nr);
  for (std::size_t r = 0; r < nr; ++r) station_layer[r] = medium.layer_at(stations[r].z);

  std::vector<LayeredTraces> out(nr, LayeredTraces{std::vector<double>(samples, 0.0), std::vector<double>(samples, 0.0),
                                                   std::vector<double>(samples, 0.0)});
  std::vector<Response> at(nr);
  std::vector<Layer> layers(medium.materials.size());
  std::vector<cplx> x;
  for (int iw = 0; iw <= nw; ++iw) {
    // The imaginary part also keeps the first frequency away from 0, where the wavenumbers would
    // vanish and the division by -i w would fail, and moves the poles of elastic media off the
    // real k axis.
    const cplx w(iw * dw, eps);
    for (std::size_t j = 0; j < layers.size(); ++j) layers[j] = layer_at_frequency(medium.materials[j], w);
    for (auto& a : at) a = {0.0, 0.0, 0.0};
    for (int ik = -nk; ik <= nk; ++ik) {
      const double k = ik * dk;
      const std::vector<cplx> nu = vertical_wavenumbers(layers, k);
      const Incident inc = direct_waves(layers[js], js, source, k, nu[2 * js], nu[2 * js + 1]);
      if (!stack.boundaries.empty()) solve_stack(stack, layers, nu, k, inc, x);
      for (std::size_t r = 0; r < nr; ++r) {
        const int j = station_layer[r];
        const double z = stations[r].z;
        MotionStress b{0.0, 0.0, 0.0, 0.0, 0.0};
        for (std::size_t u = 0; u < stack.unknowns.size(); ++u) {
          const Unknown& wv = stack.unknowns[u];
          if (wv.layer != j) continue;
          const cplx n = nu[2 * j + wv.type];
          const MotionStress v = wave_vector(layers[j], k, n, wv.type, wv.dir);
          const cplx f = x[u] * phase(n, wv.dir, z, wv.reference);
          b.ux += f * v.ux;
          b.uz += f * v.uz;
          b.sum += f * v.sum;
        }
        if (sums.direct_in_wavenumbers && j == js) {
          const MotionStress d = incident_at(inc, layers, nu, k, z, z > source.z ? +1 : -1);
          b.ux += d.ux;
          b.uz += d.uz;
          b.sum += d.sum;
        }
        // One factor carries both the integration weight dk / (2 pi) and the horizontal phase from
        // source to station.
        const cplx shift = std::polar(dk / (2.0 * M_PI), k * (stations[r].x - source.x));
        at[r].ux += b.ux * shift;
        at[r].uz += b.uz * shift;
        at[r].stress_sum += b.sum * shift;
      }
    }
    // The closed form holds only within the source's layer. Elsewhere the direct wave already
    // arrives as a transmitted wave among the unknowns, and adding it here would count it twice.
    if (!sums.direct_in_wavenumbers)
      for (std::size_t r = 0; r < nr; ++r)
        if (station_layer[r] == js) {
          const Response d =
              full_space_response(medium.materials[js], source, stations[r].x - source.x, stations[r].z - source.z, w);
          at[r].ux += d.ux;
          at[r].uz += d.uz;
          at[r].stress_sum += d.stress_sum;
        }
    // Displacement per unit source to velocity and pressure per unit
    // spectrum of d(src)/dt: a force density rho src', a moment density src.
    const cplx s_prime = spectrum.derivative(w);
    const cplx u_factor = source.mechanism.moment ? s_prime / (-I * w) : rho_source * s_prime;
    // Traces are real, so the negative frequencies are covered by doubling the real part: 2 dw /
    // (2 pi) = dw / pi. Zero frequency has no mirror image and counts half.
    const double weight = (iw == 0 ? 0.5 : 1.0) * dw / M_PI;
    const cplx rot = std::polar(1.0, -w.real() * interval);
    for (std::size_t r = 0; r < nr; ++r) {
      const cplx vx = -I * w * at[r].ux * u_factor * weight, vz = -I * w * at[r].uz * u_factor * weight;
      // Pressure is minus the mean of the two normal stresses, hence the half.
      const cplx p = -0.5 * at[r].stress_sum * u_factor * weight;
      // The first sample lies at one interval, not at time 0, so the phase starts at rot.
      cplx ph = rot;
      for (int m = 0; m < samples; ++m) {
        out[r].vx[m] += (vx * ph).real();
        out[r].vz[m] += (vz * ph).real();
        out[r].p[m] += (p * ph).real();
        ph *= rot;
      }
    }
  }
  for (auto& tr : out)
    for (int m = 0; m < samples; ++m) {
      // Undoes the decay exp(-eps t) that the complex frequency put into the traces, with the same
      // sample times as above. Errors grow too, at a period of twice the record by up to 1 /
      // sqrt(damping_at_period).
      const double grow = std::exp(eps * (m + 1) * interval);
      tr.vx[m] *= grow;
      tr.vz[m] *= grow;
      tr.p[m] *= grow;
    }
  return out;
}

// Returns the upgoing P potential in the top half-space for a downgoing P potential of unit
// amplitude. Both are referred to the first interface, so no travel path enters the coefficient;
// deeper layers add their multiples to it.
cplx p_reflection(const LayeredMedium& medium, double k, cplx w) {
  if (medium.free_surface || medium.interfaces.empty())
    throw std::invalid_argument("layered reference: a reflection needs a half-space on top and an interface");
  const Stack stack = stack_of(medium);
  std::vector<Layer> layers(medium.materials.size());
  for (std::size_t j = 0; j < layers.size(); ++j) layers[j] = layer_at_frequency(medium.materials[j], w);
  const std::vector<cplx> nu = vertical_wavenumbers(layers, k);
  Incident inc;
  inc.layer = 0;
  inc.z = medium.interfaces[0];
  inc.amplitude[p_wave][0] = 1.0;
  std::vector<cplx> x;
  solve_stack(stack, layers, nu, k, inc, x);
  for (std::size_t u = 0; u < stack.unknowns.size(); ++u)
    if (stack.unknowns[u].layer == 0 && stack.unknowns[u].type == p_wave) return x[u];
  return 0.0;
}

// With no incident waves a nonzero solution exists only where this determinant is 0, that is at a
// wave guided by the boundaries. Because of the row scaling only the zeros carry over from the
// unscaled system, not the values.
cplx stack_determinant(const LayeredMedium& medium, double k, cplx w) {
  const Stack stack = stack_of(medium);
  std::vector<Layer> layers(medium.materials.size());
  for (std::size_t j = 0; j < layers.size(); ++j) layers[j] = layer_at_frequency(medium.materials[j], w);
  std::vector<cplx> x;
  return solve_stack(stack, layers, vertical_wavenumbers(layers, k), k, Incident{}, x);
}

}  // namespace cheb2d::physics
