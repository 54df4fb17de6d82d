#include "tools/host/line_keeper.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tools/common/interrupt.h"
#include "tools/common/output_file.h"

namespace benchhost {

void LineKeeper::open() {
  // A serial device that is about to appear (a simulator started just before the host, an
  // adapter being plugged in) is given a moment before its absence is an error; a path in a
  // folder that does not exist is not.
  const std::string& port = s_.serial.port;
  const auto slash = port.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : port.substr(0, slash);
  if (!s_.tcp() && access(folder.c_str(), F_OK) == 0) {
    for (long waited = 0;
         waited < kAppearMs && access(s_.serial.port.c_str(), F_OK) != 0 && errno == ENOENT;
         waited += 20) {
      if (!clock_.sleep_for(std::chrono::milliseconds(20)))
        throw tools::Interrupted("interrupted while waiting for --port " + s_.serial.port);
    }
  }
  line_ = std::make_unique<Line>(s_);
  std::lock_guard<std::mutex> lock(state_mutex_);
  open_ = true;
}

void LineKeeper::lost(std::string why) {  // a copy: it may be the lost line's own text
  line_.reset();
  std::lock_guard<std::mutex> lock(state_mutex_);
  open_ = false;
  ++losses_;
  why_ = why;
  since_ = std::time(nullptr);
  lost_at_ = clock_.now();
  backoff_.succeeded();
  backoff_.failed(lost_at_);
  log_ << "hgm9420n-host: " << s_.name() << " is gone (" << why
       << "); reopening it after 1 s, then at most every 30 s" << std::endl;
}

Line* LineKeeper::line() {
  if (line_) return line_.get();
  for (;;) {
    tools::Clock::TimePoint due;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      due = backoff_.due();
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - clock_.now());
    if (wait.count() > 0 && !clock_.sleep_for(wait)) return nullptr;
    try {
      line_ = std::make_unique<Line>(s_);
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        open_ = true;
      }
      const double away = std::chrono::duration<double>(clock_.now() - lost_at_).count();
      char secs[32];
      std::snprintf(secs, sizeof secs, "%.1f", away);
      log_ << "hgm9420n-host: " << s_.name() << " is back (reopened after " << secs << " s)"
           << std::endl;
      return line_.get();
    } catch (const LineError&) {
      std::lock_guard<std::mutex> lock(state_mutex_);
      backoff_.failed(clock_.now());  // still gone: said once, when it went
    }
  }
}

LineState LineKeeper::state() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  LineState st;
  st.name = s_.name();
  st.open = open_;
  st.why = why_;
  st.since = since_;
  st.next_attempt = backoff_.due();
  return st;
}

}  // namespace benchhost
