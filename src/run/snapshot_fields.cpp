#include "run/snapshot_fields.hpp"

#include <algorithm>

#include "run/steps.hpp"
#include "solver/derivative_fast.hpp"

namespace cheb2d {

namespace {

// The run's derivative operator on one plane of a patch: the exact
// products, or the fast ones of arithmetic = fast.
void derivative(Patch& p, float* out, const float* in, char dir) {
  if (p.fast)
    pder_fast(p, out, in, dir);
  else
    pder(p, out, in, dir);
}

// A derivative along x is the operator's derivative in the Chebyshev
// coordinate times the metric factor, as the rates form it, with the sign
// turned: the grid's coordinate grows as the Chebyshev coordinate falls
// (x = xmax (1 - cos) / 2), and the metric factor is its magnitude.

// div v = dv_x/dx + dv_z/dz.
void divergence(SnapshotPlanes& w, Patch& p, float* out) {
  derivative(p, w.first.data(), p.wavefield.plane(current, v_x), 'x');
  derivative(p, w.second.data(), p.wavefield.plane(current, v_z), 'z');
  const std::size_t npts = static_cast<std::size_t>(p.grid.npts());
  for (std::size_t k = 0; k < npts; ++k)
    out[k] = static_cast<float>(
        -(static_cast<double>(w.first[k]) * p.xmet[k] + static_cast<double>(w.second[k]) * p.zmet[k]));
}

// curl v = dv_x/dz - dv_z/dx: the component along y of the curl, with
// x, y, z right-handed and z the depth.
void curl(SnapshotPlanes& w, Patch& p, float* out) {
  derivative(p, w.first.data(), p.wavefield.plane(current, v_x), 'z');
  derivative(p, w.second.data(), p.wavefield.plane(current, v_z), 'x');
  const std::size_t npts = static_cast<std::size_t>(p.grid.npts());
  for (std::size_t k = 0; k < npts; ++k)
    out[k] =
        static_cast<float>(static_cast<double>(w.second[k]) * p.xmet[k] - static_cast<double>(w.first[k]) * p.zmet[k]);
}

// p = -(sigma_xx + sigma_zz) / 2 of the physical stresses.
void pressure(SnapshotPlanes&, Patch& p, float* out) {
  const float* sxx = p.wavefield.plane(current, sigma_xx);
  const float* szz = p.wavefield.plane(current, sigma_zz);
  const std::size_t npts = static_cast<std::size_t>(p.grid.npts());
  for (std::size_t k = 0; k < npts; ++k) out[k] = static_cast<float>(pressure_of(sxx[k], szz[k]));
}

const std::vector<SnapshotField> rows = {
    {"vx", "_x_snp", "v_x", "horizontal particle velocity, positive towards larger x", v_x, nullptr},
    {"vz", "_z_snp", "v_z", "vertical particle velocity, positive downwards", v_z, nullptr},
    {"div", "_div_snp", "div v",
     "divergence of the velocity, dv_x/dx + dv_z/dz: the P waves (the rate of the volume strain)", 0, divergence},
    {"curl", "_curl_snp", "curl v",
     "curl of the velocity, dv_x/dz - dv_z/dx (its component along y, z down): the S waves", 0, curl},
    {"p", "_p_snp", "p", "pressure, minus the mean of the physical normal stresses, positive in compression", 0,
     pressure},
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
  w.fields = chosen_snapshot_fields(s);
  s.snapshot_files.clear();
  bool any = false;
  std::size_t largest = 0;
  for (const Patch& p : s.patches) largest = std::max(largest, static_cast<std::size_t>(p.grid.npts()));
  for (const SnapshotField* f : w.fields) {
    std::vector<Plane>& planes = w.planes.emplace_back();
    if (f->compute != nullptr)
      for (const Patch& p : s.patches) planes.emplace_back(static_cast<std::size_t>(p.grid.npts()), 0.0f);
    s.snapshot_files.push_back(std::make_unique<OutputFile>());
    any = any || f->compute != nullptr;
  }
  if (!any) return;
  w.first.assign(largest, 0.0f);
  w.second.assign(largest, 0.0f);
}

const float* snapshot_plane(State& s, std::size_t f, int patch) {
  SnapshotPlanes& w = *s.snapshot_planes;
  const SnapshotField& field = *w.fields[f];
  const std::size_t at = static_cast<std::size_t>(patch);
  if (field.compute == nullptr) return s.patches[at].wavefield.plane(current, field.component);
  if (w.step != s.it) {
    // Every computed field of this step at once, in every patch: they
    // share the step.
    for (std::size_t k = 0; k < w.fields.size(); ++k)
      if (w.fields[k]->compute != nullptr)
        for (std::size_t q = 0; q < s.patches.size(); ++q) w.fields[k]->compute(w, s.patches[q], w.planes[k][q].data());
    w.step = s.it;
  }
  return w.planes[f][at].data();
}

}  // namespace cheb2d
