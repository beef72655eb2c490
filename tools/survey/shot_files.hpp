// The files of a survey before anything runs: the template, the shots file,
// and every shot's folder with its parameter file (and medium).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cheb2d {
struct State;
}

namespace cheb2d::survey {

// The file a shot copies a model_type 3 or 4 template's medium into, and
// the name its parameter file gives on line 3.
inline constexpr const char* shot_medium_name = "medium.txt";

// What the survey reads is bounded: a parameter file is a few kilobytes, a
// shots file line two numbers and a comment.
inline constexpr std::size_t max_template_bytes = 1 << 20;
inline constexpr std::size_t max_shots_file_bytes = 16 << 20;
inline constexpr std::size_t max_shots_line_bytes = 4096;
inline constexpr std::size_t max_shots = 100000;

// One source position as the text of two F10.6 fields, and the line of
// the shots file it was read from.
struct Shot {
  std::string xxs, zzs;
  int line = 0;
};

// A file a setting of the template names (receivers, source time
// function): a shot gets a copy in its folder, named after the key, and its
// parameter file names the copy, so that a shot runs wherever its folder
// goes and a relative name does not depend on the folder it runs in.
struct SettingFile {
  std::string key;
  int line = 0;  // the setting's line in the template
  std::filesystem::path source;
  std::string copy_name() const { return key + ".txt"; }
};

// A template parameter file: its lines as read (without '\n'), the line
// numbers of its parameters, the medium file it names, if it uses one, and
// the files its settings name.
struct Template {
  std::vector<std::string> lines;
  std::map<std::string, int> param_line;
  std::filesystem::path medium;  // empty for model_type 1 and 2
  std::vector<SettingFile> setting_files;
  std::shared_ptr<State> run;  // the template's run as the program sets it up, medium loaded
};

// The whole of a regular file of at most `max_bytes`; throws InputError
// saying why not (a folder, a FIFO, a device, too large, unreadable),
// without the file's name, which the caller puts in front.
std::string read_input_file(const std::filesystem::path& file, std::size_t max_bytes);

// The text of an F10.6 field holding the number `word` exactly as the
// parameter reader will read it back; throws std::invalid_argument with the
// reason when there is none.
std::string real_field_text(const std::string& word);

// Reads the template and checks it as the program does (the medium too);
// throws InputError.
Template read_template(const std::filesystem::path& file);

// One `xxs zzs` pair a line; '#' starts a comment, blank lines are passed
// over. Throws InputError naming the line.
std::vector<Shot> read_shots(std::string_view text, const std::string& file_label);

// Checks every shot's source as the program checks the source of a run (a
// source that injects nothing on the model's grid is refused); throws
// InputError naming the shot's line.
void check_shot_positions(const Template& t, const std::vector<Shot>& shots, const std::string& file_label);

// shot_001, shot_002, ...: folder, parameter file stem and seisfile, the
// number padded with zeros to `width` digits.
inline constexpr int least_shot_digits = 3;
std::string shot_name(int number, int width = least_shot_digits);
// The digits the names of a new survey of `shots` shots take: as many as
// the last number needs, at least 3, so that a listing sorts them
// (shot_0001 ... shot_9999).
int shot_name_width(std::size_t shots);

// The template with seisfile, xxs and zzs replaced in their columns (and
// the medium name, when there is a medium), the settings that name files
// naming the shot's copies, every other byte kept.
std::string shot_parameters(const Template& t, const std::string& name, const Shot& shot);

// Makes `outdir` and the folders above it; throws InputError naming the
// path when something in the way is not a folder.
void make_outdir(const std::filesystem::path& outdir);

// The shot folders of a survey in outdir: their names in shot order, and
// how many of them an earlier survey had made already.
struct ShotFolders {
  std::vector<std::string> names;
  int existing = 0;
};

// Checks that the shot folders already in outdir are folders and hold
// these shots (throws InputError when not); writes nothing. A new survey
// takes names of shot_name_width digits; one that outdir holds already
// keeps its names, also names of three digits for more than 999 shots
// (shot_001 ... shot_1000).
ShotFolders check_shot_folders(const Template& t, const std::vector<Shot>& shots, const std::filesystem::path& outdir);

// Writes every shot's folder, parameter file, medium and setting file that
// is missing.
void write_shot_folders(const Template& t, const std::vector<Shot>& shots, const ShotFolders& folders,
                        const std::filesystem::path& outdir);

}  // namespace cheb2d::survey
