// Water pieces of the references: the speed of the Scholte wave along a
// fluid-solid interface and the normal-incidence reflection coefficient of
// a plane P wave.
//
// Scholte (Proc. K. Ned. Akad. Wet. 50, 1947; the form of Ewing,
// Jardetzky & Press, Elastic Waves in Layered Media, 1957, sec. 4.3): a
// fluid half-space (sound speed cf, density rho_f) on a solid one (vp, vs,
// rho) carries an interface wave of speed c below cf and vs, the root of
//   (2 - c^2/vs^2)^2 - 4 sqrt(1 - c^2/vp^2) sqrt(1 - c^2/vs^2)
//     + (rho_f / rho) (c^4 / vs^4) sqrt(1 - c^2/vp^2) / sqrt(1 - c^2/cf^2) = 0:
// the Rayleigh function plus the fluid's load. With rho_f -> 0 the root is
// the Rayleigh speed; with a solid much stiffer than the fluid (vs >> cf)
//   1 - c^2/cf^2 -> [(rho_f / rho) (cf^2 / vs^2) / (2 (1 - vs^2/vp^2))]^2.
//
// Normal incidence from medium 1 on medium 2 (impedances Z = rho vp): the
// pressure (and normal stress) reflection coefficient (Z2 - Z1) / (Z2 + Z1),
// the ratio of the reflected to the incident P potential; the velocity's
// is its negative.
#pragma once

namespace cheb2d::physics {

double scholte_speed(double fluid_vp, double fluid_rho, double vp, double vs, double rho);

double normal_incidence_reflection(double z1, double z2);

}  // namespace cheb2d::physics
