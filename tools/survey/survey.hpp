// Shot surveys: many runs of one parameter file that differ in the source
// position, one folder per shot, run by GNU parallel on this machine or on
// several machines through parallel's ssh logins.
#pragma once

#include <filesystem>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace cheb2d::survey {

// Exit statuses of cheb2d-survey.
inline constexpr int exit_all_done = 0;
inline constexpr int exit_shots_failed = 1;
inline constexpr int exit_bad_input = 2;

// Statuses of a shot job that did not get as far as running the program.
inline constexpr int shot_cannot_prepare = 1;
inline constexpr int shot_busy = 3;
inline constexpr int shot_cannot_start = 127;

// The file a shot copies a model_type 3 or 4 template's medium into, and
// the name its parameter file gives on line 3.
inline constexpr const char* shot_medium_name = "medium.txt";

// One source position as the text of two F10.6 fields.
struct Shot {
  std::string xxs, zzs;
};

// A template parameter file: its lines as read (without '\n'), the line
// numbers of its parameters, and the medium file it names, if it uses one.
struct Template {
  std::vector<std::string> lines;
  std::map<std::string, int> param_line;
  std::filesystem::path medium;  // empty for model_type 1 and 2
};

// The text of an F10.6 field holding the number `word` exactly as the
// parameter reader will read it back; throws std::invalid_argument with the
// reason when there is none.
std::string real_field_text(const std::string& word);

// Reads the template and checks it as the program does (the medium too);
// throws InputError.
Template read_template(const std::filesystem::path& file);

// One `xxs zzs` pair a line; '#' starts a comment, blank lines are passed
// over. Throws InputError naming the line.
std::vector<Shot> read_shots(std::istream& in, const std::string& file_label);

// shot_001, shot_002, ...: folder, parameter file stem and seisfile.
std::string shot_name(int number);

// The template with seisfile, xxs and zzs replaced in their columns (and
// the medium name, when there is a medium), every other byte kept.
std::string shot_parameters(const Template& t, const std::string& name, const Shot& shot);

// Exit status and signal of a job, by job sequence number (= shot number);
// the last entry of a number wins, as a resumed job is logged again.
struct JobOutcome {
  int exit_status = 0;
  int signal = 0;
};
std::map<int, JobOutcome> read_joblog(std::istream& in);

struct Options {
  int jobs = 0;  // 0: one per core of this machine
  std::vector<std::string> sshlogins;
  std::string sshloginfile;
  std::filesystem::path template_file, shots_file, outdir;
};

// The survey: prepares the folders, runs parallel, reports. Returns the
// exit status.
int run_survey(const Options& options, std::ostream& out, std::ostream& err);

// One shot job: runs the program in the shot's folder with the folder's
// parameter file as input. Returns only when it cannot start the program.
int run_shot(const std::filesystem::path& shot_dir, bool single_thread);

}  // namespace cheb2d::survey
