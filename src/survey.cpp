// Shot surveys run by GNU parallel.
#include "survey.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "medium_file.hpp"
#include "param_file.hpp"
#include "state.hpp"
#include "steps.hpp"

// Turns a template parameter file and a list of xxs/zzs pairs into one folder per shot, has GNU
// parallel run cheb2d in those folders, and reports the outcomes. run_survey reads both inputs,
// prepares the folders, spawns parallel and then reads its job log. Parallel starts this same
// executable with --run-shot, so run_shot executes in a separate process, which it replaces with
// cheb2d. The two sides meet through arguments, the folder layout and file names. Job k in the log
// stands for shot k, so the order of shots must not change between runs.
extern char** environ;

namespace cheb2d::survey {

namespace fs = std::filesystem;

namespace {

constexpr const char* joblog_name = "survey.joblog";

std::string read_whole(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream os;
  os << f.rdbuf();
  return os.str();
}

// Text that ends in a newline yields a last empty element: "a\nb\n" gives a, b and an empty line.
// shot_parameters puts newlines between elements, so untouched lines and the file's ending come
// out as they went in.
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

// Linux resolves this link to an absolute path, so the result does not depend on the working
// directory; run_shot needs that, since it asks after chdir.
fs::path own_executable() { return fs::read_symlink("/proc/self/exe"); }

fs::path engine_path() { return own_executable().parent_path() / "cheb2d"; }

std::string first_line_of(const fs::path& p) {
  std::ifstream f(p);
  std::string line;
  std::getline(f, line);
  return line;
}

// The jobs fill this machine's cores when there are at least as many.
int core_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// Runs parallel with SIGINT and SIGQUIT ignored here, as system() does, so
// that an interrupt at the terminal stops the jobs and the report follows.
int run_parallel(const std::vector<std::string>& args, std::ostream& err) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  struct sigaction ignore {
  }, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  // Ignored signals stay ignored across exec, so without this attribute parallel would inherit
  // SIG_IGN and an interrupt would not stop it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // The error comes back as the return value, not through errno. On success the caller gets the
  // raw waitpid status, to be taken apart with WIFSIGNALED and WEXITSTATUS; -1 means nothing was
  // started.
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  int status = 0;
  if (rc == 0)
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  if (rc != 0) {
    err << "cheb2d-survey: cannot start GNU parallel (" << std::strerror(rc)
        << "); it is the Debian package 'parallel'\n";
    return -1;
  }
  return status;
}

// Removes what an earlier, interrupted run of the shot left behind, so that
// a shot's folder never holds files of two runs.
void remove_old_outputs(const std::string& name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(".", ec)) {
    const std::string file = entry.path().filename().string();
    // For shot_001 the prefix is shot_001_, so shot_001_x goes while shot_001.par stays, which
    // run_shot holds open and locked at this point. The .log and .err files do not match either;
    // open_for_writing truncates them.
    if (file.rfind(name + "_", 0) == 0 && entry.is_regular_file(ec)) fs::remove(entry.path(), ec);
  }
}

int open_for_writing(const std::string& file) { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); }

struct Prepared {
  std::vector<std::string> names;
};

