// The NumPy format of the export: a run's snapshots, its grid and the
// receivers of a receivers file as float32 .npy arrays.
#include <cstddef>

#include "export_formats.hpp"
#include "npy_writer.hpp"

namespace cheb2d::tools {

namespace {

constexpr const char* snapshots_suffix = "_snapshots.npy";
constexpr const char* grid_suffix = "_grid.npy";
constexpr const char* receivers_suffix = "_receivers.npy";

// (nsnap, fields, npx, npz): snapshot, field (v_x, v_z unless the setting
// snapshot_fields names others), ix, iz, which is the record order of the
// snapshot files within each snapshot.
std::vector<float> interleave_snapshots(const Snapshots& snaps, std::ptrdiff_t npts) {
  std::vector<float> out;
  out.reserve(snaps.fields.size() * static_cast<std::size_t>(snaps.count) * static_cast<std::size_t>(npts));
  for (int k = 0; k < snaps.count; ++k) {
    const auto block = k * npts;
    for (const std::vector<float>& f : snaps.fields) out.insert(out.end(), f.begin() + block, f.begin() + block + npts);
  }
  return out;
}

// (2, npx, npz): x and z of every grid point (ix, iz), to match the snapshots.
std::vector<float> grid_array(const std::vector<float>& xco, const std::vector<float>& zco) {
  const std::size_t npx = xco.size(), npz = zco.size();
  std::vector<float> out;
  out.reserve(2 * npx * npz);
  for (std::size_t ix = 0; ix < npx; ++ix)
    for (std::size_t iz = 0; iz < npz; ++iz) out.push_back(xco[ix]);
  for (std::size_t ix = 0; ix < npx; ++ix)
    for (std::size_t iz = 0; iz < npz; ++iz) out.push_back(zco[iz]);
  return out;
}

// (nr, 2): x and z of each receiver of a receivers file, in file order.
std::vector<float> receiver_array(const std::vector<ModelPoint>& positions) {
  std::vector<float> out;
  out.reserve(2 * positions.size());
  for (const ModelPoint& p : positions) {
    out.push_back(p.x);
    out.push_back(p.z);
  }
  return out;
}

FormatWriter for_run(ExportedRun& run, std::ostream& notes) {
  const State& s = run.state();
  run.x_coordinates();
  run.z_coordinates();
  run.receiver_positions();
  const Snapshots& snaps = run.snapshots();
  if (snaps.count == 0)
    notes << (s.ssamp <= 0 ? "ssamp <= 0: the run wrote no snapshots; no snapshot array written\n"
                           : "nt < ssamp: the run took no snapshot; no snapshot array written\n");
  return [&run](ExportStaging& staging) {
    const State& s = run.state();
    const RunFiles& files = run.files();
    const Snapshots& snaps = run.snapshots();
    if (snaps.count > 0)
      write_npy(staging.file(files.path(snapshots_suffix)),
                {static_cast<std::size_t>(snaps.count), snaps.fields.size(), static_cast<std::size_t>(s.grid.npx()),
                 static_cast<std::size_t>(s.grid.npz())},
                interleave_snapshots(snaps, s.grid.npts()));
    const std::vector<float>& xco = run.x_coordinates();
    const std::vector<float>& zco = run.z_coordinates();
    write_npy(staging.file(files.path(grid_suffix)), {2, xco.size(), zco.size()}, grid_array(xco, zco));
    if (files.receivers_from_file()) {
      const std::vector<ModelPoint>& positions = run.receiver_positions();
      write_npy(staging.file(files.path(receivers_suffix)), {positions.size(), 2}, receiver_array(positions));
    }
  };
}

}  // namespace

ExportFormat numpy_format() {
  return {"NumPy",
          {snapshots_suffix, grid_suffix, receivers_suffix},
          "the snapshots, the grid, the receivers of a receivers file",
          for_run,
          {},
          nullptr};
}

}  // namespace cheb2d::tools
