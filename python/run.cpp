// cheb2d.run: the program's run in this process, with the interpreter free
// while it steps; its results as NumPy arrays, its files (when asked for)
// the program's files.
#include <Python.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>

#include "files/run_lock.hpp"
#include "files/run_names.hpp"
#include "module.hpp"
#include "reading/parameter_file.hpp"
#include "run/driver.hpp"
#include "run/snapshot_fields.hpp"
#include "run/steps.hpp"
#include "setup/setup_summary.hpp"

namespace cheb2d::python {

namespace {

namespace fs = std::filesystem;

// ---- The medium given as arrays --------------------------------------------

// cheb2d.Nodes: a regular grid of nodes, as a model_type 4 media file holds.
struct Nodes {
  MediumGrid grid;
};

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// vp, vs and rho as float32 arrays of one 2-D shape, x outer and z inner.
void take_arrays(MediumGrid& g, py::handle vp, py::handle vs, py::handle rho) {
  const char* const names[3] = {"vp", "vs", "rho"};
  // Complex values would lose their imaginary part in the cast to float32.
  const py::handle given[3] = {vp, vs, rho};
  for (int i = 0; i < 3; ++i) {
    const py::array any = py::array::ensure(given[i]);
    if (any && any.dtype().kind() == 'c')
      throw py::type_error(std::string(names[i]) + " must hold real numbers, not complex ones");
  }
  const FloatArray a[3] = {FloatArray::ensure(vp), FloatArray::ensure(vs), FloatArray::ensure(rho)};
  for (int i = 0; i < 3; ++i) {
    if (!a[i]) throw py::type_error(std::string(names[i]) + " must be an array of numbers");
    if (a[i].ndim() != 2) throw py::value_error(std::string(names[i]) + " must be a 2-D array (x, z)");
  }
  for (int i = 1; i < 3; ++i)
    if (a[i].shape(0) != a[0].shape(0) || a[i].shape(1) != a[0].shape(1))
      throw py::value_error("vp, vs and rho must have one shape");
  if (a[0].shape(0) > std::numeric_limits<int>::max() || a[0].shape(1) > std::numeric_limits<int>::max())
    throw py::value_error("the medium has more nodes than a run can take");
  g.n_x = static_cast<int>(a[0].shape(0));
  g.n_z = static_cast<int>(a[0].shape(1));
  std::vector<float>* out[3] = {&g.vp, &g.vs, &g.rho};
  for (int i = 0; i < 3; ++i) out[i]->assign(a[i].data(), a[i].data() + a[i].size());
}

MediumGrid medium_of(py::handle medium) {
  if (py::isinstance<Nodes>(medium)) return medium.cast<const Nodes&>().grid;
  if ((py::isinstance<py::tuple>(medium) || py::isinstance<py::list>(medium)) && py::len(medium) == 3) {
    const py::sequence v = py::reinterpret_borrow<py::sequence>(medium);
    MediumGrid g;
    take_arrays(g, v[0], v[1], v[2]);
    g.on_grid_points = true;
    return g;
  }
  throw py::type_error("medium takes (vp, vs, rho) on the grid points or cheb2d.Nodes");
}

// ---- Files: written aside, moved in when the run completes ------------------

// The run writes into a fresh folder inside outdir; when it completes, its
// files replace those of outdir, and a run that fails or is interrupted
// leaves outdir as it was. From before the run to the last file moved in,
// it holds the seisfile's lock in outdir, as the program holds it in its
// folder: one run at a time writes the files of a stem there.
class StagingDir {
 public:
  StagingDir(const fs::path& outdir, const std::string& seisfile) : outdir_(outdir) {
    const std::string stem = run_stem(seisfile);
    const fs::path folder = fs::path(stem).parent_path();
    if (fs::path(stem).is_absolute() || std::find(folder.begin(), folder.end(), "..") != folder.end())
      throw py::value_error("with outdir, seisfile names files inside outdir, not '" + stem + "'");
    make_folder(outdir_);
    lock_.acquire(outdir_ / (stem + run_lock_suffix), stem);
    clear_stale_folders();
    // Made under a name no run clears, held, then given the name of a
    // staging folder: every folder of that name is held by its run.
    std::string made = (outdir_ / (std::string(new_prefix) + "XXXXXX")).string();
    if (::mkdtemp(made.data()) == nullptr) fail_errno(outdir_, errno);
    held_ = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held_ < 0 || ::flock(held_, LOCK_SH) != 0) {
      const int err = errno;
      ::rmdir(made.c_str());
      fail_errno(outdir_, err);
    }
    dir_ = outdir_ / (std::string(staging_prefix) + made.substr(made.size() - 6));
    if (::rename(made.c_str(), dir_.c_str()) != 0) {
      const int err = errno;
      ::rmdir(made.c_str());
      fail_errno(outdir_, err);
    }
    // Folders of the stem that exist in outdir exist here too; a missing
    // one fails the run as it fails the program.
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(outdir_ / folder, ec)) make_folder(dir_ / folder);
  }
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  ~StagingDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (held_ >= 0) ::close(held_);
  }

  const fs::path& path() const { return dir_; }

  // Moves the files in, after checking that every one can be: a name
  // taken by a folder fails as the program fails to open it.
  void commit() {
    std::vector<std::pair<fs::path, fs::path>> moves;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      const fs::path target = outdir_ / fs::relative(it->path(), dir_);
      if (fs::is_directory(target, ec)) fail("cannot open", target, EISDIR);
      moves.emplace_back(it->path(), target);
    }
    if (ec) fail("cannot read", dir_, ec.value());
    for (const auto& [from, to] : moves)
      if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot write", to, errno);
  }

  // A message of the run with the staging folder named as outdir.
  std::string as_outdir(std::string message) const {
    const std::string from = dir_.string(), to = outdir_.string();
    for (std::size_t at = message.find(from); at != std::string::npos; at = message.find(from, at + to.size()))
      message.replace(at, from.size(), to);
    return message;
  }

 private:
  [[noreturn]] static void fail(const char* what, const fs::path& file, int err) {
    const std::string message = std::string(what) + " " + file.string() + ": " + std::strerror(err);
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
  }
  // OSError(errno, its text, the path), as Python's own calls raise it.
  [[noreturn]] static void fail_errno(const fs::path& file, int err) {
    errno = err;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, file.string().c_str());
    throw py::error_already_set();
  }
  // A folder made where missing; a file or anything else in its place is
  // refused as Python refuses it (NotADirectoryError).
  static void make_folder(const fs::path& dir) {
    std::error_code ec;
    const fs::file_status st = fs::status(dir, ec);
    if (fs::exists(st) && !fs::is_directory(st)) fail_errno(dir, ENOTDIR);
    fs::create_directories(dir, ec);
    if (ec) fail_errno(dir, ec.value());
  }

  // Staging folders of runs that ended without removing theirs (killed):
  // a folder that no run holds any more.
  void clear_stale_folders() const {
    std::error_code ec;
    for (fs::directory_iterator it(outdir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(staging_prefix, 0) != 0 || !it->is_directory(ec) || it->is_symlink(ec)) continue;
      const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::error_code gone;
        fs::remove_all(it->path(), gone);
      }
      ::close(fd);
    }
  }

  static constexpr const char* staging_prefix = ".cheb2d-run-";
  static constexpr const char* new_prefix = ".cheb2d-new-";
  RunLock lock_;
  fs::path outdir_, dir_;
  int held_ = -1;  // the staging folder, held (flock) while the run goes
};

