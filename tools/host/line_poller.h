// One line and the controllers on it, polled in turn: one request on the line at a time, each
// device's whole four-read cycle, then the next device's. Each device has its own period (the
// interval); when the line cannot keep it, the devices are polled back to back in turn, none
// starved. With several devices, a controller that failed 3 cycles in a row is absent: said once,
// then tried after 1 s, twice as long each time up to 60 s, so that it costs the others at most
// one time-out per back-off; said once when it answers again. The line itself is reopened only
// when it fails, never because one controller is silent.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/device_framework.h"
#include "tools/common/backoff.h"
#include "tools/host/cycle_driver.h"
#include "tools/host/line_keeper.h"

namespace benchhost {

// One controller on the line: the plug-in's device and its driver, and its place in the turn.
struct PolledDevice {
  unsigned device_no = 1;
  int slave = 1;
  std::string label;                         // the site file's name for it, or ""
  std::chrono::milliseconds interval{1000};  // its period
  std::unique_ptr<SMDSPDevice> device;
  std::unique_ptr<CycleDriver> driver;

  long started = 0, completed = 0, failed = 0;
  int failed_in_a_row = 0;
  bool absent = false;
  // Polled again after 1 s, then twice as long after each failed probe, up to 60 s.
  tools::Backoff probes{std::chrono::seconds(1), std::chrono::seconds(60)};
  std::chrono::steady_clock::time_point absent_since, due;
  long turn = 0;  // when it was last polled, in the line's order

  // "device 3 (slave 3)"
  std::string name() const;
};

class LinePoller {
 public:
  // `cycles` < 0: until interrupted. Absence is judged only with several devices.
  LinePoller(LineKeeper& keeper, std::vector<PolledDevice>& devices, long cycles,
             std::ostream& log);

  // Waits for the next device's turn and runs its cycle. nullopt when every device has run its
  // cycles or an interrupt came while waiting; a cycle cut short by one is reported as such.
  std::optional<CycleReport> next();

  static constexpr int kFailuresBeforeAbsent = 3;

 private:
  void judge(PolledDevice& d, const CycleReport& r, std::chrono::steady_clock::time_point start);

  LineKeeper& keeper_;
  std::vector<PolledDevice>& devices_;
  long cycles_;
  std::ostream& log_;
  long turns_ = 0;
};

}  // namespace benchhost
