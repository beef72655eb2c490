/*
 * Builds a run's patches and seismogram stores from a layout, and completes its output files at
 * the end. The settings are read during allocation, so they must be in place before it.
 */
#include "solver/state.hpp"

#include <algorithm>
#include <optional>

#include "files/run_names.hpp"
#include "parallel/spread.hpp"
#include "run/snapshot_fields.hpp"
#include "solver/derivative_fast.hpp"

namespace cheb2d {

State::State(const GridShape& g, long long capacity) { allocate(single_patch(g), capacity); }

State::~State() = default;

void State::allocate(const PatchLayout& l, long long capacity) {
  layout = l;
  grid = l.union_grid();
  xco.assign(static_cast<std::size_t>(grid.npx()), 0.0f);
  zco.assign(static_cast<std::size_t>(grid.npz()), 0.0f);
  // Released first, so that the run's peak memory does not hold both.
  patches.clear();
  // Row by row, so that patches[l.index(column, row)] is the patch at that place.
  patches.reserve(static_cast<std::size_t>(l.count()));
  const bool stage_copies = settings.arithmetic == Arithmetic::exact;
  for (int row = 0; row < l.rows(); ++row)
    for (int column = 0; column < l.columns(); ++column) {
      Patch& p = patches.emplace_back(l.shape(column, row), stage_copies);
      p.column = column;
      p.row = row;
    }
  allocate_seismograms(capacity);
}

// Nodes on a shared edge count once for each local patch: two patches of 100 by 100 intervals side
// by side give 20402, their union grid 20301.
int State::patch_points() const {
  int n = 0;
  for (const Patch& p : patches)
    if (p.local) n += p.grid.npts();
  return n;
}

bool State::has_absorbing_layer() const {
  for (const Patch& p : patches)
    if (p.layer.active()) return true;
  return false;
}

void State::allocate_seismograms(long long capacity, long long values) {
  // The old stores go first, so that the new ones do not need room beside them.
  seisx = std::vector<float>();
  seisz = std::vector<float>();
  seisp = std::vector<float>();
  seis_capacity = capacity;
  // A negative count asks for the full capacity; seis_capacity keeps that capacity even when the
  // stores are shorter.
  const std::size_t n = static_cast<std::size_t>(values < 0 ? capacity : std::min(values, capacity));
  seisx.assign(n, 0.0f);
  seisz.assign(n, 0.0f);
  if (settings.pressure) seisp.assign(n, 0.0f);
}

std::filesystem::path State::output_path(const std::string& suffix) const {
  // An empty path stands for a run that writes no files.
  if (!write_files) return {};
  const std::string name = run_file_name(seisfile, suffix);
  return outdir.empty() ? std::filesystem::path(name) : outdir / name;
}

void State::close_files() {
  // Every file is completed even when an earlier one fails; the first
  // failure is the one reported.
  std::optional<FileError> first;
  std::vector<OutputFile*> files = {&gauss_file, &seis_x_file, &seis_z_file, &seis_p_file};
  for (const std::unique_ptr<OutputFile>& f : snapshot_files) files.push_back(f.get());
  for (OutputFile* f : files) {
    try {
      // Asked before close(), so that files never opened stay out of the record. A file whose
      // close throws is not recorded either.
      const bool was_open = f->is_open();
      f->close();
      if (was_open) record_file(*f);
    } catch (const FileError& e) {
      if (!first) first = e;
    }
  }
  if (first) throw *first;
}

void State::record_file(const OutputFile& f) {
  // Only the file name is kept, without its directory.
  record.files.push_back({f.path().filename().string(), f.bytes_written(), f.digest()});
}

}  // namespace cheb2d
