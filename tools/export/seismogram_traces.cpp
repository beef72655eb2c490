/*
 * Prepares a run's seismograms for the trace formats: it settles whether there is anything to
 * write, the interval in whole microseconds, where each receiver stands, and the zero sample in
 * front of each trace. The check for traces uses the parameters alone and can precede any reading
 * of the data. Cases with nothing to export add a note and yield false or null, while values a
 * format cannot hold throw ToolError. Putting the rest sample in front makes traces one longer
 * than recorded, which the length check already counts.
 */
#include "seismogram_traces.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "survey_shots.hpp"

namespace cheb2d::tools {

namespace {

// Seven significant digits, with an exponent for very large or small values: 1234.5678 reads
// 1234.568.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7G", v);
  return buf;
}

}  // namespace

Interval sample_interval(const State& s) {
  const double dt = s.dt;
  // With isamp 5 and dt 0.00012345 this is 617.25, so 617 is stored and the interval is marked as
  // rounded.
  const double exact = static_cast<double>(s.isamp) * dt * 1e6;
  const long long stored = std::llround(exact);
  // dt carries the rounding of its decimal input (a few units in its last
  // place); an interval within that of a whole number is that number.
  const double ulp = std::nextafter(s.dt, INFINITY) - dt;
  // The spacing is taken from s.dt itself, so it matches the type dt is stored in. An error in dt
  // grows with isamp and the factor to microseconds, so the tolerance grows with both.
  const double tolerance = 4.0 * s.isamp * ulp * 1e6;
  // Tests the rounded number: 0.5 microseconds becomes 1 and passes, 0.4 becomes 0 and is refused.
  if (stored < 1 || stored > segy_max_interval_us)
    throw ToolError(status_refused, "the sample interval isamp*dt = " + num(exact) +
                                        " microseconds does not fit SEG-Y (1 to " +
                                        std::to_string(segy_max_interval_us) + " whole microseconds)");
  return {exact, static_cast<int>(stored), std::fabs(exact - static_cast<double>(stored)) > tolerance};
}

void note_rounding(const Interval& iv, const char* format, std::ostream& notes) {
  if (iv.rounded)
    notes << "isamp*dt = " << num(iv.exact_us) << " microseconds is not a whole number of microseconds; the " << format
          << " headers say " << iv.stored_us << "\n";
}

bool seismograms_to_write(const RunFiles& run, const char* format, int max_samples, std::ostream& notes) {
  const int nr = run.receivers(), nrt = run.samples_per_trace();
  if (nr < 1) {
    notes << "no receivers (nr = " << nr << "): no " << format << " files written\n";
    return false;
  }
  if (nrt < 1) {
    notes << "nt < isamp: the run recorded no seismogram samples; no " << format << " files written\n";
    return false;
  }
  // The added sample at t = 0 counts too: with a bound of 32767, 32766 recorded samples pass and
  // 32767 are refused.
  if (max_samples > 0 && nrt + 1 > max_samples)
    throw ToolError(status_refused, "traces of " + std::to_string(nrt) +
                                        " samples (nt / isamp) and the one at t = 0 do not fit " + format +
                                        ", which stores at most " + std::to_string(max_samples) +
                                        " samples a trace: raise isamp or export a shorter run");
  return true;
}

const Seismograms* whole_seismograms(ExportedRun& run, const char* format, std::ostream& notes) {
  // The results are dropped here; the calls fix the order of reading, and traces_of asks for the
  // same data again.
  run.x_coordinates();
  run.z_coordinates();
  run.receiver_positions();
  run.offsets();
  const Seismograms& seis = run.seismograms();
  // The pointer does not own the seismograms: they belong to the run, which must outlive its use.
  if (!seis.overflowed()) return &seis;
  notes << seis.cut_note(run.state().settings.seismogram_capacity)
        << (seis.complete > 0 ? std::string(": the ") + format + " files hold the whole ones\n"
                              : std::string(": no ") + format + " files written\n");
  return seis.complete > 0 ? &seis : nullptr;
}

std::vector<SegyTrace> traces_of(ExportedRun& run, int complete) {
  const State& s = run.state();
  const std::vector<float>& xco = run.x_coordinates();
  const std::vector<float>& zco = run.z_coordinates();
  const std::vector<ModelPoint>& positions = run.receiver_positions();
  const std::vector<float>& offsets = run.offsets();
  const int shot = shot_number(s);
  std::vector<SegyTrace> traces;
  // Receivers count from 1, while positions and offsets are indexed from 0, hence `k`. `complete`
  // must not exceed the receivers of the run; 0 gives an empty list.
  for (int r = 1; r <= complete; ++r) {
    const std::size_t k = static_cast<std::size_t>(r - 1);
    // Without a receivers file, x is looked up by the receiver's own grid index, while the depth
    // comes from the one row izrec shared by all.
    const ModelPoint at = run.files().receivers_from_file()
                              ? positions[k]
                              : ModelPoint{xco[static_cast<std::size_t>(run.files().receiver_ix(r))],
                                           zco[static_cast<std::size_t>(s.izrec)]};
    traces.push_back({shot, r, s.xxs, s.zzs, at.x, at.z, offsets[k]});
  }
  return traces;
}

std::vector<float> with_rest_sample(const std::vector<float>& seis, int samples) {
  // `samples` is the recorded length without the added one and must be at least 1, as it divides
  // the size. With 3 samples, {1,2,3,4,5,6} becomes {0,1,2,3,0,4,5,6}, so the traces now have 4.
  const std::size_t n = static_cast<std::size_t>(samples);
  const std::size_t traces = seis.size() / n;
  std::vector<float> out;
  out.reserve(seis.size() + traces);
  for (std::size_t t = 0; t < traces; ++t) {
    out.push_back(0.0f);
    out.insert(out.end(), seis.begin() + static_cast<std::ptrdiff_t>(t * n),
               seis.begin() + static_cast<std::ptrdiff_t>((t + 1) * n));
  }
  return out;
}

const std::vector<TraceComponent>& trace_components() {
  // The row order is tied to component_values, which picks the data by the same index; a new row
  // needs its case there as well.
  static const std::vector<TraceComponent> rows = {
      {"V_X", "VX", "HORIZONTAL PARTICLE VELOCITY, POSITIVE TOWARDS LARGER X", "_x.sgy", "survey_x.sgy", "_x.su", 90.0f,
       90.0f},
      {"V_Z", "VZ", "VERTICAL PARTICLE VELOCITY, POSITIVE DOWNWARDS (LARGER DEPTH)", "_z.sgy", "survey_z.sgy", "_z.su",
       0.0f, 180.0f},
  };
  return rows;
}

// Every index but 0 gives the z values, so `c` must be a valid row of trace_components().
const std::vector<float>& component_values(const Seismograms& seis, std::size_t c) { return c == 0 ? seis.x : seis.z; }

}  // namespace cheb2d::tools
