// The fast derivative operator against the loops as written, bit for bit, on
// the real matrices and on fields and matrices built to break a kernel that
// reorders, fuses or flushes anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "solver/derivative.hpp"
#include "test_support.hpp"

namespace cheb2d {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float tiniest = std::numeric_limits<float>::denorm_min();
constexpr float largest = std::numeric_limits<float>::max();

// Bit-for-bit equality, except that every NaN equals every NaN: which
// payload survives depends on the order of the operands.
bool same_bits(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The first grid point where two planes differ, or "" when none does.
std::string first_difference(const Plane& want, const Plane& got) {
  const int npts = static_cast<int>(want.size());
  if (got.size() != want.size()) return "planes of different sizes";
  for (int p = 0; p < npts; ++p)
    if (!same_bits(want[p], got[p])) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "at point %d: want %.9g (%08x), got %.9g (%08x)", p, want[p],
                    std::bit_cast<std::uint32_t>(want[p]), got[p], std::bit_cast<std::uint32_t>(got[p]));
      return buf;
    }
  return "";
}

struct Fixture {
  std::unique_ptr<State> s;
  explicit Fixture(const GridShape& g = {}) : s(std::make_unique<State>(g, 1)) { init_der_matrix(*s); }
};

// Fields that a kernel must treat exactly as the reference does.
Plane smooth_field(const GridShape& g) {
  Plane f(g.npts());
  for (int iz = 0; iz < g.npz(); ++iz)
    for (int ix = 0; ix < g.npx(); ++ix)
      f[g.at(ix, iz)] = static_cast<float>(std::sin(0.07 * ix) * std::cos(0.05 * iz) + 0.001 * ix * iz);
  return f;
}

// Values spread over the whole float range, both signs: sums that cancel,
// round at every term, or run into the subnormals.
Plane wide_random_field(const GridShape& g, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-150, 40);
  Plane f(g.npts());
  for (float& v : f) v = std::ldexp(mantissa(gen), exponent(gen));
  return f;
}

Plane with_specials(Plane f) {
  const float specials[] = {0.0f,    -0.0f,   tiniest,  -tiniest, 3 * tiniest, 1e-39f,
                            -1e-39f, largest, -largest, inf,      -inf,        nan_value};
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> where(0, static_cast<int>(f.size()) - 1);
  for (int n = 0; n < 400; ++n) f[where(gen)] = specials[n % std::size(specials)];
  return f;
}

// Every product a subnormal: sums that a flush-to-zero kernel would lose.
Plane subnormal_field(const GridShape& g) {
  Plane f(g.npts());
  for (int p = 0; p < g.npts(); ++p) f[p] = tiniest * static_cast<float>(1 + p % 97) * (p % 3 == 0 ? -1.0f : 1.0f);
  return f;
}

// Values near the top of the range: partial sums overflow to infinity, and
// infinities of both signs meet (NaN).
Plane overflowing_field(const GridShape& g) {
  Plane f(g.npts());
  for (int p = 0; p < g.npts(); ++p) f[p] = (p % 5 == 0 ? -1.0f : 1.0f) * largest / static_cast<float>(1 + p % 11);
  return f;
}

// Zeros of both signs: every exact zero sum must keep the reference's sign,
// which a kernel that starts its sums at -0 or skips zero terms gets wrong.
Plane signed_zero_field(const GridShape& g) {
  Plane f(g.npts());
  for (int p = 0; p < g.npts(); ++p) f[p] = (p * 7) % 3 == 0 ? -0.0f : 0.0f;
  return f;
}

Plane negative_zero_field(const GridShape& g) { return Plane(g.npts(), -0.0f); }

void leave_matrices(State&) {}

// With positive matrices every product of a negative-zero field is -0.
void positive_matrices(State& s) {
  std::fill(s.patches[0].dmx.begin(), s.patches[0].dmx.end(), 1.0f);
  std::fill(s.patches[0].dmz.begin(), s.patches[0].dmz.end(), 0.5f);
}

void hostile_matrices(State& s) {
  // A few extreme entries in each matrix, in rows and columns that every
  // output of some tile uses.
  for (std::vector<float>* m : {&s.patches[0].dmx, &s.patches[0].dmz}) {
    const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(m->size()))));
    const auto entry = [&](int i, int j) -> float& { return (*m)[(i % n) + n * (j % n)]; };
    entry(3, 0) = tiniest;
    entry(2, 5) = -largest;
    entry(n / 2, n / 2) = -0.0f;
    entry(n - 1, 7) = 1e-40f;
  }
}

