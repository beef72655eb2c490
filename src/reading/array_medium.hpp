// Media of model_type 5: vp, vs and rho on a regular grid of nodes, each an
// array of NumPy (.npy, or a member of an .npz) or a 2-D SEG-Y file, named
// by a description file on line 3 with the grid's origin and spacing. The
// nodes are interpolated onto the grid as those of a gridded media file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "reading/medium_file.hpp"

namespace cheb2d {

// A 2-D array of values, node (i, j) at i * n_z + j (x outer, z inner).
struct NodeArray {
  int n_x = 0, n_z = 0;
  std::vector<float> values;
};

// The largest array file read (4,000,000 nodes of 8 bytes, and headers).
inline constexpr std::size_t max_array_file_bytes = 64u << 20;

// An array from the bytes of a file: NumPy's .npy (float32, float64 or
// integers, either byte order, C or Fortran order, of shape (n_x, n_z)), an
// .npz archive (the member `member`.npy, stored or deflated), or a 2-D
// SEG-Y file (trace i the nodes of x index i, sample j those of z index j;
// IBM or IEEE floats or integers, big- or little-endian, fixed-length
// traces). Values are rounded to single precision as the media files' are:
// beyond it refused, below it the nearest float. Refusals throw InputError
// beginning with `label`.
NodeArray read_node_array(const std::string& bytes, const std::string& label, const std::string& member);

// The description file of line 3: `vp = FILE`, `vs = FILE`, `rho = FILE`,
// `origin = X0 Z0` and `spacing = DX DZ` lines ('#' comments, blank lines),
// each once. The named files are read relative to the working directory,
// as line 3 is. Throws InputError naming the file and the line.
MediumGrid read_array_medium(std::istream& description, const std::string& label);

}  // namespace cheb2d
