/*
 * Reads back the files of a finished run for the tools, checking them against its parameter file,
 * and puts the tools' own outputs in place as one set. RunFiles rebuilds the run's state from the
 * parameter file, then compares the run record, if there is one, with the parameters and the
 * files. Its readers share that state: it gives the record count that a file must have, and for
 * coordinates and receiver positions the exact text of each value. StagedFiles works apart from
 * this: outputs are staged under temporary names, may be dropped, and take their final names
 * together in commit(). Failures are reported as ToolError, whose status separates refused input
 * from a file that is missing, damaged or of another run.
 */
#include "run_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "files/file_kind.hpp"
#include "files/record_reader.hpp"
#include "files/text.hpp"
#include "reading/parameter_file.hpp"
#include "run/snapshot_fields.hpp"
#include "run/steps.hpp"

namespace cheb2d::tools {

namespace fs = std::filesystem;

namespace {

std::string open_failure(const fs::path& p, int err) {
  return quoted(p) + ": cannot open (" + std::strerror(err) + ")";
}

// Records of a run file are 15 columns and CR LF; the receiver count a few
// more. Anything far beyond this is not the file of this run.
constexpr std::uintmax_t max_record_bytes = 64;

// The medium of a parameter set on its grid (which el_input builds), as the
// run builds them.
void rebuild_medium(State& s) {
  el_model(s);
  // Where the receivers of a receivers file record, as the run placed them.
  place_receivers(s);
  // The absorbing layer's extent, for the set-up summary and the pictures.
  if (s.settings.absorbing_layer > 0.0f) prepare_absorbing_layer(s);
}

// Makes `dir` the working directory for as long as it lives: the run read
// its medium file (model_type 3 and 4) relative to the directory it ran in.
class WorkingDirectory {
 public:
  // The old directory is stored before the change, so a failed change throws with nothing to
  // restore. The working directory belongs to the whole process: while this object lives, relative
  // paths used anywhere in the program resolve against `dir`.
  explicit WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    std::error_code ec;
    fs::current_path(dir, ec);
    if (ec) throw ToolError(status_file_error, quoted(dir) + ": cannot enter the run's directory: " + ec.message());
  }
  // The error code overload is used because a throw from a destructor would end the program; a
  // failure to go back is ignored.
  ~WorkingDirectory() {
    std::error_code ec;
    fs::current_path(previous_, ec);
  }

 private:
  fs::path previous_;
};

// "3", "3-5" or "3, 5": receivers first..last.
std::string receiver_range(int first, int last) {
  if (first == last) return "receiver " + std::to_string(first);
  // Two neighbours are joined by a comma and a longer range by a dash: 4 and 5 give "receivers 4,
  // 5", 4 to 6 give "receivers 4-6".
  return "receivers " + std::to_string(first) + (last == first + 1 ? ", " : "-") + std::to_string(last);
}

}  // namespace

// Gives the first line with this key as "key = value", or an empty string when the parameter file
// has no such line.
std::string setting_text(const State& s, const std::string& key) {
  for (const SettingLine& l : s.setting_lines)
    if (l.key == key) return l.key + " = " + l.value;
  return {};
}

// The path is passed through escaped() before it goes between the quotes; the messages here print
// their paths this way.
std::string quoted(const fs::path& p) {
  // Appended piece by piece: GCC 12 warns (wrongly) on "'" + string + "'".
  std::string q(1, '\'');
  q += escaped(p.string());
  q += '\'';
  return q;
}

std::ifstream open_parameter_file(const fs::path& path) {
  // The kind is tested before the open, since opening a FIFO for reading would wait for a writer.
  if (const std::string kind = not_regular_kind(path); !kind.empty())
    throw ToolError(status_refused, quoted(path) + ": is " + kind + ", not a parameter file");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Kept at once, because building the message below can itself change errno.
    const int err = errno;
    throw ToolError(status_file_error, quoted(path) + ": cannot open the parameter file (" + std::strerror(err) + ")");
  }
  return in;
}

