#include "run/snapshot_fields.hpp"

#include "run/steps.hpp"
#include "solver/derivative_fast.hpp"

namespace cheb2d {

namespace {

// The run's derivative operator on one plane: the exact products, or the
// fast ones of arithmetic = fast.
void derivative(State& s, float* out, const float* in, char dir) {
  if (s.fast)
    pder_fast(s, out, in, dir);
  else
    pder(s, out, in, dir);
}

// A derivative along x is the operator's derivative in the Chebyshev
// coordinate times the metric factor, as the rates form it, with the sign
// turned: the grid's coordinate grows as the Chebyshev coordinate falls
// (x = xmax (1 - cos) / 2), and the metric factor is its magnitude.

// div v = dv_x/dx + dv_z/dz.
void divergence(State& s, float* out) {
  SnapshotPlanes& w = *s.snapshot_planes;
  derivative(s, w.first.data(), s.wavefield.plane(current, v_x), 'x');
  derivative(s, w.second.data(), s.wavefield.plane(current, v_z), 'z');
  for (std::size_t p = 0; p < w.first.size(); ++p)
    out[p] = static_cast<float>(
        -(static_cast<double>(w.first[p]) * s.xmet[p] + static_cast<double>(w.second[p]) * s.zmet[p]));
}

// curl v = dv_x/dz - dv_z/dx: the component along y of the curl, with
// x, y, z right-handed and z the depth.
void curl(State& s, float* out) {
  SnapshotPlanes& w = *s.snapshot_planes;
  derivative(s, w.first.data(), s.wavefield.plane(current, v_x), 'z');
  derivative(s, w.second.data(), s.wavefield.plane(current, v_z), 'x');
  for (std::size_t p = 0; p < w.first.size(); ++p)
    out[p] =
        static_cast<float>(static_cast<double>(w.second[p]) * s.xmet[p] - static_cast<double>(w.first[p]) * s.zmet[p]);
}

const std::vector<SnapshotField> rows = {
    {"vx", "_x_snp", "v_x", "horizontal particle velocity, positive towards larger x", v_x, nullptr},
    {"vz", "_z_snp", "v_z", "vertical particle velocity, positive downwards", v_z, nullptr},
    {"div", "_div_snp", "div v",
     "divergence of the velocity, dv_x/dx + dv_z/dz: the P waves (the rate of the volume strain)", 0, divergence},
    {"curl", "_curl_snp", "curl v",
     "curl of the velocity, dv_x/dz - dv_z/dx (its component along y, z down): the S waves", 0, curl},
};

}  // namespace

const std::vector<SnapshotField>& snapshot_fields() { return rows; }

const SnapshotField* snapshot_field(const std::string& key) {
  for (const SnapshotField& f : rows)
    if (key == f.key) return &f;
  return nullptr;
}

std::vector<const SnapshotField*> chosen_snapshot_fields(const State& s) {
  std::vector<const SnapshotField*> chosen;
  for (const std::string& key : s.settings.snapshot_fields) chosen.push_back(snapshot_field(key));
  return chosen;
}

void prepare_snapshot_fields(State& s) {
  s.snapshot_planes = std::make_unique<SnapshotPlanes>();
  SnapshotPlanes& w = *s.snapshot_planes;
  const std::size_t npts = static_cast<std::size_t>(s.grid.npts());
  w.fields = chosen_snapshot_fields(s);
  w.values.assign(w.fields.size(), nullptr);
  s.snapshot_files.clear();
  bool any = false;
  for (const SnapshotField* f : w.fields) {
    w.planes.emplace_back(f->compute != nullptr ? npts : 0, 0.0f);
    s.snapshot_files.push_back(std::make_unique<OutputFile>());
    any = any || f->compute != nullptr;
  }
  if (!any) return;
  w.first.assign(npts, 0.0f);
  w.second.assign(npts, 0.0f);
}

const float* snapshot_plane(State& s, std::size_t f) {
  SnapshotPlanes& w = *s.snapshot_planes;
  const SnapshotField& field = *w.fields[f];
  if (field.compute == nullptr) return s.wavefield.plane(current, field.component);
  if (w.step != s.it) {
    // Every computed field of this step at once: they share the step.
    for (std::size_t k = 0; k < w.fields.size(); ++k)
      if (w.fields[k]->compute != nullptr) w.fields[k]->compute(s, w.planes[k].data());
    w.step = s.it;
  }
  return w.planes[f].data();
}

}  // namespace cheb2d
