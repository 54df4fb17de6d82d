/*
 * Turns SIGINT and SIGTERM into a flag plus a byte on a non-blocking self-pipe, so that wait_for
 * can poll a descriptor and the pipe together and return as soon as a signal lands.
 * catch_interrupts creates the pipe; before it runs the pipe end is -1, which poll skips. sleep_ms
 * and the steady Clock used by Backoff are built on wait_for, and each thread's optional tick runs
 * from inside its own waits.
 */
#include "tools/common/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "tools/common/backoff.h"

namespace tools {

namespace {

using Steady = std::chrono::steady_clock;

// Written by the signal handler and read by every thread; sig_atomic_t keeps each access whole.
volatile std::sig_atomic_t g_interrupted = 0;
// Each thread's own tick (the screen on the main thread, a heartbeat on a line's thread).
thread_local std::function<void()> g_tick;
thread_local Steady::time_point g_next_tick;
int g_pipe[2] = {-1, -1};

// Does only async-signal-safe work: a flag and a one-byte write. If the pipe is full the
// non-blocking write fails, which is harmless because the pipe is already readable.
void on_signal(int) {
  g_interrupted = 1;
  if (g_pipe[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &c, 1);
  }
}

}  // namespace

void catch_interrupts() {
  // The pipe is made once; if pipe2 fails, both ends stay -1 and waits can only see the flag,
  // which is checked before and after each poll.
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking call in the thread that takes the signal returns EINTR instead of
  // resuming.
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed pipe on an output is a failed write, reported as such.
  std::signal(SIGPIPE, SIG_IGN);
}

void interrupt_self() {
  on_signal(0);
}

bool interrupted() {
  return g_interrupted != 0;
}

int interrupt_fd() {
  return g_pipe[0];
}

void set_wait_tick(std::function<void()> tick) {
  g_tick = std::move(tick);
  g_next_tick = Steady::now() + std::chrono::seconds(1);
}

Wait wait_for(int fd, short events, int timeout_ms, short* revents) {
  // A negative timeout means no limit, and `until` is then never consulted.
  const auto until = Steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  const bool ticking = static_cast<bool>(g_tick);
  for (;;) {
    if (interrupted()) return Wait::kInterrupted;
    int left = -1;
    const auto now = Steady::now();
    if (timeout_ms >= 0) {
      // Rounded up, so a wait with 0.4 ms left polls for 1 ms instead of spinning at 0.
      left =
          now >= until
              ? 0
              : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    }
    if (ticking) {
      if (now >= g_next_tick) {
        g_next_tick = now + std::chrono::seconds(1);
        g_tick();
      }
      const int to_tick = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(g_next_tick - Steady::now()).count());
      // The poll is cut to the next tick, but never below 1 ms; with no limit, the tick alone sets
      // its length. With 2500 ms left and a tick due in 300 ms, it polls 300 ms, ticks, then waits
      // again.
      left = left < 0 ? std::max(to_tick, 1) : std::min(left, std::max(to_tick, 1));
    }
    pollfd fds[2] = {{fd, events, 0}, {g_pipe[0], POLLIN, 0}};
    // With no descriptor only the pipe is polled, which is how sleep_ms waits.
    const nfds_t n = fd >= 0 ? 2 : 1;
    pollfd* first = fd >= 0 ? fds : fds + 1;
    const int r = poll(first, n, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure ends the wait as a timeout.
      return Wait::kTimeout;
    }
    if (interrupted()) return Wait::kInterrupted;
    if (r == 0) {
      // A zero return before `until` comes from the shorter poll set for the tick, so the loop
      // runs the tick and waits again.
      if (timeout_ms >= 0 && Steady::now() >= until) return Wait::kTimeout;
      continue;
    }
    // Only readiness of `fd` ends the wait this way; a byte on the pipe is caught by the
    // interrupted() check above.
    if (fd >= 0 && fds[0].revents != 0) {
      if (revents) *revents = fds[0].revents;
      return Wait::kReady;
    }
  }
}

bool sleep_ms(long ms) {
  return wait_for(-1, 0, static_cast<int>(ms)) != Wait::kInterrupted;
}

namespace {

class SteadyClock : public Clock {
 public:
  TimePoint now() const override { return Steady::now(); }
  bool sleep_for(std::chrono::milliseconds ms) const override {
    return sleep_ms(static_cast<long>(ms.count()));
  }
};

}  // namespace

// A function-local static, built on first use and shared by every caller.
const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace tools
