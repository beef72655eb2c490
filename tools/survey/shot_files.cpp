// The template, the shots file and the shot folders.
#include "shot_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "files/whole_file.hpp"
#include "reading/medium_file.hpp"
#include "reading/parameter_file.hpp"
#include "run/steps.hpp"
#include "solver/state.hpp"

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

// Text that ends in a newline gives a last empty line: "a\nb\n" becomes "a", "b" and "".
// shot_parameters relies on this to join the lines back with the same line ends.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Puts `value` into the field of `width` columns from column 16, keeping the
// label, whatever follows the field, and a CR that ends the line.
void set_field(std::string& line, std::size_t width, const std::string& value) {
  const bool cr = !line.empty() && line.back() == '\r';
  if (cr) line.pop_back();
  replace_field(line, width, value);
  if (cr) line += '\r';
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISFIFO(mode)) return "is a FIFO (named pipe)";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  return "is not a regular file";
}

// True when both files hold the same bytes (a missing file differs).
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // A failed size query returns the largest uintmax_t. One failure makes the sizes differ, even if
  // the other call has cleared ec; two failures compare equal and are caught by ec.
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  char ba[65536], bb[65536];
  while (fa && fb) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    // The last read comes up short and sets eof, so gcount, not the buffer size, bounds the
    // comparison. Files of exactly 65536 bytes take a second read of 0 bytes, which compares
    // equal.
    if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, static_cast<std::size_t>(fa.gcount())) != 0) return false;
  }
  // A file that could not be opened or read leaves the loop without eof and so counts as
  // different.
  return fa.eof() && fb.eof();
}

// Written whole, so that an interrupted survey never leaves a shot file
// half-written.
void write_new_file(const fs::path& file, const std::string& text) {
  if (const int err = write_whole_file(file, text); err != 0)
    throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(err));
}

// An interrupted copy leaves only the ".partial" file, which the next attempt overwrites. The
// rename stays within one folder, so a file under the final name is a complete one, and
// write_shot_folders may skip it.
void copy_new_file(const fs::path& from, const fs::path& to) {
  const fs::path partial = to.string() + ".partial";
  fs::copy_file(from, partial, fs::copy_options::overwrite_existing);
  fs::rename(partial, to);
}

}  // namespace

std::string read_input_file(const fs::path& file, std::size_t max_bytes) {
  // Opened without blocking, so that a FIFO is refused instead of waited on.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw InputError("cannot open: " + std::string(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw InputError("cannot read: " + std::string(std::strerror(errno)));
  // Asked of the open descriptor, not of the path, so the answer holds for the very file that is
  // read below, even if the path is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) throw InputError(std::string(kind_of(st.st_mode)) + ", not a regular file");
  const auto too_large = [&] {
    return InputError("holds more than " + std::to_string(max_bytes) + " bytes, more than such a file may");
  };
  // Refuses a large file before any of it is read. A file of exactly max_bytes passes.
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) throw too_large();
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputError("cannot read: " + std::string(std::strerror(errno)));
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) throw too_large();  // it grew while being read
  }
}

// The word goes through a float, so the result is the text of the single-precision value and not
// the spelling in the shots file. Both failures name the word; read_shots adds the line and the
// coordinate.
std::string real_field_text(const std::string& word) {
  float v = 0.0f;
  if (parse_real_word(word, v) != std::errc()) throw std::invalid_argument("'" + word + "' is not a number");
  try {
    return cheb2d::real_field_text(v);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument("'" + word + "' " + e.what());
  }
}

Template read_template(const fs::path& file) {
  const std::string text = read_input_file(file, max_template_bytes);
  Template t;
  t.lines = split_lines(text);
  // The program's own reader finds the value lines and checks the values.
  auto s = std::make_shared<State>();
  // Parsed from the same text that was split into t.lines, so the line numbers the reader records
  // are valid positions in that vector, counted from 1.
  std::istringstream in(text);
  std::ostringstream console;
  el_input(*s, in, console);
  t.run = s;
  t.param_line = s->param_line;
  const MediumModel* model = medium_model(s->model_type);
  // An empty t.medium means that the model reads no medium file. The functions below test this
  // before they rewrite, compare or copy one.
  if (model != nullptr && model->file != MediumFileKind::none) t.medium = media_file_name(s->spare_name);
  for (const SettingLine& l : s->setting_lines) {
    // The survey moves the source of lines 13-14 from shot to shot; a
    // sources file would give every shot the same sources.
    if (l.key == "sources")
      throw InputError("line " + std::to_string(l.line) +
                       " (sources): a sources file places every source of the run, so the shots of the shots file "
                       "would all run alike; a survey moves the source of lines 13-14");
    if (l.key == "receivers" || l.key == "source_time_function") t.setting_files.push_back({l.key, l.line, l.value});
  }
  return t;
}

