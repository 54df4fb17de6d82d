// Keeps the line open, on the line's own thread (its state() may be read from another): when it
// is lost (the adapter unplugged, the gateway gone), it is reopened
// before the next cycle, first after 1 s, then after twice as long each time up to 30 s. The
// loss and the return are each said once.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "tools/common/backoff.h"
#include "tools/host/line.h"

namespace benchhost {

// What a screen shows of the line: open, or gone (since when, why, and when it is tried again).
struct LineState {
  std::string name;
  bool open = false;
  std::string why;                       // why it went
  std::time_t since = 0;                 // when it went (wall clock)
  tools::Clock::TimePoint next_attempt;  // when it is reopened next
};

class LineKeeper {
 public:
  LineKeeper(const LineSettings& settings, std::ostream& log,
             const tools::Clock& clock = tools::steady_clock())
      : s_(settings), log_(log), clock_(clock) {}

  // Opens the line for the first time, waiting up to kAppearMs for a serial device that does not
  // exist yet; throws LineError.
  void open();
  static constexpr long kAppearMs = 2000;
  // The open line, reopened first if it was lost. nullptr when interrupted while waiting.
  Line* line();
  // The line failed beyond a reply: close it and reopen it later.
  void lost(std::string why);
  long losses() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return losses_;
  }
  LineState state() const;

  // The back-off before reopening: 1 s doubling to 30 s.
  static tools::Backoff backoff() {
    return tools::Backoff(std::chrono::seconds(1), std::chrono::seconds(30));
  }

 private:
  LineSettings s_;
  std::ostream& log_;
  const tools::Clock& clock_;
  std::unique_ptr<Line> line_;  // the line's own thread's
  // What another thread (a screen) reads of it: the state below.
  mutable std::mutex state_mutex_;
  bool open_ = false;
  long losses_ = 0;
  std::string why_;
  std::time_t since_ = 0;            // when it went (wall clock)
  tools::Clock::TimePoint lost_at_;  // the same on the clock
  tools::Backoff backoff_ = backoff();
};

}  // namespace benchhost
