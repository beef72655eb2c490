// What a shot's folder says about it: done, failed or not run. The folders
// are the survey's record, however and wherever the shots ran.
#pragma once

#include <filesystem>
#include <string>

namespace cheb2d::survey {

enum class ShotState { done, failed, not_run };

struct ShotView {
  ShotState state = ShotState::not_run;
  // For a failed shot: "exit status 2: <first line of its .err> (<.err>)";
  // for one not run, why it does not count as done, if there is more to say.
  std::string detail;
  bool interrupted = false;  // its run record says the run was stopped
};

ShotView view_of_shot(const std::filesystem::path& outdir, const std::string& name);

}  // namespace cheb2d::survey
