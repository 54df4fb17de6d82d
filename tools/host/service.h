// The bench host as a systemd service (Type=notify), through libsystemd: READY=1 once the site is
// loaded and every line has been tried once, STATUS= with how many devices answer, WATCHDOG=1
// only while every line's thread makes progress, STOPPING=1 on the way out. Outside systemd
// (no NOTIFY_SOCKET) every call does nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace benchhost {

// A line's thread shows it is alive: after every cycle and about once a second while it waits.
class Heartbeat {
 public:
  void beat() { at_ms_ = now_ms(); }
  // Milliseconds since the last beat.
  long long age_ms() const { return now_ms() - at_ms_; }

 private:
  static long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::atomic<long long> at_ms_{now_ms()};
};

class ServiceNotifier {
 public:
  ServiceNotifier();
  void ready(const std::string& status);
  void status(const std::string& status);
  // WATCHDOG=1 when every line's thread beat within `stale_ms`; false (and no ping) when one
  // did not.
  bool watchdog(const std::vector<const Heartbeat*>& lines, long long stale_ms);
  void stopping();
  // How often systemd wants the watchdog pinged (half its period); zero when it is off.
  std::chrono::milliseconds watchdog_every() const { return every_; }

 private:
  std::chrono::milliseconds every_{0};
  std::string last_status_;
};

// When standard error goes to the journal (JOURNAL_STREAM names it), each line written to it is
// given its syslog priority by what it says: <3> for an error (failed, cannot, refused, in
// use, ...), <4> for a warning (gone, absent, cut short, interrupted, ...), <6> otherwise.
void mark_priorities_for_the_journal();

}  // namespace benchhost
