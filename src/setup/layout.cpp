// The layout of a run's patches from its settings: where the breaks lie and
// the intervals of each column and row.
#include "run/steps.hpp"

namespace cheb2d {

PatchLayout patch_layout(const State& s) { return single_patch({s.settings.nx, s.settings.nz}); }

}  // namespace cheb2d
