// What the trace formats of the export (SEG-Y, SU, SAC) share: the traces
// of a run's whole receivers with their positions and station names, the
// sample at t = 0 put in front of each, and the sample interval in whole
// microseconds of the formats that store it so.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "exported_run.hpp"
#include "segy_writer.hpp"

namespace cheb2d::tools {

// The sampling interval in whole microseconds, as SEG-Y and SU store it.
struct Interval {
  double exact_us;
  int stored_us;
  bool rounded;  // exact_us is not a whole number of microseconds
};

// isamp * dt in whole microseconds; refused (status_refused) beyond the
// 16-bit field.
Interval sample_interval(const State& s);

// The note of an interval that is not a whole number of microseconds
// (nothing when it is); `format` names the headers ("SEG-Y").
void note_rounding(const Interval& iv, const char* format, std::ostream& notes);

// Checks, from the parameters alone, that the seismograms can be written
// as traces of at most `max_samples` samples (the one at t = 0 included; 0:
// no bound): nothing, with a note naming `format`, when there are none.
bool seismograms_to_write(const RunFiles& run, const char* format, int max_samples, std::ostream& notes);

// The seismograms of the receivers the run's store kept whole, read after
// the grid and the receivers on which the trace headers place them (in this
// order, so that of two damaged files the message names the first); null,
// with a note naming `format` ("SEG-Y"), when the store cut every receiver.
const Seismograms* whole_seismograms(ExportedRun& run, const char* format, std::ostream& notes);

// The receivers of one run (the first `complete` ones), as trace headers:
// each at its grid point of lines 19-22, or where the receivers file puts it.
std::vector<SegyTrace> traces_of(ExportedRun& run, int complete);

// Traces with the sample at t = 0 in front: the field is zero everywhere
// before the first step.
std::vector<float> with_rest_sample(const std::vector<float>& seis, int samples);

// A trace's component: its short name, its meaning, and the names of its
// files in each format. The rows are in the order of the seismogram files
// (v_x, v_z); pressure joins them with the water medium.
struct TraceComponent {
  const char* name;     // "V_X", as the SEG-Y textual header names it
  const char* channel;  // "VX", as SAC's kcmpnm and the file names give it
  const char* meaning;
  const char* segy_suffix;
  const char* segy_survey_file;
  const char* su_suffix;
  // SAC's orientation of the component: cmpaz in degrees clockwise from
  // north, +x taken as east (90), and cmpinc from the vertical up (0 up, 90
  // horizontal, 180 down: +z is depth).
  float sac_azimuth, sac_incidence;
};
const std::vector<TraceComponent>& trace_components();
// The samples of component c (index into trace_components()) of the
// seismograms.
const std::vector<float>& component_values(const Seismograms& seis, std::size_t c);

}  // namespace cheb2d::tools
