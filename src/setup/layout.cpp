// The layout of a run's patches from its settings: where the breaks lie,
// the intervals of each column and row, and the grid lines of each column
// and row that make the union grid. Pure functions of the parameters (and,
// for z_breaks = layers, of the layered media file), so that a tool can
// rebuild a run's grid without running it.
#include <cmath>

#include "run/steps.hpp"

namespace cheb2d {

std::vector<float> layer_breaks(const std::vector<MediumLayer>& layers, float zmax) {
  std::vector<float> breaks;
  for (std::size_t k = 1; k < layers.size(); ++k) {
    const float z = layers[k].z_top;
    if (z > 0.0f && z < zmax && (breaks.empty() || z > breaks.back())) breaks.push_back(z);
  }
  return breaks;
}

namespace {

// One value for every column (row), or one value each.
std::vector<int> per_patch(const std::vector<int>& values, std::size_t count) {
  return values.size() == count ? values : std::vector<int>(count, values.front());
}

}  // namespace

PatchLayout layout_of(const Settings& set, float zmax, const std::vector<MediumLayer>& layers) {
  PatchLayout l;
  l.x_breaks = set.x_breaks;
  l.z_breaks = set.z_breaks_at_layers ? layer_breaks(layers, zmax) : set.z_breaks;
  l.nx = per_patch(set.nx, l.x_breaks.size() + 1);
  l.nz = per_patch(set.nz, l.z_breaks.size() + 1);
  return l;
}

PatchLayout patch_layout(const State& s) { return layout_of(s.settings, s.zmax, s.medium.layers); }

GridAxis patch_axis(int n, int istretch, float gamma, float start, float end, bool start_breaks, bool end_breaks) {
  GridAxis a = build_axis(n, istretch, gamma, static_cast<float>(static_cast<double>(end) - start));
  if (start != 0.0f)
    for (float& c : a.co) c = static_cast<float>(static_cast<double>(start) + c);
  if (start_breaks) a.co.front() = start;
  if (end_breaks) a.co.back() = end;
  return a;
}

std::vector<GridAxis> column_axes(const PatchLayout& l, int istretch, float gammax, float xmax) {
  std::vector<GridAxis> axes;
  for (int i = 0; i < l.columns(); ++i)
    axes.push_back(patch_axis(l.nx[static_cast<std::size_t>(i)], istretch, gammax, l.x_start(i), l.x_end(i, xmax),
                              i > 0, i + 1 < l.columns()));
  return axes;
}

std::vector<GridAxis> row_axes(const PatchLayout& l, int istretch, float gammaz, float zmax) {
  std::vector<GridAxis> axes;
  for (int j = 0; j < l.rows(); ++j)
    axes.push_back(patch_axis(l.nz[static_cast<std::size_t>(j)], istretch, gammaz, l.z_start(j), l.z_end(j, zmax),
                              j > 0, j + 1 < l.rows()));
  return axes;
}

std::vector<float> union_lines(const std::vector<GridAxis>& axes) {
  std::vector<float> lines;
  for (const GridAxis& a : axes) lines.insert(lines.end(), a.co.begin() + (lines.empty() ? 0 : 1), a.co.end());
  return lines;
}

}  // namespace cheb2d