std::vector<Shot> read_shots(std::string_view text, const std::string& file_label) {
  std::vector<Shot> shots;
  int line_no = 0;
  // A final newline starts no further line here, unlike in split_lines. Lines without data words
  // still count in line_no, so messages and Shot::line match the line numbers of the file.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(text.substr(start, end - start));
    start = end + 1;
    ++line_no;
    const std::string where = file_label + " line " + std::to_string(line_no) + ": ";
    if (line.size() > max_shots_line_bytes)
      throw InputError(where + "longer than " + std::to_string(max_shots_line_bytes) + " bytes");
    const std::vector<std::string> w = data_words(line);
    if (w.empty()) continue;
    if (w.size() != 2) throw InputError(where + "expected 2 numbers (xxs zzs), got " + std::to_string(w.size()));
    // Tested before the shot is added, so exactly max_shots shots pass and the next data line is
    // refused.
    if (shots.size() == max_shots) throw InputError(where + "more than " + std::to_string(max_shots) + " shots");
    Shot shot;
    shot.line = line_no;
    try {
      shot.xxs = real_field_text(w[0]);
      shot.zzs = real_field_text(w[1]);
    } catch (const std::invalid_argument& e) {
      // xxs is filled first, so if it is still empty, its conversion is the one that threw.
      throw InputError(where + (shot.xxs.empty() ? "xxs " : "zzs ") + e.what());
    }
    shots.push_back(shot);
  }
  if (shots.empty()) throw InputError(file_label + ": holds no shot");
  return shots;
}

void check_shot_positions(const Template& t, const std::vector<Shot>& shots, const std::string& file_label) {
  // The State is shared through t.run although t is const. Each shot's position is put into it for
  // the checks, and the template's own position is put back at the end or before an InputError is
  // reported.
  State& run = *t.run;
  const float template_x = run.xxs, template_z = run.zzs;
  for (std::size_t k = 0; k < shots.size(); ++k) {
    // The position as the program reads it from the shot's own lines.
    std::istringstream par(shot_parameters(t, shot_name(static_cast<int>(k) + 1), shots[k]));
    const Parameters p = read_parameter_file(par);
    run.xxs = p.xxs;
    run.zzs = p.zzs;
    try {
      validate_parameters(run);
      check_source_settings(run);
      check_source_reaches_grid(run);
    } catch (const InputError& e) {
      run.xxs = template_x;
      run.zzs = template_z;
      throw InputError(file_label + " line " + std::to_string(shots[k].line) + ": " + e.what());
    }
  }
  run.xxs = template_x;
  run.zzs = template_z;
}

// The width is a minimum, filled with zeros: number 7 at width 4 gives shot_0007, and 12345 gives
// shot_12345, uncut.
std::string shot_name(int number, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "shot_%0*d", width, number);
  return buf;
}

// As many digits as the highest shot number has, but at least least_shot_digits, so the names of a
// new survey have equal length and sort in shot order.
int shot_name_width(std::size_t shots) {
  return std::max(least_shot_digits, static_cast<int>(std::to_string(shots).size()));
}

