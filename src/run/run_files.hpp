// A run's hold on its files, from the lock to the record's last word: the
// outputs are checked, the lock `<seisfile>_lock` taken and the record
// `<seisfile>_run` written (status running) before the first output file;
// however the run ends, its record says how and the lock goes.
#pragma once

#include <filesystem>

#include "files/run_lock.hpp"
#include "files/run_record.hpp"

namespace cheb2d {

struct State;

class RunFiles {
 public:
  // Refuses (FileError, RunLocked) a run whose outputs cannot be written or
  // whose seisfile another run holds.
  explicit RunFiles(State& s);

  // The end of a run that reached it: every file completed, the files
  // written whole renamed, then the record.
  void finish(RunStatus status);

  // The end of a run that stopped early: what is open is closed as far as
  // it goes, and the record says why; a failure here has nothing to add to
  // the one that stopped the run.
  void stop(RunStatus status) noexcept;

 private:
  std::filesystem::path record_path() const;
  // Renamed one after the other; when a rename fails, the message says
  // which outputs are this run's and where the others are.
  void commit_seismograms();

  State& s_;
  RunLock lock_;
  bool rename_failed_ = false;
};

}  // namespace cheb2d