// ---- Ctrl-C ------------------------------------------------------------------

std::atomic<bool> sigint_seen{false};

extern "C" void note_sigint(int) { sigint_seen.store(true); }

// While a run on the main thread steps, Ctrl-C only marks the run to stop
// after its step: the interpreter's own handler would wait for the run to
// give the interpreter back. The interpreter's handler is put back after
// the run and then handles the interrupt.
class InterruptGuard {
 public:
  InterruptGuard() {
    sigint_seen.store(false);
    const py::module_ threading = py::module_::import("threading");
    if (!threading.attr("current_thread")().is(threading.attr("main_thread")())) return;
    struct sigaction now {};
    if (::sigaction(SIGINT, nullptr, &now) != 0 || now.sa_handler == SIG_IGN || now.sa_handler == SIG_DFL) return;
    struct sigaction ours {};
    ours.sa_handler = note_sigint;
    sigemptyset(&ours.sa_mask);
    installed_ = ::sigaction(SIGINT, &ours, &previous_) == 0;
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  ~InterruptGuard() { restore(); }

  bool installed() const { return installed_; }
  void restore() {
    if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
    installed_ = false;
  }

 private:
  bool installed_ = false;
  struct sigaction previous_ {};
};

// A task that ends the run between two steps throws this.
struct RunStopped {};

// ---- Results -------------------------------------------------------------------

// What a run hands back, taken from its state at set-up, at each snapshot
// and at the last step. Every store is made at set-up.
struct Results {
  int npx = 0, npz = 0, nr = 0, nrt = 0, nsnap = 0, nfields = 0, isamp = 1, ssamp = 0, unstable_step = 0;
  float dt = 0.0f;
  std::vector<float> x, z, src, receivers, offsets, seismograms, snapshots;
  // With the setting pressure: p at each receiver.
  bool with_pressure = false;
  std::vector<float> pressure;
  std::vector<std::string> station_names, snapshot_fields;
  SetupSummary summary{};

