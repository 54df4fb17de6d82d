// Ctrl-C and SIGTERM for the tools: a flag and a file descriptor that becomes readable when one
// of them arrives, so that every wait (a reply, an interval, a back-off) can end at once.
#pragma once

#include <functional>

namespace tools {

// Installs the handlers for SIGINT and SIGTERM (system calls are not restarted after them) and
// ignores SIGPIPE, so that a closed pipe is a failed write.
void catch_interrupts();
bool interrupted();
// Ends every wait of every thread as Ctrl-C does (a fatal error on one thread stops the others).
void interrupt_self();
// Readable once an interrupt arrived; never read from.
int interrupt_fd();

enum class Wait { kReady, kTimeout, kInterrupted };
// Waits until `fd` has one of `events` (poll(2) flags), `timeout_ms` passes (-1: no limit) or an
// interrupt arrives. The events that woke it are left in *revents when given.
Wait wait_for(int fd, short events, int timeout_ms, short* revents = nullptr);
// While a wait of the calling thread lasts, `tick` is called about once a second, so that what
// shows an age or a count-down (a screen) stays current, or a thread shows it is alive. Each
// thread has its own; an empty function stops it.
void set_wait_tick(std::function<void()> tick);

// Sleeps `ms` milliseconds; false when an interrupt cut it short.
bool sleep_ms(long ms);

}  // namespace tools
