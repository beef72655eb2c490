// The HDF5 format of the export: <stem>.h5, the whole run in one file for
// runs too large for text: the seismograms as the run recorded them, the
// snapshots of every field, the grid, the receivers with their station
// names, and the parameters and settings as attributes. Written with
// Debian's libhdf5, without modification times, so that one run gives one
// file.
#include <hdf5.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "export_formats.hpp"
#include "files/run_names.hpp"
#include "files/text.hpp"
#include "reading/parameter_file.hpp"
#include "run/snapshot_fields.hpp"
#include "run/steps.hpp"
#include "seismogram_traces.hpp"
#include "version.hpp"

namespace cheb2d::tools {

namespace fs = std::filesystem;

namespace {

constexpr const char* h5_suffix = ".h5";

// Throwing status_file_error from inside a writer ends the export before its commit, so the
// temporary files are removed.
[[noreturn]] void fail(const fs::path& path, const std::string& what) {
  throw ToolError(status_file_error, quoted(path) + ": HDF5 could not " + what);
}

// An HDF5 identifier closed by its own function when it goes.
class Handle {
 public:
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    // HDF5 reports a failed create or open by a negative identifier, and then there is nothing to
    // close.
    if (id_ >= 0) close_(id_);
  }
  operator hid_t() const { return id_; }
  bool valid() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// Writes one HDF5 file. Groups are made first, then filled through the identifiers they return,
// and close() comes last: it is the step that reports a failed flush, which the destructor cannot
// do.
class H5Writer {
 public:
  explicit H5Writer(const fs::path& path)
      : path_(path),
        gcpl_(H5Pcreate(H5P_GROUP_CREATE), H5Pclose),
        dcpl_(H5Pcreate(H5P_DATASET_CREATE), H5Pclose),
        file_(create(path), H5Fclose) {
    if (!file_.valid()) fail(path, "create the file");
    // HDF5 records object times by default, and a list takes effect when an object is created with
    // it, so both are set before the first group or dataset is made.
    H5Pset_obj_track_times(gcpl_, false);
    H5Pset_obj_track_times(dcpl_, false);
  }

  hid_t file() const { return file_; }

  // A group of the file's root; closed with the writer.
  hid_t group(const char* name) {
    // The caller gets a plain identifier and must not close it; groups_ keeps it for close() or
    // the destructor.
    const hid_t g = H5Gcreate2(file_, name, H5P_DEFAULT, gcpl_, H5P_DEFAULT);
    if (g < 0) fail(path_, std::string("create the group ") + name);
    groups_.push_back(g);
    return g;
  }

  template <class T>
  void dataset(hid_t where, const char* name, const std::vector<hsize_t>& shape, const T* data) {
    // The shape is given slowest dimension first, and data must hold the product of its entries in
    // that order; nothing here checks it. A zero entry makes an empty dataset.
    const Handle space(H5Screate_simple(static_cast<int>(shape.size()), shape.data(), nullptr), H5Sclose);
    // The memory type is the machine's own and the file type is fixed as little-endian, so HDF5
    // converts where they differ and the file is the same on every machine.
    const hid_t type = mem_type<T>();
    const Handle set(H5Dcreate2(where, name, file_type<T>(), space, H5P_DEFAULT, dcpl_, H5P_DEFAULT), H5Dclose);
    if (!set.valid() || H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0)
      fail(path_, std::string("write the dataset ") + name);
  }

  // Fixed-length strings, NUL padded, of the longest one's length.
  void strings(hid_t where, const char* name, const std::vector<std::string>& values) {
    // Starts at 1 because HDF5 has no fixed-length string of size 0, as an empty list or all-empty
    // names would otherwise ask for.
    std::size_t width = 1;
    for (const std::string& v : values) width = std::max(width, v.size());
    std::string packed;
    // HDF5 reads the values at a fixed stride: "A1" and "STA12" give width 5, and "A1" is followed
    // by three NULs.
    for (const std::string& v : values) packed += v + std::string(width - v.size(), '\0');
    const Handle type(string_type(width), H5Tclose);
    const hsize_t n = values.size();
    const Handle space(H5Screate_simple(1, &n, nullptr), H5Sclose);
    const Handle set(H5Dcreate2(where, name, type, space, H5P_DEFAULT, dcpl_, H5P_DEFAULT), H5Dclose);
    if (!set.valid() || H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, packed.data()) < 0)
      fail(path_, std::string("write the dataset ") + name);
  }

