// cheb2d: reads a parameter file (a file named on the command line, or
// standard input), runs the simulation and writes its files.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "reading/parameter_file.hpp"
#include "run/driver.hpp"
#include "run/interrupt.hpp"
#include "run/progress.hpp"
#include "version.hpp"

namespace {

const char* const usage =
    "usage: cheb2d [--quiet] [--] [PARAMS]\n"
    "       cheb2d --help | --version\n"
    "Runs the simulation that the parameter file PARAMS describes (standard input\n"
    "when no file is named), prints the set-up report and the run's log on\n"
    "standard output and writes the output files into the working directory.\n"
    "  --quiet    no warnings about likely mistakes on standard error\n"
    "Exit statuses:\n"
    "  0  the run completed\n"
    "  1  an output file or standard output could not be written, or the run\n"
    "     needs more memory than the machine gives\n"
    "  2  the parameter file, or a file it names, was refused (the message names\n"
    "     the line)\n"
    "  3  another run is writing the files of the same seisfile in this folder\n"
    "     (the message names its process)\n"
    "  4  the run became unstable: v_x or v_z turned NaN or infinite (standard\n"
    "     error names the step); the run ended after it and wrote all its files,\n"
    "     NaN for every sample and snapshot it did not take\n"
    "  129, 130, 143  stopped by SIGHUP, Ctrl-C (SIGINT) or SIGTERM: the files are\n"
    "     not complete and the run record <seisfile>_run says interrupted\n"
    "The parameter file and its settings are described in the README\n"
    "(docs/parameter-file.md).\n";

int refuse_usage(const std::string& why) {
  std::cerr << "cheb2d: " << why << "\n" << usage;
  return cheb2d::exit_bad_parameters;
}

// What standard input is, when it cannot hold a parameter file.
std::string unusable_standard_input() {
  struct stat st {};
  if (::fstat(0, &st) != 0) return errno == EBADF ? "standard input is closed" : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "standard input is a directory, not a parameter file";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  cheb2d::RunOptions options;
  std::string params;
  bool named = false, options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // After "--" every argument is a file name, one that starts with '-' too.
    const bool option = !options_end && a.size() > 1 && a[0] == '-';
    if (option && a == "--") {
      options_end = true;
    } else if (option && (a == "-h" || a == "--help")) {
      std::cout << usage;
      return cheb2d::exit_ok;
    } else if (option && a == "--version") {
      std::cout << "cheb2d " << cheb2d::version << "\n";
      return cheb2d::exit_ok;
    } else if (option && a == "--quiet") {
      options.quiet = true;
    } else if (option) {
      return refuse_usage("unknown option '" + cheb2d::escaped(a) + "'");
    } else if (named) {
      return refuse_usage("one parameter file at most, got '" + cheb2d::escaped(params) + "' and '" +
                          cheb2d::escaped(a) + "'");
    } else if (a.empty()) {
      return refuse_usage("the parameter file's name is empty");
    } else {
      params = a;
      named = true;
    }
  }

  std::ifstream file;
  if (!params.empty()) {
    std::string why;
    struct stat st {};
    if (::stat(params.c_str(), &st) != 0)
      why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
      why = S_ISDIR(st.st_mode) ? "a directory, not a parameter file" : "not a regular file";
    if (why.empty()) {
      file.open(params, std::ios::binary);
      if (!file) why = std::strerror(errno);
    }
    if (!why.empty()) {
      std::cerr << "cheb2d: " << cheb2d::escaped(params) << ": " << why << "\n";
      return cheb2d::exit_bad_parameters;
    }
  } else if (const std::string why = unusable_standard_input(); !why.empty()) {
    std::cerr << "cheb2d: " << why << "\n";
    return cheb2d::exit_bad_parameters;
  }
  std::istream& in = params.empty() ? std::cin : file;

  cheb2d::install_interrupt_handlers();
  cheb2d::TerminalProgress progress;
  if (!progress.active()) return cheb2d::run(in, std::cout, std::cerr, options);
  options.on_step = progress.on_step();
  const int status = cheb2d::run(in, progress.console(), progress.errors(), options);
  progress.finish();
  return status;
}
