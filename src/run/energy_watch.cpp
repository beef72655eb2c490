#include "run/energy_watch.hpp"

#include <algorithm>
#include <cstdio>

namespace cheb2d {

namespace {

// The last sample index at which a series changes (0: it never does).
std::size_t last_change(const float* series, std::size_t length) {
  for (std::size_t m = length; m-- > 1;)
    if (series[m] != series[m - 1]) return m;
  return 0;
}

// The first step whose stages read only samples from which every source's
// time function holds its value: step it reads samples 2 it to 2 it + 2.
// Samples past 2 nt are the store's padding: only the last step reads one.
int sources_end_step(const State& s) {
  const std::size_t read = 2 * static_cast<std::size_t>(std::max(s.nt, 0)) + 1;
  std::size_t last = last_change(s.src.data(), std::min(s.src.size(), read));
  for (const Patch& p : s.patches) {
    const SourceTerms& t = p.source_terms;
    for (int k = 0; k < t.count; ++k) last = std::max(last, last_change(t.samples(k), std::min(t.length, read)));
  }
  return static_cast<int>(last / 2 + 1);
}

std::string advice_of(const State& s) {
  if (s.tord == 1 || s.tord == 2)
    return "tord " + std::to_string(s.tord) +
           " amplifies every oscillation a little at every step: take tord 4 for long runs (README, Stability)";
  const BoundaryTreatment* t = boundary_treatment(s.ibound);
  if (t != nullptr && t->absorbing.any() && !s.has_absorbing_layer())
    return "the absorbing edges of ibound " + std::to_string(s.ibound) +
           " grow from round-off in long runs; the setting absorbing_layer (a tenth of the model side) keeps them "
           "bounded (README, Stability)";
  return "the step amplifies a mode of this run: take a smaller dt (README, Choosing dt)";
}

}  // namespace

EnergyWatch::EnergyWatch(const State& s)
    : weights_(energy_weights(s)), sources_end_(sources_end_step(s)), advice_(advice_of(s)) {}

void EnergyWatch::check(const State& s, std::ostream& err) {
  const double e = elastic_energy(s, weights_);
  largest_ = std::max(largest_, e);
  if (s.it < sources_end_) return;
  if (lowest_step_ == 0 || e < lowest_) {
    lowest_ = e;
    lowest_step_ = s.it;
  }
  if (!(e > growth * lowest_ && e > round_off * largest_)) return;
  warned_ = true;
  char line[640];
  const int n = std::snprintf(line, sizeof line,
                              "cheb2d: warning: the elastic energy grows after the sources ended: %.2g of its largest "
                              "at step %d, %.2g times its lowest since then (%.2g at step %d); %s\n",
                              e / largest_, s.it, e / lowest_, lowest_ / largest_, lowest_step_, advice_.c_str());
  err.write(line, std::min<int>(n, static_cast<int>(sizeof line) - 1));
  err.flush();
}

}  // namespace cheb2d
