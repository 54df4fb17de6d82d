// A serial device is used by one program at a time, as serial tools agree: an advisory lock
// (flock) that every cooperating program takes, and the terminal's exclusive mode (TIOCEXCL),
// which refuses further opens by unprivileged programs.
#pragma once

namespace tools {

// Takes `fd`, an open serial device, for this process alone. False, with errno set (EWOULDBLOCK),
// when another program holds it.
bool take_serial_device(int fd);

// What a refusal says when the device is held: "in use by another program".
const char* serial_in_use_text();

}  // namespace tools