// Builds the text from its arguments alone, without reading the disk. check_shot_folders depends
// on this: it compares a stored parameter file byte for byte with the text made here.
std::string shot_parameters(const Template& t, const std::string& name, const Shot& shot) {
  std::vector<std::string> lines = t.lines;
  // param_line counts from 1, the vector from 0. Both at() calls throw for a parameter or line
  // that is not there.
  const auto line_of = [&](const char* param) -> std::string& { return lines.at(t.param_line.at(param) - 1); };
  set_field(line_of("seisfile"), name_field_width, name);
  // Each shot reads the copy in its own folder, which has the same name in every folder; the path
  // given in the template no longer appears.
  if (!t.medium.empty()) set_field(line_of("spare_name"), name_field_width, shot_medium_name);
  set_field(line_of("xxs"), real_field_width, shot.xxs);
  set_field(line_of("zzs"), real_field_width, shot.zzs);
  // A setting line is replaced as a whole, unlike the fixed-width fields above, and then names the
  // copy in the shot's folder.
  for (const SettingFile& f : t.setting_files)
    lines.at(static_cast<std::size_t>(f.line) - 1) = f.key + " = " + f.copy_name();
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Newlines go between lines only; the last empty line from split_lines brings back a final
    // newline if the template had one.
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

void make_outdir(const fs::path& outdir) {
  // The nearest existing folder above must be a folder: a file there would
  // otherwise surface as a bare library error.
  for (fs::path p = outdir; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (fs::exists(st)) {
      if (!fs::is_directory(st))
        throw InputError(p == outdir ? "'" + outdir.string() + "' exists and is not a folder"
                                     : "'" + p.string() + "' is not a folder, so '" + outdir.string() +
                                           "' cannot be made in it");
      break;
    }
    // The root is its own parent, so without this test the loop would not end there.
    if (p == p.parent_path()) break;
  }
  std::error_code ec;
  fs::create_directories(outdir, ec);
  if (ec) throw InputError("cannot make the folder '" + outdir.string() + "': " + ec.message());
}

// The width of the names of the survey in outdir: that of the folders it
// holds, else a new survey's.
int survey_name_width(const std::vector<Shot>& shots, const fs::path& outdir) {
  const int width = shot_name_width(shots.size());
  std::error_code ec;
  // Shots added to a survey may need one digit more, which would rename every shot and miss the
  // folders already made. If shot 1 is found only under the least width, that width stays, and
  // higher numbers just come out longer.
  if (width > least_shot_digits && !fs::exists(outdir / shot_name(1, width), ec) &&
      fs::exists(outdir / shot_name(1, least_shot_digits), ec))
    return least_shot_digits;
  return width;
}

// Writes nothing and throws at the first conflict, so a refused outdir stays as it was. It must
// run before write_shot_folders, which takes its names and leaves existing files alone because
// they were compared here. Files that are missing are no conflict, so an unfinished survey can be
// completed.
ShotFolders check_shot_folders(const Template& t, const std::vector<Shot>& shots, const fs::path& outdir) {
  ShotFolders folders;
  const int width = survey_name_width(shots, outdir);
  for (std::size_t k = 0; k < shots.size(); ++k) {
    const std::string name = shot_name(static_cast<int>(k) + 1, width);
    const fs::path par = outdir / name / (name + ".par");
    const fs::path medium = outdir / name / shot_medium_name;
    std::error_code ec;
    // A symbolic link counts by what it points to; one that points nowhere is not a folder.
    if (fs::exists(fs::symlink_status(outdir / name, ec)) && !fs::is_directory(outdir / name, ec))
      throw InputError("'" + (outdir / name).string() + "', the folder of shot " + std::to_string(k + 1) +
                       ", is not a folder; move it away or use a new outdir");
    bool differs = false;
    if (fs::exists(par, ec)) {
      // Counts the shots that already have a parameter file, not the folders.
      ++folders.existing;
      std::string text;
      try {
        text = read_input_file(par, max_template_bytes);
      } catch (const InputError&) {
        // A parameter file that cannot be read, is too large or is not a regular file counts as a
        // different one, so the user gets the message about another survey below.
        differs = true;
      }
      differs = differs || text != shot_parameters(t, name, shots[k]);
    }
    if (!t.medium.empty() && fs::exists(medium, ec) && !same_bytes(medium, t.medium)) differs = true;
    for (const SettingFile& f : t.setting_files) {
      const fs::path copy = outdir / name / f.copy_name();
      // Compared with the source as it is now: a receivers or source time function file edited
      // since the copy was made turns the outdir into another survey.
      if (fs::exists(copy, ec) && !same_bytes(copy, f.source)) differs = true;
    }
    if (differs)
      throw InputError("'" + outdir.string() + "' holds another survey: " + name +
                       " differs from the shot this template and shots file give; use a new outdir");
    folders.names.push_back(name);
  }
  return folders;
}

// Expects the shots in the order given to check_shot_folders, since folders.names is matched to
// them by index. Each file is made only if it is missing, so a call after an interruption adds
// what is left and keeps the rest.
void write_shot_folders(const Template& t, const std::vector<Shot>& shots, const ShotFolders& folders,
                        const fs::path& outdir) {
  for (std::size_t k = 0; k < shots.size(); ++k) {
    const std::string& name = folders.names[k];
    const fs::path folder = outdir / name;
    fs::create_directories(folder);
    const fs::path par = folder / (name + ".par");
    if (!fs::exists(par)) write_new_file(par, shot_parameters(t, name, shots[k]));
    const fs::path medium = folder / shot_medium_name;
    if (!t.medium.empty() && !fs::exists(medium)) copy_new_file(t.medium, medium);
    for (const SettingFile& f : t.setting_files)
      if (!fs::exists(folder / f.copy_name())) copy_new_file(f.source, folder / f.copy_name());
  }
}

}  // namespace cheb2d::survey
