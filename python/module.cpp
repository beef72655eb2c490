// The module's entry point: its errors, the record format, and the parts
// bound in parameters.cpp and run.cpp.
#include "module.hpp"

#include <Python.h>

#include <cstdlib>
#include <cstring>

#include "files/file_kind.hpp"
#include "files/record.hpp"
#include "files/run_lock.hpp"
#include "files/text.hpp"
#include "version.hpp"

namespace cheb2d::python {

// Bytes that are not valid UTF-8 become lone surrogates instead of an error: 0xff turns into
// U+DCFF, which bytes_of turns back into 0xff, so any byte string survives the round trip.
py::str text_of(const std::string& bytes) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  // A null result means Python has already set its exception; this carries it through the C++
  // frames.
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

std::string bytes_of(py::handle text) {
  PyObject* b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (b == nullptr) throw py::error_already_set();
  const py::bytes owned = py::reinterpret_steal<py::bytes>(b);
  return owned.cast<std::string>();
}

// Goes through the decimal text so that Python shows the short form: if the text of 0.1f is "0.1",
// the result is 0.1, where plain widening would give 0.10000000149011612. A NaN fails the
// comparison below and is widened directly.
py::float_ float_of(float v) {
  const double shortest = std::strtod(shortest_text(v).c_str(), nullptr);
  // Double rounding could in principle move the decimal to a neighbour.
  return py::float_(static_cast<float>(shortest) == v ? shortest : static_cast<double>(v));
}

// os.fspath accepts str, bytes and path objects and raises TypeError for the rest. A bytes path is
// taken unchanged; a str goes through bytes_of.
std::string path_of(py::handle path) {
  const py::object p = py::module_::import("os").attr("fspath")(path);
  if (py::isinstance<py::bytes>(p)) return p.cast<std::string>();
  return bytes_of(p);
}

// Returns false, with no Python exception set, when the integer does not fit a long long; out is
// then -1 and must not be used. A wrong type throws instead.
bool whole_number_of(py::handle value, const std::string& name, long long& out) {
  // bool is a subclass of int and would pass the index check, so it is refused by name. Floats
  // have no __index__; NumPy integers do.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) throw py::type_error(name + " takes an int");
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  out = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // -1 is also a valid value, so only a pending exception marks a failure.
  if (out == -1 && PyErr_Occurred()) throw py::error_already_set();
  return overflow == 0;
}

// An empty kind lets the path through; any other becomes part of the OSError message.
void refuse_unless_regular(const std::string& path, const char* what) {
  const std::string kind = not_regular_kind(path);
  if (kind.empty()) return;
  const std::string message = "'" + path + "' is " + kind + ", not " + what;
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

namespace {

// The program's text records of values, as its files hold them.
py::bytes records(const py::array_t<float, py::array::c_style | py::array::forcecast>& values) {
  std::string out;
  out.reserve(static_cast<std::size_t>(values.size()) * (real_width + 2));
  const float* v = values.data();
  // The array type has already converted the input to contiguous float32 in C order, so one flat
  // index visits every element whatever the shape.
  for (py::ssize_t i = 0; i < values.size(); ++i) append_real_record(out, v[i]);
  return py::bytes(out);
}

}  // namespace

}  // namespace cheb2d::python

PYBIND11_MODULE(cheb2d, m) {
  namespace py = pybind11;
  using namespace cheb2d::python;
  m.doc() = R"(cheb2d: elastic P-SV waves in 2-D by Chebyshev collocation, the same
simulation as the cheb2d program, in this process, with NumPy arrays.

    p = cheb2d.Parameters.read("examples/homogeneous.par")
    run = cheb2d.run(p)                 # or run(p, outdir="out") for the files
    run.seismograms                     # (2, receivers, samples) float32

Parameters, run, Run, Nodes, ParameterError, records.)";
  m.attr("__version__") = cheb2d::version;
  // Refusals of the program (exit status 2) carry its message.
  py::register_exception<cheb2d::InputError>(m, "ParameterError", PyExc_ValueError);
  m.attr("ParameterError").attr("__doc__") =
      "A parameter set the program refuses (its exit status 2), with the program's message.";
  py::register_exception<cheb2d::RunLocked>(m, "RunLockedError", PyExc_OSError);
  m.attr("RunLockedError").attr("__doc__") =
      "Another run is writing the files of the same seisfile in outdir (the program's exit status 3).";
  // Exceptions other than FileError leave the rethrow uncaught, and pybind11 then offers them to
  // the other registered translators.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const cheb2d::FileError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    }
  });
  bind_parameters(m);
  bind_run(m);
  m.def("records", &records, py::arg("values"),
        "The text records the program writes for these values (float32, in C order): one a line, 15 columns "
        "and CR LF, as its output files hold them.");
}