  void set_up(const State& s) {
    npx = s.grid.npx();
    npz = s.grid.npz();
    nr = std::max(0, receiver_count(s));
    nrt = s.nt / s.isamp;
    isamp = s.isamp;
    ssamp = s.ssamp;
    dt = s.dt;
    nsnap = s.ssamp > 0 ? s.nt / s.ssamp : 0;
    x = s.xco;
    z = s.zco;
    src.assign(s.src.begin() + 1, s.src.begin() + 1 + 2 * static_cast<std::ptrdiff_t>(s.nt));
    for (int r = 1; r <= nr; ++r) {
      const ModelPoint at = receiver_position(s, r);
      receivers.push_back(at.x);
      receivers.push_back(at.z);
      offsets.push_back(receiver_offset(s, r));
    }
    station_names = cheb2d::station_names(s);
    summary = setup_summary(s);
    // Samples past the seismogram store are not kept: they stay NaN.
    seismograms.assign(2 * static_cast<std::size_t>(nr) * nrt, std::numeric_limits<float>::quiet_NaN());
    snapshot_fields = s.settings.snapshot_fields;
    nfields = static_cast<int>(snapshot_fields.size());
    snapshots.assign(static_cast<std::size_t>(nsnap) * nfields * npx * npz, 0.0f);
    with_pressure = s.settings.pressure;
    if (with_pressure) pressure.assign(static_cast<std::size_t>(nr) * nrt, std::numeric_limits<float>::quiet_NaN());
  }

  // The fields of the setting snapshot_fields, as the snapshot files hold them.
  void take_snapshot(State& s) {
    const int k = s.it / s.ssamp - 1;
    if (k < 0 || k >= nsnap) return;
    float* out = snapshots.data() + static_cast<std::size_t>(k) * nfields * npx * npz;
    for (int f = 0; f < nfields; ++f)
      visit_union_grid(s.layout, [&](int patch, int point) {
        *out++ = snapshot_plane(s, static_cast<std::size_t>(f), patch)[point];
      });
  }

  // At the last step; a run that became unstable ends early, and the
  // snapshots it did not take are NaN, as its files hold them.
  void take_seismograms(const State& s) {
    unstable_step = s.unstable_step;
    if (nsnap > 0 && s.it < s.nt)
      std::fill(snapshots.begin() + static_cast<std::ptrdiff_t>(s.it / s.ssamp) * 2 * npx * npz, snapshots.end(),
                std::numeric_limits<float>::quiet_NaN());
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(nr) * nrt, s.seis_capacity);
    std::copy(s.seisx.begin(), s.seisx.begin() + n, seismograms.begin());
    std::copy(s.seisz.begin(), s.seisz.begin() + n, seismograms.begin() + static_cast<std::ptrdiff_t>(nr) * nrt);
    if (with_pressure) std::copy(s.seisp.begin(), s.seisp.begin() + n, pressure.begin());
  }
};

// ---- Progress and interrupts ---------------------------------------------------

// The caller's progress callable, at most every quarter second and after
// the last step, and the check for Ctrl-C after every step. A failure of
// the callable ends the run; it is raised when the run has ended.
class Watch {
 public:
  using Clock = std::chrono::steady_clock;
  Watch(py::object progress, bool interruptible)
      : progress_(std::move(progress)), interruptible_(interruptible), last_(Clock::now()) {}