// Reads the whole file into memory and splits it into records. `what` only words the messages;
// max_records only bounds the size in bytes, so the caller still has to compare the number of
// records with what it expects.
std::vector<std::string> read_records(const fs::path& path, std::string_view what, std::size_t max_records) {
  const std::string expected = "; expected " + std::string(what);
  if (const std::string kind = not_regular_kind(path); !kind.empty())
    throw ToolError(status_file_error, quoted(path) + ": is " + kind + expected);
  std::error_code ec;
  // A file of the wrong size is refused before it is read into memory. For 1000 records the limit
  // is 1001 * 64 = 64064 bytes, where records of 15 columns and CR LF take 17000; the one extra
  // record leaves room when few or none are expected. If the size cannot be had, the test is
  // skipped and the open below decides.
  if (max_records != any_number_of_records) {
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > (max_records + 1) * max_record_bytes)
      throw ToolError(status_file_error, quoted(path) + ": holds " + std::to_string(size) + " bytes, far more than " +
                                             std::to_string(max_records) +
                                             " records take: was the run made with another parameter file?");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw ToolError(status_file_error, open_failure(path, errno) + expected + " (was the run made in this directory?)");
  std::ostringstream os;
  os << in.rdbuf();
  const std::string text = os.str();
  std::string unterminated;
  std::vector<std::string> records = split_records(text, unterminated);
  // Text left after the last record end means that writing stopped midway: with 2 whole records
  // before it, the message names record 3.
  if (!unterminated.empty())
    throw ToolError(status_file_error, quoted(path) + ": ends inside record " + std::to_string(records.size() + 1) +
                                           ": the file is truncated (expected " + std::string(what) + ")");
  return records;
}

// Converts each record and stops at the first that is not a number. first_record is the number in
// the file of records[0]: callers that have cut off a leading count pass 2, so that the message
// names the record as it stands in the file.
std::vector<float> parse_reals(const std::vector<std::string>& records, const fs::path& path,
                               std::size_t first_record) {
  std::vector<float> values(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!parse_real_record(records[i], values[i]))
      throw ToolError(status_file_error, quoted(path) + ": record " + std::to_string(i + first_record) +
                                             " is not a real number: '" + escaped(records[i]) + "'");
  return values;
}

// Removes whatever is still staged, so outputs that were not committed leave no partial files
// behind. After a successful commit() the list is empty and nothing is touched.
StagedFiles::~StagedFiles() {
  for (const auto& [temporary, final_path] : files_) {
    std::error_code ec;
    fs::remove_all(temporary, ec);
  }
}

// Returns the name to write to, next to the final one: in the same folder the later rename need
// not cross file systems. The process id keeps two tools with the same output apart. The pair is
// listed before the caller writes anything, so a write that fails halfway is cleaned up too.
fs::path StagedFiles::stage(const fs::path& final_path) {
  fs::path temporary = final_path;
  temporary += ".partial-" + std::to_string(::getpid());
  files_.emplace_back(temporary, final_path);
  return temporary;
}

// Gives up one staged output: its temporary is deleted and commit() will leave the final path
// alone. The path must compare equal to the one given to stage(); one that is not staged is
// ignored.
void StagedFiles::drop(const fs::path& final_path) {
  for (auto it = files_.begin(); it != files_.end(); ++it)
    if (it->second == final_path) {
      std::error_code ec;
      fs::remove_all(it->first, ec);
      files_.erase(it);
      return;
    }
}

