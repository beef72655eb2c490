// Seismogram samples at the receivers, the seismogram files at the last step,
// and velocity snapshots of the whole grid.
// The pressure seismograms beside them with the setting pressure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "parallel/spread.hpp"
#include "run/interrupt.hpp"
#include "run/snapshot_fields.hpp"
#include "run/steps.hpp"

namespace cheb2d {

namespace {

// Samples per receiver and receivers; 64-bit so that their product cannot wrap.
struct StoreShape {
  long long nrt, nr;
  long long total() const { return nrt * nr; }
};

StoreShape store_shape(const State& s) { return {s.nt / s.isamp, receiver_count(s)}; }

// The source's present term in v_x and v_z at receiver r, which lies in
// `patch`, after step it (sample 2 it + 2 of the time functions, the end
// of the step): the distribution there times the sample times the
// component's factor, summed over the source terms in their order, in
// double. False when the
// distribution is 0 there or the source drives neither velocity.
bool source_term_at(const State& s, const Patch& patch, const SourceFactors& factor, std::size_t r, int it,
                    double (&term)[2]) {
  if (factor[v_x] == 0.0f && factor[v_z] == 0.0f) return false;
  const SourceTerms& t = patch.source_terms;
  const int count = std::max(t.count, 1);
  const float* g = s.receiver_source.data() + r * static_cast<std::size_t>(count);
  if (std::all_of(g, g + count, [](float v) { return v == 0.0f; })) return false;
  const std::size_t m = 2 * static_cast<std::size_t>(it) + 2;
  for (int c = 0; c < 2; ++c) {
    const double f = factor[c == 0 ? v_x : v_z];
    double sum = 0.0;
    for (int k = 0; k < count; ++k) {
      const double sample = t.count > 0 ? t.samples(k)[m] : s.src[m];
      sum += static_cast<double>(g[k]) * (sample * f);
    }
    term[c] = sum;
  }
  return true;
}

// Receivers [first, last) of the receivers file at step it: the
// interpolant of the field with the source's present term, which the
// stages add to their inputs and the stored field lacks (a receiver off
// the grid points near the source's grid lines would otherwise record the
// term's absence).
void record_file_receivers(State& s, std::size_t first, std::size_t last, int it) {
  const long long nrt = s.nt / s.isamp;
  const SourceFactors factor = source_factors(s);
  for (std::size_t r = first; r < last; ++r) {
    const long long pos = static_cast<long long>(r) * nrt + it / s.isamp;
    if (pos > s.seis_capacity) continue;  // the reader keeps the receivers within the store
    const PointWeights& w = s.receiver_weights[r];
    const Patch& patch = s.patches[static_cast<std::size_t>(w.patch)];
    if (!patch.local) continue;  // its rank records it
    const double* vx = patch.receiver_field.data();
    const double* vz = vx + patch.grid.npts();
    double term[2];
    const bool added = source_term_at(s, patch, factor, r, it, term);
    interpolate_pair(patch.grid.npx(), vx, vz, w, s.seisx[pos - 1], s.seisz[pos - 1], added ? term : nullptr);
    // The pressure of the stored field (a stress source's present term is not
    // added).
    if (s.settings.pressure) s.seisp[pos - 1] = interpolate(patch.grid.npx(), vz + patch.grid.npts(), w);
  }
}

void record_samples(State& s, const StoreShape& shape) {
  if (!s.receiver_weights.empty()) {
    if (s.receivers_on_team) return;
    copy_receiver_field(s);
    record_file_receivers(s, 0, s.receiver_weights.size(), s.it);
    return;
  }
  for (long long ir = 1; ir <= shape.nr; ++ir) {
    // The grid point of the union grid, in the patch that holds it; its
    // rank records it.
    const PatchPoint at = union_point(s.layout, receiver_index(s, static_cast<int>(ir)), s.izrec);
    if (!s.patches[static_cast<std::size_t>(at.patch)].local) continue;
    const long long pos = (ir - 1) * shape.nrt + s.it / s.isamp;
    if (pos > s.seis_capacity) {
      ++s.seis_dropped;
      continue;
    }
    const Wavefield& w = s.patches[static_cast<std::size_t>(at.patch)].wavefield;
    s.seisx[pos - 1] = w.plane(current, v_x)[at.point];
    s.seisz[pos - 1] = w.plane(current, v_z)[at.point];
    if (s.settings.pressure)
      s.seisp[pos - 1] =
          static_cast<float>(pressure_of(w.plane(current, sigma_xx)[at.point], w.plane(current, sigma_zz)[at.point]));
  }
}

// Opens a file prepared at set-up (the driver's way, no allocation), or
// names it now when el_output runs on its own.
void open_file(const State& s, OutputFile& f, const char* suffix) {
  if (!f.prepared()) f.prepare(s.output_path(suffix));
  f.open();
}

void write_seismograms(State& s, const StoreShape& shape, std::ostream& console) {
  open_file(s, s.seis_x_file, "_x");
  open_file(s, s.seis_z_file, "_z");
  if (s.spread) s.spread->gather_seismograms();
  if (s.settings.pressure) open_file(s, s.seis_p_file, "_p");
  write_text(console, " Outputting seismograms ... ");
  // Positions past the store were never kept: write what the store holds.
  const long long n = std::min<long long>(shape.total(), s.seis_capacity);
  for (long long p = 0; p < n; ++p) {
    if (p % values_between_stop_checks == 0) stop_if_interrupted();
    s.seis_x_file.write_real(s.seisx[p]);
    s.seis_z_file.write_real(s.seisz[p]);
  }
  if (s.settings.pressure)
    for (long long p = 0; p < n; ++p) s.seis_p_file.write_real(s.seisp[p]);
}

constexpr float not_recorded = std::numeric_limits<float>::quiet_NaN();

// The samples after step s.it of a run that ends there: every receiver's
// trace from its next sample on.
void mark_unrecorded_samples(State& s, const StoreShape& shape) {
  const long long recorded = s.it / s.isamp;
  const long long stored = static_cast<long long>(s.seisx.size());
  for (long long ir = 0; ir < shape.nr; ++ir)
    for (long long pos = ir * shape.nrt + recorded; pos < (ir + 1) * shape.nrt && pos < stored; ++pos) {
      s.seisx[static_cast<std::size_t>(pos)] = not_recorded;
      s.seisz[static_cast<std::size_t>(pos)] = not_recorded;
    }
}

// One snapshot of every snapshot field over the union grid, column after
// column; `value` gives the value of field f at a point of a patch.
template <class Value>
void write_snapshot_values(State& s, Value value) {
  const std::size_t fields = s.snapshot_files.size();
  long long written = 0;
  visit_union_grid(s.layout, [&](int patch, int point) {
    if (written++ % values_between_stop_checks == 0) stop_if_interrupted();
    for (std::size_t f = 0; f < fields; ++f) s.snapshot_files[f]->write_real(value(f, patch, point));
  });
}

void write_snapshot(State& s, std::ostream& console) {
  Record r;
  r.text(" Writing snapshot ").integer(s.it / s.ssamp);
  write(console, r);
  // On ranks, rank 0 gathers the velocities and writes (and computes the
  // derived fields of) every patch.
  if (s.spread) {
    s.spread->gather_velocities();
    if (s.ranks->rank() != 0) return;
  }
  write_snapshot_values(s, [&s](std::size_t f, int patch, int point) { return snapshot_plane(s, f, patch)[point]; });
}

// The snapshots after step s.it of a run that ends there (on ranks, rank
// 0's files).
void write_unrecorded_snapshots(State& s) {
  if (s.spread && s.ranks->rank() != 0) return;
  for (int k = s.it / s.ssamp; k < s.nt / s.ssamp; ++k)
    write_snapshot_values(s, [](std::size_t, int, int) { return not_recorded; });
}

}  // namespace

bool receivers_due_on_team(const State& s) { return s.receivers_on_team && s.it % s.isamp == 0; }

void copy_receiver_field(State& s) {
  for (Patch& p : s.patches) {
    if (!p.local || p.receiver_field.empty()) continue;
    const std::size_t npts = static_cast<std::size_t>(p.grid.npts());
    std::copy_n(p.wavefield.plane(current, v_x), npts, p.receiver_field.begin());
    std::copy_n(p.wavefield.plane(current, v_z), npts, p.receiver_field.begin() + npts);
    if (!s.settings.pressure) continue;
    const float* sxx = p.wavefield.plane(current, sigma_xx);
    const float* szz = p.wavefield.plane(current, sigma_zz);
    double* pressure = p.receiver_field.data() + 2 * npts;
    for (std::size_t n = 0; n < npts; ++n) pressure[n] = pressure_of(sxx[n], szz[n]);
  }
}

std::size_t receiver_planes(const State& s) { return s.settings.pressure ? 3 : 2; }

void record_receivers_on_team(State& s, const Team& team, int it) {
  const std::size_t n = s.receiver_weights.size();
  const std::size_t rank = static_cast<std::size_t>(team.rank), size = static_cast<std::size_t>(team.size);
  record_file_receivers(s, n * rank / size, n * (rank + 1) / size, it);
  // The end-of-step work that follows may read the store (the seismogram
  // files after the last step, any task of the time loop).
  team_barrier(team);
}

std::vector<std::string> output_suffixes(const State& s) {
  std::vector<std::string> out = {"_src", "_xco", "_zco", "_gauss", "_rec"};
  if (!s.settings.receivers_file.empty()) out.push_back("_receivers");
  if (s.nt >= 1 && s.ssamp > 0)
    for (const SnapshotField* f : chosen_snapshot_fields(s)) out.push_back(f->suffix);
  if (s.nt >= 1) {
    for (const char* seismogram : {"_x", "_z", "_p"}) {
      if (seismogram == std::string("_p") && !s.settings.pressure) continue;
      out.push_back(seismogram);
      out.push_back(std::string(seismogram) + staged_suffix);
    }
  }
  out.push_back(run_record_suffix);
  out.push_back(std::string(run_record_suffix) + staged_suffix);
  return out;
}

namespace {

// The name a writer creates when it opens `path`: the path itself, or,
// when it is a link to nothing, the end of its chain of links.
std::filesystem::path created_name(std::filesystem::path path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) break;
    const std::filesystem::path next(std::string(target, static_cast<std::size_t>(n)));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

// Whether `path` can be written the way the run writes it: 0, or the
// errno its opening would give. Opening for writing, without creating or
// truncating, tells whether an existing file can be written; a new file
// (also one a link to nothing would create) needs a folder it can be
// created in. O_NONBLOCK keeps a FIFO without a reader from holding the
// run up.
int output_error(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return EINVAL;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  if (errno != ENOENT) return errno;
  const std::filesystem::path created = created_name(path);
  const std::filesystem::path dir = created.has_parent_path() ? created.parent_path() : ".";
  return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace

void check_outputs(const State& s) {
  for (const std::string& suffix : output_suffixes(s)) {
    const std::filesystem::path path = s.output_path(suffix);
    if (const int err = output_error(path))
      throw FileError("cannot open " + shown_name(path) + ": " + std::strerror(err));
  }
}

void prepare_output_files(State& s) {
  // The seismograms are written whole at the end: an earlier run's stay
  // until this run's are complete.
  s.seis_x_file.prepare(s.output_path("_x"), OutputFile::Replace::whole);
  s.seis_z_file.prepare(s.output_path("_z"), OutputFile::Replace::whole);
  if (!s.snapshot_planes) prepare_snapshot_fields(s);
  for (std::size_t f = 0; f < s.snapshot_files.size(); ++f)
    s.snapshot_files[f]->prepare(s.output_path(s.snapshot_planes->fields[f]->suffix));
  if (s.settings.pressure) s.seis_p_file.prepare(s.output_path("_p"), OutputFile::Replace::whole);
}

bool is_last_step(const State& s) { return s.it == s.nt || (s.unstable_step > 0 && s.it == s.unstable_step); }

void el_output(State& s, std::ostream& console) {
  // A caller that steps without the driver's set-up (a test) gets the
  // storage of the fields at its first output.
  if (!s.snapshot_planes) prepare_snapshot_fields(s);
  const StoreShape shape = store_shape(s);
  if (shape.total() > s.seis_capacity) write_text(console, " maxnt*maxnr>nrt*nr ! Change maxnr ! ");
  if (s.it % s.isamp == 0) record_samples(s, shape);
  const bool last = is_last_step(s), ends_early = last && s.it < s.nt;
  if (ends_early) mark_unrecorded_samples(s, shape);
  if (last) write_seismograms(s, shape, console);
  if (s.it == 1 && s.ssamp > 0)
    for (std::size_t f = 0; f < s.snapshot_files.size(); ++f)
      open_file(s, *s.snapshot_files[f], s.snapshot_planes->fields[f]->suffix);
  if (s.ssamp > 0 && s.it % s.ssamp == 0) write_snapshot(s, console);
  if (ends_early && s.ssamp > 0) write_unrecorded_snapshots(s);
}

}  // namespace cheb2d