  void after_step(const State& s) {
    last_step_ = s.it;
    if (interruptible_ && sigint_seen.load()) throw RunStopped{};
    if (progress_.is_none()) return;
    const Clock::time_point now = Clock::now();
    if (now - last_ < interval && s.it != s.nt) return;
    last_ = now;
    py::gil_scoped_acquire gil;
    try {
      progress_(s.it, s.nt);
    } catch (py::error_already_set&) {
      failure_ = std::current_exception();
      throw RunStopped{};
    }
  }

  std::exception_ptr failure() const { return failure_; }
  int last_step() const { return last_step_; }

 private:
  static constexpr Clock::duration interval = std::chrono::milliseconds(250);
  py::object progress_;
  bool interruptible_;
  Clock::time_point last_;
  int last_step_ = 0;
  std::exception_ptr failure_;
};

// ---- The run's results in Python ------------------------------------------------

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

[[noreturn]] void raise_import_error() {
  raise(PyExc_ImportError,
        "to_stream needs ObsPy, which is not installed for this interpreter; without it, export the run's files "
        "to SAC or SU with cheb2d-export (ObsPy and Seismic Unix read those), or take run.seismograms, "
        "run.times and run.station_names as they are");
}

struct Run {
  py::object parameters, seismograms, times, receivers, receiver_offsets, snapshots, grid, source_time_function;
  py::object pressure = py::none();
  py::object log, setup, station_names, snapshot_fields;
  double sampling_rate = 0.0;
  int unstable_step = 0;
};

// A Run pickles as its fields, in this order.
py::tuple state_of(const Run& r) {
  return py::make_tuple(r.parameters, r.seismograms, r.times, r.receivers, r.receiver_offsets, r.snapshots, r.grid,
                        r.source_time_function, r.log, r.setup, r.station_names, r.snapshot_fields, r.pressure,
                        r.sampling_rate, r.unstable_step);
}

Run run_of_state(const py::tuple& t) {
  if (py::len(t) != 15) throw py::value_error("not the pickled state of cheb2d.Run");
  Run r;
  py::object* fields[] = {
      &r.parameters,           &r.seismograms, &r.times, &r.receivers,     &r.receiver_offsets, &r.snapshots, &r.grid,
      &r.source_time_function, &r.log,         &r.setup, &r.station_names, &r.snapshot_fields,  &r.pressure};
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = t[i];
  r.sampling_rate = t[13].cast<double>();
  r.unstable_step = t[14].cast<int>();
  return r;
}

// The seismograms as an ObsPy Stream: a trace per station and component,
// v_x traces first, each with the sample at t = 0 in front (the medium at
// rest), starting at UTCDateTime(0), as ObsPy reads the SAC files of the
// export.
py::object to_stream(const Run& r) {
  py::module_ obspy;
  try {
    obspy = py::module_::import("obspy");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    raise_import_error();
  }
  const py::module_ np = py::module_::import("numpy");
  const py::object stream = obspy.attr("Stream")();
  const py::object start = obspy.attr("UTCDateTime")(0);
  const py::sequence names = r.station_names;
  const py::ssize_t nr = py::len(names);
  const char* const channels[2] = {"VX", "VZ"};
  for (py::ssize_t c = 0; c < 2; ++c)
    for (py::ssize_t k = 0; k < nr; ++k) {
      const py::object trace = r.seismograms[py::make_tuple(c, k)];
      const py::object data = np.attr("concatenate")(py::make_tuple(np.attr("zeros")(1, "float32"), trace));
      py::dict header;
      header["network"] = "";
      header["station"] = names[k];
      header["location"] = "";
      header["channel"] = channels[c];
      header["sampling_rate"] = r.sampling_rate;
      header["starttime"] = start;
      stream.attr("append")(obspy.attr("Trace")(py::arg("data") = data, py::arg("header") = header));
    }
  return stream;
}

py::tuple range(const Range& r) { return py::make_tuple(float_of(r.lo), float_of(r.hi)); }

