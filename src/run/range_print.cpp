// The velocity range print: at every icheck-th step, before the step
// touches the field, the step number and the extreme values of v_x and v_z.
#include <limits>

#include "parallel/spread.hpp"
#include "run/steps.hpp"
#include "setup/setup_summary.hpp"

namespace cheb2d {

namespace {

// One patch's part of a range: its first value, and its smallest and
// largest from +Infinity and -Infinity down and up, only strictly smaller
// or larger values replacing the running ones (so among equal values, -0
// and +0, the first stands). Folding these patch after patch from the
// first value of the first patch gives what one scan of every point in
// that order gives, a NaN showing only where it stands first.
struct PatchRange {
  float first, lo, hi;
};
constexpr int range_width = 6;  // v_x's PatchRange, then v_z's

PatchRange patch_range(const Patch& patch, int comp) {
  const float* f = patch.wavefield.plane(current, comp);
  PatchRange r{f[0], std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (int p = 0; p < patch.grid.npts(); ++p)
    if (f[p] < r.lo) r.lo = f[p];
  for (int p = 0; p < patch.grid.npts(); ++p)
    if (f[p] > r.hi) r.hi = f[p];
  return r;
}

Range fold(Range r, const PatchRange& p) {
  if (p.lo < r.lo) r.lo = p.lo;
  if (p.hi > r.hi) r.hi = p.hi;
  return r;
}

// Visits the patches in order, in each iz outer, ix inner; on ranks, each
// patch's part from the rank that steps it.
Range field_range(const State& s, int comp) {
  if (!s.spread) {
    const PatchRange first = patch_range(s.patches.front(), comp);
    Range r{first.first, first.first};
    for (const Patch& patch : s.patches) r = fold(r, patch_range(patch, comp));
    return r;
  }
  const float* parts = s.spread->per_patch(range_width) + (comp == v_x ? 0 : 3);
  const auto part = [&](std::size_t n) {
    const float* v = parts + n * range_width;
    return PatchRange{v[0], v[1], v[2]};
  };
  Range r{part(0).first, part(0).first};
  for (std::size_t n = 0; n < s.patches.size(); ++n) r = fold(r, part(n));
  return r;
}

// Each rank's patches' parts, gathered on rank 0.
void gather_ranges(const State& s) {
  float* parts = s.spread->per_patch(range_width);
  for (std::size_t n = 0; n < s.patches.size(); ++n) {
    if (!s.patches[n].local) continue;
    for (const int comp : {v_x, v_z}) {
      const PatchRange r = patch_range(s.patches[n], comp);
      float* v = parts + n * range_width + (comp == v_x ? 0 : 3);
      v[0] = r.first;
      v[1] = r.lo;
      v[2] = r.hi;
    }
  }
  s.spread->gather_per_patch();
}

void print_range(std::ostream& console, const State& s, int comp, const char* middle) {
  const Range r = field_range(s, comp);
  Record line;
  line.real(r.lo).text(middle).real(r.hi);
  write(console, line);
}

}  // namespace

void print_ranges(const State& s, std::ostream& console) {
  if (s.spread) gather_ranges(s);
  Record head;
  head.text(" Values at it = ").integer(s.it);
  write(console, head);
  print_range(console, s, v_x, " < v_x < ");
  print_range(console, s, v_z, " < v_z < ");
}

void print_ranges_if_due(const State& s, std::ostream& console) {
  if (s.it % s.icheck == 0) print_ranges(s, console);
}

}  // namespace cheb2d
