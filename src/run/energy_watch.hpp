// The watch on the energy of a long run. Once the sources have ended (their
// time functions hold their last value, or are 0), the field only loses
// energy through absorbing edges or keeps it in a closed box: energy that
// grows tenfold over its lowest since then is a mode the step amplifies,
// the absorbing edges of ibound 2 and 3 without a layer after some ten
// thousand steps, tord 1 and 2 at any step. The run says so once, on the
// error stream, with the step and what keeps such a run bounded.
#pragma once

#include <ostream>
#include <string>

#include "run/steps.hpp"

namespace cheb2d {

class EnergyWatch {
 public:
  // Made at set-up: the quadrature weights, the step from which the
  // sources are constant, and the advice of the warning.
  explicit EnergyWatch(const State& s);

  // Every `interval` steps until it has warned.
  bool due(const State& s) const { return !warned_ && s.it % interval == 0; }
  // Takes the energy; warns once it has grown tenfold over its lowest since
  // the sources ended. Writes from a buffer on the stack: the time loop
  // allocates nothing.
  void check(const State& s, std::ostream& err);

  static constexpr int interval = 10;
  // Growth over the lowest energy since the sources ended that is warned
  // about, and the share of the largest energy below which the field is
  // round-off, whatever it does.
  static constexpr double growth = 10.0, round_off = 1e-10;

 private:
  EnergyWeights weights_;
  int sources_end_;  // the first step whose source samples are all constant
  std::string advice_;
  double largest_ = 0.0, lowest_ = 0.0;
  int lowest_step_ = 0;
  bool warned_ = false;
};

}  // namespace cheb2d
