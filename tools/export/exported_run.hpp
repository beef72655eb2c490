// A finished run as the export reads it: each part (the grid, the
// receivers, the seismograms, the snapshots) read from the run's files the
// first time a format asks for it and kept for the others, so that the run
// is read once however many formats write it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run_files.hpp"

namespace cheb2d::tools {

// The snapshot files of the run's fields (the setting snapshot_fields, in
// its order): nsnap snapshots of every grid point each.
struct Snapshots {
  int count = 0;
  std::vector<std::vector<float>> fields;
};

class ExportedRun {
 public:
  explicit ExportedRun(const RunFiles& files) : files_(files) {}

  const RunFiles& files() const { return files_; }
  const State& state() const { return files_.state(); }

  const std::vector<float>& x_coordinates();
  const std::vector<float>& z_coordinates();
  // The receivers of a receivers file (none without one).
  const std::vector<ModelPoint>& receiver_positions();
  // The receivers' offsets from the source.
  const std::vector<float>& offsets();
  const Seismograms& seismograms();
  // None when the run took no snapshot.
  const Snapshots& snapshots();

  // The note of a run that became unstable, from the seismograms and
  // snapshots that were read; "" when it did not.
  std::string instability_note() const;

 private:
  const RunFiles& files_;
  std::optional<std::vector<float>> xco_, zco_, offsets_;
  std::optional<std::vector<ModelPoint>> positions_;
  std::optional<Seismograms> seismograms_;
  std::optional<Snapshots> snapshots_;
};

}  // namespace cheb2d::tools
