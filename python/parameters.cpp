// cheb2d.Parameters: the parameter file's 27 values and its settings, by
// the file's names, read and written by the program's own reader and writer.
#include <Python.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "files/text.hpp"
#include "module.hpp"
#include "reading/parameter_file.hpp"
#include "run/steps.hpp"

namespace cheb2d::python {

namespace {

// The name of a parameter in Python: the file's name, except that dt is
// dt_ms, so that it cannot be taken for seconds.
std::string python_name(const ParameterLine& l) { return std::string(l.name) == "dt" ? "dt_ms" : l.name; }

// What each value means and its unit, for help().
const char* meaning(const std::string& name) {
  // The keys are the names python_name gives, so the time step stands under dt_ms, not dt. The
  // table is built on the first call and kept for later ones.
  static const std::vector<std::pair<std::string, const char*>> meanings = {
      {"seisfile", "stem of every output file name (line 2, 50 characters)"},
      {"spare_name", "model_type 3, 4 and 5: the media file (line 3, 50 characters); not read otherwise"},
      {"nt", "number of time steps"},
      {"dt_ms", "time step in milliseconds, as line 5 of the file holds it"},
      {"tord", "Runge-Kutta order: 1, 2 or 4"},
      {"model_type",
       "1 homogeneous, 2 three built-in layers, 3 layers from a file, 4 nodes from a file or arrays, 5 nodes from "
       "NumPy or SEG-Y arrays a file names"},
      {"vs0", "S velocity, m/s (model_type 1)"},
      {"vp0", "P velocity, m/s (model_type 1)"},
      {"rho0", "density, kg/m^3 (model_type 1)"},
      {"xxs", "source x, m"},
      {"zzs", "source z (depth), m"},
      {"source_type", "1 v_x, 2 v_z, 3 sigma_xx and sigma_zz (explosion), 4 sigma_xz; other: no source"},
      {"aa", "Ricker dominant frequency, Hz; 0 gives a two-sample pulse"},
      {"alpha", "width of the Gaussian bell exp(-r^2/alpha^2), m; 0 puts the source on the nearest grid point"},
      {"ixa", "grid index (x) of the first receiver"},
      {"ixe", "grid index (x) that bounds the receiver line"},
      {"irec", "receiver spacing in grid indices"},
      {"izrec", "grid index (z) of the receiver line"},
      {"isamp", "seismogram sampling interval, steps"},
      {"ssamp", "snapshot interval, steps (<= 0: no snapshots)"},
      {"ibound", "1 free surfaces, 2 absorbing, 3 free surface at z = 0 and absorbing elsewhere, 4 circular"},
      {"icheck", "interval, in steps, of the velocity ranges and the run-time prediction"},
      {"xmax", "model width, m"},
      {"zmax", "model depth, m"},
      {"istretch", "1 stretches the grid (arcsine mapping); other values: no stretching"},
      {"gammax", "stretching along x, 0 < |gamma| <= 1 (istretch 1)"},
      {"gammaz", "stretching along z, 0 < |gamma| <= 1 (istretch 1)"},
  };
  for (const auto& [n, m] : meanings)
    if (n == name) return m;
  // A value line without an entry here still binds; its attribute then has an empty docstring.
  return "";
}

// Puts the Python name in front of the reason, as in "(nt): needs 10 columns as ...", and throws
// the InputError that run also uses for refused parameters.
[[noreturn]] void refuse(const std::string& name, const std::string& why) {
  throw InputError("(" + name + "): " + why);
}

// Characters of UTF-8 text as the reader counts columns (a byte that is
// not UTF-8 counts as one): the length of the Python string text_of gives.
std::size_t characters(const std::string& bytes) { return static_cast<std::size_t>(py::len(text_of(bytes))); }

// The line holds a pointer to the member of Parameters it describes, and its kind tells which of
// the three pointers applies. Names lose the blanks that set_value pads them with.
py::object get_value(const Parameters& p, const ParameterLine& l) {
  switch (l.kind) {
    case FieldKind::name: return text_of(without_trailing_blanks(p.*l.text));
    case FieldKind::integer: return py::int_(p.*l.integer);
    case FieldKind::real: return float_of(p.*l.real);
    case FieldKind::header: break;
  }
  // Callers skip header lines, which hold no value, so None just completes the switch.
  return py::none();
}

// Python's bool is a subclass of int and passes PyNumber_Check, so without this test True would be
// stored as 1.
bool is_bool(py::handle v) { return PyBool_Check(v.ptr()); }

// The member is assigned after the checks have passed, so a refused value leaves the old one in
// place. A wrong type raises TypeError; a value of the right type that the file cannot hold goes
// through refuse.
void set_value(Parameters& p, const ParameterLine& l, py::handle value) {
  const std::string name = python_name(l);
  switch (l.kind) {
    case FieldKind::name: {
      if (!py::isinstance<py::str>(value)) throw py::type_error(name + " takes a str");
      const std::string text = bytes_of(value);
      // The file is read by line, so a line break inside a name would push the values after it
      // onto the wrong lines.
      if (text.find_first_of("\n\r") != std::string::npos) refuse(name, "a name cannot hold a line break");
      // Columns are counted in characters, not bytes: "é" is two bytes of UTF-8 but one column.
      const std::size_t n = characters(text);
      // This check must come before the padding below, where name_field_width - n is unsigned and
      // would wrap round for a longer name.
      if (n > name_field_width) refuse(name, std::to_string(n) + " characters, more than the 50 of the field");
      // A name of 4 characters gets 46 blanks. With characters beyond ASCII the stored string is
      // longer than 50 bytes, though it still fills 50 columns.
      p.*l.text = text + std::string(name_field_width - n, ' ');
      return;
    }
    case FieldKind::integer: {
      long long v = 0;
      // False means the int is too large even for long long, so v cannot be used and the digits
      // come from Python's own str: 10**20 is reported as needing 21 columns.
      if (!whole_number_of(value, name, v)) {
        const std::string text = py::str(value).cast<std::string>();
        refuse(name, "needs " + std::to_string(text.size()) + " columns as " + text + ", more than the 8 of the field");
      }
      // Must precede the casts to int below, which would change the value: 3000000000 fits long
      // long but not int, and is refused as needing 10 columns.
      if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        refuse(name, "needs " + std::to_string(std::to_string(v).size()) + " columns as " + std::to_string(v) +
                         ", more than the 8 of the field");
      // Called for its exception alone, and the text is dropped: a value the field cannot hold is
      // refused when it is set, not later when the file is written.
      try {
        integer_field_text(static_cast<int>(v));
      } catch (const std::invalid_argument& e) {
        refuse(name, e.what());
      }
      p.*l.integer = static_cast<int>(v);
      return;
    }
    case FieldKind::real: {
      // PyNumber_Check lets ints and NumPy scalars through as well as floats, so bool has to be
      // excluded by name.
      if (is_bool(value) || py::isinstance<py::str>(value) || !PyNumber_Check(value.ptr()))
        throw py::type_error(name + " takes a float");
      // Converts as Python's float() does, so an int or an object with __float__ is accepted, and
      // an exception from that conversion reaches the caller unchanged.
      const double d = py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
      // Rounded once to single precision, as the reader rounds the field.
      const float f = static_cast<float>(d);
      // The test is on the rounded value, so it catches NaN, infinities and also doubles beyond
      // single precision, such as 1e39.
      if (!std::isfinite(f)) refuse(name, "must be a finite number of single precision, got " + std::to_string(d));
      try {
        real_field_text(f);
      } catch (const std::invalid_argument& e) {
        refuse(name, e.what());
      }
      p.*l.real = f;
      return;
    }
    case FieldKind::header: break;
  }
}

// A setting as written, else its default.
std::string setting_text(const Parameters& p, const SettingKey& k) {
  for (const SettingLine& s : p.setting_lines)
    if (s.key == k.key) return s.value;
  return k.default_value;
}

// A setting's text as a Python value: an int when it is a whole number,
// else a float when it is a number, else the text.
py::object setting_value(const std::string& text) {
  const py::str s = text_of(text);
  // The order matters, since float would accept whole numbers too: "120" becomes the int 120,
  // "0.5" fails as int and becomes a float, and "yes" fails both and stays text.
  for (const char* type : {"int", "float"}) {
    try {
      return py::module_::import("builtins").attr(type)(s);
    } catch (const py::error_already_set& e) {
      // ValueError means that the text is not such a number; another exception is not an answer
      // and is passed on.
      if (!e.matches(PyExc_ValueError)) throw;
    }
  }
  return s;
}

// The settings after a change, from their lines, as the reader forms them.
Settings settings_of(const std::vector<SettingLine>& lines) {
  // Starts from the defaults and applies the lines in order. The lines must have been accepted
  // before: their keys are looked up without a test for null, and the message read returns is not
  // looked at.
  Settings s;
  for (const SettingLine& l : lines) setting_key(l.key)->read(l.value, s);
  return s;
}

// None removes the setting's line; another value is turned into text, checked by the setting's own
// reader, and stored both as a line and in p.settings. The two must agree, since attributes are
// read from the lines while grid_of uses p.settings.
void set_setting(Parameters& p, const SettingKey& k, py::handle value) {
  std::vector<SettingLine> lines;
  for (const SettingLine& l : p.setting_lines)
    if (l.key != k.key) lines.push_back(l);
  if (value.is_none()) {
    p.setting_lines = lines;
    // A removed setting goes back to its default by reading the remaining lines afresh, because
    // p.settings does not keep what a value replaced.
    p.settings = settings_of(lines);
    p.lines.erase(k.key);
    return;
  }
  // Tested before the conversion to text, which would turn True into the string "True".
  if (is_bool(value)) throw py::type_error(std::string(k.key) + " takes a number or a str");
  // Numbers and strings take one path from here: 200 and "200" give the same line.
  const std::string text = bytes_of(py::str(value));
  // The test for empty text comes before front() and back(), which need at least one character.
  if (text.find_first_of("#\n\r") != std::string::npos || text.empty() || text.front() == ' ' || text.back() == ' ')
    refuse(k.key, "a setting's value is one line without '#' and without blanks around it");
  // The reader works on a copy, so a value it refuses leaves p unchanged. It returns its message,
  // which is empty when the value is accepted.
  Settings checked = p.settings;
  const std::string why = k.read(text, checked);
  if (!why.empty()) throw InputError(where(p.lines, k.key) + ": " + why);
  // An existing line is changed where it stands and a new one goes to the end, so the order of the
  // settings, which as_dict and repr show, survives a change.
  bool replaced = false;
  for (SettingLine& l : p.setting_lines)
    if (l.key == k.key) {
      l.value = text;
      replaced = true;
    }
  if (!replaced) p.setting_lines.push_back({k.key, text, 0});
  p.settings = checked;
}

// Looks up by the Python name: "dt_ms" finds the time step, while "dt" gives null, as does the
// name of a setting.
const ParameterLine* value_line(const std::string& python) {
  for (const ParameterLine& l : parameter_lines())
    if (l.kind != FieldKind::header && python_name(l) == python) return &l;
  return nullptr;
}

std::string known_names() {
  std::string list;
  for (const ParameterLine& l : parameter_lines())
    if (l.kind != FieldKind::header) list += (list.empty() ? "" : ", ") + python_name(l);
  // The comma needs no test here, since the value lines have already filled the list.
  for (const SettingKey& k : setting_keys()) list += std::string(", ") + k.key;
  return list;
}

// Shared by the TypeError for dt as a keyword and the AttributeError for assigning to it.
constexpr const char* dt_is_read_only =
    "dt is the time step in seconds and is read only: give dt_ms, in milliseconds as line 5 holds it";

void set_by_name(Parameters& p, const std::string& name, py::handle value) {
  if (const ParameterLine* l = value_line(name)) return set_value(p, *l, value);
  if (const SettingKey* k = setting_key(name)) return set_setting(p, *k, value);
  // Reached because value_line knows the time step as dt_ms; without this line dt would be
  // reported as an unknown parameter.
  if (name == "dt") throw py::type_error(dt_is_read_only);
  throw py::type_error("unknown parameter '" + name + "'; the parameters and settings are " + known_names());
}

// Fields are set one at a time in the order given, and an exception leaves the earlier ones set.
// Both callers therefore work on a new object, which is dropped when this throws.
void set_all(Parameters& p, const py::kwargs& fields) {
  for (const auto& [name, value] : fields) set_by_name(p, name.cast<std::string>(), value);
}

Parameters read_file(py::handle path) {
  const std::string name = path_of(path);
  // Must come before the open, which on a FIFO would already wait for a writer. A missing file
  // passes here and fails at the open below.
  refuse_unless_regular(name, "a parameter file");
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    // Python picks the exception class from errno, so a missing file raises FileNotFoundError.
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, name.c_str());
    throw py::error_already_set();
  }
  return read_parameter_file(in);
}

