// A run's patches spread over its ranks. Each rank steps its own patches;
// the set-up is the same on every rank, and each keeps the field, the
// rates and the medium of every patch (not the storage of the steps of the
// others' patches); at every Runge-Kutta stage it sends the rates of its patches'
// nodes that its neighbours' patches share (the edge facing a neighbour,
// the corner node facing a diagonal one) and takes theirs in, and after
// the edge treatment the same for the field, so that every rank welds its
// nodes from the same floats in the same order as one process does. Rank
// 0 gathers what it writes: the velocities for the snapshots, the
// receivers' seismograms, the patches' ranges of the range print, the
// first value that is not finite.
#pragma once

#include <vector>

#include "parallel/ranks.hpp"
#include "solver/join.hpp"

namespace cheb2d {

struct State;
struct NonFinite;

// The rank of every patch, balanced by points: the patches in order, each
// on the rank in whose equal share of all the points its middle point
// falls. With more ranks than patches some ranks get none.
std::vector<int> balanced_ranks(const std::vector<int>& points, int ranks);

// The points of patch a that it shares with patch b (a neighbour along a
// break, or a diagonal one at a corner), in a's indices, iz outer and ix
// inner: the same nodes in the same order as b's list of a.
std::vector<int> shared_points(const PatchLayout& l, int a, int b);

// Every patch's rank, from the setting patch_ranks or balanced; on more
// than one rank, the exchanges (s.spread, s.edge_link). Refuses a
// patch_ranks that does not fit the layout or the run's ranks.
void spread_patches(State& s);

class PatchSpread final : public EdgeLink {
 public:
  explicit PatchSpread(State& s);
  void share(std::vector<Patch>& patches, WeldPlanes planes) override;
  // Rank 0 gets the current v_x and v_z of every patch.
  void gather_velocities();
  // Rank 0 gets the seismograms of every receiver, and the samples every
  // rank dropped.
  void gather_seismograms();
  // width values per patch, at [width * patch]: each rank fills those of its
  // own patches, then rank 0 gets all.
  float* per_patch(int width);
  void gather_per_patch();
  // The first value that is not finite, in the order of one process (v_x
  // before v_z, patch after patch), from what each rank found in its own
  // patches; rank 0 gets where it is.
  bool agree_non_finite(bool found, NonFinite& at);

 private:
  // The nodes a patch of this rank shares with a patch of another rank.
  struct Pair {
    int here, there;  // patch indices
    std::vector<int> here_points, there_points;
    std::vector<float> out, in;  // ncomp values per node, component after component
  };
  void exchange(std::vector<Transfer>& sends, std::vector<Transfer>& receives);
  State& s_;
  Ranks& ranks_;
  std::vector<Pair> sends_, receives_;  // sends by (here, there), receives by (there, here)
  std::vector<Transfer> edge_sends_, edge_receives_;
  std::vector<Transfer> velocity_sends_, velocity_receives_;
  std::vector<Transfer> seismogram_sends_, seismogram_receives_;
  std::vector<float> per_patch_;
  int width_ = 0;
  std::vector<Transfer> patch_sends_, patch_receives_;
};

}  // namespace cheb2d