py::dict setup_of(const SetupSummary& m) {
  py::dict d;
  d["vs"] = range(m.vs);
  d["vp"] = range(m.vp);
  d["rho"] = range(m.rho);
  d["dx"] = range(m.dx);
  d["dz"] = range(m.dz);
  d["stability_x"] = float_of(m.stability_x);
  d["stability_z"] = float_of(m.stability_z);
  d["dmx"] = range(m.dmx);
  d["dmz"] = range(m.dmz);
  // Every patch of a run with breaks, in order (column along x and row
  // along z from 0): where it lies, its intervals and stability factors.
  py::list patches;
  for (const PatchSummary& q : m.patches) {
    py::dict e;
    e["column"] = q.column;
    e["row"] = q.row;
    e["x"] = range(q.x);
    e["z"] = range(q.z);
    e["nx"] = q.nx;
    e["nz"] = q.nz;
    e["dx"] = range(q.dx);
    e["dz"] = range(q.dz);
    e["stability_x"] = float_of(q.stability_x);
    e["stability_z"] = float_of(q.stability_z);
    patches.append(e);
  }
  d["patches"] = patches;
  return d;
}

Run run_of(const Parameters& p, Results&& r, const std::string& console) {
  Run run;
  // A copy: the caller's Parameters may change after the run.
  run.parameters = py::cast(Parameters(p));
  std::vector<double> times(static_cast<std::size_t>(r.nrt));
  for (int k = 1; k <= r.nrt; ++k) times[k - 1] = static_cast<double>(k) * r.isamp * static_cast<double>(r.dt);
  run.seismograms = array_of(std::move(r.seismograms), {2, r.nr, r.nrt});
  run.times = array_of(std::move(times), {r.nrt});
  run.receivers = array_of(std::move(r.receivers), {r.nr, 2});
  run.receiver_offsets = array_of(std::move(r.offsets), {r.nr});
  run.snapshots = array_of(std::move(r.snapshots), {r.nsnap, r.nfields, r.npx, r.npz});
  py::list fields;
  for (const std::string& f : r.snapshot_fields) fields.append(text_of(f));
  run.snapshot_fields = fields;
  if (r.with_pressure) run.pressure = array_of(std::move(r.pressure), {r.nr, r.nrt});
  const auto npx = static_cast<py::ssize_t>(r.x.size()), npz = static_cast<py::ssize_t>(r.z.size());
  run.grid = py::make_tuple(array_of(std::move(r.x), {npx}), array_of(std::move(r.z), {npz}));
  const auto ns = static_cast<py::ssize_t>(r.src.size());
  run.source_time_function = array_of(std::move(r.src), {ns});
  run.log = text_of(console);
  run.setup = setup_of(r.summary);
  py::list names;
  for (const std::string& n : r.station_names) names.append(text_of(n));
  run.station_names = names;
  run.sampling_rate = 1.0 / (static_cast<double>(r.isamp) * static_cast<double>(r.dt));
  run.unstable_step = r.unstable_step;
  return run;
}

// The message of a failed run, without the program's "cheb2d: " and its
// line end.
std::string message_of(const std::string& err) {
  std::string m = err;
  const std::string prefix = "cheb2d: ";
  const std::size_t at = m.rfind(prefix);
  if (at != std::string::npos) m = m.substr(at + prefix.size());
  while (!m.empty() && m.back() == '\n') m.pop_back();
  return m;
}

// The program's warnings on its error stream, as Python warnings.
void warn_lines(const std::string& err) {
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cheb2d: ", 0) == 0) line = line.substr(8);
    if (!line.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, line.c_str(), 2) != 0) throw py::error_already_set();
  }
}

// The most threads a run takes, per processor of the machine.
constexpr long long threads_per_processor = 4;

