// The velocity range print: at every icheck-th step, before the step
// touches the field, the step number and the extreme values of v_x and v_z.
#include "run/steps.hpp"
#include "setup/setup_summary.hpp"

namespace cheb2d {

namespace {

// Visits iz outer, ix inner; only strictly smaller or larger values replace
// the running extremes, so a NaN shows only where it stands first.
Range field_range(const float* f, int npts) {
  Range r{f[0], f[0]};
  for (int p = 1; p < npts; ++p)
    if (f[p] < r.lo) r.lo = f[p];
  for (int p = 1; p < npts; ++p)
    if (f[p] > r.hi) r.hi = f[p];
  return r;
}

void print_range(std::ostream& console, const float* f, int npts, const char* middle) {
  const Range r = field_range(f, npts);
  Record line;
  line.real(r.lo).text(middle).real(r.hi);
  write(console, line);
}

}  // namespace

void print_ranges(const State& s, std::ostream& console) {
  Record head;
  head.text(" Values at it = ").integer(s.it);
  write(console, head);
  const int npts = s.grid.npts();
  print_range(console, s.wavefield.plane(current, v_x), npts, " < v_x < ");
  print_range(console, s.wavefield.plane(current, v_z), npts, " < v_z < ");
}

void print_ranges_if_due(const State& s, std::ostream& console) {
  if (s.it % s.icheck == 0) print_ranges(s, console);
}

}  // namespace cheb2d