// Writes every shot's folder, parameter file and medium, after checking that
// folders left by an earlier survey in outdir hold the same shots.
Prepared prepare_folders(const Template& t, const std::vector<Shot>& shots, const fs::path& outdir) {
  std::string medium_text;
  if (!t.medium.empty()) medium_text = read_whole(t.medium);
  Prepared p;
  std::vector<std::string> texts;
  // All texts are built and compared before anything is written, so a mismatch at shot 5 leaves
  // outdir as it was. A file that does not exist yet is no mismatch, which lets shots be appended
  // to a survey.
  for (std::size_t k = 0; k < shots.size(); ++k) {
    const std::string name = shot_name(static_cast<int>(k) + 1);
    const std::string text = shot_parameters(t, name, shots[k]);
    const fs::path folder = outdir / name;
    const auto differs = [&](const fs::path& file, const std::string& wanted) {
      return fs::exists(file) && read_whole(file) != wanted;
    };
    // The job log knows shots by number alone, so a changed shot 3 would otherwise be skipped as
    // already finished.
    if (differs(folder / (name + ".par"), text) ||
        (!t.medium.empty() && differs(folder / shot_medium_name, medium_text)))
      throw InputError("'" + outdir.string() + "' holds another survey: " + name +
                       " differs from the shot this template and shots file give; use a new outdir");
    p.names.push_back(name);
    texts.push_back(text);
  }
  for (std::size_t k = 0; k < shots.size(); ++k) {
    const fs::path folder = outdir / p.names[k];
    fs::create_directories(folder);
    const auto write = [&](const fs::path& file, const std::string& text) {
      if (fs::exists(file)) return;
      std::ofstream f(file, std::ios::binary);
      f << text;
      // Closing flushes the buffer, so a full disk shows up in the test that follows instead of
      // going unseen in the destructor.
      f.close();
      if (!f) throw std::runtime_error("cannot write " + file.string());
    };
    write(folder / (p.names[k] + ".par"), texts[k]);
    if (!t.medium.empty()) write(folder / shot_medium_name, medium_text);
  }
  return p;
}

int report(const Prepared& p, const fs::path& outdir, std::ostream& out, std::ostream& err) {
  std::ifstream log(outdir / joblog_name);
  // The log gathers the jobs of earlier runs too, so shots finished then count as done. If it
  // cannot be opened, the map is empty and every shot is reported as not run.
  const std::map<int, JobOutcome> outcomes = read_joblog(log);
  int done = 0, failed = 0, missing = 0;
  for (std::size_t k = 0; k < p.names.size(); ++k) {
    const std::string& name = p.names[k];
    const auto o = outcomes.find(static_cast<int>(k) + 1);
    if (o == outcomes.end()) {
      ++missing;
      err << "cheb2d-survey: " << name << " did not finish (interrupted or not started)\n";
      continue;
    }
    if (o->second.exit_status == 0 && o->second.signal == 0) {
      ++done;
      continue;
    }
    ++failed;
    err << "cheb2d-survey: " << name << " failed with ";
    if (o->second.signal != 0)
      err << "signal " << o->second.signal;
    else
      err << "exit status " << o->second.exit_status;
    const fs::path messages = outdir / name / (name + ".err");
    const std::string first = first_line_of(messages);
    if (!first.empty()) err << ": " << first;
    err << " (" << messages.string() << ")\n";
  }
  out << "cheb2d-survey: " << p.names.size() << " shots: " << done << " done, " << failed << " failed, " << missing
      << " not run\n";
  if (failed + missing > 0) {
    out << "cheb2d-survey: the same command again runs the failed and missing shots and keeps the finished ones\n";
    return exit_shots_failed;
  }
  return exit_all_done;
}

}  // namespace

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
  std::ifstream f(file, std::ios::binary);
  if (!f) throw InputError("cannot open: " + std::string(std::strerror(errno)));
  std::ostringstream os;
  os << f.rdbuf();
  Template t;
  // The same bytes are used twice: split into lines to be edited per shot, and parsed by el_input
  // for the line numbers of the parameters and the medium. Whatever goes to console is dropped.
  t.lines = split_lines(os.str());
  auto s = std::make_unique<State>();
  std::istringstream in(os.str());
  std::ostringstream console;
  el_input(*s, in, console);
  t.param_line = s->param_line;
  const MediumModel* model = medium_model(s->model_type);
  if (model != nullptr && model->file != MediumFileKind::none) t.medium = media_file_name(s->spare_name);
  return t;
}

std::vector<Shot> read_shots(std::istream& in, const std::string& file_label) {
  std::vector<Shot> shots;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    const std::vector<std::string> w = data_words(line);
    if (w.empty()) continue;
    const std::string where = file_label + " line " + std::to_string(line_no) + ": ";
    if (w.size() != 2) throw InputError(where + "expected 2 numbers (xxs zzs), got " + std::to_string(w.size()));
    Shot shot;
    try {
      shot.xxs = real_field_text(w[0]);
      shot.zzs = real_field_text(w[1]);
    } catch (const std::invalid_argument& e) {
      throw InputError(where + (shot.xxs.empty() ? "xxs " : "zzs ") + e.what());
    }
    shots.push_back(shot);
  }
  if (shots.empty()) throw InputError(file_label + ": holds no shot");
  return shots;
}

