// cheb2d-survey: runs a survey of shots, or (with --run-shot, as parallel
// calls it) one shot of a survey.
#include <charconv>
#include <iostream>
#include <string>

#include "survey.hpp"
#include "version.hpp"

namespace {

// Turns the command line into either a whole survey or a single shot and returns the resulting
// exit status. A first argument of --run-shot leads straight to run_shot, the form in which
// run_survey has GNU parallel call this program back; otherwise the options are gathered into
// survey::Options and handed to run_survey. Mistakes in the arguments end in bad_usage, which
// prints the reason and this text to standard error.
const char* const usage =
    "usage: cheb2d-survey [-j N] [--sshlogin LOGIN]... [--sshloginfile FILE] template.par shots.txt outdir\n"
    "  Writes outdir/shot_NNN/shot_NNN.par for every 'xxs zzs' line of shots.txt and runs\n"
    "  the shots with GNU parallel, N at a time (default: one per core), on this machine or\n"
    "  on the machines of the ssh logins. The same command again resumes an interrupted\n"
    "  survey and runs again the shots that failed.\n";

int bad_usage(const std::string& why) {
  std::cerr << "cheb2d-survey: " << why << "\n" << usage;
  return cheb2d::survey::exit_bad_input;
}

bool parse_jobs(const std::string& s, int& jobs) {
  // The whole string must be a number that fits an int: 4 passes, while 4x, +4, 0 and an
  // overflowing value are refused.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), jobs);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && jobs >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace survey = cheb2d::survey;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--run-shot") {
    const bool single = args.size() == 3 && args[1] == "--single-thread";
    if (args.size() != 2 && !single) return bad_usage("--run-shot takes [--single-thread] and one folder");
    return survey::run_shot(args.back(), single);
  }
  survey::Options o;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "-h" || a == "--help") {
      std::cout << usage;
      return survey::exit_all_done;
    } else if (a == "--version") {
      std::cout << "cheb2d-survey " << cheb2d::version << "\n";
      return survey::exit_all_done;
    } else if (a == "-j" || a == "--jobs") {
      // has_value is tested before ++i, so the index cannot run past the end. a still refers to
      // the option itself, which the message names.
      if (!has_value || !parse_jobs(args[++i], o.jobs)) return bad_usage(a + " needs a whole number of at least 1");
    } else if (a == "--sshlogin") {
      if (!has_value) return bad_usage("--sshlogin needs a login");
      o.sshlogins.push_back(args[++i]);
    } else if (a == "--sshloginfile") {
      if (!has_value) return bad_usage("--sshloginfile needs a file");
      o.sshloginfile = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone - counts as a path, but -- and other unmatched words that start with a dash end
      // here; such a path needs ./ in front.
      return bad_usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3) return bad_usage("expected template.par shots.txt outdir");
  o.template_file = positional[0];
  o.shots_file = positional[1];
  o.outdir = positional[2];
  return survey::run_survey(o, std::cout, std::cerr);
}