struct Case {
  const char* name;
  std::function<Plane(const GridShape&)> field;
  std::function<void(State&)> matrices;
};

const Case cases[] = {
    {"smooth", smooth_field, leave_matrices},
    {"wide random", [](const GridShape& g) { return wide_random_field(g, 1); }, leave_matrices},
    {"specials", [](const GridShape& g) { return with_specials(wide_random_field(g, 2)); }, leave_matrices},
    {"subnormal", subnormal_field, leave_matrices},
    {"overflowing", overflowing_field, leave_matrices},
    {"signed zeros", signed_zero_field, leave_matrices},
    {"negative zeros, positive matrices", negative_zero_field, positive_matrices},
    {"smooth, hostile matrices", smooth_field, hostile_matrices},
    {"specials, hostile matrices", [](const GridShape& g) { return with_specials(wide_random_field(g, 3)); },
     hostile_matrices},
};

// The kernels this processor can run: the portable one always, the vector
// one where it has AVX2 and FMA (both are built into every x86-64 binary).
std::vector<TileKernel> runnable_kernels() {
  std::vector<TileKernel> k{TileKernel::portable};
  if (vector_tiles_available()) k.push_back(TileKernel::vector);
  return k;
}

// Grids whose sides fill whole tiles or leave every remainder of a tile.
const GridShape shapes[] = {{100, 100}, {63, 39}, {32, 10}, {8, 5}, {2, 2}};

TEST(Derivative, FastAndPortableKernelsMatchTheReferenceBitForBit) {
  for (const GridShape& g : shapes)
    for (const Case& c : cases) {
      Fixture fx(g);
      State& s = *fx.s;
      c.matrices(s);
      const Plane in = c.field(g);
      for (char dir : {'x', 'z'}) {
        Plane want(g.npts()), work(g.npts());
        pder_reference(s.patches[0], want.data(), in.data(), dir, work.data());
        for (TileKernel kernel : runnable_kernels()) {
          Plane got(g.npts(), 1.0f);
          pder_with(s.patches[0], got.data(), in.data(), dir, kernel);
          EXPECT_EQ(first_difference(want, got), "")
              << g.npx() << " x " << g.npz() << ", " << c.name << ", direction " << dir
              << (kernel == TileKernel::vector ? ", vector kernel" : ", portable kernel");
        }
      }
    }
}

TEST(Derivative, SpecialInputsReachTheOutput) {
  // Guards the fixtures above: they must produce the values they are meant
  // to, or the bit comparison proves little.
  Fixture fx;
  State& s = *fx.s;
  const GridShape g = s.grid;
  Plane out(g.npts());
  const auto count = [&](const Plane& in, char dir, const std::function<bool(float)>& pred) {
    pder(s.patches[0], out.data(), in.data(), dir);
    int n = 0;
    for (float v : out) n += pred(v);
    return n;
  };
  EXPECT_GT(count(subnormal_field(g), 'x', [](float v) { return v != 0 && std::fabs(v) < 1.2e-38f; }), 0);
  EXPECT_GT(count(overflowing_field(g), 'z', [](float v) { return std::isinf(v); }), 0);
  EXPECT_GT(count(with_specials(wide_random_field(g, 2)), 'x', [](float v) { return std::isnan(v); }), 0);
  EXPECT_GT(count(with_specials(wide_random_field(g, 2)), 'z', [](float v) { return std::isinf(v); }), 0);
}

TEST(Derivative, OutputMayBeTheInputAndOtherDirectionsLeaveItUnchanged) {
  Fixture fx;
  State& s = *fx.s;
  const GridShape g = s.grid;
  const int npts = g.npts();
  const Plane in = smooth_field(g);
  for (char dir : {'x', 'z'}) {
    Plane want(npts), work(npts);
    pder_reference(s.patches[0], want.data(), in.data(), dir, work.data());
    Plane inout = in;
    pder(s.patches[0], inout.data(), inout.data(), dir);
    EXPECT_EQ(first_difference(want, inout), "") << "in place, direction " << dir;
  }
  for (char dir : {'X', 'Z', 'y', '\0'}) {
    Plane out(npts, 42.0f);
    pder(s.patches[0], out.data(), in.data(), dir);
    EXPECT_EQ(first_difference(Plane(npts, 42.0f), out), "") << "direction code " << static_cast<int>(dir);
  }
}

}  // namespace
}  // namespace cheb2d