std::string shot_name(int number) {
  char buf[32];
  // Three digits are a minimum, not a limit: 7 gives shot_007 and 1000 gives shot_1000.
  std::snprintf(buf, sizeof buf, "shot_%03d", number);
  return buf;
}

std::string shot_parameters(const Template& t, const std::string& name, const Shot& shot) {
  std::vector<std::string> lines = t.lines;
  // param_line counts from 1, the vector from 0. at() throws std::out_of_range when a parameter
  // has no recorded line, which run_survey catches around prepare_folders and reports.
  const auto line_of = [&](const char* param) -> std::string& { return lines.at(t.param_line.at(param) - 1); };
  set_field(line_of("seisfile"), name_field_width, name);
  if (!t.medium.empty()) set_field(line_of("spare_name"), name_field_width, shot_medium_name);
  set_field(line_of("xxs"), real_field_width, shot.xxs);
  set_field(line_of("zzs"), real_field_width, shot.zzs);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::map<int, JobOutcome> read_joblog(std::istream& in) {
  // Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
  std::map<int, JobOutcome> outcomes;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t start = 0;
    // Splitting stops after eight fields, so tabs inside the command do no harm. A line whose
    // eighth field has no tab after it, such as one cut short, is skipped.
    while (f.size() < 8) {
      const std::size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      f.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (f.size() < 8) continue;
    int seq = 0, exit_status = 0, signal = 0;
    const auto whole = [](const std::string& s, int& v) {
      const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      return r.ec == std::errc() && r.ptr == s.data() + s.size();
    };
    // The header line drops out here, since Seq is not a number.
    if (!whole(f[0], seq) || !whole(f[6], exit_status) || !whole(f[7], signal)) continue;
    // A job that is run again adds another line under its old number, and the later line replaces
    // the earlier: exit 1 followed by exit 0 for job 4 leaves shot 4 done.
    outcomes[seq] = {exit_status, signal};
  }
  return outcomes;
}

int run_survey(const Options& o, std::ostream& out, std::ostream& err) {
  Template t;
  std::vector<Shot> shots;
  try {
    try {
      t = read_template(o.template_file);
    } catch (const InputError& e) {
      throw InputError(o.template_file.string() + ": " + e.what());
    }
    std::ifstream shots_in(o.shots_file);
    if (!shots_in) throw InputError(o.shots_file.string() + ": cannot open: " + std::strerror(errno));
    shots = read_shots(shots_in, o.shots_file.string());
  } catch (const InputError& e) {
    err << "cheb2d-survey: " << e.what() << '\n';
    return exit_bad_input;
  }

  if (!fs::exists(engine_path())) {
    err << "cheb2d-survey: the program " << engine_path().string() << " is missing; it belongs beside cheb2d-survey\n";
    return exit_shots_failed;
  }
  // Jobs on another machine start in a different directory, so the paths handed to parallel are
  // absolute; such machines must see outdir and this executable under the same paths.
  const fs::path outdir = fs::absolute(o.outdir).lexically_normal();
  Prepared p;
  try {
    if (fs::exists(outdir) && !fs::is_directory(outdir))
      throw InputError("'" + o.outdir.string() + "' exists and is not a folder");
    p = prepare_folders(t, shots, outdir);
  } catch (const InputError& e) {
    err << "cheb2d-survey: " << e.what() << '\n';
    return exit_bad_input;
  } catch (const std::exception& e) {
    err << "cheb2d-survey: " << e.what() << '\n';
    return exit_shots_failed;
  }

  const int jobs = o.jobs > 0 ? o.jobs : core_count();
  // With 4 cores, 8 jobs and 20 shots, min(8, 20) = 8 covers the cores and each engine gets one
  // thread. With 3 shots, 3 < 4, and the thread setting is left alone.
  const bool single_thread = std::min<std::size_t>(jobs, shots.size()) >= static_cast<std::size_t>(core_count());
  // Every name travels as an argument of its own: parallel quotes arguments
  // for the shell, while the command itself holds no outside text (a path
  // in it could hold parallel's replacement strings). A command that starts
  // with a replacement string would take its argument unquoted, as a
  // command, hence the exec.
  std::vector<std::string> args = {
      "parallel",        "--will-cite", "--joblog",          (outdir / joblog_name).string(),
      "--resume-failed", "-j",          std::to_string(jobs)};
  for (const std::string& login : o.sshlogins) {
    args.push_back("--sshlogin");
    args.push_back(login);
  }
  if (!o.sshloginfile.empty()) {
    args.push_back("--sshloginfile");
    args.push_back(o.sshloginfile);
  }
  // {1} is this program and {2} a shot folder. Parallel combines the two ::: lists: one program
  // with N folders gives N jobs in folder order, which is what makes job k shot k for report and
  // for --resume-failed.
  args.push_back(single_thread ? "exec {1} --run-shot --single-thread {2}" : "exec {1} --run-shot {2}");
  args.push_back(":::");
  args.push_back(own_executable().string());
  args.push_back(":::");
  for (const std::string& name : p.names) args.push_back((outdir / name).string());
  const int status = run_parallel(args, err);
  if (status < 0) return exit_shots_failed;
  // Statuses up to 101 count failed jobs, which the report lists; higher
  // ones are parallel's own errors, which it has printed.
  if (WIFSIGNALED(status))
    err << "cheb2d-survey: GNU parallel was stopped by signal " << WTERMSIG(status) << '\n';
  else if (WEXITSTATUS(status) > 101)
    err << "cheb2d-survey: GNU parallel stopped with status " << WEXITSTATUS(status) << '\n';
  return report(p, outdir, out, err);
}

int run_shot(const fs::path& shot_dir, bool single_thread) {
  const std::string name = shot_dir.filename().string();
  if (::chdir(shot_dir.c_str()) != 0) {
    std::fprintf(stderr, "cheb2d-survey: cannot enter %s: %s\n", shot_dir.c_str(), std::strerror(errno));
    return shot_cannot_prepare;
  }
  const std::string par_name = name + ".par";
  const int par = ::open(par_name.c_str(), O_RDONLY);
  if (par < 0) {
    std::fprintf(stderr, "cheb2d-survey: cannot open %s/%s: %s\n", shot_dir.c_str(), par_name.c_str(),
                 std::strerror(errno));
    return shot_cannot_prepare;
  }
  // The lock lives as long as the parameter file is open, that is until the
  // program, which reads it as its standard input, ends.
  if (::flock(par, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "cheb2d-survey: %s is being run by another process\n", shot_dir.c_str());
    return shot_busy;
  }
  // This has to wait until the lock is held: clearing or truncating any earlier could destroy the
  // files of a run still in progress.
  remove_old_outputs(name);
  const int log = open_for_writing(name + ".log");
  const int errors = open_for_writing(name + ".err");
  if (log < 0 || errors < 0) {
    std::fprintf(stderr, "cheb2d-survey: cannot write the logs in %s: %s\n", shot_dir.c_str(), std::strerror(errno));
    return shot_cannot_prepare;
  }
  // Buffered text must leave through the original streams before they are redirected. After dup2,
  // descriptor 0 refers to the same open file as par, so closing par keeps the lock, and cheb2d
  // inherits it through exec.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(par, STDIN_FILENO);
  ::dup2(log, STDOUT_FILENO);
  ::dup2(errors, STDERR_FILENO);
  ::close(par);
  ::close(log);
  ::close(errors);
  if (single_thread) ::setenv("OMP_NUM_THREADS", "1", 1);
  const fs::path engine = engine_path();
  ::execl(engine.c_str(), "cheb2d", static_cast<char*>(nullptr));
  // execl returns only when it fails. Standard error is already the .err file, so this text
  // becomes the first line, which report quotes.
  std::fprintf(stderr, "cheb2d-survey: cannot start %s: %s\n", engine.c_str(), std::strerror(errno));
  return shot_cannot_start;
}

}  // namespace cheb2d::survey
