// The velocity range print: at every icheck-th step, before the step
// touches the field, the step number and the extreme values of v_x and v_z.
#include "run/steps.hpp"
#include "setup/setup_summary.hpp"

namespace cheb2d {

namespace {

// Visits the patches in order, in each iz outer, ix inner; only strictly
// smaller or larger values replace the running extremes, so a NaN shows
// only where it stands first.
Range field_range(const State& s, int comp) {
  const float first = s.patches.front().wavefield.plane(current, comp)[0];
  Range r{first, first};
  for (const Patch& patch : s.patches) {
    const float* f = patch.wavefield.plane(current, comp);
    for (int p = 0; p < patch.grid.npts(); ++p)
      if (f[p] < r.lo) r.lo = f[p];
  }
  for (const Patch& patch : s.patches) {
    const float* f = patch.wavefield.plane(current, comp);
    for (int p = 0; p < patch.grid.npts(); ++p)
      if (f[p] > r.hi) r.hi = f[p];
  }
  return r;
}

void print_range(std::ostream& console, const State& s, int comp, const char* middle) {
  const Range r = field_range(s, comp);
  Record line;
  line.real(r.lo).text(middle).real(r.hi);
  write(console, line);
}

}  // namespace

void print_ranges(const State& s, std::ostream& console) {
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
