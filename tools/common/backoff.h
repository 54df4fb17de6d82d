// Trying again after failures, as the tools do it for a line that is gone, a broker that is away
// and a controller that is absent: the first wait, then twice as long after each failure up to a
// ceiling. Time comes from a Clock, which tests replace so that back-offs of seconds take none.
#pragma once

#include <chrono>

namespace tools {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Waits `ms`; false when Ctrl-C or SIGTERM cut it short.
  virtual bool sleep_for(std::chrono::milliseconds ms) const = 0;
};

// The steady clock, its waits ended by an interrupt.
const Clock& steady_clock();

class Backoff {
 public:
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds ceiling)
      : first_(first), ceiling_(ceiling) {}

  // The wait after `failures` failures in a row (0: the first wait).
  std::chrono::milliseconds wait(int failures) const {
    std::chrono::milliseconds w = first_;
    for (int i = 0; i < failures && w < ceiling_; ++i) w *= 2;
    return w < ceiling_ ? w : ceiling_;
  }
  // One more failure at `now`: the next attempt is due after the wait that follows it.
  void failed(Clock::TimePoint now) { due_ = now + wait(failures_++); }
  void succeeded() { failures_ = 0; }
  int failures() const { return failures_; }
  Clock::TimePoint due() const { return due_; }

 private:
  std::chrono::milliseconds first_, ceiling_;
  int failures_ = 0;
  Clock::TimePoint due_{};
};

}  // namespace tools