Run run(const Parameters& params, py::object outdir, py::object threads, py::object progress, py::object medium) {
  RunOptions options;
  if (!threads.is_none()) {
    // More threads than a few a processor only slow a run down, and a
    // runtime asked for millions spends minutes making them.
    const long long processors = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    const long long most = threads_per_processor * processors;
    long long n = 0;
    if (!whole_number_of(threads, "threads", n) || n < 1 || n > most)
      throw py::value_error("threads must be from 1 to " + std::to_string(most) + " (" +
                            std::to_string(threads_per_processor) + " times the " + std::to_string(processors) +
                            " processors of this machine; None: the program's default), got " +
                            py::str(threads).cast<std::string>());
    options.threads = static_cast<int>(n);
  }
  if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be a callable taking (step, nt)");
  MediumGrid nodes;
  if (!medium.is_none()) {
    nodes = medium_of(medium);
    options.medium = &nodes;
  }
  std::optional<StagingDir> staging;
  if (outdir.is_none()) {
    options.write_files = false;
  } else {
    staging.emplace(path_of(outdir), params.seisfile);
    options.outdir = staging->path();
  }

  Results results;
  options.on_setup = [&](const State& s) { results.set_up(s); };
  options.tasks.push_back(
      {[](const State& s) { return s.ssamp > 0 && s.it % s.ssamp == 0; }, [&](State& s) { results.take_snapshot(s); }});
  options.tasks.push_back(
      {[](const State& s) { return is_last_step(s); }, [&](State& s) { results.take_seismograms(s); }});
  InterruptGuard guard;
  Watch watch(progress, guard.installed());
  options.tasks.push_back({[](const State&) { return true; }, [&](State& s) { watch.after_step(s); }});

  std::ostringstream console, err;
  int status = exit_ok;
  bool stopped = false;
  std::exception_ptr failure;
  {
    py::gil_scoped_release free_interpreter;
    try {
      status = cheb2d::run(params, console, err, options);
    } catch (const RunStopped&) {
      stopped = true;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  const bool interruptible = guard.installed();
  guard.restore();
  if (interruptible && sigint_seen.load()) {
    // The interpreter's handler decides, as if the signal came now; its
    // plain KeyboardInterrupt gets the step the run stopped after.
    const std::string where =
        "the run stopped after step " + std::to_string(watch.last_step()) + " of " + std::to_string(params.nt);
    PyErr_SetInterrupt();
    if (PyErr_CheckSignals() != 0) {
      py::error_already_set e;
      if (stopped && e.matches(PyExc_KeyboardInterrupt) && py::len(e.value().attr("args")) == 0)
        raise(PyExc_KeyboardInterrupt, where);
      throw e;
    }
    if (stopped) raise(PyExc_KeyboardInterrupt, where);
  }
  if (watch.failure()) std::rethrow_exception(watch.failure());
  if (failure) std::rethrow_exception(failure);
  if (stopped) throw std::logic_error("the run stopped without a reason");
  const std::string message = staging ? staging->as_outdir(message_of(err.str())) : message_of(err.str());
  if (status == exit_bad_parameters) throw InputError(message);
  // An unstable run wrote all its files: its results come back, flagged,
  // and the program's line about it comes as a warning.
  if (status != exit_ok && status != exit_unstable)
    raise(message.rfind("not enough memory", 0) == 0 ? PyExc_MemoryError : PyExc_OSError, message);
  if (staging) staging->commit();
  warn_lines(err.str());
  return run_of(params, std::move(results), console.str());
}

const char* const run_doc = R"(Runs the simulation these parameters describe, in this process, and
returns its results as a Run.

outdir     None: no file is written. A folder (made if missing): the run's
           files, byte for byte those of the program; they appear when the
           run completes, and a run that fails or is interrupted leaves the
           folder as it was.
threads    threads of the time loop; None: OMP_NUM_THREADS, else every
           processor, as the program takes.
progress   a callable progress(step, nt), called at most every 0.25 s and
           after the last step; an exception it raises ends the run.
medium     model_type 4 only: (vp, vs, rho), arrays of shape (nx + 1, nz + 1)
           holding each grid point's values, or cheb2d.Nodes; line 3 is then
           not read. Checked as a media file is.

The interpreter is free while the run steps. Ctrl-C stops the run after the
step it is in and raises KeyboardInterrupt. A refused parameter set raises
ParameterError with the program's message, an output file that cannot be
written OSError, another run writing the same seisfile in outdir
RunLockedError.)";

const char* const run_class_doc = R"(The results of a run.

seismograms           float32 (2, receivers, samples): v_x and v_z at each
                      receiver, every isamp steps (the _x and _z files)
times                 float64 (samples,): the time of each sample, s
sampling_rate         samples per second, 1 / (isamp dt), Hz
station_names         the receivers' station names: the receivers file's, else
                      R001, R002, ...
receivers             float32 (receivers, 2): x and z of each receiver, m
receiver_offsets      float32 (receivers,): x offset from the source, m (_rec)
snapshots             float32 (snapshots, fields, nx + 1, nz + 1): the fields of
                      snapshot_fields (v_x and v_z unless the setting names
                      others) on the grid every ssamp steps (_x_snp, _z_snp, ...)
snapshot_fields       the fields' keys, in the order of the snapshots' axis 1
pressure              float32 (receivers, samples): the pressure p at each
                      receiver with the setting pressure = yes (_p), else None
grid                  (x, z): float32 coordinates of the grid lines, m (_xco, _zco)
source_time_function  float32 (2 nt,): samples dt / 2 apart (_src)
log                   the console log (lines end in CR LF)
setup                 the set-up report's figures: vs, vp, rho, dx, dz, dmx, dmz
                      as (min, max), stability_x, stability_z; patches: one dict
                      per patch of a run with breaks (column, row, x, z, nx, nz,
                      dx, dz, stability_x, stability_z), empty for one patch
unstable              whether v_x or v_z became NaN or infinite (the program's
                      exit status 4; a RuntimeWarning says where and when)
unstable_step         the first step after which it was, 0 for a stable run
parameters            the Parameters of the run)";

}  // namespace

