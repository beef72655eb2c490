// Helpers of the survey tests: running cheb2d-survey, and comparing a
// shot's files with a direct run of its parameter file.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "test_support.hpp"
#include "tool_test_support.hpp"

namespace cheb2d::testing {

inline std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct SurveyResult {
  int status;
  std::string out, err;
};

// Runs cheb2d-survey with `args` (already quoted for the shell) in `cwd`,
// after the shell words in `prefix` (variables, `env -u ...`).
inline SurveyResult survey_in(const std::filesystem::path& cwd, const std::string& args,
                              const std::string& prefix = "") {
  const std::string command = "cd " + shell_quoted(cwd.string()) + " && " + prefix + " " +
                              shell_quoted(CHEB2D_SURVEY_EXE) + " " + args + " > survey.out 2> survey.err";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(cwd / "survey.out"), read_file(cwd / "survey.err")};
}

inline bool have_parallel() { return find_on_path({"parallel"}).has_value(); }

// The files a run wrote into a folder, by name, without the survey's own.
inline std::set<std::string> output_names(const std::filesystem::path& folder, const std::string& stem) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(stem + "_", 0) == 0) names.insert(n);
  }
  return names;
}

inline std::string without_timing(const std::string& console) {
  std::string kept;
  for (const std::string& r : records(console))
    if (r.find("Predicted total runtime") == std::string::npos) kept += r + "\n";
  return kept;
}

// The console log (its CR LF records) without the set-up report's block of
// ranks, which a run on more than one rank adds: empty when the block does
// not say `ranks`.
inline std::string without_ranks_block(const std::string& console, int ranks) {
  std::string kept;
  bool in_block = false, found = false;
  for (const std::string& r : records(console)) {
    const bool blank = r.find_first_not_of(" \r") == std::string::npos;
    if (r.rfind("  Ranks ", 0) == 0) in_block = true;
    const std::string count = "  ranks                  : ";
    if (in_block && r.rfind(count, 0) == 0) found = std::stoi(r.substr(count.size())) == ranks;
    if (!in_block) kept += r + "\r\n";
    if (in_block && blank) in_block = false;
  }
  return found ? kept : "";
}

// Runs the shot's parameter file directly (its medium and setting files
// copied beside it)
// and expects every output file, byte for byte, and the console log but
// for its timing (and, from a shot on `ranks` ranks, its block of ranks),
// in the shot's folder too, and nothing else.
inline void expect_shot_as_direct_run(const std::filesystem::path& outdir, const std::string& name, std::size_t files,
                                      int ranks = 1) {
  const std::filesystem::path shot = outdir / name;
  ScratchDir direct;
  for (const char* copy : {"medium.txt", "receivers.txt", "source_time_function.txt"})
    if (std::filesystem::exists(shot / copy)) std::filesystem::copy_file(shot / copy, direct / copy);
  const std::string command = "cd " + shell_quoted(direct.path().string()) + " && " + shell_quoted(CHEB2D_EXE) + " < " +
                              shell_quoted((shot / (name + ".par")).string()) + " > console 2> err";
  ASSERT_EQ(std::system(command.c_str()), 0) << name;
  const auto names = output_names(direct.path(), name);
  EXPECT_EQ(names.size(), files) << name;
  EXPECT_EQ(output_names(shot, name), names) << name;
  for (const std::string& f : names) {
    const std::string got = read_file(shot / f), want = read_file(direct / f);
    EXPECT_TRUE(got == want) << name << ": " << f << " differs (" << got.size() << " bytes, " << want.size()
                             << " in the direct run)";
  }
  const std::string log = read_file(shot / (name + ".log"));
  EXPECT_EQ(without_timing(ranks > 1 ? without_ranks_block(log, ranks) : log),
            without_timing(read_file(direct / "console")))
      << name << ", whose log is\n"
      << log;
  EXPECT_EQ(read_file(shot / (name + ".err")), "") << name;
}

}  // namespace cheb2d::testing
