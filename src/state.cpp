/*
 * Gives the arrays of a run their sizes, builds the paths of its output files and closes those
 * files. The State arrays have their full length and hold zeros from construction on.
 */
#include "state.hpp"

#include <optional>

namespace cheb2d {

OperatorWork::OperatorWork()
    : dmx(static_cast<std::size_t>(padded_rows) * npx),
      dmz(static_cast<std::size_t>(npz) * padded_cols),
      single(static_cast<std::size_t>(padded_rows) * padded_cols),
      xmet(npts),
      zmet(npts),
      mu(npts),
      lam(npts),
      inv_rho(npts),
      p_modulus(npts) {
  field.reserve(2 * ncomp);
  for (int n = 0; n < 2 * ncomp; ++n) field.emplace_back(static_cast<std::size_t>(padded_rows) * padded_cols);
}

State::State()
    : mu(npts, 0.0f),
      lam(npts, 0.0f),
      rho(npts, 0.0f),
      dmx(npx * npx, 0.0f),
      dmz(npz * npz, 0.0f),
      gauss(npts, 0.0f),
      xmet(npts, 0.0f),
      zmet(npts, 0.0f),
      xco(npx, 0.0f),
      zco(npz, 0.0f),
      derx(npts, 0.0f),
      derz(npts, 0.0f),
      tmp(npts, 0.0f),
      seisx(seis_capacity, 0.0f),
      seisz(seis_capacity, 0.0f) {}

std::filesystem::path State::output_path(const std::string& suffix) const {
  std::string name = seisfile;
  // Trailing blanks go before the suffix is added, leading ones after: "  run  " with ".bin" gives
  // "run.bin". For a name of blanks alone, npos + 1 wraps to 0 and the whole name is erased, which
  // leaves just the suffix.
  name.erase(name.find_last_not_of(' ') + 1);
  name += suffix;
  name.erase(0, name.find_first_not_of(' '));
  return outdir.empty() ? std::filesystem::path(name) : outdir / name;
}

void State::close_files() {
  // Every file is completed even when an earlier one fails; the first
  // failure is the one reported.
  std::optional<FileError> first;
  for (OutputFile* f : {&gauss_file, &seis_x_file, &seis_z_file, &snap_x_file, &snap_z_file}) {
    try {
      f->close();
    } catch (const FileError& e) {
      if (!first) first = e;
    }
  }
  // Thrown after the loop, so that a failure cannot keep the later files open.
  if (first) throw *first;
}

}  // namespace cheb2d
