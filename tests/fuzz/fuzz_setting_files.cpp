// Fuzz target of the readers of the files that settings name: the first
// byte chooses the reader (0 receivers, 1 source time function, 2 sources,
// by byte % 3) and the largest number of receivers the store holds (byte /
// 3 + 1), the rest is the file, read for a model of 1000 m x 500 m. Every
// input is refused with a one-line message that names the file, or accepted
// with values the run can use.
#include <cmath>
#include <sstream>
#include <string>

#include "fuzz_target.hpp"
#include "reading/parameter_file.hpp"
#include "reading/setting_files.hpp"

namespace {

using namespace cheb2d;
using fuzz::require;

constexpr ModelExtent extent{1000.0f, 500.0f};

void check_inside(float x, float z) {
  require(std::isfinite(x) && std::isfinite(z), "a position that is not finite");
  require(x >= 0.0f && x <= extent.xmax && z >= 0.0f && z <= extent.zmax, "a position outside the model");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::last_accepted = false;
  if (size == 0) return 0;
  const int reader = data[0] % 3;
  const long long most = data[0] / 3 + 1;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const std::string label = "file 'f.txt'";
  try {
    if (reader == 0) {
      const std::vector<ModelPoint> r = read_receiver_file(in, label, extent, most, "the store is full");
      require(!r.empty() && static_cast<long long>(r.size()) <= most, "receiver count");
      for (const ModelPoint& p : r) check_inside(p.x, p.z);
    } else if (reader == 1) {
      const TimeFunctionFile f = read_time_function_file(in, label);
      require(std::isfinite(f.interval) && f.interval > 0.0f, "the interval");
      require(!f.samples.empty() && static_cast<long long>(f.samples.size()) <= max_time_function_samples,
              "the sample count");
      for (float v : f.samples) require(std::isfinite(v), "a sample that is not finite");
    } else {
      const std::vector<PointSourceLine> sources = read_sources_file(in, label, extent);
      require(!sources.empty() && static_cast<long long>(sources.size()) <= max_file_sources, "source count");
      for (const PointSourceLine& s : sources) {
        check_inside(s.x, s.z);
        require(std::isfinite(s.amplitude) && std::isfinite(s.delay) && s.delay >= 0.0f, "amplitude or delay");
      }
    }
  } catch (const InputError& e) {
    const std::string m = e.what();
    require(m.rfind(label + " ", 0) == 0 || m.rfind(label + ":", 0) == 0, "message names no file: " + m);
    require(m.find('\n') == std::string::npos, "message is more than one line: " + m);
    return 0;
  }
  fuzz::last_accepted = true;
  return 0;
}
