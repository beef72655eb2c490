/*
 * Turns a survey's directory into an ordered list of its shots, and recovers a shot's number from
 * a run's name. One strict parser of names serves both tasks. The search first gathers the
 * matching folders by number, then accepts them only if they count up from 1 without a gap; what
 * it cannot accept it reports as a ToolError.
 */
#include "survey_shots.hpp"

#include <map>
#include <optional>
#include <string_view>

#include "files/run_names.hpp"
#include "run_files.hpp"

namespace cheb2d::tools {

namespace fs = std::filesystem;

namespace {

// The number NNN of a name "shot_NNN", or nothing.
std::optional<int> shot_of_name(const std::string& name) {
  constexpr std::string_view prefix = "shot_";
  // At most nine digits keep n within a 32-bit int: the largest is 999999999.
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  int n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

}  // namespace

int shot_number(const State& s) { return shot_of_name(run_stem(s.seisfile)).value_or(1); }

SurveyShots find_shots(const fs::path& outdir) {
  std::error_code ec;
  if (!fs::is_directory(outdir, ec))
    throw ToolError(status_refused, quoted(outdir) + ": is not a directory (expected a survey's outdir)");
  std::map<int, Shot> found;
  for (const auto& e : fs::directory_iterator(outdir, ec)) {
    const std::string name = e.path().filename().string();
    const std::optional<int> n = shot_of_name(name);
    if (!n || !e.is_directory()) continue;
    found[*n] = {*n, e.path(), e.path() / (name + ".par"), name};
  }
  // A directory that fails to open gives the loop no entries, so ec is tested before the empty
  // case, or the failure would be reported as a lack of shots.
  if (ec) throw ToolError(status_file_error, quoted(outdir) + ": cannot list the directory: " + ec.message());
  if (found.empty())
    throw ToolError(status_file_error, quoted(outdir) +
                                           ": holds no shot folders (shot_001/shot_001.par, ...): "
                                           "is it the outdir of a survey?");
  SurveyShots survey{outdir, {}};
  for (auto& [n, shot] : found) {
    // The map yields the numbers in ascending order: with shots 1, 2 and 4, the third pass expects
    // 3, meets 4 and throws.
    const int expected = static_cast<int>(survey.shots.size()) + 1;
    if (n != expected)
      throw ToolError(status_file_error, quoted(outdir) + ": shot " + std::to_string(expected) +
                                             " has no folder, though shot " + std::to_string(n) +
                                             " has one: the survey is incomplete");
    survey.shots.push_back(shot);
  }
  return survey;
}

}  // namespace cheb2d::tools
