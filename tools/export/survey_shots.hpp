// The shots of a survey's outdir, as cheb2d-survey lays them out: a folder
// shot_NNN for each shot, holding its parameter file shot_NNN.par and the
// files of its run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "solver/state.hpp"

namespace cheb2d::tools {

struct Shot {
  int number;
  std::filesystem::path folder, params;
  std::string name;  // shot_NNN
};

struct SurveyShots {
  std::filesystem::path outdir;
  std::vector<Shot> shots;  // by shot number, 1, 2, ... without a gap
};

// The shots of outdir; a ToolError when it holds none, or a shot is
// missing between two others.
SurveyShots find_shots(const std::filesystem::path& outdir);

// The shot number of a survey shot (seisfile shot_NNN), else 1.
int shot_number(const State& s);

}  // namespace cheb2d::tools