namespace {

// Holds back SIGINT, SIGTERM and SIGHUP for as long as it lives (they are
// delivered when it goes), so that an interruption cannot leave some
// outputs new and others old.
class SignalsHeld {
 public:
  // A blocked signal stays pending instead of being lost, and acts once the old mask is back.
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  // Puts back the mask found at the start rather than unblocking the three signals, so one that
  // the caller had already blocked stays blocked.
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// An exclusive flock on each folder the outputs go to, taken in the order
// of their names (so that two tools never wait on each other) and held
// for as long as it lives: a second tool that replaces the same outputs
// waits until the first has put all of its own in place. A folder that
// cannot be locked (a file system without flock) is written to without
// the wait.
class FoldersLocked {
 public:
  // Collects the parent folder of each final path, sorts the names and drops the repeats, then
  // locks them one after the other.
  explicit FoldersLocked(const std::vector<std::pair<fs::path, fs::path>>& files) {
    std::vector<fs::path> folders;
    for (const auto& f : files) {
      const fs::path parent = f.second.parent_path();
      // A bare file name has an empty parent path, which cannot be opened; it stands for the
      // current directory.
      folders.push_back(parent.empty() ? fs::path(".") : parent);
    }
    std::sort(folders.begin(), folders.end());
    // Without this, two outputs in one folder would lock it through two descriptors, and the
    // second flock would wait for the first for ever.
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const fs::path& folder : folders) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      // A signal can interrupt the wait, which is then taken up again. Any other error ends the
      // loop without a lock; the descriptor is still kept, so that it gets closed.
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      fds_.push_back(fd);
    }
  }
  // A copy would close the same descriptors a second time and release the locks early.
  FoldersLocked(const FoldersLocked&) = delete;
  FoldersLocked& operator=(const FoldersLocked&) = delete;
  ~FoldersLocked() {
    // Closing the descriptor gives up its lock.
    for (int fd : fds_) ::close(fd);
  }

 private:
  std::vector<int> fds_;
};

}  // namespace

void StagedFiles::commit() {
  // First the old outputs go aside, then the new ones take their names;
  // when a step fails, what was done is undone, so that the outputs are
  // either all new or all as they were. Another tool's commit to the same
  // folder is waited for.
  const FoldersLocked locked(files_);
  // Taken after the folder locks, so a tool that still waits for another's commit can be
  // interrupted; nothing has been moved by then.
  const SignalsHeld held;
  const std::string pid = std::to_string(::getpid());
  // aside[i] is the name under which the old output of files_[i] waits. It stays empty when there
  // was no old output or it was not moved, and the clean-up and the undo both go by that.
  std::vector<fs::path> aside(files_.size());
  std::size_t moved = 0, placed = 0;
  std::error_code ec;
  std::string failure;
  for (; moved < files_.size() && failure.empty(); ++moved) {
    const auto& [temporary, final_path] = files_[moved];
    // The status of the name itself, not of what a link points to: a symbolic link is moved aside
    // as a link, and a dangling one still counts as present.
    const fs::file_status old = fs::symlink_status(final_path, ec);
    if (!fs::exists(old)) continue;
    // A file does not replace a directory, nor a directory a file.
    if (fs::is_directory(old) != fs::is_directory(temporary)) {
      failure = "cannot replace " + quoted(final_path) + ": it is " +
                (fs::is_directory(old) ? "a directory" : "not a directory");
      break;
    }
    // Moving the old output away first is what allows a directory to be replaced, since a rename
    // cannot take the place of a directory that has contents.
    aside[moved] = fs::path(final_path).concat(".old-" + pid);
    // Clears a leftover of an earlier process that had the same id; a directory with contents
    // there would make the rename fail.
    fs::remove_all(aside[moved], ec);
    fs::rename(final_path, aside[moved], ec);
    if (ec) {
      // The old output is still in its place, so the undo must not look for it under the aside
      // name.
      aside[moved].clear();
      failure = "cannot move " + quoted(final_path) + " aside: " + ec.message();
    }
  }
  // `placed` ends as the number of outputs that took their final names: when the rename of index 2
  // fails, it stays 2 and the undo takes back indices 0 and 1.
  for (; placed < files_.size() && failure.empty(); ++placed) {
    fs::rename(files_[placed].first, files_[placed].second, ec);
    if (ec) {
      failure = "cannot rename " + quoted(files_[placed].first) + " to " + quoted(files_[placed].second) + ": " +
                ec.message();
      break;
    }
  }
  if (failure.empty()) {
    // The old outputs are deleted only now that each new one is in place. An error here is
    // ignored: the commit has succeeded, and at worst an old copy remains.
    for (const fs::path& old : aside)
      if (!old.empty()) fs::remove_all(old, ec);
    // With the list empty, the destructor has nothing left to remove.
    files_.clear();
    return;
  }
  // Undo: the new outputs back to their temporary names, the old ones back.
  std::vector<std::string> new_ones, lost;
  // The new outputs go back first, because they hold the names that the old ones need.
  for (std::size_t i = 0; i < placed; ++i) {
    std::error_code undo;
    fs::rename(files_[i].second, files_[i].first, undo);
    if (undo) new_ones.push_back(quoted(files_[i].second));
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // Nothing was moved aside for this output, so there is nothing to bring back.
    if (aside[i].empty()) continue;
    std::error_code undo;
    if (fs::exists(files_[i].second)) continue;  // a new one that could not go back stays
    fs::rename(aside[i], files_[i].second, undo);
    if (undo) lost.push_back(quoted(files_[i].second) + " (the old one is " + quoted(aside[i]) + ")");
  }
  const auto joined = [](const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& x : v) out += (out.empty() ? "" : ", ") + x;
    return out;
  };
  if (new_ones.empty() && lost.empty())
    failure += "; nothing was replaced";
  else
    failure += "; new: " + (new_ones.empty() ? std::string("none") : joined(new_ones)) +
               "; missing: " + (lost.empty() ? std::string("none") : joined(lost)) + "; the others are as they were";
  // files_ still lists the outputs, so the destructor deletes the temporaries, including those
  // just renamed back.
  throw ToolError(status_file_error, failure);
}

