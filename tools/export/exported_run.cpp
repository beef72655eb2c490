/*
 * Reads each part of a run on the first call of its accessor and returns the stored value
 * afterwards, through the one helper read_once. The references handed out point into the
 * ExportedRun and are valid as long as it lives.
 */
#include "exported_run.hpp"

namespace cheb2d::tools {

namespace {

template <class T, class Read>
const T& read_once(std::optional<T>& part, Read read) {
  // When read throws, part stays empty, so a later call tries again instead of returning half a
  // value.
  if (!part) part = read();
  return *part;
}

}  // namespace

const std::vector<float>& ExportedRun::x_coordinates() {
  return read_once(xco_, [&] { return files_.x_coordinates(); });
}

const std::vector<float>& ExportedRun::z_coordinates() {
  return read_once(zco_, [&] { return files_.z_coordinates(); });
}

const std::vector<ModelPoint>& ExportedRun::receiver_positions() {
  return read_once(positions_, [&] { return files_.receiver_positions(); });
}

const std::vector<float>& ExportedRun::offsets() {
  return read_once(offsets_, [&] { return files_.offsets(); });
}

const Seismograms& ExportedRun::seismograms() {
  return read_once(seismograms_, [&] { return files_.seismograms(); });
}

const Snapshots& ExportedRun::snapshots() {
  return read_once(snapshots_, [&] {
    Snapshots snaps;
    snaps.count = files_.snapshots();
    if (snaps.count > 0) snaps.fields = files_.snapshot_values(snaps.count);
    return snaps;
  });
}

std::string ExportedRun::instability_note() const {
  // Parts that were not read are replaced by empty ones: this method is const and starts no
  // reading of its own.
  static const Seismograms none;
  static const std::vector<std::vector<float>> no_snapshots;
  return tools::instability_note(files_, seismograms_ ? *seismograms_ : none,
                                 snapshots_ ? snapshots_->fields : no_snapshots);
}

}  // namespace cheb2d::tools
