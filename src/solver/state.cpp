#include "solver/state.hpp"

#include <algorithm>
#include <optional>

#include "files/run_names.hpp"
#include "solver/derivative_fast.hpp"

namespace cheb2d {

OperatorWork::OperatorWork(const GridShape& g, bool stage_copies)
    : layout(g),
      dmx(static_cast<std::size_t>(layout.padded_rows) * g.npx()),
      dmz(static_cast<std::size_t>(g.npz()) * layout.padded_cols),
      single(layout.padded_plane()),
      xmet(g.npts()),
      zmet(g.npts()),
      mu(g.npts()),
      lam(g.npts()),
      inv_rho(g.npts()),
      p_modulus(g.npts()) {
  if (!stage_copies) return;
  field.reserve(2 * ncomp);
  for (int n = 0; n < 2 * ncomp; ++n) field.emplace_back(layout.padded_plane());
}

State::State(const GridShape& g, long long capacity) { allocate(g, capacity); }

State::~State() = default;

void State::allocate(const GridShape& g, long long capacity) {
  grid = g;
  const std::size_t n = static_cast<std::size_t>(g.npts());
  const auto plane = [n] { return Plane(n, 0.0f); };
  mu = plane();
  lam = plane();
  rho = plane();
  wavefield = Wavefield(g);
  dmx.assign(static_cast<std::size_t>(g.npx()) * g.npx(), 0.0f);
  dmz.assign(static_cast<std::size_t>(g.npz()) * g.npz(), 0.0f);
  gauss = plane();
  xmet = plane();
  zmet = plane();
  xco.assign(static_cast<std::size_t>(g.npx()), 0.0f);
  zco.assign(static_cast<std::size_t>(g.npz()), 0.0f);
  for (StageRates& r : k) r = StageRates(g);
  derx = plane();
  derz = plane();
  tmp = plane();
  // Released first, so that the run's peak memory does not hold both.
  oper = OperatorWork();
  oper = OperatorWork(g, settings.arithmetic == Arithmetic::exact);
  allocate_seismograms(capacity);
}

void State::allocate_seismograms(long long capacity, long long values) {
  // The old stores go first, so that the new ones do not need room beside them.
  seisx = std::vector<float>();
  seisz = std::vector<float>();
  seis_capacity = capacity;
  const std::size_t n = static_cast<std::size_t>(values < 0 ? capacity : std::min(values, capacity));
  seisx.assign(n, 0.0f);
  seisz.assign(n, 0.0f);
}

std::filesystem::path State::output_path(const std::string& suffix) const {
  if (!write_files) return {};
  const std::string name = run_file_name(seisfile, suffix);
  return outdir.empty() ? std::filesystem::path(name) : outdir / name;
}

void State::close_files() {
  // Every file is completed even when an earlier one fails; the first
  // failure is the one reported.
  std::optional<FileError> first;
  for (OutputFile* f : {&gauss_file, &seis_x_file, &seis_z_file, &snap_x_file, &snap_z_file}) {
    try {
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
  record.files.push_back({f.path().filename().string(), f.bytes_written(), f.digest()});
}

}  // namespace cheb2d