void bind_run(py::module_& m) {
  py::class_<Nodes>(m, "Nodes",
                    "A regular grid of nodes for model_type 4, as a media file holds: node (i, j) lies at\n"
                    "(x0 + i dx, z0 + j dz); vp, vs and rho are arrays of shape (n_x, n_z). Grid points are\n"
                    "interpolated bilinearly; points outside the nodes take the nearest edge node.")
      .def(py::init([](py::handle vp, py::handle vs, py::handle rho, float x0, float z0, float dx, float dz) {
             Nodes n;
             take_arrays(n.grid, vp, vs, rho);
             n.grid.x0 = x0;
             n.grid.z0 = z0;
             n.grid.dx = dx;
             n.grid.dz = dz;
             return n;
           }),
           py::arg("vp"), py::arg("vs"), py::arg("rho"), py::kw_only(), py::arg("x0"), py::arg("z0"), py::arg("dx"),
           py::arg("dz"));

  py::class_<Run>(m, "Run", run_class_doc)
      .def_readonly("parameters", &Run::parameters)
      .def_readonly("seismograms", &Run::seismograms)
      .def_readonly("times", &Run::times)
      .def_readonly("receivers", &Run::receivers)
      .def_readonly("receiver_offsets", &Run::receiver_offsets)
      .def_readonly("snapshots", &Run::snapshots)
      .def_readonly("pressure", &Run::pressure)
      .def_readonly("grid", &Run::grid)
      .def_readonly("source_time_function", &Run::source_time_function)
      .def_readonly("log", &Run::log)
      .def_readonly("setup", &Run::setup)
      .def_property_readonly("unstable", [](const Run& r) { return r.unstable_step > 0; })
      .def_readonly("unstable_step", &Run::unstable_step)
      .def_readonly("station_names", &Run::station_names)
      .def_readonly("snapshot_fields", &Run::snapshot_fields)
      .def_readonly("sampling_rate", &Run::sampling_rate)
      .def("to_stream", &to_stream,
           "The seismograms as an ObsPy Stream (needs ObsPy): a trace per station and component (channels VX\n"
           "and VZ), each with the sample at t = 0 in front, starting at UTCDateTime(0). Without ObsPy:\n"
           "ImportError, which names the files of cheb2d-export that ObsPy reads (SAC, SU).")
      .def(py::pickle(&state_of, &run_of_state))
      .def("__repr__", [](const Run& r) {
        return "<cheb2d.Run " + py::str(r.parameters.attr("seisfile")).cast<std::string>() + ": seismograms " +
               py::str(r.seismograms.attr("shape")).cast<std::string>() + ", snapshots " +
               py::str(r.snapshots.attr("shape")).cast<std::string>() + ">";
      });

  m.def("_run", &run, py::arg("params"), py::arg("outdir") = py::none(), py::arg("threads") = py::none(),
        py::arg("progress") = py::none(), py::arg("medium") = py::none(), run_doc);
  // run is a Python function around _run so that it pickles by its name
  // (ProcessPoolExecutor.map(cheb2d.run, ...)): a bound C++ function does not.
  py::exec(R"(
def run(params, outdir=None, threads=None, progress=None, medium=None):
    return _run(params, outdir=outdir, threads=threads, progress=progress, medium=medium)
run.__doc__ = _run.__doc__
)",
           m.attr("__dict__"));
}

}  // namespace cheb2d::python