void write_file(const Parameters& p, py::handle path) {
  // The text is made before the file is opened, because opening empties it: if the writer throws,
  // an existing file keeps its contents.
  const std::string text = write_parameter_file(p);
  const std::string name = path_of(path);
  std::ofstream out(name, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so a write that fails at the very end, as on a full disk, shows in
  // the test that follows.
  out.close();
  if (!out) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, name.c_str());
    throw py::error_already_set();
  }
}

// Unlike ==, this tells 0.0 from -0.0 and finds a NaN equal to one with the same bits.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool equal(const Parameters& a, const Parameters& b) {
  for (const ParameterLine& l : parameter_lines()) {
    switch (l.kind) {
      case FieldKind::name:
        if (without_trailing_blanks(a.*l.text) != without_trailing_blanks(b.*l.text)) return false;
        break;
      case FieldKind::integer:
        if (a.*l.integer != b.*l.integer) return false;
        break;
      case FieldKind::real:
        if (!same_bits(a.*l.real, b.*l.real)) return false;
        break;
      case FieldKind::header: break;
    }
  }
  // Settings are compared as text with defaults filled in: a default written out equals one left
  // out, but "1" and "1.0" differ.
  for (const SettingKey& k : setting_keys())
    if (setting_text(a, k) != setting_text(b, k)) return false;
  return true;
}

