// The time step done the plain way, beside the fast step of runge_kutta_step:
// the stage inputs, sources, rates, stores and the final combination as
// separate passes over the grid in the order they are listed, on one
// thread, with the derivative operator given. The tests run it with the
// single-call derivative and compare the fast step with it bit for bit;
// the benchmarks run it with a library product as a yardstick.
#pragma once

#include <functional>
#include <ostream>

#include "solver/state.hpp"

namespace cheb2d {

using Derivative = std::function<void(Patch&, float* out, const float* in, char dir)>;

// slot 1 <- h * k + slot 3, every component of a patch.
void reference_stage_input(Patch& p, const StageRates& k, double h);
// The source sample of a stage times the distribution, added to slot 1.
void reference_source(State& s, int stage);
// The four blocks of the rate evaluation: slot 2 <- the rates of slot 1,
// then welded at the shared edges.
// With an absorbing layer the derivatives across its edges are corrected
// by the memory variables, whose rates go to the store of stage `stage`
// (1 to 4; 0: nowhere).
void reference_rates(State& s, const Derivative& pder, int stage = 0);
// The new current field from slot 3 and the stage rates, by tord (other
// orders make no combination).
void reference_combine(State& s);
// A whole step: range print, save, stages, combination, edge treatment.
void reference_step(State& s, std::ostream& console, const Derivative& pder);

}  // namespace cheb2d
