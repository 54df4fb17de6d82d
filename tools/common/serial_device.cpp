/*
 * Takes a serial device for this process: a non-blocking exclusive flock, then TIOCEXCL.
 */
#include "tools/common/serial_device.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace tools {

bool take_serial_device(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  ioctl(fd, TIOCEXCL);
  return true;
}

const char* serial_in_use_text() {
  return "in use by another program";
}

}  // namespace tools