// Values come in the order of the file. Settings appear when they have a line, so those left at
// their default are absent.
py::dict as_dict(const Parameters& p) {
  py::dict d;
  for (const ParameterLine& l : parameter_lines())
    if (l.kind != FieldKind::header) d[py::str(python_name(l))] = get_value(p, l);
  for (const SettingLine& s : p.setting_lines) d[py::str(s.key)] = setting_value(s.value);
  return d;
}

// Written as the constructor call with keywords. Python's repr of each value supplies the quotes
// and escapes of names.
std::string repr(const Parameters& p) {
  std::string out = "cheb2d.Parameters(";
  bool first = true;
  for (const auto& [name, value] : as_dict(p)) {
    out += (first ? "" : ", ") + name.cast<std::string>() + "=" + py::repr(value).cast<std::string>();
    first = false;
  }
  return out + ")";
}

py::tuple grid_of(const Parameters& p) {
  // The union grid of the patches the settings give (z_breaks = layers
  // needs the media file: without it, one row).
  const PatchLayout l = layout_of(p.settings, p.zmax, {});
  std::vector<float> x = union_lines(column_axes(l, p.istretch, p.gammax, p.xmax));
  std::vector<float> z = union_lines(row_axes(l, p.istretch, p.gammaz, p.zmax));
  // The sizes are taken first because array_of moves the vectors' storage into the arrays.
  const auto nx = static_cast<py::ssize_t>(x.size()), nz = static_cast<py::ssize_t>(z.size());
  return py::make_tuple(array_of(std::move(x), {nx}), array_of(std::move(z), {nz}));
}

