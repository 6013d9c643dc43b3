// Clocks that hand time to the frame loop: the real monotonic clock and a manual one for tests.
#pragma once

#include <chrono>

namespace engine {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since an arbitrary origin; never decreases.
  virtual double Now() = 0;
};

class RealClock final : public Clock {
 public:
  double Now() override { return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count(); }

 private:
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// Advanced only by the test: engine.Tick() after clock.Advance(dt) gives a frame of length dt.
class ManualClock final : public Clock {
 public:
  double Now() override { return now_; }
  void Advance(double seconds) { now_ += seconds; }
  void Set(double seconds) { now_ = seconds; }

 private:
  double now_ = 0;
};

}  // namespace engine