  template <class T>
  void attribute(hid_t where, const char* name, T value) {
    const Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    const Handle a(H5Acreate2(where, name, file_type<T>(), space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!a.valid() || H5Awrite(a, mem_type<T>(), &value) < 0) fail(path_, std::string("write the attribute ") + name);
  }

  // Text attributes as variable-length UTF-8 strings, which h5py reads as str.
  void attribute(hid_t where, const char* name, const std::string& value) {
    const Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    const Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    const Handle a(H5Acreate2(where, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    // For a variable-length string HDF5 expects the address of a char pointer, not the characters
    // themselves, hence &text below.
    const char* text = value.c_str();
    if (!a.valid() || H5Awrite(a, type, &text) < 0) fail(path_, std::string("write the attribute ") + name);
  }

  void close() {
    // After this the group identifiers are no longer valid. Clearing the list keeps the destructor
    // from closing them a second time.
    for (const hid_t g : groups_) H5Gclose(g);
    groups_.clear();
    if (H5Fflush(file_, H5F_SCOPE_GLOBAL) < 0) fail(path_, "write the file");
  }
  ~H5Writer() {
    // Finds groups only when an exception came before close(). They must go before file_ does,
    // since HDF5 keeps a file open while objects in it are open.
    for (const hid_t g : groups_) H5Gclose(g);
  }

 private:
  static hid_t create(const fs::path& path) { return H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT); }
  static hid_t string_type(std::size_t width) {
    // The copy belongs to the caller, who must close it, unlike the library's own types that
    // mem_type and file_type return.
    const hid_t t = H5Tcopy(H5T_C_S1);
    H5Tset_size(t, width);
    H5Tset_strpad(t, H5T_STR_NULLPAD);
    return t;
  }
  template <class T>
  static hid_t mem_type() {
    // T may only be one of these three types; a further one needs a line here and in file_type.
    if constexpr (std::is_same_v<T, float>) return H5T_NATIVE_FLOAT;
    if constexpr (std::is_same_v<T, double>) return H5T_NATIVE_DOUBLE;
    if constexpr (std::is_same_v<T, std::int32_t>) return H5T_NATIVE_INT32;
  }
  template <class T>
  static hid_t file_type() {
    if constexpr (std::is_same_v<T, float>) return H5T_IEEE_F32LE;
    if constexpr (std::is_same_v<T, double>) return H5T_IEEE_F64LE;
    if constexpr (std::is_same_v<T, std::int32_t>) return H5T_STD_I32LE;
  }

  fs::path path_;
  Handle gcpl_, dcpl_, file_;
  std::vector<hid_t> groups_;
};

// The parameter file as the run read it, its text and its values.
struct ParameterText {
  std::string text;
  Parameters values;
};

ParameterText parameter_text(const RunFiles& files) {
  std::ifstream in = open_parameter_file(files.params());
  ParameterText p;
  // The file is read once and the values are parsed from that copy, so the text and the values
  // stored in the export come from the same bytes.
  p.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::istringstream again(p.text);
  p.values = read_parameter_file(again);
  return p;
}

void write_parameters(H5Writer& h5, const ParameterText& p) {
  h5.attribute(h5.file(), "parameter_file", p.text);
  const hid_t params = h5.group("parameters");
  for (const ParameterLine& l : parameter_lines()) {
    switch (l.kind) {
      case FieldKind::name: h5.attribute(params, l.name, trimmed(p.values.*l.text)); break;
      // The cast selects an integer type that mem_type and file_type know.
      case FieldKind::integer: h5.attribute(params, l.name, static_cast<std::int32_t>(p.values.*l.integer)); break;
      case FieldKind::real: h5.attribute(params, l.name, p.values.*l.real); break;
      case FieldKind::header: break;
    }
  }
  const hid_t settings = h5.group("settings");
  // A key may occur only once: HDF5 refuses a second attribute of the same name, and attribute()
  // then throws.
  for (const SettingLine& s : p.values.setting_lines) h5.attribute(settings, s.key.c_str(), s.value);
}

FormatWriter for_run(ExportedRun& run, std::ostream& notes) {
  const State& s = run.state();
  // The results are dropped on purpose: these calls make the run read and check its files now,
  // while a ToolError still comes before any output, and keep the values for the writer.
  run.x_coordinates();
  run.z_coordinates();
  run.receiver_positions();
  run.offsets();
  // Without receivers or samples the seismogram files are not asked for, and the writer makes
  // datasets with a zero dimension instead.
  const bool seismograms = run.files().receivers() > 0 && run.files().samples_per_trace() > 0;
  if (seismograms) {
    const Seismograms& seis = run.seismograms();
    if (seis.overflowed())
      notes << seis.cut_note(s.settings.seismogram_capacity) << ": the HDF5 file holds the whole ones\n";
  }
  run.snapshots();
  ParameterText params = parameter_text(run.files());
  // The run is captured by reference and must outlive the writer, while the parameters are moved
  // into it.
  return [&run, seismograms, params = std::move(params)](ExportStaging& staging) {
    const State& s = run.state();
    H5Writer h5(staging.file(run.files().path(h5_suffix)));
    // Literals are wrapped in std::string because a bare const char* would choose the template
    // overload, which has no HDF5 type for it.
    h5.attribute(h5.file(), "format", std::string("cheb2d run"));
    h5.attribute(h5.file(), "version", std::string(version));
    h5.attribute(h5.file(), "seisfile", run_stem(s.seisfile));
    write_parameters(h5, params);

    const std::vector<float>& xco = run.x_coordinates();
    const std::vector<float>& zco = run.z_coordinates();
    const hid_t grid = h5.group("grid");
    h5.dataset(grid, "x", {xco.size()}, xco.data());
    h5.dataset(grid, "z", {zco.size()}, zco.data());

    const int complete = seismograms ? run.seismograms().complete : 0;
    const std::vector<SegyTrace> traces = traces_of(run, complete);
    std::vector<float> rx, rz, offset;
    for (const SegyTrace& t : traces) {
      rx.push_back(static_cast<float>(t.x));
      rz.push_back(static_cast<float>(t.depth));
    }
    // The offsets cover the run's receivers, but only those with whole traces are exported: with
    // 12 of 17 complete, the first 12 offsets and names are kept, matching the rows of the
    // seismograms.
    offset.assign(run.offsets().begin(), run.offsets().begin() + complete);
    std::vector<std::string> names = station_names(s);
    names.resize(static_cast<std::size_t>(complete));
    const hid_t receivers = h5.group("receivers");
    h5.dataset(receivers, "x", {rx.size()}, rx.data());
    h5.dataset(receivers, "z", {rz.size()}, rz.data());
    h5.dataset(receivers, "offset", {offset.size()}, offset.data());
    h5.strings(receivers, "name", names);

    const hid_t seis_group = h5.group("seismograms");
    const int nrt = seismograms ? run.seismograms().samples : 0;
    std::vector<double> times(static_cast<std::size_t>(nrt));
    // The first sample lies one interval after time zero: with isamp 5 and dt 0.001 the times are
    // 0.005, 0.010 and so on. Casting k first makes the whole product double.
    for (int k = 1; k <= nrt; ++k) times[static_cast<std::size_t>(k - 1)] = static_cast<double>(k) * s.isamp * s.dt;
    h5.dataset(seis_group, "times", {times.size()}, times.data());
    h5.attribute(seis_group, "interval", static_cast<double>(s.isamp) * static_cast<double>(s.dt));
    for (std::size_t c = 0; c < trace_components().size(); ++c) {
      static const std::vector<float> none;
      const std::vector<float>& v = seismograms ? component_values(run.seismograms(), c) : none;
      std::string name = trace_components()[c].channel;
      // The inner cast is needed because tolower is undefined for a negative char.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Traces are stored receiver after receiver, so each row is one receiver's trace: sample k
      // of row r, both from 0, is value r * nrt + k.
      h5.dataset(seis_group, name.c_str(), {static_cast<hsize_t>(complete), static_cast<hsize_t>(nrt)}, v.data());
    }

    const Snapshots& snaps = run.snapshots();
    const hid_t snap_group = h5.group("snapshots");
    std::vector<std::int32_t> steps;
    std::vector<double> snap_times;
    for (int k = 1; k <= snaps.count; ++k) {
      // Snapshots are numbered from 1, so with ssamp 50 the steps are 50, 100, 150. A run without
      // any gets empty steps and times.
      steps.push_back(k * s.ssamp);
      snap_times.push_back(static_cast<double>(k) * s.ssamp * s.dt);
    }
    h5.dataset(snap_group, "steps", {steps.size()}, steps.data());
    h5.dataset(snap_group, "times", {snap_times.size()}, snap_times.data());
    // Snapshot, then x, then z, with z varying fastest; this has to agree with the order of the
    // points in snaps.fields.
    const std::vector<hsize_t> shape = {static_cast<hsize_t>(snaps.count), static_cast<hsize_t>(s.grid.npx()),
                                        static_cast<hsize_t>(s.grid.npz())};
    const std::vector<const SnapshotField*> fields = chosen_snapshot_fields(s);
    // Both lists follow the setting snapshot_fields, so one index pairs a field's key with its
    // values. With no snapshots the list is empty and no field dataset is written.
    for (std::size_t f = 0; f < snaps.fields.size(); ++f)
      h5.dataset(snap_group, fields[f]->key, shape, snaps.fields[f].data());
    // A failed flush throws here, before the commit. The file itself is closed when h5 goes at the
    // end of the writer, so it is renamed only after that.
    h5.close();
  };
}

}  // namespace

ExportFormat hdf5_format() {
  // The empty survey list and the null function belong together: the help text looks at the first
  // and export_survey at the second to pass this format over.
  return {"HDF5",  {h5_suffix}, "the whole run: seismograms, snapshots, grid, receivers, parameters and settings",
          for_run, {},          nullptr};
}

}  // namespace cheb2d::tools
