// The whole medium: vp, vs and rho on the model's pictures, with the layer
// boundaries of a layered medium or the node grid of a gridded one drawn
// over them.
#include <algorithm>
#include <cmath>

#include "page.hpp"
#include "setup/setup_summary.hpp"

namespace cheb2d::tools {

namespace {

// Lines of a node grid drawn at most, along each direction.
constexpr int max_node_lines = 40;
// The three maps share a row when the model is not much wider than deep.
constexpr int map_width = 400, map_height = 240;

// An unknown model type is named by its number. A known one gives its heading, followed by the
// medium file's name only when the model reads a file.
std::string model_name(const State& s) {
  const MediumModel* m = medium_model(s.model_type);
  if (m == nullptr) return "model_type " + std::to_string(s.model_type);
  std::string name = m->heading;
  if (m->file != MediumFileKind::none) name.append(" ").append(media_file_name(s.spare_name));
  return name;
}

// Depths at which a layered medium changes, inside the model. A file's
// layers give their tops; the built-in layers are found where the grid's
// rows change, halfway between the two rows.
std::vector<double> layer_boundaries(const State& s, MediumOverlay overlay) {
  // Stays empty for overlay kinds other than the two handled here; the depths come out in the
  // order of the layers or of the grid rows.
  std::vector<double> z;
  const double top = s.zco.front(), bottom = s.zco.back();
  if (overlay == MediumOverlay::file_layer_tops) {
    // Layer 0 is skipped because its top has no layer above it; a boundary is the top of each
    // later layer.
    for (std::size_t k = 1; k < s.medium.layers.size(); ++k) {
      const double t = s.medium.layers[k].z_top;
      // Both comparisons are strict, so a top lying exactly on the upper or lower edge of the
      // model gives no line there.
      if (t > top && t < bottom) z.push_back(t);
    }
  } else if (overlay == MediumOverlay::rows_that_change) {
    // Only column 0 is compared, row against row, so the result stands for the whole width only
    // when the medium does not vary along x.
    const GridShape& g = s.grid;
    const Plane mu = union_plane(s, [](const Patch& p, int q) { return p.mu[static_cast<std::size_t>(q)]; });
    const Plane lam = union_plane(s, [](const Patch& p, int q) { return p.lam[static_cast<std::size_t>(q)]; });
    const Plane rho = union_plane(s, [](const Patch& p, int q) { return p.rho[static_cast<std::size_t>(q)]; });
    for (int iz = 1; iz <= g.nz; ++iz) {
      const std::size_t above = static_cast<std::size_t>(g.at(0, iz - 1)), here = static_cast<std::size_t>(g.at(0, iz));
      // The comparison is exact, and a change in any one of the three parameters counts. With rows
      // at 10 m and 12 m on either side of a change, the boundary is put at 11 m.
      if (mu[above] != mu[here] || lam[above] != lam[here] || rho[above] != rho[here])
        z.push_back(
            (static_cast<double>(s.zco[static_cast<std::size_t>(iz - 1)]) + s.zco[static_cast<std::size_t>(iz)]) / 2);
    }
  }
  return z;
}

// The positions c0 + k d (k < n) inside [lo, hi], every `step`-th of them.
std::vector<double> node_lines(double c0, double d, int n, double lo, double hi, int& step) {
  // Rounds n / max_node_lines up, so at most 40 lines remain: n = 100 gives step 3 and the nodes
  // 0, 3, ..., 99, which are 34 lines. The max keeps the step at 1 when n is 0. The step goes back
  // to the caller for the caption.
  step = std::max(1, (n + max_node_lines - 1) / max_node_lines);
  std::vector<double> out;
  for (int k = 0; k < n; k += step) {
    const double c = c0 + k * d;
    // Nodes beyond the model are dropped after the step is chosen, so a file grid larger than the
    // model shows fewer lines than the limit allows.
    if (c >= lo && c <= hi) out.push_back(c);
  }
  return out;
}

// What is drawn over the maps, in model coordinates. It is worked out once and shared by the three
// maps, and empty vectors draw nothing.
struct Overlay {
  std::vector<double> boundaries;  // depths
  std::vector<double> node_x, node_z;
  std::string caption;  // HTML
};

// A model without a table entry, or one with no overlay, returns everything empty, and
// medium_section then leaves out the note.
Overlay medium_overlay(const State& s) {
  Overlay o;
  const MediumModel* m = medium_model(s.model_type);
  const MediumOverlay overlay = m != nullptr ? m->overlay : MediumOverlay::none;
  if (overlay == MediumOverlay::rows_that_change || overlay == MediumOverlay::file_layer_tops) {
    o.boundaries = layer_boundaries(s, overlay);
    std::string depths;
    for (double z : o.boundaries) depths += (depths.empty() ? "" : ", ") + short_number(z, 5) + " m";
    o.caption = o.boundaries.empty() ? "no layer boundary inside the model"
                                     : "dashed: layer boundaries at depth " + depths +
                                           (overlay == MediumOverlay::rows_that_change
                                                ? " (between the grid rows where the medium changes)"
                                                : " (the tops of the file's layers)");
  } else if (overlay == MediumOverlay::file_node_grid) {
    const MediumGrid& g = s.medium.grid;
    int step_x = 1, step_z = 1;
    o.node_x = node_lines(g.x0, g.dx, g.n_x, s.xco.front(), s.xco.back(), step_x);
    o.node_z = node_lines(g.z0, g.dz, g.n_z, s.zco.front(), s.zco.back(), step_z);
    o.caption = "dotted: the medium file's node grid, " + std::to_string(g.n_x) + " × " + std::to_string(g.n_z) +
                " nodes from (" + short_number(g.x0, 6) + ", " + short_number(g.z0, 6) + ") m, " +
                short_number(g.dx, 6) + " m × " + short_number(g.dz, 6) + " m apart";
    if (step_x > 1 || step_z > 1)
      o.caption += " (every " + std::to_string(step_x) + "th line along x, every " + std::to_string(step_z) +
                   "th along z drawn)";
    o.caption += "; between nodes the medium is bilinear, beyond them it takes the nearest edge";
  }
  return o;
}

std::string medium_map(const Page& page, const PixelFrame& f, const std::vector<float>& values, const char* name,
                       const char* unit, const char* file, const Overlay& overlay) {
  // The iterators are dereferenced at once, so the plane must not be empty. The range comes from
  // the grid values, and bilinear resampling cannot go outside it.
  const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
  const float lo = *lo_it, hi = *hi_it;
  // A plane is stored row by row: neighbours along x are adjacent and the next depth is npx values
  // on. The snapshots in movie.cpp are stored the other way round.
  const std::vector<float> pixels = f.resample(GridView{values.data(), 1, page.run.state().grid.npx()});
  Image image = sequential_image(pixels, f.width(), f.height(), lo, hi);
  // The markers become part of the PNG's pixels, while boundaries and node lines are added to the
  // plot as vector lines.
  mark_geometry(image, f, page);
  write_png(page.dir / file, image);
  const std::string bar = std::string(name) + " (" + unit + ")";
  SvgPlot plot = model_plot(f, lo, hi > lo ? hi : lo, bar);
  // The picture is stretched between the frame's edges in metres, the same coordinates the overlay
  // lines use, so the two stay aligned whatever the pixel size.
  plot.image(file, f.x_of(0), f.x_of(f.width()), f.z_of(0), f.z_of(f.height()));
  const double x0 = f.x_of(0), x1 = f.x_of(f.width()), z0 = f.z_of(0), z1 = f.z_of(f.height());
  for (double z : overlay.boundaries) plot.line(x0, z, x1, z, "boundary");
  for (double x : overlay.node_x) plot.line(x, z0, x, z1, "node");
  for (double z : overlay.node_z) plot.line(x0, z, x1, z, "node");
  mark_absorbing_layer(plot, f, page.run.state());
  plot.axes("x (m)", "depth z (m)");
  plot.title(name);
  plot.colour_bar(std::string("bar-") + name, map_colours(sequential, 0, 1), lo, hi > lo ? hi : lo, bar);
  const std::string range = lo == hi ? short_number(lo, 6) + " " + unit + " everywhere"
                                     : short_number(lo, 6) + " … " + short_number(hi, 6) + " " + unit;
  return figure(plot.str(), escape(std::string(name) + ": " + range));
}

}  // namespace

// Builds the overlay and the pixel frame once and passes them to each medium_map call, so that the
// maps of vp, vs and rho have the same extent and the same lines. Each call also writes its PNG
// into the page's directory.
std::string medium_section(const Page& page) {
  const State& s = page.run.state();
  const Plane vp = union_plane(s, vp_at), vs = union_plane(s, vs_at);
  const Plane rho = union_plane(s, [](const Patch& p, int q) { return p.rho[static_cast<std::size_t>(q)]; });
  const Overlay overlay = medium_overlay(s);
  std::string html = "<section id=\"medium\"><h2>Medium: " + escape(model_name(s)) + "</h2>";
  if (!overlay.caption.empty()) html += "<p class=\"note\">" + escape(overlay.caption) + ".</p>";
  html += "<div class=\"row\">";
  const PixelFrame f = model_frame(s, map_width, map_height);
  html += medium_map(page, f, vp, "vp", "m/s", "medium_vp.png", overlay);
  html += medium_map(page, f, vs, "vs", "m/s", "medium_vs.png", overlay);
  html += medium_map(page, f, rho, "rho", "kg/m³", "medium_rho.png", overlay);
  return html + "</div></section>";
}

}  // namespace cheb2d::tools
