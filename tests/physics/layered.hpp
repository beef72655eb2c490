// The layered-medium reference: the 2D P-SV response (v_x, v_z and the
// pressure p = -(sigma_xx + sigma_zz)/2, physical stresses, tension
// positive) at receivers anywhere to a line source (a force at any angle,
// an explosion or any moment tensor; a Gaussian bell or a point) in a stack
// of horizontal homogeneous layers between two half-spaces, or under a free
// surface, each layer solid, fluid (mu = 0) or viscoelastic (complex moduli
// of the frequency), driven by the time function the program injects.
//
// Method: the discrete wavenumber method (Bouchon, Bull. Seismol. Soc. Am.
// 71, 1981; Bouchon, Pure Appl. Geophys. 160, 2003). Time factor
// exp(-i w t), z downwards, fields exp(i k x) along x.
//   - Along x the source repeats every L (image_distance): the wavenumber
//     integral becomes the sum over k_n = 2 pi n / L, exact for the
//     periodic array. L is chosen so that no image's wave, at the fastest
//     speed of the stack, reaches a receiver within the record: the sum is
//     then the single source's field, with no approximation but the
//     truncation of the sum at k_max.
//   - In time the traces are sums over w_n = 2 pi n / T at the complex
//     frequency w_n + i eps (eps T = ln 1e9), multiplied by exp(eps t):
//     the wrap-around from later times is damped by 1e-9, and the poles of
//     the stack (Rayleigh, Scholte, Stoneley) lie off the real axes.
//   - Each k and w: the plane waves of every layer (P and SV in a solid,
//     P in a fluid; a down-going wave referred to the top of its layer, an
//     up-going one to its bottom, so that no exponential exceeds 1) are
//     fixed by the conditions at every interface (the global matrix of
//     Knopoff, Bull. Seismol. Soc. Am. 54, 1964, in the stable form of
//     Schmidt & Tango, Geophys. J. R. Astr. Soc. 86, 1986), solved by
//     Gaussian elimination with partial pivoting: solid-solid, u_x, u_z,
//     sigma_xz, sigma_zz continuous; fluid-solid, u_z and sigma_zz
//     continuous and sigma_xz = 0 (the fluid slips); fluid-fluid, u_z and
//     sigma_zz; a free surface, sigma_xz = sigma_zz = 0.
//   - The source's own (direct) waves in its layer are the incident field:
//     from the jump of the motion-stress vector across the source depth,
//       force f:  [sigma_xz] = -f_x, [sigma_zz] = -f_z,
//       moment M: [u_x] = M_xz / mu, [u_z] = M_zz / (lam + 2 mu),
//                 [sigma_xz] = i k (M_xx - lam M_zz / (lam + 2 mu)),
//     (M the moment density, acting as the body force -div M, as in
//     greens.hpp), and a Gaussian bell exp(-r^2/a^2) multiplies each P and
//     S wave by its 2D Fourier transform on the wave's shell,
//     pi a^2 exp(-k_c^2 a^2 / 4), k_c = w / c: exact wherever the bell
//     has vanished (the bell must stay inside its layer; its weight at
//     the nearest interface, exp(-d^2/a^2), is the error, and above 1e-3
//     the reference refuses it).
//   - In the source's layer the direct waves are, by default, added in
//     closed form (the full-space Green's function at the complex
//     frequency, full_space_response): receivers at or near the source's
//     depth, where the wavenumber sum of the direct waves would not
//     converge, are then as accurate as the others. With
//     direct_in_wavenumbers they are summed with the rest, which needs
//     every receiver off the source's depth: the check of the wavenumber
//     sum against the closed forms.
// The units: a force is the program's force density rho gauss d(src)/dt,
// rho of the source's layer; a moment the density src(t) gauss M.
#pragma once

#include <functional>
#include <vector>

#include "greens.hpp"

namespace cheb2d::physics {

// The moduli at a complex angular frequency w: lam + 2 mu and mu,
// complex for a viscoelastic material (Im < 0 for Re w > 0: attenuation).
struct Moduli {
  cplx p_modulus, mu;
};

struct Material {
  double rho = 0.0;
  std::function<Moduli(cplx w)> moduli;
  bool fluid = false;  // mu = 0: P waves only

