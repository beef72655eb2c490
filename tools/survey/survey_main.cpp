// cheb2d-survey: runs a survey of shots, or (with --run-shot, as parallel
// and the Slurm tasks call it) one shot of a survey.
#include <charconv>
#include <iostream>
#include <string>

#include "shot_job.hpp"
#include "survey.hpp"
#include "this_machine.hpp"
#include "version.hpp"

namespace {

namespace survey = cheb2d::survey;

const char* const usage =
    "usage: cheb2d-survey [-j N] [--threads T] [--resume] [--sshlogin LOGIN]... [--sshloginfile FILE]\n"
    "                     template.par shots.txt outdir\n"
    "       cheb2d-survey --slurm [--wait] [-j N] [--threads T] [--ranks R] [--resume] [--sbatch-option OPT]...\n"
    "                     template.par shots.txt outdir\n"
    "       cheb2d-survey --report template.par shots.txt outdir\n"
    "  Writes outdir/shot_NNN/shot_NNN.par for every 'xxs zzs' line of shots.txt and runs the\n"
    "  shots with GNU parallel, N at a time (default: one per processor of each machine), on this\n"
    "  machine or on the machines of the ssh logins, or as Slurm job arrays (--slurm; -j bounds the tasks at\n"
    "  once, --wait waits for them; --ranks R runs each shot on R MPI ranks with srun). T threads per shot\n"
    "  (per rank). --resume runs, in an outdir that holds\n"
    "  the survey, the shots not done and keeps the done ones; --report prints the report.\n";

int bad_usage(const std::string& why) {
  std::cerr << "cheb2d-survey: " << why << "\n" << usage;
  return survey::exit_bad_input;
}

// A count from 1 to `max`; the message says what is wrong with `text`.
bool parse_count(const std::string& option, const std::string& text, long long max, int& value, std::string& why) {
  long long v = 0;
  // from_chars skips no blanks and takes no plus sign, so " 4" and "+4" are refused along with
  // "4x". It reports through its result and never throws, and on failure it leaves the zero in
  // place.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // For a number too long for the type, from_chars still moves its pointer past all the digits, so
  // this tells a long number from one with trailing text. Empty text would pass the pointer
  // comparison, hence the second test.
  const bool whole = r.ptr == text.data() + text.size() && !text.empty();
  // With --threads, 5000 parses but exceeds 4096 and gets this message, while "12x" stops at the x
  // and falls through to the next one.
  if (whole && (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && v > max))) {
    why = option + " " + text + " is more than the " + std::to_string(max) + " it may be";
    return false;
  }
  if (r.ec != std::errc() || !whole || v < 1) {
    why = option + " needs a whole number from 1 to " + std::to_string(max) + ", got '" + text + "'";
    return false;
  }
  // Written only on success, so a caller's default survives a refusal. The cast loses nothing, as
  // the largest bound passed in is 100000.
  value = static_cast<int>(v);
  return true;
}

