// cheb2d: reads a parameter file (a file named on the command line, or
// standard input), runs the simulation and writes its files.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "parallel/ranks.hpp"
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
    "Started by an MPI launcher (mpirun -np R, srun -n R; a build with MPI), one\n"
    "run is spread over the R ranks, each stepping whole patches; rank 0 writes\n"
    "the log and the files, the same bytes as one process.\n"
    "Exit statuses:\n"
    "  0  the run completed\n"
    "  1  an output file or standard output could not be written, or the run\n"
    "     needs more memory than the machine gives, or a rank of the run could\n"
    "     not be reached\n"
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

// A stream that keeps nothing: the console and the error stream of the
// ranks after the first.
class Discard : public std::streambuf {
 protected:
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// What standard input is, when it cannot hold a parameter file.
std::string unusable_standard_input() {
  struct stat st {};
  if (::fstat(0, &st) != 0) return errno == EBADF ? "standard input is closed" : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "standard input is a directory, not a parameter file";
  return "";
}

}  // namespace

// The program on one rank of several: rank 0 reads the parameter file and
// hands its text to the others; it alone writes the console and the files.
int run_on_ranks(cheb2d::Ranks& ranks, std::istream* in, int status, cheb2d::RunOptions options) {
  std::string text;
  if (ranks.rank() == 0) {
    text.push_back(static_cast<char>(status));
    if (status == cheb2d::exit_ok) text.append(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
  }
  ranks.broadcast(text);
  if (text.empty() || text[0] != cheb2d::exit_ok) return text.empty() ? cheb2d::exit_bad_parameters : text[0];
  std::istringstream params(text.substr(1));
  options.ranks = &ranks;
  if (ranks.rank() == 0) return cheb2d::run(params, std::cout, std::cerr, options);
  Discard discard;
  std::ostream none(&discard);
  options.write_files = false;
  options.quiet = true;
  return cheb2d::run(params, none, none, options);
}

int run_program(int argc, char** argv, cheb2d::Ranks* ranks) {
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

  const bool first = ranks == nullptr || ranks->rank() == 0;
  std::ifstream file;
  if (!first) {
    // The first rank reads the file.
  } else if (!params.empty()) {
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
      if (!ranks) return cheb2d::exit_bad_parameters;
      return run_on_ranks(*ranks, nullptr, cheb2d::exit_bad_parameters, options);
    }
  } else if (const std::string why = unusable_standard_input(); !why.empty()) {
    std::cerr << "cheb2d: " << why << "\n";
    if (!ranks) return cheb2d::exit_bad_parameters;
    return run_on_ranks(*ranks, nullptr, cheb2d::exit_bad_parameters, options);
  }
  std::istream& in = params.empty() ? std::cin : file;

  cheb2d::install_interrupt_handlers();
  if (ranks) return run_on_ranks(*ranks, &in, cheb2d::exit_ok, options);
  cheb2d::TerminalProgress progress;
  if (!progress.active()) return cheb2d::run(in, std::cout, std::cerr, options);
  options.on_step = progress.on_step();
  const int status = cheb2d::run(in, progress.console(), progress.errors(), options);
  progress.finish();
  return status;
}

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // MPI first: it may take its own arguments out of the command line.
  std::unique_ptr<cheb2d::Ranks> ranks = cheb2d::start_ranks(argc, argv);
  const int status = run_program(argc, argv, ranks.get());
  std::cout.flush();
  // A rank that gave up on a lost peer ends without the orderly close of
  // the transport, which would wait for that peer.
  if (ranks && ranks->broken()) std::_Exit(status);
  return status;
}
