/*
 * Decides which rank steps which patch and prepares the transfers that keep the ranks' copies in
 * agreement. spread_patches marks the patches and, on more than one rank, builds a PatchSpread,
 * whose constructor fixes the lists of blocks that the later calls send and receive. The lists
 * hold plain pointers into the patches, the seismograms and the object's own buffers, so that
 * storage must stay in place. Both ends build their lists in the same order, which is how blocks
 * pair up. The agreement on non-finite values and the seismogram gathering combine numbers of all
 * ranks, so each rank must call them.
 */
#include "parallel/spread.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "reading/parameter_file.hpp"
#include "run/steps.hpp"

namespace cheb2d {

// With points {10, 10, 20} on 2 ranks, all is 40 and the doubled middles are 10, 30 and 60; times
// 2 and divided by 80 they give ranks 0, 0 and 1. Middles never decrease along the list, so
// neither do the ranks.
std::vector<int> balanced_ranks(const std::vector<int>& points, int ranks) {
  long long all = 0;
  for (const int n : points) all += n;
  std::vector<int> out;
  long long before = 0;
  for (const int n : points) {
    // The middle of the patch's points, in twice its units to stay whole.
    const long long middle = 2 * before + n;
    // With no points at all the divisor is 2 instead of 0. A last patch without points has its
    // middle at the very end, which would give one past the last rank; the minimum prevents that.
    out.push_back(static_cast<int>(std::min<long long>(ranks - 1, middle * ranks / (2 * std::max(all, 1LL)))));
    before += n;
  }
  return out;
}

namespace {

// The lines of a patch shared with a neighbour dc columns (dr rows) away:
// along one direction, the first line (-1), the last (+1) or all (0).
std::pair<int, int> shared_lines(int step, int intervals) {
  if (step < 0) return {0, 0};
  if (step > 0) return {intervals, intervals};
  return {0, intervals};
}

// Diagonal patches count too, since they share a corner node.
bool neighbours(const Patch& a, const Patch& b) {
  return &a != &b && std::abs(a.column - b.column) <= 1 && std::abs(a.row - b.row) <= 1;
}

}  // namespace

// Only the sign of the column and row difference is used, so the two patches must already be known
// to be neighbours. For b to the right of a, with nx = 4 and nz = 2 in a, ix stays at 4 and iz
// runs from 0 to 2: three points.
std::vector<int> shared_points(const PatchLayout& l, int a, int b) {
  const int ca = a % l.columns(), ra = a / l.columns();
  const int cb = b % l.columns(), rb = b / l.columns();
  const GridShape g = l.shape(ca, ra);
  const auto [ix0, ix1] = shared_lines(cb - ca, g.nx);
  const auto [iz0, iz1] = shared_lines(rb - ra, g.nz);
  std::vector<int> out;
  for (int iz = iz0; iz <= iz1; ++iz)
    for (int ix = ix0; ix <= ix1; ++ix) out.push_back(g.at(ix, iz));
  return out;
}

namespace {

[[noreturn]] void refuse(const State& s, const std::string& what) {
  throw InputError(where(s.param_line, "patch_ranks") + ": " + what);
}

// A given patch_ranks is taken as it stands, without any balancing; only an empty one leads to
// balanced_ranks.
std::vector<int> chosen_ranks(const State& s) {
  const int ranks = s.ranks->size();
  const std::vector<int>& given = s.settings.patch_ranks;
  if (given.empty()) {
    std::vector<int> points;
    for (const Patch& p : s.patches) points.push_back(p.grid.npts());
    return balanced_ranks(points, ranks);
  }
  if (given.size() != s.patches.size())
    refuse(s, std::to_string(given.size()) + " values, but the model has " + std::to_string(s.patches.size()) +
                  " patch" + (s.patches.size() == 1 ? "" : "es") + ": give one rank per patch, in patch order");
  for (std::size_t n = 0; n < given.size(); ++n)
    if (given[n] >= ranks)
      refuse(s, "puts patch " + std::to_string(n + 1) + " on rank " + std::to_string(given[n]) + ", but the run has " +
                    std::to_string(ranks) + " rank" + (ranks == 1 ? "" : "s") + " (0 to " + std::to_string(ranks - 1) +
                    ")");
  return given;
}

}  // namespace

// Ranks and local flags are set on a single rank too, where the exchanges are then left out. They
// must be set before PatchSpread is built, because its constructor chooses the transfers by them.
void spread_patches(State& s) {
  const std::vector<int> rank_of = chosen_ranks(s);
  const int me = s.ranks->rank();
  for (std::size_t n = 0; n < s.patches.size(); ++n) {
    s.patches[n].rank = rank_of[n];
    s.patches[n].local = rank_of[n] == me;
  }
  if (s.ranks->size() == 1) return;
  s.spread = std::make_unique<PatchSpread>(s);
  // Borrowed from s.spread, which owns the object; replacing s.spread means setting this pointer
  // again.
  s.edge_link = s.spread.get();
}

PatchSpread::PatchSpread(State& s) : s_(s), ranks_(*s.ranks) {
  const std::vector<Patch>& patches = s.patches;
  const int count = static_cast<int>(patches.size());
  // The two point lists name the same nodes, each in the indices of its own patch, and the buffers
  // get ncomp floats for each of them.
  const auto pair_of = [&](int here, int there) {
    Pair p{here, there, shared_points(s.layout, here, there), shared_points(s.layout, there, here), {}, {}};
    p.out.assign(p.here_points.size() * ncomp, 0.0f);
    p.in.assign(p.there_points.size() * ncomp, 0.0f);
    return p;
  };
  // Sends in the order (this rank's patch, the other's); receives in the
  // order the other rank sends them.
  for (int a = 0; a < count; ++a)
    for (int b = 0; b < count; ++b) {
      const Patch &pa = patches[static_cast<std::size_t>(a)], &pb = patches[static_cast<std::size_t>(b)];
      // Patches of the same rank need no transfer, as both are stepped in this process.
      if (!neighbours(pa, pb) || pa.rank == pb.rank) continue;
      if (pa.local) sends_.push_back(pair_of(a, b));
      // The receiving pair is turned round, so that here is again this rank's patch. With patch 0
      // on rank 0 and patch 1 on rank 1, rank 0 sends pair (0, 1) at a = 0, b = 1 and receives
      // into pair (0, 1) at a = 1, b = 0.
      if (pb.local) receives_.push_back(pair_of(b, a));
    }
  // Done only after both pair lists are complete, since each transfer points into a buffer that
  // its pair owns.
  for (Pair& p : sends_)
    edge_sends_.push_back({patches[static_cast<std::size_t>(p.there)].rank, p.out.data(), p.out.size()});
  for (Pair& p : receives_)
    edge_receives_.push_back({patches[static_cast<std::size_t>(p.there)].rank, p.in.data(), p.in.size()});

  // The nodes this rank holds: every node of its patches, and the nodes of
  // other patches that it takes in.
  std::vector<std::vector<char>> held(patches.size());
  for (std::size_t n = 0; n < patches.size(); ++n)
    held[n].assign(static_cast<std::size_t>(patches[n].grid.npts()), patches[n].local ? 1 : 0);
  for (const Pair& p : receives_)
    for (const int q : p.there_points) held[static_cast<std::size_t>(p.there)][static_cast<std::size_t>(q)] = 1;
  // A join node can be welded here only when the copies on both of its sides are kept up to date
  // on this rank.
  for (SharedEdge& e : s.joins)
    for (EdgeNode& n : e.nodes)
      n.held = held[static_cast<std::size_t>(e.low)][static_cast<std::size_t>(n.low)] &&
               held[static_cast<std::size_t>(e.high)][static_cast<std::size_t>(n.high)];
  // A patch of another rank keeps the planes its shared nodes are welded
  // in (the field, the rates) and its medium; the storage of its step goes,
  // but on rank 0, which computes the snapshots' derived fields of every
  // patch from the velocities it gathers.
  for (Patch& p : s.patches) {
    if (p.local) continue;
    p.joined.clear();
    if (ranks_.rank() == 0) continue;
    p.oper = OperatorWork();
    p.derx = p.derz = p.tmp = Plane();
  }

  // Rank 0 gathers.
  const int me = ranks_.rank();
  // Each sender lists its own patches and rank 0 lists all the others, both in patch order with
  // v_x before v_z. Rank 0 receives straight into its own copy of the plane, and its own patches
  // need no transfer.
  for (Patch& p : s.patches) {
    const std::size_t npts = static_cast<std::size_t>(p.grid.npts());
    if (p.rank == 0) continue;
    for (const int c : {v_x, v_z}) {
      const Transfer t{me == 0 ? p.rank : 0, p.wavefield.plane(current, c), npts};
      if (p.local) velocity_sends_.push_back(t);
      if (me == 0) velocity_receives_.push_back(t);
    }
  }
  // Each receiver has nrt samples in a row in the store. With nt = 100 and isamp = 4 that is 25,
  // so receiver r = 2 holds samples 50 to 74; a capacity of 60 cuts its transfer to 10 samples,
  // and one of 50 leaves it out.
  const long long nrt = s.nt / std::max(s.isamp, 1), capacity = s.seis_capacity;
  const int receivers = receiver_count(s);
  for (int r = 0; r < receivers && s.nt >= 1; ++r) {
    const int patch = s.receiver_points.empty() ? union_point(s.layout, receiver_index(s, r + 1), s.izrec).patch
                                                : s.receiver_weights[static_cast<std::size_t>(r)].patch;
    const int owner = patches[static_cast<std::size_t>(patch)].rank;
    const long long first = r * nrt, last = std::min((r + 1) * nrt, capacity);
    if (owner == 0 || first >= last) continue;
    for (std::vector<float>* store : {&s.seisx, &s.seisz, &s.seisp}) {
      if (store->empty()) continue;  // the pressure's, without the setting pressure
      const Transfer t{me == 0 ? owner : 0, store->data() + first, static_cast<std::size_t>(last - first)};
      if (owner == me) seismogram_sends_.push_back(t);
      if (me == 0) seismogram_receives_.push_back(t);
    }
  }
  // per_patch adds at most one transfer for a patch to each list, so this room is enough for any
  // width.
  patch_sends_.reserve(patches.size());
  patch_receives_.reserve(patches.size());
}

void PatchSpread::exchange(std::vector<Transfer>& sends, std::vector<Transfer>& receives) {
  ranks_.exchange(sends, receives);
}

// Packs the shared nodes of all pairs first, exchanges once, then overwrites this rank's copies of
// the neighbours' nodes. Component c starts at (c - 1) * n in a buffer: with 3 nodes, component 2
// starts at 3.
void PatchSpread::share(std::vector<Patch>& patches, WeldPlanes planes) {
  for (Pair& p : sends_) {
    Patch& here = patches[static_cast<std::size_t>(p.here)];
    const std::size_t n = p.here_points.size();
    for (int c = 1; c <= ncomp; ++c) {
      const float* f = planes(here, c);
      float* out = p.out.data() + static_cast<std::size_t>(c - 1) * n;
      for (std::size_t k = 0; k < n; ++k) out[k] = f[p.here_points[k]];
    }
  }
  exchange(edge_sends_, edge_receives_);
  for (Pair& p : receives_) {
    Patch& there = patches[static_cast<std::size_t>(p.there)];
    const std::size_t n = p.there_points.size();
    for (int c = 1; c <= ncomp; ++c) {
      float* f = planes(there, c);
      const float* in = p.in.data() + static_cast<std::size_t>(c - 1) * n;
      for (std::size_t k = 0; k < n; ++k) f[p.there_points[k]] = in[k];
    }
  }
}

void PatchSpread::gather_velocities() { exchange(velocity_sends_, velocity_receives_); }

void PatchSpread::gather_seismograms() {
  exchange(seismogram_sends_, seismogram_receives_);
  // The sum replaces this rank's own count, so a second call would add up sums.
  s_.seis_dropped = ranks_.total(s_.seis_dropped);
}

// The transfers point into per_patch_, so a new width rebuilds them after the buffer is resized,
// and pointers returned earlier are then no longer valid. A repeated width keeps the old values.
float* PatchSpread::per_patch(int width) {
  if (width != width_) {
    // Made at the first call of a width (the range print's, once).
    width_ = width;
    per_patch_.assign(s_.patches.size() * static_cast<std::size_t>(width), 0.0f);
    patch_sends_.clear();
    patch_receives_.clear();
    const int me = ranks_.rank();
    for (std::size_t n = 0; n < s_.patches.size(); ++n) {
      const Patch& p = s_.patches[n];
      if (p.rank == 0) continue;
      const Transfer t{me == 0 ? p.rank : 0, per_patch_.data() + n * static_cast<std::size_t>(width),
                       static_cast<std::size_t>(width)};
      if (p.local) patch_sends_.push_back(t);
      if (me == 0) patch_receives_.push_back(t);
    }
  }
  return per_patch_.data();
}

void PatchSpread::gather_per_patch() { exchange(patch_sends_, patch_receives_); }

bool PatchSpread::agree_non_finite(bool found, NonFinite& at) {
  // Its place in the order of one process's scan, and the first over ranks.
  const long long count = static_cast<long long>(s_.patches.size());
  const long long none = 2 * count;
  // With 3 patches, a v_x in patch 2 gives 2, a v_z in patch 0 gives 3, and a rank that found
  // nothing gives 6.
  const long long mine = found ? (at.comp == v_x ? 0 : count) + at.patch : none;
  // The smallest value is had as the negated largest of the negated ones: from 6 and 2, the
  // largest of -6 and -2 is -2, so first is 2.
  const long long first = -ranks_.largest(-mine);
  if (first == none) return false;
  const int owner = s_.patches[static_cast<std::size_t>(first % count)].rank;
  if (owner != 0) {
    // The indices travel as floats, exact up to 2^24. The patch is not sent, as first % count
    // gives it on each rank.
    float where[4] = {static_cast<float>(at.comp), static_cast<float>(at.ix), static_cast<float>(at.iz), at.value};
    const Transfer t{ranks_.rank() == 0 ? owner : 0, where, 4};
    const bool sends = ranks_.rank() == owner, receives = ranks_.rank() == 0;
    ranks_.exchange(sends ? std::span<const Transfer>(&t, 1) : std::span<const Transfer>(),
                    receives ? std::span<const Transfer>(&t, 1) : std::span<const Transfer>());
    if (receives)
      at = {static_cast<int>(where[0]), static_cast<int>(where[1]), static_cast<int>(where[2]), where[3],
            static_cast<int>(first % count)};
  }
  // The answer is the same on every rank, but only rank 0 is sure to hold the agreed place in at.
  return true;
}

}  // namespace cheb2d
