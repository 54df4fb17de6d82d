/*
 * Schedules the devices of one line. Each device is due one interval after its last cycle started,
 * and next() picks the device due earliest. Devices that are already overdue are all treated as
 * due now, and the turn counter picks the one polled least recently, so none is starved. The
 * chosen device's driver runs a whole cycle through the keeper. judge() then sets the device's
 * next due time, its counters and its absence. An absent device is polled on its probe back-off
 * instead of its interval. A cycle cut short by an interrupt is not counted.
 */
#include "tools/host/line_poller.h"

#include <cmath>
#include <cstdio>

#include "tools/common/interrupt.h"

namespace benchhost {

using Clock = std::chrono::steady_clock;

std::string PolledDevice::name() const {
  return "device " + std::to_string(device_no) + " (slave " + std::to_string(slave) +
         (label.empty() ? "" : ", " + label) + ")";
}

LinePoller::LinePoller(LineKeeper& keeper, std::vector<PolledDevice>& devices, long cycles,
                       std::ostream& log)
    : keeper_(keeper), devices_(devices), cycles_(cycles), log_(log) {
  const auto now = Clock::now();
  for (PolledDevice& d : devices_) {
    d.due = now;
    // At start every device is due at once, so the turns given here, in vector order, make the
    // first round go in the listed order.
    d.turn = turns_++;
  }
}

std::optional<CycleReport> LinePoller::next() {
  // The device whose time came first; of those waiting since before now, the one polled least
  // recently.
  PolledDevice* chosen = nullptr;
  const auto now = Clock::now();
  for (PolledDevice& d : devices_) {
    if (cycles_ >= 0 && d.started >= cycles_) continue;
    if (chosen == nullptr) {
      chosen = &d;
      continue;
    }
    // Clamping to now makes every overdue device compare equal, so the lowest turn wins. For
    // example, devices overdue by 5 s (turn 4) and by 1 s (turn 2): the one with turn 2 goes
    // first.
    const auto due = std::max(d.due, now), best = std::max(chosen->due, now);
    if (due < best || (due == best && d.turn < chosen->turn)) chosen = &d;
  }
  if (chosen == nullptr) return std::nullopt;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(chosen->due - Clock::now());
  if (wait.count() > 0 && !tools::sleep_ms(wait.count())) return std::nullopt;
  PolledDevice& d = *chosen;
  const auto start = Clock::now();
  d.turn = turns_++;
  CycleReport r = d.driver->run(++d.started, keeper_);
  if (r.status == CycleReport::Status::kInterrupted) {
    // The interrupted cycle is taken back, so a bounded run does not count it against its limit.
    --d.started;
    return r;
  }
  judge(d, r, start);
  r.absent = d.absent;
  return r;
}

void LinePoller::judge(PolledDevice& d, const CycleReport& r, Clock::time_point start) {
  const auto now = Clock::now();
  // The period runs from the start of the cycle, not from its end. A 1000 ms interval and a 300 ms
  // cycle leave 700 ms of rest.
  d.due = start + d.interval;
  if (r.status == CycleReport::Status::kCompleted) {
    ++d.completed;
    d.failed_in_a_row = 0;
    if (d.absent) {
      char away[32];
      std::snprintf(away, sizeof away, "%.1f",
                    std::chrono::duration<double>(now - d.absent_since).count());
      log_ << "hgm9420n-host: " << d.name() << " answers again (absent for " << away << " s)"
           << std::endl;
      d.absent = false;
    }
    return;
  }
  ++d.failed;
  if (r.line_gone) return;  // the line's fault, not the controller's
  ++d.failed_in_a_row;
  if (devices_.size() < 2) return;
  if (d.absent) {
    d.probes.failed(now);
    d.due = d.probes.due();
  } else if (d.failed_in_a_row >= kFailuresBeforeAbsent) {
    d.absent = true;
    d.probes.succeeded();
    d.probes.failed(now);
    d.absent_since = now;
    d.due = d.probes.due();
    log_ << "hgm9420n-host: " << d.name() << " is absent: " << r.why
         << "; polled again after 1 s, then at most every 60 s" << std::endl;
  }
}

}  // namespace benchhost
