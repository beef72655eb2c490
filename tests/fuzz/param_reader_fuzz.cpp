// Fuzz entry point of the parameter reader: any bytes on standard input are
// either read and accepted as a parameter set the run can use, or refused
// with a one-line message that names a line of the input and a parameter.
// The reader must not crash, hang, or let through a set that would make the
// run divide by zero or index outside the grid.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "param_fuzz.hpp"
#include "steps.hpp"

namespace {

using namespace cheb2d;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "param_reader_fuzz: %s\n", what.c_str());
  std::abort();
}

void require(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

std::string record(const char* text) { return std::string(" ") + text + "\r\n"; }

int physical_lines(const std::string& input) {
  int n = 0;
  for (char c : input) n += c == '\n';
  return n + (!input.empty() && input.back() != '\n');
}

// "line N (name): what", N within the input (or the line after its end).
void check_message(const std::string& m, int lines) {
  require(m.rfind("line ", 0) == 0, "message does not start with a line number: " + m);
  std::size_t i = 5;
  long n = 0;
  while (i < m.size() && m[i] >= '0' && m[i] <= '9') n = n * 10 + (m[i++] - '0');
  require(i > 5 && n >= 1 && n <= lines + 1, "message names no line of the input: " + m);
  require(m.compare(i, 2, " (") == 0, "message names no parameter: " + m);
  const std::size_t close = m.find("): ", i);
  require(close != std::string::npos && close > i + 2, "message names no parameter: " + m);
  require(close + 3 < m.size(), "message says nothing: " + m);
  require(m.find('\n') == std::string::npos, "message is more than one line: " + m);
}

void check_finite(float v, const char* name) { require(std::isfinite(v), std::string(name) + " is not finite"); }

// What the run relies on once the parameters are accepted.
void check_accepted(const State& s) {
  require(s.seisfile.size() == 50 && s.spare_name.size() == 50, "a name is not 50 characters");
  require(s.icheck >= 1 && s.isamp >= 1 && s.irec != 0, "a divisor is not usable");
  require(s.tord == 1 || s.tord == 2 || s.tord == 4, "tord is not 1, 2 or 4");
  const float reals[] = {s.dt, s.vs0, s.vp0, s.rho0, s.xxs, s.zzs, s.aa, s.alpha, s.xmax, s.zmax, s.gammax, s.gammaz};
  const char* names[] = {"dt", "vs0", "vp0", "rho0", "xxs", "zzs", "aa", "alpha", "xmax", "zmax", "gammax", "gammaz"};
  for (int i = 0; i < 12; ++i) check_finite(reals[i], names[i]);
  require(s.dt > 0.0f && s.xmax > 0.0f && s.zmax > 0.0f, "dt, xmax or zmax is not positive");
  if (s.istretch == 1)
    for (float g : {s.gammax, s.gammaz}) require(g != 0.0f && std::fabs(g) <= 1.0f, "stretching gives not-a-number");
  // The receivers as the report and the seismogram output compute them.
  const int nr = receiver_count(s);
  if (nr >= 1) {
    require(nr <= s.grid.npx(), "more receivers than grid lines");
    for (int r = 1; r <= nr; ++r) {
      const int ix = receiver_index(s, r);
      require(ix >= 0 && ix <= s.grid.nx, "receiver " + std::to_string(r) + " at ix = " + std::to_string(ix));
    }
    require(s.izrec >= 0 && s.izrec <= s.grid.nz, "receivers at iz = " + std::to_string(s.izrec));
  }
}

}  // namespace

namespace cheb2d {
bool param_fuzz_last_accepted = false;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The state is large and every field the checks read is written by a
  // successful read, so one is kept for all inputs.
  static State* const state = new State();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream in(input);
  std::ostringstream console;
  param_fuzz_last_accepted = false;
  try {
    el_input(*state, in, console);
  } catch (const InputError& e) {
    check_message(e.what(), physical_lines(input));
    require(console.str() == record(" Begin input "), "a refused file wrote more than \" Begin input \"");
    return 0;
  }
  require(console.str() == record(" Begin input ") + record(" End input "), "console records of an accepted file");
  check_accepted(*state);
  param_fuzz_last_accepted = true;
  return 0;
}
