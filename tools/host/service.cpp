/*
 * Talks to systemd through sd_notify and, when standard error is the journal, marks each line
 * written there with a syslog priority. ServiceNotifier reads the watchdog period once, at
 * construction. status sends only a changed text, and watchdog pings only when every heartbeat is
 * fresh. mark_priorities_for_the_journal swaps std::cerr's buffer for one that holds each line
 * until its newline, then passes it on with a <N> prefix chosen from its words.
 */
#include "tools/host/service.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>

namespace benchhost {

ServiceNotifier::ServiceNotifier() {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    // The period is in microseconds; dividing by 2000 gives half of it in milliseconds, so
    // 30000000 µs gives 15000 ms.
    every_ = std::chrono::milliseconds(static_cast<long long>(usec / 2000));
  }
}

void ServiceNotifier::ready(const std::string& status) {
  last_status_ = status;
  sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void ServiceNotifier::status(const std::string& status) {
  // An unchanged text is not sent again.
  if (status == last_status_) return;
  last_status_ = status;
  sd_notify(0, ("STATUS=" + status).c_str());
}

bool ServiceNotifier::watchdog(const std::vector<const Heartbeat*>& lines, long long stale_ms) {
  // An empty list always pings.
  for (const Heartbeat* h : lines) {
    if (h->age_ms() > stale_ms) return false;
  }
  sd_notify(0, "WATCHDOG=1");
  return true;
}

void ServiceNotifier::stopping() {
  sd_notify(0, "STOPPING=1");
}

namespace {

int priority_of(const std::string& line) {
  const auto says = [&](std::initializer_list<const char*> words) {
    for (const char* w : words) {
      if (line.find(w) != std::string::npos) return true;
    }
    return false;
  };
  // Error words are checked first, so a line with both failed and lost gets 3; matching is
  // case-sensitive, so Failed matches no word.
  if (says({"failed", "cannot", "refused", "in use", "invalid", "unknown", "is not", "does not",
            "not a ", "expected", "error"})) {
    return 3;
  }
  if (says({"is gone", "is absent", "cut short", "could not", "STALE", "lost", "not there",
            "interrupted", "removed"})) {
    return 4;
  }
  return 6;
}

// Gives each whole line written through it its priority prefix, then hands it on.
class JournalLines : public std::streambuf {
 public:
  explicit JournalLines(std::streambuf* to) : to_(to) {}

 protected:
  // No put area is set, so every character arrives here, and it is held until a newline ends its
  // line.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : c;
    line_ += traits_type::to_char_type(c);
    if (c == '\n') emit();
    return c;
  }
  int sync() override {
    // Only a whole line is passed on; a partial one waits for its newline.
    if (!line_.empty() && line_.back() == '\n') emit();
    return to_->pubsync();
  }

 private:
  void emit() {
    const std::string out = "<" + std::to_string(priority_of(line_)) + ">" + line_;
    to_->sputn(out.data(), static_cast<std::streamsize>(out.size()));
    line_.clear();
  }
  std::streambuf* to_;
  std::string line_;
};

}  // namespace

void mark_priorities_for_the_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return;
  struct stat st {};
  // Priorities are added only when standard error is the very stream JOURNAL_STREAM names, and not
  // redirected elsewhere.
  if (fstat(STDERR_FILENO, &st) != 0 || st.st_dev != dev || st.st_ino != ino) return;
  // Static, so the buffer outlives every later write to std::cerr.
  static JournalLines lines(std::cerr.rdbuf());
  std::cerr.rdbuf(&lines);
}

}  // namespace benchhost
