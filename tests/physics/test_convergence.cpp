// Time convergence of the Runge-Kutta step of order 1, 2 and 4, the source
// samples of its stages included.
#include <gtest/gtest.h>

#include <cstdio>

#include "convergence.hpp"

namespace cheb2d::physics {
namespace {

struct OrderCase {
  int tord;
  double dt0_ms;  // coarsest step, a power of two; halved three times
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << "tord " << c.tord << ", dt " << c.dt0_ms << " ms"; }

class TimeConvergence : public ::testing::TestWithParam<OrderCase> {};

// Without an edge treatment the semi-discrete system is a linear ODE and the
// step must show its order; the edge treatments correct the field after the
// step and so are left out here (the verification report measures them).
// Twenty coarse steps: Euler needs a far smaller dt to stay in its
// asymptotic range than the fourth-order step needs to rise above rounding.
TEST_P(TimeConvergence, ErrorShrinksWithTheOrderOfTheStep) {
  const OrderCase c = GetParam();
  const ConvergenceFigures f = convergence(c.tord, 0, 8.0, 500.0, c.dt0_ms, 20);
  std::printf("tord %d, coarsest stability factor %.3f: errors against the finest run %.3e %.3e %.3e\n", c.tord,
              f.factor, f.vs_finest[0], f.vs_finest[1], f.vs_finest[2]);
  std::printf("  observed orders %.3f %.3f (from the finest run alone: %.3f %.3f)\n", f.orders[0], f.orders[1],
              f.finest_orders[0], f.finest_orders[1]);
  for (double order : f.orders) EXPECT_NEAR(order, c.tord, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Orders, TimeConvergence,
                         ::testing::Values(OrderCase{1, 0.03125}, OrderCase{2, 0.0625}, OrderCase{4, 0.25}),
                         [](const auto& info) { return "tord" + std::to_string(info.param.tord); });

}  // namespace
}  // namespace cheb2d::physics
