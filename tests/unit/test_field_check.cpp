// The scan of the field for values that are not finite.
#include <gtest/gtest.h>

#include <limits>

#include "test_support.hpp"

namespace cheb2d {
namespace {

TEST(FieldCheck, FindsTheFirstNaNOrInfinityAndNothingElse) {
  using limits = std::numeric_limits<float>;
  // Index 36 lies past the final multiple of 4, 8 or 16, so a scan that works in blocks of such a
  // width must look at its remainder too.
  std::vector<float> plane(37, 1.0f);
  // Extreme finite values are finite.
  plane[3] = limits::max();
  plane[4] = -limits::max();
  plane[5] = limits::denorm_min();
  plane[6] = -0.0f;
  EXPECT_EQ(first_non_finite(plane.data(), 37), -1);
  for (const float bad : {limits::quiet_NaN(), -limits::quiet_NaN(), limits::infinity(), -limits::infinity()}) {
    std::vector<float> p = plane;
    p[36] = bad;
    EXPECT_EQ(first_non_finite(p.data(), 37), 36) << bad;
    // Index 36 still holds its bad value, so the answer has to move to the lower of the two.
    p[20] = bad;
    EXPECT_EQ(first_non_finite(p.data(), 37), 20) << bad;
    // A count of 20 ends the scan at index 19, just short of the bad value: nothing past the count
    // may be reported.
    EXPECT_EQ(first_non_finite(p.data(), 20), -1) << bad;
  }
}

TEST(FieldCheck, NamesTheComponentAndTheGridPoint) {
  State s(GridShape{6, 4});
  NonFinite at{};
  EXPECT_FALSE(find_non_finite(s, at));
  // Stresses are not checked.
  s.patches[0].wavefield(current, sigma_xx, 1, 1) = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(find_non_finite(s, at));
  s.patches[0].wavefield(current, v_z, 2, 3) = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(find_non_finite(s, at));
  EXPECT_EQ(at.comp, v_z);
  EXPECT_EQ(at.ix, 2);
  EXPECT_EQ(at.iz, 3);
  // v_x is named first wherever it lies.
  s.patches[0].wavefield(current, v_x, 5, 4) = -std::numeric_limits<float>::infinity();
  // The NaN of v_z at (2, 3) is still there and precedes (5, 4) in the grid, so the component
  // decides before the position does.
  ASSERT_TRUE(find_non_finite(s, at));
  EXPECT_EQ(at.comp, v_x);
  EXPECT_EQ(at.ix, 5);
  EXPECT_EQ(at.iz, 4);
  EXPECT_EQ(at.value, -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace cheb2d
