// The fields a snapshot holds, one row each: v_x and v_z as the wave field
// holds them, and the divergence and curl of the velocity, computed at the
// snapshot from v_x and v_z with the run's derivative operator and metric
// (outside the time step). The setting snapshot_fields chooses them, in its
// order; the default is v_x and v_z.
#pragma once

#include <string>
#include <vector>

#include "solver/state.hpp"

namespace cheb2d {

struct SnapshotPlanes;

struct SnapshotField {
  const char* key;      // its word in the setting ("vx")
  const char* suffix;   // its file ("_x_snp")
  const char* label;    // its name in the report and the exports ("v_x")
  const char* meaning;  // what it is, with its sign
  // The wave-field component it is (v_x, v_z), or 0 when it is computed
  // from them by `compute` into `out` (a patch's npts values, (ix, iz) as
  // its grid), with the derivatives in the work planes of `w`.
  int component;
  void (*compute)(SnapshotPlanes& w, Patch& p, float* out);
};

// The rows, in the order the docs list them.
const std::vector<SnapshotField>& snapshot_fields();
// The row of a key, or nullptr.
const SnapshotField* snapshot_field(const std::string& key);
// The rows the run's setting names, in its order.
std::vector<const SnapshotField*> chosen_snapshot_fields(const State& s);

// The storage of the computed fields, made at set-up (none when the
// setting names none): their planes in every patch and the two derivatives
// they are made from (as large as the largest patch).
struct SnapshotPlanes {
  std::vector<const SnapshotField*> fields;  // of the setting, in its order
  std::vector<std::vector<Plane>> planes;    // per field, per patch (none for v_x, v_z)
  Plane first, second;
  int step = -1;  // the step the planes were computed at
};
// The storage of the run's fields and their files (not yet named).
void prepare_snapshot_fields(State& s);

// Field f of the setting in a patch at the present step, its npts values
// indexed as its grid: the wave field's plane, or the computed one
// (computed once a step).
const float* snapshot_plane(State& s, std::size_t f, int patch);

}  // namespace cheb2d
