/*
 * Builds complex moduli M(w) for viscoelastic materials and recovers Q from pairs of traces. Both
 * material builders hand a closure over w to Material::viscoelastic; the measurement divides the
 * spectra of two traces, removes the elastic ratio and reads Q from the complex wavenumber left
 * over.
 */
#include "viscoelastic.hpp"

#include <cmath>

#include "hankel.hpp"

namespace cheb2d::physics {

Material sls_material(double vp, double vs, double rho, const Mechanisms& p_mechanisms, const Mechanisms& s_mechanisms,
                      double f_ref) {
  const float f = static_cast<float>(f_ref);
  const double p_relaxed = rho * vp * vp * static_cast<double>(relaxed_modulus_factor(p_mechanisms, f));
  // A fluid never evaluates the S mechanisms: the zero set here is tested again inside the
  // closure.
  const double s_relaxed =
      vs == 0.0 ? 0.0 : rho * vs * vs * static_cast<double>(relaxed_modulus_factor(s_mechanisms, f));
  // Captures by value, since the closure can outlive the arguments.
  return Material::viscoelastic(rho, [=](cplx w) {
    return Moduli{p_relaxed * modulus_ratio(p_mechanisms, w),
                  s_relaxed == 0.0 ? cplx(0.0) : s_relaxed * modulus_ratio(s_mechanisms, w)};
  });
}

cplx kjartansson_modulus(double rho, double v, double q, double f_ref, cplx w) {
  const double gamma = std::atan(1.0 / q) / M_PI;
  const double c = std::cos(M_PI * gamma / 2.0);
  const double w0 = 2.0 * M_PI * f_ref;
  // For w > 0, -i w has phase -pi/2, so the power turns M by -pi gamma = -arctan(1/q): Im M < 0, a
  // loss.
  return rho * v * v * c * c * std::pow(cplx(0.0, -1.0) * w / w0, 2.0 * gamma);
}

Material kjartansson_material(double vp, double vs, double rho, double qp, double qs, double f_ref) {
  return Material::viscoelastic(rho, [=](cplx w) {
    return Moduli{kjartansson_modulus(rho, vp, qp, f_ref, w),
                  vs == 0.0 ? cplx(0.0) : kjartansson_modulus(rho, vs, qs, f_ref, w)};
  });
}

namespace {

cplx spectrum(const std::vector<double>& trace, double interval, double f) {
  const cplx rot = std::polar(1.0, 2.0 * M_PI * f * interval);
  // The phase starts at one interval, not zero, to match the first sample's time.
  cplx phase = rot, sum = 0.0;
  for (double x : trace) {
    sum += x * phase;
    phase *= rot;
  }
  return sum * interval;
}

}  // namespace

MeasuredQ spectral_ratio_q(const std::vector<double>& near, const std::vector<double>& far, double interval,
                           double path, double velocity, const std::vector<double>& frequencies,
                           const std::function<cplx(double f)>& elastic_ratio) {
  MeasuredQ out;
  for (double f : frequencies) {
    const cplx ratio = spectrum(far, interval, f) / spectrum(near, interval, f);
    // Dividing by i path turns a decay, ln|ratio| < 0, into a positive Im k.
    const cplx k = 2.0 * M_PI * f / velocity + std::log(ratio / elastic_ratio(f)) / (cplx(0.0, 1.0) * path);
    const double t = k.imag() / k.real();
    out.frequencies.push_back(f);
    // For example, t = 0.01 gives Q = 0.9999 / 0.02 = 49.995.
    out.q.push_back((1.0 - t * t) / (2.0 * t));
  }
  return out;
}

std::function<cplx(double f)> p_wave_ratio(double vp, double r_near, double r_far) {
  return [=](double f) {
    const double k = 2.0 * M_PI * f / vp;
    return hankel(k * r_far).h1 / hankel(k * r_near).h1;
  };
}

}  // namespace cheb2d::physics
