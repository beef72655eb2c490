// A shot's state from its folder.
#include "shot_state.hpp"

#include <fstream>

#include "shot_job.hpp"

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

std::string first_line_of(const fs::path& p) {
  std::ifstream f(p);
  std::string line;
  std::getline(f, line);
  if (line.size() > 300) line = line.substr(0, 300) + "...";
  return line;
}

// What cheb2d's exit statuses say, for the report.
std::string meaning_of(int exit_status) {
  switch (exit_status) {
    case 1: return " (an output could not be written)";
    case 2: return " (the parameter file was refused)";
    case 3: return " (another run was using its files)";
    case 4: return " (the run became unstable)";
    case 127: return " (cheb2d could not be started)";
    case 130:
    case 143: return " (interrupted)";
    default: return "";
  }
}

}  // namespace

ShotView view_of_shot(const fs::path& outdir, const std::string& name) {
  const fs::path folder = outdir / name;
  const ShotOutcome o = read_outcome(folder, name);
  if (!o.recorded) return {};
  if (o.exit_status == 0 && o.signal == 0) return {ShotState::done, ""};
  std::string detail = o.signal != 0 ? "signal " + std::to_string(o.signal)
                                     : "exit status " + std::to_string(o.exit_status) + meaning_of(o.exit_status);
  const fs::path messages = folder / (name + ".err");
  const std::string first = first_line_of(messages);
  if (!first.empty()) detail += ": " + first;
  detail += " (" + messages.string() + ")";
  return {ShotState::failed, detail};
}

}  // namespace cheb2d::survey