  static Material elastic(double vp, double vs, double rho);
  // Fluid when mu is 0.
  static Material viscoelastic(double rho, std::function<Moduli(cplx w)> moduli);
};

struct LayeredMedium {
  std::vector<Material> materials;  // from the top down
  std::vector<double> interfaces;   // the depths between them, increasing
  bool free_surface = false;        // a traction-free surface at depth `surface`
  double surface = 0.0;

  // The material at depth z; an interface's depth belongs to the one below.
  int layer_at(double z) const;
};

struct LineSource {
  double x = 0.0, z = 0.0;
  Mechanism mechanism;  // greens.hpp
  double alpha = 0.0;   // the bell exp(-r^2/alpha^2); 0: a point of unit integral
};

struct Station {
  double x = 0.0, z = 0.0;
};

struct LayeredTraces {
  std::vector<double> vx, vz, p;
};

// The spectrum of d(src)/dt at a complex angular frequency (transform
// int f(t) exp(i w t) dt), and the angular frequency above which it is
// negligible (0: it never is, and the bell or WavenumberSum::w_max must
// end the sum).
struct SourceSpectrum {
  std::function<cplx(cplx w)> derivative;
  double w_max = 0.0;
};
SourceSpectrum spectrum_of(const ProgramWavelet& w);
SourceSpectrum spectrum_of(const RickerWavelet& w);
SourceSpectrum spectrum_of(const SampledWavelet& w);

// How the sums are taken; 0 lets the reference choose (and
// layered_traces_sums says what it chose).
struct WavenumberSum {
  double w_max = 0.0;           // the highest angular frequency
  double period = 0.0;          // T; else twice the record
  double image_distance = 0.0;  // L; else images reach no receiver within the record
  double k_max = 0.0;           // else the evanescent decay down to 1e-13
  double damping_at_period = 1e-9;
  bool direct_in_wavenumbers = false;
};

// Traces at t_m = m * interval, m = 1 .. samples, for each station.
// Throws std::invalid_argument for what it cannot do: a source on an
// interface or above the free surface, a bell that reaches an interface, a
// force or a deviatoric moment in a fluid, a station above the free
// surface, with direct_in_wavenumbers a station at the source's depth.
std::vector<LayeredTraces> layered_traces(const LayeredMedium& medium, const LineSource& source,
                                          const SourceSpectrum& spectrum, const std::vector<Station>& stations,
                                          double interval, int samples, const WavenumberSum& sums = {});

// The sums layered_traces takes for these arguments, every field filled.
WavenumberSum layered_traces_sums(const LayeredMedium& medium, const LineSource& source, const SourceSpectrum& spectrum,
                                  const std::vector<Station>& stations, double interval, int samples,
                                  const WavenumberSum& sums = {});

// The displacement and sigma_xx + sigma_zz (physical) per unit source at
// offset (dx, dz) in a homogeneous material at the complex frequency w, in
// closed form (Hankel functions of complex argument): for a force f,
//   u_i = (i/8) {b_s [H0(ks r) f_i - H2(ks r)(f_i - 2 n_i n.f)] / mu
//              + b_p [H0(kp r) f_i + H2(kp r)(f_i - 2 n_i n.f)] / (lam + 2 mu)},
// for a moment M, u_i = -M_kj d_j G_ik, written with A_c = M_kj d_j d_k g_c
// and g_c = (i/4) H0(k_c r) as u = -[ks^2 b_s M grad g_s + grad(b_s A_s -
// b_p A_p)] / (rho w^2); b_c the bell factor of the wave. Valid outside the
// bell. In a fluid only isotropic moments.
struct Response {
  cplx ux, uz, stress_sum;
};
Response full_space_response(const Material& material, const LineSource& source, double dx, double dz, cplx w);

// The up-going P amplitude reflected into the first material (a half-space)
// by the stack below it, for a down-going P wave of unit amplitude at the
// first interface: the ratio of the P potentials, and of the pressures
// there. At k = 0 the normal-incidence reflection coefficient.
cplx p_reflection(const LayeredMedium& medium, double k, cplx w);

// The determinant of the source-free conditions at (k, w), rows scaled to
// unit size: zero at the wavenumbers of the stack's free waves (the
// Rayleigh wave of a free surface, the Scholte wave of a fluid-solid
// interface).
cplx stack_determinant(const LayeredMedium& medium, double k, cplx w);

}  // namespace cheb2d::physics