// Words the loss when the store was too small. With 10 receivers of 100 samples and a capacity of
// 450: receivers 5-10 of 10 are cut, receiver 5 after 50 of 100 samples, and only receivers 1-4
// are whole.
std::string Seismograms::cut_note(long long capacity) const {
  if (!overflowed()) return {};
  const int first_cut = complete + 1;
  std::string note = "the run's seismogram store (" + std::to_string(capacity) +
                     " values a component) overflowed: " + receiver_range(first_cut, recorded) + " of " +
                     std::to_string(recorded) + " are cut";
  // When the store ended exactly between two traces, no receiver is cut partway and this detail is
  // left out.
  if (cut_samples > 0)
    note += " (receiver " + std::to_string(first_cut) + " after " + std::to_string(cut_samples) + " of " +
            std::to_string(samples) + " samples, " +
            (first_cut < recorded ? "the rest not recorded" : std::string("none after it")) + ")";
  note += complete > 0 ? "; only " + receiver_range(1, complete) + " are whole" : std::string("; no trace is whole");
  return note;
}

// Returns an empty string when neither the record nor the values show an instability. Each vector
// in `snapshots` must be as long as the first, with the snapshots one after another as
// snapshot_values() returns them. The seismogram scan covers the x and z components.
std::string instability_note(const RunFiles& run, const Seismograms& seis,
                             const std::vector<std::vector<float>>& snapshots) {
  const State& s = run.state();
  const bool recorded = run.record() != nullptr && run.record()->status == RunStatus::unstable;
  const auto finite = [](float v) { return std::isfinite(v); };
  // The earliest sample of any whole trace that is not finite.
  long long first_sample = -1;
  int receiver = 0;
  // Only whole traces are scanned; seismograms() has already removed the values of a cut one.
  // Trace r starts at r * samples.
  for (int r = 0; r < seis.complete && seis.samples > 0; ++r) {
    for (const std::vector<float>* c : {&seis.x, &seis.z}) {
      const auto trace = c->begin() + static_cast<std::ptrdiff_t>(r) * seis.samples;
      const auto bad = std::find_if_not(trace, trace + seis.samples, finite);
      const long long m = bad - trace;
      // The strict comparison keeps the lowest receiver when several go bad at the same sample.
      if (m < seis.samples && (first_sample < 0 || m < first_sample)) {
        first_sample = m;
        receiver = r + 1;
      }
    }
  }
  const std::size_t npts = static_cast<std::size_t>(s.grid.npts());
  long long first_snapshot = -1;
  // The number of snapshots follows from the length of the first component. An empty list or an
  // empty grid gives none, which also avoids a division by zero.
  const std::size_t count = snapshots.empty() || npts == 0 ? 0 : snapshots.front().size() / npts;
  for (std::size_t k = 0; k < count && first_snapshot < 0; ++k)
    for (const std::vector<float>& c : snapshots)
      if (std::find_if_not(c.begin() + static_cast<std::ptrdiff_t>(k * npts),
                           c.begin() + static_cast<std::ptrdiff_t>((k + 1) * npts),
                           finite) != c.begin() + static_cast<std::ptrdiff_t>((k + 1) * npts))
        first_snapshot = static_cast<long long>(k);
  if (first_sample < 0 && first_snapshot < 0)
    return recorded ? "the run became unstable (its record " + quoted(run.record_path()) +
                          " says so), though its seismograms and snapshots hold only finite values; they are no "
                          "physical result (a smaller dt keeps the run stable)"
                    : std::string();
  std::string where;
  if (first_sample >= 0) {
    // Samples are counted from 0 here, but the first is taken after isamp steps, not at time 0.
    // With isamp 5 and dt 0.001, index 9 lies at 10 * 5 * 0.001 = 0.05 s. Snapshots below follow
    // the same rule: index 2 with ssamp 50 is snapshot 3, step 150.
    const double t = static_cast<double>(first_sample + 1) * s.isamp * s.dt;
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", t);
    where = "the seismograms from t = " + std::string(text) + " s (receiver " + std::to_string(receiver) + ")";
  }
  if (first_snapshot >= 0)
    where += (where.empty() ? "" : ", ") + std::string("the snapshots from snapshot ") +
             std::to_string(first_snapshot + 1) + " (step " + std::to_string((first_snapshot + 1) * s.ssamp) + ")";
  return "the run became unstable: " + where +
         " hold values that are not finite (NaN or infinite); they are no physical result (a smaller dt keeps the "
         "run stable)";
}

