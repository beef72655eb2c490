// The programs a survey starts (GNU parallel, sbatch, squeue, scancel): each
// with its arguments as a list, never through a shell.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cheb2d::survey {

// The program `name` as found on PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// A started program whose standard output and error come back through pipes.
struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;
  int spawn_error = 0;  // errno when it could not be started
};

// What a started program keeps of the survey: a descriptor it inherits
// (the outdir's lock, which it and its own children then hold too), and
// the signal it gets when the survey ends without stopping it.
struct SpawnOptions {
  int inherited_fd = -1;
  int parent_death_signal = 0;
};
Child start_piped(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for the program, through interrupted waits; returns its wait status.
int wait_for(pid_t pid);

// Runs a short program to its end and collects its outputs.
struct Finished {
  int spawn_error = 0;
  int status = 0;  // wait status
  std::string out, err;
  bool succeeded() const;
};
Finished run_to_end(const std::vector<std::string>& argv);

}  // namespace cheb2d::survey
