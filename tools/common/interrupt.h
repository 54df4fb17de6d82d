// Ctrl-C and SIGTERM for the tools: a flag and a file descriptor that becomes readable when one
// of them arrives, so that every wait (a reply, an interval, a back-off) can end at once.
#pragma once

namespace tools {

// Installs the handlers for SIGINT and SIGTERM (system calls are not restarted after them) and
// ignores SIGPIPE, so that a closed pipe is a failed write.
void catch_interrupts();
bool interrupted();
// Readable once an interrupt arrived; never read from.
int interrupt_fd();

enum class Wait { kReady, kTimeout, kInterrupted };
// Waits until `fd` has one of `events` (poll(2) flags), `timeout_ms` passes (-1: no limit) or an
// interrupt arrives. The events that woke it are left in *revents when given.
Wait wait_for(int fd, short events, int timeout_ms, short* revents = nullptr);
// Sleeps `ms` milliseconds; false when an interrupt cut it short.
bool sleep_ms(long ms);

}  // namespace tools