// Rebuilds the state as the run had it and refuses files that disagree with the run record.
// Without a record these comparisons are skipped, and the readers rely on their own checks of
// counts and values.
RunFiles::RunFiles(const fs::path& params, const fs::path& run_dir)
    : params_(params), state_(std::make_unique<State>()) {
  Parameters as_read;
  try {
    // The file is read twice: here for the parameters as written, which are compared with the
    // record below, and then by el_input, which fills the state. Both opens come before the change
    // of directory, since `params` may be relative to the directory the tool was started in.
    std::ifstream text = open_parameter_file(params);
    as_read = read_parameter_file(text);
    std::ifstream in = open_parameter_file(params);
    // A stream without a buffer discards what el_input prints.
    std::ostream no_console(nullptr);
    const WorkingDirectory in_run_dir(run_dir);
    el_input(*state_, in, no_console);
  } catch (const InputError& e) {
    throw ToolError(status_refused, quoted(params) + ": " + e.what());
  }
  // The working directory has been restored at the end of the block above, so a relative run_dir
  // means the same here as it did to the caller.
  state_->outdir = run_dir;
  const fs::path record = record_path();
  std::error_code ec;
  // Looks at the name itself, so a record that is a dangling link is not taken for a run without a
  // record; read_run_record then has to deal with it.
  if (fs::exists(fs::symlink_status(record, ec))) {
    try {
      record_ = read_run_record(record);
    } catch (const RunRecordError& e) {
      throw ToolError(status_file_error, e.what());
    }
    if (const std::string d = parameters_difference(*record_, as_read); !d.empty())
      throw ToolError(status_file_error, quoted(params) + ": is not the parameter file the run was made with (" +
                                             quoted(record) + "): " + d);
    // The record's files are read whole for their digests: one that is not
    // a regular file (a FIFO would wait for ever) is refused first.
    for (const RecordedFile& f : record_->files)
      if (const std::string kind = not_regular_kind(run_dir / f.name); !kind.empty())
        throw ToolError(status_file_error, quoted(run_dir / f.name) + ": is " + kind + ", not the file the run wrote");
    if (const std::string d = files_difference(*record_, run_dir); !d.empty())
      throw ToolError(status_file_error, quoted(record) + ": " + d);
  }
  try {
    rebuild_medium(*state_);
  } catch (const FileError& e) {
    throw ToolError(status_file_error, e.what());
  }
}

