// The clock of the run-time prediction: processor time of the process (user
// and system time, read in 100 ns units) or elapsed time, in intervals.
#pragma once

namespace cheb2d {

// The time since the previous call of next() (since process start on the
// first, or since restart()).
class IntervalTimer {
 public:
  explicit IntervalTimer(bool wall_clock = false) : wall_clock_(wall_clock) {}
  float next();
  // The next interval starts now.
  void restart();
  float user() const { return tarray_[0]; }
  float system() const { return tarray_[1]; }

 private:
  void read(float& user, float& system) const;
  bool wall_clock_;
  float last_user_ = 0.0f, last_system_ = 0.0f;
  float tarray_[2] = {0.0f, 0.0f};
};

}  // namespace cheb2d
