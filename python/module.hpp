// The Python module cheb2d: parameters, runs and their results as NumPy
// arrays, on the same library as the program.
#pragma once

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace cheb2d::python {

namespace py = pybind11;

// cheb2d.Parameters and its fields.
void bind_parameters(py::module_& m);
// cheb2d.run, cheb2d.Run and cheb2d.Nodes.
void bind_run(py::module_& m);

// Text the library holds as bytes (names, the console log) as a Python
// string: UTF-8, with bytes that are not UTF-8 kept as surrogate escapes.
py::str text_of(const std::string& bytes);
// A Python string as the library's bytes (the inverse of text_of).
std::string bytes_of(py::handle text);
// A single-precision value as a Python float: the shortest decimal that
// reads back as the value (0.17, not 0.17000000178813934).
py::float_ float_of(float v);
// A path-like object (str or os.PathLike) as a path string.
std::string path_of(py::handle path);
// An int argument: TypeError for anything but an int (a bool, a float, a
// str), false when it does not fit a long long (the caller's ValueError).
bool whole_number_of(py::handle value, const std::string& name, long long& out);
// Raises OSError, naming the path, when it is there but not a regular file
// (a FIFO would block the reading, a device never end).
void refuse_unless_regular(const std::string& path, const char* what);

// A NumPy array that owns `values`, without a copy.
template <class T>
py::array_t<T> array_of(std::vector<T>&& values, const std::vector<py::ssize_t>& shape) {
  auto* owner = new std::vector<T>(std::move(values));
  py::capsule free_when_done(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, owner->data(), free_when_done);
}

}  // namespace cheb2d::python