// Keeps a file left in the directory by an earlier run from being read as part of this one. Only
// the file name is looked up, and without a record any file passes.
void RunFiles::check_listed(const fs::path& p) const {
  if (record_ && record_->file(p.filename().string()) == nullptr)
    throw ToolError(status_file_error, quoted(p) + ": the run record " + quoted(record_path()) +
                                           " does not list it: it is not this run's file (an earlier run left it)");
}

int RunFiles::receivers() const { return receiver_count(*state_); }

// Whole samples only: 1000 steps at every 3rd step give 333.
int RunFiles::samples_per_trace() const { return state_->nt / state_->isamp; }

// A step of 0 or less means no snapshots, and the test also prevents a division by zero.
int RunFiles::snapshots() const { return state_->ssamp > 0 ? state_->nt / state_->ssamp : 0; }

// Returns one vector for each chosen field, in the order of chosen_snapshot_fields(). In each,
// snapshot k takes the values from k * npts up to (k + 1) * npts.
std::vector<std::vector<float>> RunFiles::snapshot_values(int count) const {
  const std::size_t n = static_cast<std::size_t>(count) * static_cast<std::size_t>(state_->grid.npts());
  const std::string of = " snapshot values (" + std::to_string(count) + " snapshots)";
  std::vector<std::vector<float>> values;
  for (const SnapshotField* f : chosen_snapshot_fields(*state_)) values.push_back(reals(f->suffix, f->label + of, n));
  return values;
}

int RunFiles::receiver_ix(int r) const { return receiver_index(*state_, r); }

// Reads one output that must hold exactly `expected` numbers. The expected count also serves as
// the size limit in read_records(), so a far larger file is refused before it is loaded.
std::vector<float> RunFiles::reals(const std::string& suffix, std::string_view what, std::size_t expected) const {
  const fs::path p = path(suffix);
  const std::string described = std::to_string(expected) + " records of " + std::string(what);
  check_listed(p);
  std::vector<std::string> records;
  try {
    records = read_records(p, described, expected);
  } catch (const std::bad_alloc&) {
    // The size is only an addition to the message; if it cannot be had, the message goes without
    // it.
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(p, ec);
    throw ToolError(status_file_error, quoted(p) + ": not enough memory to read it" +
                                           (ec ? std::string() : " (" + std::to_string(bytes) + " bytes)") +
                                           " for its " + described +
                                           ": the machine, or a limit set on this process, gave no more");
  }
  // Too few and too many records are told apart, since they point to different causes.
  if (records.size() < expected)
    throw ToolError(status_file_error, quoted(p) + ": holds " + std::to_string(records.size()) + " records; expected " +
                                           described + ": the file is truncated or the run has not finished");
  if (records.size() > expected)
    throw ToolError(status_file_error, quoted(p) + ": holds " + std::to_string(records.size()) + " records; expected " +
                                           described + ": was the run made with another parameter file?");
  return parse_reals(records, p);
}

