// The parameter file's values into the run's state, dt converted to
// seconds; every array sized for the run's grid and arithmetic; the console
// lines that close the input.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "reading/medium_file.hpp"
#include "reading/parameter_file.hpp"
#include "run/steps.hpp"
#include "setup/warnings.hpp"
#include "solver/derivative_fast.hpp"

namespace cheb2d {

void take_parameters(State& s, const Parameters& p) {
  s.seisfile = p.seisfile;
  s.spare_name = p.spare_name;
  s.nt = p.nt;
  s.dt = p.dt;
  s.tord = p.tord;
  s.model_type = p.model_type;
  s.vs0 = p.vs0;
  s.vp0 = p.vp0;
  s.rho0 = p.rho0;
  s.xxs = p.xxs;
  s.zzs = p.zzs;
  s.source_type = p.source_type;
  s.aa = p.aa;
  s.alpha = p.alpha;
  s.ixa = p.ixa;
  s.ixe = p.ixe;
  s.irec = p.irec;
  s.izrec = p.izrec;
  s.isamp = p.isamp;
  s.ssamp = p.ssamp;
  s.ibound = p.ibound;
  s.icheck = p.icheck;
  s.xmax = p.xmax;
  s.zmax = p.zmax;
  s.istretch = p.istretch;
  s.gammax = p.gammax;
  s.gammaz = p.gammaz;
  s.param_line = p.lines;
  s.setting_lines = p.setting_lines;
  s.settings = p.settings;
  s.record = run_record_of(p);
  s.warnings = reading_warnings(p);
  // The file gives milliseconds.
  s.dt = static_cast<float>(static_cast<double>(s.dt) * static_cast<double>(0.001f));
}

namespace {

std::string gibibytes(double bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
  return buf;
}

double physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0.0;
}

}  // namespace

namespace {

// The memory of a run in its three parts: the grid's arrays, the
// seismogram stores and the source time function.
struct MemoryParts {
  double grid, store, source;
  double total() const { return grid + store + source; }
};

MemoryParts memory_parts(const PatchLayout& layout, long long store_values, int nt, bool layer, int mechanisms) {
  const double grid = run_memory_bytes(layout, 0, 0, layer, mechanisms);
  const double store = run_memory_bytes(layout, store_values, 0, layer, mechanisms) - grid;
  return {grid, store, run_memory_bytes(layout, 0, nt, layer, mechanisms) - grid};
}

// The memory-variable mechanisms a run allocates: none without attenuation.
int run_mechanisms(const State& s) {
  return s.settings.attenuates() || s.medium.has_quality() ? s.settings.q_mechanisms : 0;
}

// What takes the most of a run's memory, as the setting or parameter to
// change and the words for it.
struct MemoryCause {
  std::string key, what;
};

MemoryCause memory_cause(const State& s, const GridShape& g, long long store_values, const MemoryParts& m) {
  if (m.store >= m.grid && m.store >= m.source)
    return {"seismogram_capacity",
            "for the seismogram stores (2 x " + std::to_string(store_values) +
                " values; seismogram_capacity = " + std::to_string(s.settings.seismogram_capacity) + ")"};
  if (m.source >= m.grid) return {"nt", "for the source time function of nt = " + std::to_string(s.nt) + " steps"};
  const std::string key = s.param_line.count("nx") || !s.param_line.count("nz") ? "nx" : "nz";
  return {key, "for the grid of nx = " + std::to_string(g.nx) + ", nz = " + std::to_string(g.nz) + " (" +
                   std::to_string(g.npx()) + " x " + std::to_string(g.npz()) + " points)"};
}

std::string memory_need(const MemoryParts& m, const MemoryCause& c) {
  return "this run needs about " + gibibytes(m.total()) + ", most of it " + c.what;
}

// The values per component a run records, at most the store's capacity;
// a receivers file's receivers count once the file is read.
long long store_values(const State& s) {
  const long long receivers = s.receiver_points.empty() && !s.settings.receivers_file.empty() ? 0 : receiver_count(s);
  const long long samples = s.isamp > 0 ? s.nt / s.isamp : 0;
  return std::min(s.settings.seismogram_capacity, std::max(0LL, receivers) * std::max(0LL, samples));
}

}  // namespace

