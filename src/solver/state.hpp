// The one body of state that every step of a run reads and writes.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "files/record.hpp"
#include "files/run_record.hpp"
#include "parallel/ranks.hpp"
#include "reading/medium_file.hpp"
#include "reading/setting_files.hpp"
#include "reading/settings.hpp"
#include "setup/interpolation.hpp"
#include "solver/join.hpp"
#include "solver/patch.hpp"

namespace cheb2d {

class PatchSpread;  // parallel/spread.hpp

// Source samples the store holds at least (more when 2 nt + 2 needs more).
inline constexpr int src_min_samples = 40000;
// Seismogram values each component's store holds unless a run sets its own
// (setting seismogram_capacity).
inline constexpr long long default_seis_capacity = 1000000;

// Single-precision 1/6, the fourth-order Runge-Kutta weight.
inline constexpr double rk4_weight = static_cast<double>(1.0f / 6.0f);

struct SnapshotPlanes;  // run/snapshot_fields.hpp

struct State {
  // Storage for one patch of the given shape and a seismogram store of the
  // given capacity (values per component), all zero.
  explicit State(const GridShape& g = {}, long long seis_capacity = default_seis_capacity);
  ~State();
  // Makes every patch and the seismogram store anew for another layout or
  // capacity; the parameters already read are kept.
  void allocate(const PatchLayout& layout, long long seis_capacity);
  // The seismogram stores alone, anew, for another capacity: `values` of
  // it (all, when not given).
  void allocate_seismograms(long long seis_capacity, long long values = -1);

  // The patches of the run and where they lie (one patch without breaks).
  PatchLayout layout;
  std::vector<Patch> patches;
  // The ranks that step the patches (one_rank() in a single process), how
  // the patches are spread over them and the exchange of the copies of
  // their shared nodes (none on one rank).
  Ranks* ranks = &one_rank();
  std::unique_ptr<PatchSpread> spread;
  EdgeLink* edge_link = nullptr;
  // The edges the patches share, with both sides' materials at every node
  // (made with the medium; none for one patch).
  std::vector<SharedEdge> joins;
  // The union grid of the patches (settings nx and nz summed over the
  // columns and rows), the grid of the output files.
  GridShape grid;
  // Grid points over the patches this process steps, a shared node once in
  // each patch that holds it: the points a team shares out.
  int patch_points() const;
  // Whether the absorbing layer reaches some patch.
  bool has_absorbing_layer() const;

  // Name group: 50-character texts, blank padded.
  std::string seisfile = std::string(50, ' ');
  std::string spare_name = std::string(50, ' ');

  // Parameter group.
  int nt = 0, it = 0, isx = 0, isz = 0, source_type = 0, ibound = 0;
  int ixa = 0, ixe = 0, irec = 0, isamp = 0, izrec = 0, it0 = 0;
  int istretch = 0, model_type = 0, icheck = 0, ssamp = 0, tord = 0;
  float dx = 0.0f, dt = 0.0f;
  // Source time function, indexed 1..size()-1 (element 0 is unused);
  // sized at set-up to max(40000, 2 nt + 2) samples.
  std::vector<float> src;

  // Medium and field group.
  float aa = 0.0f, vs0 = 0.0f, vp0 = 0.0f, rho0 = 0.0f;
  // The medium read from the file of line 3 (model_type 3 and 4).
  Medium medium;
  // The attenuation of the medium (none: elastic), made with it.
  std::optional<RunAttenuation> attenuation;

  // Geometry group.
  float alpha = 0.0f, xmax = 0.0f, zmax = 0.0f, xxs = 0.0f, zzs = 0.0f;
  float gammax = 0.0f, gammaz = 0.0f;
  // The union grid lines along x and z (each break once).
  std::vector<float> xco, zco;

  // What the files of the settings hold, as read: the receivers, the source
  // time function and the sources.
  std::vector<ModelPoint> receiver_points;
  // The station names the receivers file gives, in file order (none when
  // it gives none: station_names() names them by number).
  std::vector<std::string> receiver_names;
  TimeFunctionFile time_function;
  std::vector<PointSourceLine> point_sources;
  // The interpolation weights of receiver_points in the patches that hold
  // them, built with the grid.
  std::vector<PointWeights> receiver_weights;
  // What the source distribution reads at each receiver of receiver_weights
  // (interpolated in its patch as the field is): one value per source
  // term, receiver after receiver (the patch's gauss alone when there are
  // no terms). The stored field lacks the source's present term, which a
  // receiver adds.
  std::vector<float> receiver_source;
  // Set while the time loop's team samples the receivers of a receivers
  // file, so that el_output leaves them.
  bool receivers_on_team = false;

  // Parameter-file line on which each parameter and setting was read (for
  // messages).
  std::map<std::string, int> param_line;
  // The settings after the 32 parameter lines, as written and as values.
  std::vector<SettingLine> setting_lines;
  Settings settings;

  // Threads asked for the time step (1: the step runs on the calling thread
  // only), and the size of the team that runs it (set by each evolve call;
  // it can be smaller when the OpenMP runtime adjusts team sizes to the load).
  int threads = 1;
  int team_size = 1;
  // The seismogram stores, position p at [p - 1]: seis_capacity is the
  // cap on positions (those past it are dropped), and each store holds the
  // positions the run records up to it.
  long long seis_capacity = default_seis_capacity;
  // seisp holds the pressure with the setting pressure (empty without).
  std::vector<float> seisx, seisz, seisp;
  long long seis_dropped = 0;
  // The first step after which v_x or v_z was not finite somewhere (0: none).
  int unstable_step = 0;

  // Directory that receives the output files (the working directory by default).
  std::filesystem::path outdir;
  // False: no output file is written (every name is empty), for a caller
  // that takes the results from the state.
  bool write_files = true;
  // Files that stay open until the end of the run: one snapshot file per
  // field of the setting snapshot_fields, in its order.
  OutputFile gauss_file, seis_x_file, seis_z_file;
  OutputFile seis_p_file;  // with the setting pressure
  std::vector<std::unique_ptr<OutputFile>> snapshot_files;
  // The snapshot fields computed from v_x and v_z, made at set-up.
  std::unique_ptr<SnapshotPlanes> snapshot_planes;
  // The run record: the parameters as read, and a line for each file once
  // it is complete.
  RunRecord record;
  // Warnings about likely mistakes, found while the file is read and the
  // run set up.
  std::vector<std::string> warnings;

  // The file name for a suffix, run_file_name of seisfile in outdir (empty
  // when the run writes no file).
  std::filesystem::path output_path(const std::string& suffix) const;
  // Completes and closes every file still open, and records each; throws
  // FileError on failure.
  void close_files();
  // Adds a closed file to the run record.
  void record_file(const OutputFile& f);
};

// A value of every patch's points on the union grid, (ix, iz) at
// grid.at(ix, iz), each shared node's from the patch union_point names:
// value(patch, point).
template <class Value>
Plane union_plane(const State& s, Value&& value) {
  Plane out(static_cast<std::size_t>(s.grid.npts()));
  for (int iz = 0; iz <= s.grid.nz; ++iz)
    for (int ix = 0; ix <= s.grid.nx; ++ix) {
      const PatchPoint at = union_point(s.layout, ix, iz);
      out[static_cast<std::size_t>(s.grid.at(ix, iz))] = value(s.patches[static_cast<std::size_t>(at.patch)], at.point);
    }
  return out;
}

}  // namespace cheb2d