// Works out from the settings how much of the seismograms the run could store, requires the files
// to hold exactly that, and returns whole traces only.
Seismograms RunFiles::seismograms() const {
  Seismograms seis;
  seis.recorded = std::max(receivers(), 0);
  seis.samples = std::max(samples_per_trace(), 0);
  if (seis.recorded == 0 || seis.samples == 0) return seis;
  // Multiplied as long long, because receivers times samples can exceed an int.
  const long long total = static_cast<long long>(seis.recorded) * seis.samples;
  const long long capacity = state_->settings.seismogram_capacity;
  // The files hold the smaller of what was asked for and what fitted. For 10 receivers of 100
  // samples and a capacity of 450, that is 450 records: 450 / 100 = 4 whole traces, and 450 - 400
  // = 50 samples of the fifth.
  const long long kept = std::min(total, capacity);
  seis.complete = static_cast<int>(std::min<long long>(seis.recorded, capacity / seis.samples));
  seis.cut_samples =
      seis.complete < seis.recorded ? capacity - static_cast<long long>(seis.complete) * seis.samples : 0;
  const std::string what = kept < total ? " (all the run's store kept)" : "";
  seis.x = reals("_x", "v_x seismogram samples" + what, static_cast<std::size_t>(kept));
  seis.z = reals("_z", "v_z seismogram samples" + what, static_cast<std::size_t>(kept));
  if (state_->settings.pressure)
    seis.p = reals("_p", "pressure seismogram samples" + what, static_cast<std::size_t>(kept));
  // The start of a cut trace is dropped, so each component ends at a trace boundary: 450 values
  // become 400. cut_samples still tells how many there were.
  const std::size_t whole = static_cast<std::size_t>(seis.complete) * static_cast<std::size_t>(seis.samples);
  seis.x.resize(whole);
  seis.z.resize(whole);
  if (state_->settings.pressure) seis.p.resize(whole);
  return seis;
}

// Compares the file with the grid rebuilt from the parameters and returns the file's values, which
// carry the precision of the printed text.
std::vector<float> RunFiles::coordinates(const std::string& suffix, const std::vector<float>& expected) const {
  const fs::path p = path(suffix);
  check_listed(p);
  const std::vector<std::string> records =
      read_records(p, std::to_string(expected.size()) + " grid coordinates", expected.size());
  if (records.size() != expected.size())
    throw ToolError(status_file_error, quoted(p) + ": holds " + std::to_string(records.size()) + " records; expected " +
                                           std::to_string(expected.size()) + " grid coordinates");
  for (std::size_t k = 0; k < records.size(); ++k) {
    // The rebuilt value is formatted and compared as text, so that rounding in print cannot cause
    // a false difference. The field is used with an explicit length and needs no terminating zero.
    char field[real_width];
    format_real(expected[k], field);
    if (records[k] != std::string_view(field, real_width))
      throw ToolError(status_file_error,
                      quoted(p) + ": record " + std::to_string(k + 1) + " is '" + escaped(records[k]) + "' where " +
                          quoted(params_) + " gives '" + std::string(field, real_width) +
                          "': the run was made with other grid parameters (xmax, zmax, istretch, gammax, gammaz)");
  }
  return parse_reals(records, p);
}

std::vector<float> RunFiles::x_coordinates() const { return coordinates("_xco", state_->xco); }

std::vector<float> RunFiles::z_coordinates() const { return coordinates("_zco", state_->zco); }