void check_run_memory(const State& s, const PatchLayout& layout, long long values) {
  const MemoryParts m = memory_parts(layout, values, s.nt, s.settings.absorbing_layer > 0.0f, run_mechanisms(s));
  const double available = physical_memory();
  if (!(available > 0.0 && m.total() > available)) return;
  const MemoryCause c = memory_cause(s, layout.union_grid(), values, m);
  throw InputError(where(s.param_line, c.key) + ": " + memory_need(m, c) + ", more than the machine's " +
                   gibibytes(available));
}

long long seismogram_store_values(const State& s) { return store_values(s); }

void size_for_the_run(State& s) {
  const PatchLayout layout = patch_layout(s);
  check_run_memory(s, layout, store_values(s));
  if (layout == s.layout) return;
  try {
    s.allocate(layout, s.seis_capacity);
  } catch (const std::bad_alloc&) {
    const MemoryParts m = memory_parts(layout, 0, 0, s.settings.absorbing_layer > 0.0f, run_mechanisms(s));
    const MemoryCause c = memory_cause(s, layout.union_grid(), 0, m);
    throw InputError(where(s.param_line, c.key) + ": " + memory_need(m, c) + ", more than the machine can give");
  }
}

void prepare_arithmetic(State& s) {
  const bool fast = s.settings.arithmetic == Arithmetic::fast;
  for (Patch& p : s.patches) {
    // A patch is sized for the arithmetic when it is sized for the grid; a
    // grid that needed no new storage may have copies it does not need, or
    // lack them.
    if (fast != p.oper.field.empty()) p.oper = OperatorWork(p.grid, !fast);
    if (fast)
      p.fast = std::make_unique<FastProducts>(p.grid);
    else
      p.fast.reset();
  }
}

double run_memory_bytes(const PatchLayout& layout, long long seis_capacity, int nt, bool absorbing_layer,
                        int mechanisms) {
  // Per patch: floats on its grid, 15 of the wave field, 20 of the stage
  // rates, the medium, metric, source and work planes, the absorbing
  // layer's 8 memory variables with their copy and 4 stage rates, and the
  // 3 memory variables of each mechanism with their copy and 4 stage rates
  // and its 2 strengths; its float matrices; doubles: two padded copies of
  // the five components, one more, the rates' six factors and the padded
  // matrices. Per run: the seismogram stores and the source time function.
  double floats = 0.0, doubles = 0.0;
  for (int row = 0; row < layout.rows(); ++row)
    for (int column = 0; column < layout.columns(); ++column) {
      const GridShape g = layout.shape(column, row);
      const TileLayout l(g);
      const double points = g.npts();
      floats += points * (15 + 20 + 9 + (absorbing_layer ? 6 * layer_derivatives : 0) +
                          static_cast<double>(mechanisms) * (6 * memory_stresses + 2)) +
                static_cast<double>(g.npx()) * g.npx() + static_cast<double>(g.npz()) * g.npz();
      doubles += static_cast<double>(l.padded_plane()) * 11 + points * 6 +
                 static_cast<double>(l.padded_rows) * g.npx() + static_cast<double>(g.npz()) * l.padded_cols;
    }
  floats = floats + 2.0 * static_cast<double>(seis_capacity) + 2.0 * (nt > 0 ? nt : 0);
  return floats * sizeof(float) + doubles * sizeof(double);
}

void report_input(const State& s, std::ostream& console) {
  write_text(console, " End input ");
  for (const SettingLine& l : s.setting_lines) write_text(console, " Setting " + l.key + " = " + l.value);
}

}  // namespace cheb2d