// --run-shot [--threads T] [--ranks R] [--exit-with-run] folder: one shot's job.
int run_shot(const std::vector<std::string>& args) {
  int threads = 0, ranks = 1;
  bool exit_with_run = false;
  // args[0] is --run-shot itself.
  std::size_t i = 1;
  std::string why;
  // The options are tried once each and in this order only. Asking for i + 1 < args.size() makes
  // sure that the value exists before it is read.
  if (i + 1 < args.size() && args[i] == "--threads") {
    if (!parse_count("--threads", args[i + 1], survey::max_threads, threads, why)) return bad_usage(why);
    i += 2;
  }
  if (i + 1 < args.size() && args[i] == "--ranks") {
    if (!parse_count("--ranks", args[i + 1], survey::max_ranks, ranks, why)) return bad_usage(why);
    i += 2;
  }
  if (i < args.size() && args[i] == "--exit-with-run") {
    exit_with_run = true;
    ++i;
  }
  // Exactly one argument must be left. With "--run-shot --ranks 2 --threads 4 dir", i stops at 3
  // of 6 arguments, so the misplaced option is refused instead of being taken for the folder.
  if (i + 1 != args.size())
    return bad_usage("--run-shot takes [--threads T] [--ranks R] [--exit-with-run] and one folder");
  return survey::run_shot(args[i], threads, exit_with_run, ranks);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // This must come before the loop below, which does not know --run-shot and would refuse it as an
  // unknown option.
  if (!args.empty() && args[0] == "--run-shot") return run_shot(args);
  // Answered only when it stands alone. The output is the bare number and a newline.
  if (args.size() == 1 && args[0] == "--count-processors") {
    std::cout << survey::processor_count() << "\n";
    return 0;
  }
  survey::Options o;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    std::string why;
    // Arguments are handled from left to right, so "--help" wins over a later mistake, but "-j 0
    // --help" ends with the message about -j.
    if (a == "-h" || a == "--help") {
      std::cout << usage;
      return survey::exit_all_done;
    } else if (a == "--version") {
      std::cout << "cheb2d-survey " << cheb2d::version << "\n";
      return survey::exit_all_done;
    } else if (a == "-j" || a == "--jobs" || a == "--threads") {
      // One branch serves both counts. The reference picks the field to fill and max its bound,
      // and a repeated option overwrites the earlier value.
      int& target = a == "--threads" ? o.threads : o.jobs;
      const long long max = a == "--threads" ? survey::max_threads : survey::max_jobs;
      if (!has_value) return bad_usage(a + " needs a whole number");
      if (!parse_count(a, args[++i], max, target, why)) return bad_usage(why);
    } else if (a == "--ranks") {
      if (!has_value) return bad_usage("--ranks needs a whole number from 1 to " + std::to_string(survey::max_ranks));
      if (!parse_count("--ranks", args[++i], survey::max_ranks, o.ranks, why)) return bad_usage(why);
    } else if (a == "--sshlogin") {
      if (!has_value) return bad_usage("--sshlogin needs a login");
      o.sshlogins.push_back(args[++i]);
    } else if (a == "--sshloginfile") {
      if (!has_value) return bad_usage("--sshloginfile needs a file");
      o.sshloginfile = args[++i];
    } else if (a == "--sbatch-option") {
      if (!has_value) return bad_usage("--sbatch-option needs an option of sbatch");
      // The next argument is taken whatever it looks like, since an option of sbatch starts with a
      // dash itself.
      o.sbatch_options.push_back(args[++i]);
    } else if (a.rfind("--sbatch-option=", 0) == 0) {
      // Cuts at the first equals sign only, so "--sbatch-option=--time=10" passes on "--time=10"
      // whole.
      o.sbatch_options.push_back(a.substr(a.find('=') + 1));
    } else if (a == "--slurm") {
      o.slurm = true;
    } else if (a == "--wait") {
      o.wait = true;
    } else if (a == "--resume") {
      o.resume = true;
    } else if (a == "--report") {
      o.report = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // The size test lets a lone "-" through as a positional argument.
      return bad_usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3) return bad_usage("expected template.par shots.txt outdir");
  const bool remote = !o.sshlogins.empty() || !o.sshloginfile.empty();
  if (o.slurm && remote) return bad_usage("--slurm runs the shots on the cluster: it takes no ssh logins");
  // "--ranks 1" equals the default and so passes without --slurm. When several of these options
  // are given, the message names just one: --wait first, then --ranks, then --sbatch-option.
  if (!o.slurm && (o.wait || !o.sbatch_options.empty() || o.ranks > 1))
    return bad_usage((o.wait        ? "--wait"
                      : o.ranks > 1 ? "--ranks"
                                    : "--sbatch-option") +
                     std::string(" goes with --slurm"));
  o.template_file = positional[0];
  o.shots_file = positional[1];
  o.outdir = positional[2];
  return survey::run_survey(o, std::cout, std::cerr);
}