// The file holds the receiver count and then one offset for each receiver: 4 records for 3
// receivers.
std::vector<float> RunFiles::offsets() const {
  const fs::path p = path("_rec");
  const int nr = receivers();
  const int expected_records = 1 + std::max(nr, 0);
  const std::string what =
      "the receiver count " + std::to_string(nr) + " and " + std::to_string(std::max(nr, 0)) + " receiver offsets";
  check_listed(p);
  const std::vector<std::string> records = read_records(p, what, static_cast<std::size_t>(expected_records));
  int count = 0;
  const std::string first = records.empty() ? std::string() : trimmed(records[0]);
  const auto r = std::from_chars(first.data(), first.data() + first.size(), count);
  // The number must take up the whole trimmed record, so "3x" is refused and not read as 3.
  if (records.empty() || r.ec != std::errc() || r.ptr != first.data() + first.size() || count != nr ||
      static_cast<int>(records.size()) != expected_records)
    throw ToolError(status_file_error, quoted(p) + ": expected " + what + " (" + std::to_string(expected_records) +
                                           " records): the run was made with other receiver parameters, or the file "
                                           "is damaged");
  return parse_reals(std::vector<std::string>(records.begin() + 1, records.end()), p, 2);
}

// Returns the positions only when the run took its receivers from a file, and an empty list
// otherwise. After the count, the file holds x and z of each receiver in turn.
std::vector<ModelPoint> RunFiles::receiver_positions() const {
  if (!receivers_from_file()) return {};
  const fs::path p = path("_receivers");
  const std::vector<ModelPoint>& expected = state_->receiver_points;
  const std::size_t n = expected.size();
  const std::string what = "the receiver count " + std::to_string(n) + " and x and z of each receiver (" +
                           std::to_string(1 + 2 * n) + " records)";
  check_listed(p);
  const std::vector<std::string> records = read_records(p, what, 1 + 2 * n);
  long long count = -1;
  const std::string first = records.empty() ? std::string() : trimmed(records[0]);
  const auto r = std::from_chars(first.data(), first.data() + first.size(), count);
  // A count that cannot be read is reported as damage; one that can be read but differs gets the
  // fuller message below, which names both numbers.
  if (records.empty() || r.ec != std::errc() || r.ptr != first.data() + first.size())
    throw ToolError(status_file_error, quoted(p) + ": expected " + what + ": the file is damaged");
  if (count != static_cast<long long>(n) || records.size() != 1 + 2 * n)
    throw ToolError(status_file_error,
                    quoted(p) + ": holds " + std::to_string(records.size()) + " records for " + std::to_string(count) +
                        " receivers, where " + quoted(params_) + " gives " + std::to_string(n) +
                        " receivers (receivers = " + state_->settings.receivers_file + ") and " + std::to_string(n) +
                        " seismogram traces: the run was made with another receivers file, or the file is damaged");
  for (std::size_t k = 0; k < n; ++k)
    for (int c = 0; c < 2; ++c) {
      // Index 0 is the count, so z of the third receiver (k = 2, c = 1) is at index 6, which the
      // message calls record 7.
      const std::size_t at = 1 + 2 * k + static_cast<std::size_t>(c);
      char field[real_width];
      format_real(c == 0 ? expected[k].x : expected[k].z, field);
      if (records[at] != std::string_view(field, real_width))
        throw ToolError(status_file_error,
                        quoted(p) + ": record " + std::to_string(at + 1) + " is '" + escaped(records[at]) +
                            "' where the receivers file of " + quoted(params_) + " gives " + (c == 0 ? "x" : "z") +
                            " '" + std::string(field, real_width) + "' for receiver " + std::to_string(k + 1) +
                            ": the run was made with another receivers file");
    }
  // The count is cut off, so values[2k] and values[2k + 1] are x and z of receiver k, and errors
  // are numbered from record 2.
  const std::vector<float> values = parse_reals(std::vector<std::string>(records.begin() + 1, records.end()), p, 2);
  std::vector<ModelPoint> points(n);
  for (std::size_t k = 0; k < n; ++k) points[k] = {values[2 * k], values[2 * k + 1]};
  return points;
}

}  // namespace cheb2d::tools