const char* const class_doc = R"(The parameters of a run: the 27 values of the parameter file and the
settings after its 32 lines, by the file's names.

    Parameters(**fields)       values by name; those not given are 0 (names
                               blank), as an empty field of the file reads
    Parameters.read(path)      a parameter file, with its settings
    p.write(path)              a file that cheb2d reads back to the same values

Every value line of the file is an attribute with the file's name and unit
(xxs in m, vp0 in m/s, ...), except that line 5 is dt_ms, in milliseconds as
the file holds it; dt is the run's time step in seconds, read only. Each
setting (nx, nz, ...) is an attribute too: setting one writes its line,
None removes it. A value the file cannot hold, or a setting out of range,
raises ParameterError with the program's message.)";

}  // namespace

// The attributes are made from the tables parameter_lines and setting_keys, so an entry added to
// either becomes an attribute without a change here.
void bind_parameters(py::module_& m) {
  py::class_<Parameters> cls(m, "Parameters", class_doc);
  cls.def(py::init([](const py::kwargs& fields) {
            Parameters p;
            set_all(p, fields);
            return p;
          }),
          "Parameters from keyword arguments with the file's names; fields not given are 0 or blank.");
  for (const ParameterLine& l : parameter_lines()) {
    if (l.kind == FieldKind::header) continue;
    // The getter and setter keep this pointer for as long as the class exists, so the table must
    // stay in place after this function returns.
    const ParameterLine* line = &l;
    cls.def_property(
        python_name(l).c_str(), [line](const Parameters& p) { return get_value(p, *line); },
        [line](Parameters& p, py::handle v) { set_value(p, *line, v); }, meaning(python_name(l)));
  }
  // Setting it raises AttributeError, as for any attribute without a
  // setter, with the message that names dt_ms.
  cls.def_property(
      "dt",
      [](const Parameters& p) {
        // The factor is 0.001 in single precision, about 0.00100000005, widened to double. Writing
        // 0.001 instead could change the last bit of the result.
        return float_of(static_cast<float>(static_cast<double>(p.dt) * static_cast<double>(0.001f)));
      },
      [](Parameters&, py::handle) { throw py::attribute_error(dt_is_read_only); },
      "the run's time step in seconds: dt_ms * 0.001, rounded to single precision as the run rounds it");
  for (const SettingKey& k : setting_keys()) {
    const SettingKey* key = &k;
    cls.def_property(
        k.key, [key](const Parameters& p) { return setting_value(setting_text(p, *key)); },
        [key](Parameters& p, py::handle v) { set_setting(p, *key, v); },
        (std::string("setting: ") + k.meaning + " (default " + k.default_value + ", " + k.range + ")").c_str());
  }
  cls.def_static("read", &read_file, py::arg("path"), "Reads a parameter file and its settings.");
  cls.def("write", &write_file, py::arg("path"), "Writes the parameter file (and settings) these values give.");
  cls.def(
      "text", [](const Parameters& p) { return text_of(write_parameter_file(p)); }, "The parameter file as text.");
  cls.def(
      "copy",
      [](const Parameters& p, const py::kwargs& changes) {
        // The changes go to the copy, so the original stays as it was even when one of them is
        // refused.
        Parameters c = p;
        set_all(c, changes);
        return c;
      },
      "A copy, with the fields given changed.");
  // Pickled as the parameter file they write, which reads back to the
  // same values: ProcessPoolExecutor.map(cheb2d.run, ...) hands them over.
  cls.def(py::pickle([](const Parameters& p) { return py::make_tuple(py::bytes(write_parameter_file(p))); },
                     [](const py::tuple& state) {
                       // The state is a tuple of one bytes object. Bytes rather than str, since
                       // names may hold bytes that are not UTF-8.
                       if (py::len(state) != 1 || !py::isinstance<py::bytes>(state[0]))
                         throw py::value_error("not the pickled state of cheb2d.Parameters");
                       std::istringstream in(state[0].cast<std::string>());
                       return read_parameter_file(in);
                     }));
  cls.def("__copy__", [](const Parameters& p) { return p; });
  cls.def("__deepcopy__", [](const Parameters& p, py::handle) { return p; });
  cls.def("as_dict", &as_dict, "The values by name, then the settings written.");
  cls.def(
      "grid", &grid_of,
      "The x and z coordinates (float32, m) of the collocation grid these parameters give: nx + 1 and nz + 1 values.");
  // With is_operator, a comparison with an object of another type returns NotImplemented, so
  // Python answers False instead of raising TypeError.
  cls.def(
      "__eq__", [](const Parameters& a, const Parameters& b) { return equal(a, b); }, py::is_operator());
  cls.def("__repr__", &repr);
  // Equality goes by values that can change, so a hash would not stay valid; hash() raises
  // TypeError, and an instance cannot be a dict key or a set member.
  cls.attr("__hash__") = py::none();
}

}  // namespace cheb2d::python
