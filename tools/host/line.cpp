/*
 * Opens a Modbus line, over TCP or an RTU serial port, using libmodbus only to open and own the
 * connection, then speaks the register read (function 3) itself over the raw non-blocking
 * descriptor. Callers pair send_read with a following receive; receive refuses to read when no
 * request is pending, and each success or failure clears that flag. On serial lines quiet_since_
 * records when the line last went silent, so the next send first waits out the gap between frames.
 * A reply is read in pieces against one deadline and checked against the request's address,
 * transaction, function and length; a frame that does not match is drained so it cannot pass for
 * the next reply.
 */
#include "tools/host/line.h"

#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/common/interrupt.h"
#include "tools/common/modbus_frame.h"
#include "tools/common/serial_device.h"
#include "tools/common/wire_time.h"

namespace benchhost {

namespace {

// Uses the steady clock, so deadlines built from this value do not move when the wall clock is
// changed.
long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string LineSettings::name() const {
  return tcp() ? "tcp " + tcp_host + ":" + std::to_string(tcp_port) : serial.port;
}

Line::Line(const LineSettings& settings) : s_(settings) {
  const std::string name = s_.name();
  if (s_.tcp()) {
    const std::string service = std::to_string(s_.tcp_port);
    ctx_ = modbus_new_tcp_pi(s_.tcp_host.c_str(), service.c_str());
    if (ctx_ == nullptr)
      throw LineError(name + ": cannot be used: " + modbus_strerror(errno), true);
  } else {
    // Checking the path before libmodbus lets a missing path and a non-character file get their
    // own messages; the second LineError argument is true here only when the path does not exist.
    struct stat st {};
    if (stat(s_.serial.port.c_str(), &st) != 0) {
      throw LineError("--port " + name + ": " + std::strerror(errno), errno == ENOENT);
    }
    if (!S_ISCHR(st.st_mode)) throw LineError("--port " + name + ": is not a serial device", true);
    ctx_ = modbus_new_rtu(s_.serial.port.c_str(), s_.serial.baud, s_.serial.parity,
                          s_.serial.data_bits, s_.serial.stop_bits);
    if (ctx_ == nullptr) {
      throw LineError("--port " + name + ": cannot be used: " + modbus_strerror(errno), true);
    }
  }
  modbus_set_slave(ctx_, 1);  // each request names its own address
  if (modbus_connect(ctx_) != 0) {
    // errno is copied first because modbus_free may overwrite it before the message is built.
    const int e = errno;
    modbus_free(ctx_);
    ctx_ = nullptr;
    // The flag is true only for serial lines with one of these four errors; ENOTTY and EBUSY still
    // get their own messages below.
    const bool bad = !s_.tcp() && (e == ENOENT || e == ENOTTY || e == EINVAL || e == EBUSY);
    if (!s_.tcp() && e == ENOTTY)
      throw LineError("--port " + name + ": is not a serial device", true);
    if (!s_.tcp() && e == EBUSY) {  // opened by another program in exclusive mode
      throw LineError("--port " + name + ": " + tools::serial_in_use_text(), true);
    }
    throw LineError(
        (s_.tcp() ? name : "--port " + name) + ": cannot be opened: " + modbus_strerror(e), bad);
  }
  if (!s_.tcp() && s_.serial.rs485 && modbus_rtu_set_serial_mode(ctx_, MODBUS_RTU_RS485) != 0) {
    const int e = errno;
    modbus_close(ctx_);
    modbus_free(ctx_);
    ctx_ = nullptr;
    throw LineError("--rs485: " + name + ": the driver refuses RS-485 mode: " + std::strerror(e),
                    true);
  }
  // From here on every read and write goes straight to this descriptor, not through libmodbus
  // calls.
  fd_ = modbus_get_socket(ctx_);
  // If take_serial_device refuses the descriptor, the connection is closed and the same in-use
  // text as for EBUSY is reported.
  if (!s_.tcp() && !tools::take_serial_device(fd_)) {
    modbus_close(ctx_);
    modbus_free(ctx_);
    ctx_ = nullptr;
    throw LineError("--port " + name + ": " + tools::serial_in_use_text(), true);
  }
  // Non-blocking mode makes read and write return EAGAIN instead of stalling; all waiting is done
  // in wait_for with a timeout.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

Line::~Line() {
  // Each failing constructor path sets ctx_ to null before throwing.
  if (ctx_ != nullptr) {
    modbus_close(ctx_);
    modbus_free(ctx_);
  }
}

// Dumps bytes only when a debug stream is set and there is at least one byte.
void Line::show(const char* direction, const std::uint8_t* p, std::size_t n) const {
  if (s_.debug == nullptr || n == 0) return;
  *s_.debug << tools::clock_text() << ' ' << direction << ' ' << tools::hex_bytes(p, n)
            << std::endl;
}

// Ending the pending request here makes a later receive report error_ instead of reading the line.
Line::Reply Line::fail(Reply kind, const std::string& why) {
  pending_ = false;
  error_ = why;
  return kind;
}

// Keeps slave, start and count for receive's checks and clears pending first, so a failed send
// leaves nothing to receive.
bool Line::send_read(int slave, int start, int count) {
  slave_ = slave;
  start_ = start;
  count_ = count;
  pending_ = false;
  if (!s_.tcp()) {
    // The silence that ends the last frame, before the next one starts.
    const auto due = quiet_since_ + tools::frame_gap(s_.serial);
    const auto now = std::chrono::steady_clock::now();
    if (due > now) std::this_thread::sleep_for(due - now);
  }
  // Whatever is left on the line (a late reply, noise) must not be taken for this reply.
  if (s_.tcp()) {
    // For TCP the socket is read until EAGAIN, meaning it is empty; a read of 0 means the gateway
    // closed the connection.
    std::uint8_t junk[256];
    for (;;) {
      const ssize_t n = read(fd_, junk, sizeof junk);
      if (n > 0) {
        show("< (discarded)", junk, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        error_ = n == 0 ? "the gateway closed the connection" : std::strerror(errno);
        return false;
      }
      break;
    }
  } else {
    // On serial lines tcflush drops both unread input and unsent output.
    tcflush(fd_, TCIOFLUSH);
  }
  // Function 3 PDU with big-endian start and count; for example start 256 and count 2 give 03 01
  // 00 00 02.
  const std::vector<std::uint8_t> pdu = {
      0x03, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start & 0xFF),
      static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count & 0xFF)};
  // transaction_ is incremented before framing, so receive compares the reply's id against exactly
  // this value.
  const std::vector<std::uint8_t> frame =
      s_.tcp() ? tools::tcp_frame(++transaction_, static_cast<std::uint8_t>(slave), pdu)
               : tools::rtu_frame(static_cast<std::uint8_t>(slave), pdu);
  show(">", frame.data(), frame.size());
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = write(fd_, frame.data() + sent, frame.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full buffer waits up to timeout_ms to become writable; a timeout, an interruption, POLLERR
    // or POLLHUP all fail the send.
    if (n < 0 && errno == EAGAIN) {
      short ev = 0;
      if (tools::wait_for(fd_, POLLOUT, s_.timeout_ms, &ev) != tools::Wait::kReady ||
          (ev & (POLLERR | POLLHUP))) {
        error_ = "the request could not be sent";
        return false;
      }
      continue;
    }
    error_ = std::string("the request could not be sent: ") + std::strerror(errno);
    return false;
  }
  pending_ = true;
  error_.clear();
  // Set to the estimated end of the transmission; receive overwrites it when it returns.
  quiet_since_ = std::chrono::steady_clock::now() + tools::frame_time(frame.size(), s_.serial);
  return true;
}

// Appends exactly n bytes at frame + size before deadline_ms; the Count guard adds got to size on
// every return, so a partial frame can still be dumped.
bool Line::read_exact(std::uint8_t* frame, std::size_t& size, std::size_t n, long deadline_ms,
                      Reply& failure) {
  std::uint8_t* p = frame + size;
  std::size_t got = 0;
  struct Count {
    std::size_t& size;
    std::size_t& got;
    ~Count() { size += got; }
  } count{size, got};
  while (got < n) {
    const long left = deadline_ms - now_ms();
    short ev = 0;
    // A deadline already past counts as a timeout without polling.
    const tools::Wait w = left <= 0 ? tools::Wait::kTimeout
                                    : tools::wait_for(fd_, POLLIN, static_cast<int>(left), &ev);
    if (w == tools::Wait::kInterrupted) {
      failure = fail(Reply::kInterrupted, "interrupted");
      return false;
    }
    if (w == tools::Wait::kTimeout) {
      failure = fail(Reply::kFailed, "no reply within " + std::to_string(s_.timeout_ms) + " ms");
      return false;
    }
    const ssize_t r = read(fd_, p + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    // If the descriptor was not readable after all, a hangup or error reported by poll ends the
    // line; otherwise the read is retried.
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (ev & (POLLHUP | POLLERR)) {
        failure = fail(Reply::kGone, "the line hung up");
        return false;
      }
      continue;
    }
    // A read of 0 is end of file: the peer or the device is gone.
    failure = fail(Reply::kGone,
                   r == 0 ? (s_.tcp() ? "the gateway closed the connection" : "the line hung up")
                          : std::string(std::strerror(errno)));
    return false;
  }
  return true;
}

// Waits at most 30 ms at a time and stops at the first such silence, or after timeout_ms in all;
// serial input is then flushed.
void Line::drain() {
  // The rest of a frame that answers something else: read until the line is quiet.
  std::uint8_t junk[256];
  const long until = now_ms() + s_.timeout_ms;
  for (long now = now_ms(); now < until; now = now_ms()) {
    short ev = 0;
    // Near the end the wait shrinks, for example to 10 ms when only 10 ms are left.
    const int quiet_ms = static_cast<int>(std::min(30L, until - now));
    if (tools::wait_for(fd_, POLLIN, quiet_ms, &ev) != tools::Wait::kReady) break;
    const ssize_t n = read(fd_, junk, sizeof junk);
    if (n <= 0) break;
    show("< (discarded)", junk, static_cast<std::size_t>(n));
  }
  if (!s_.tcp()) tcflush(fd_, TCIFLUSH);
}

Line::Reply Line::receive(std::uint16_t* regs) {
  // With nothing pending, the error left by the last send or receive is kept; only an empty one
  // becomes "no request pending".
  if (!pending_) return fail(Reply::kFailed, error_.empty() ? "no request pending" : error_);
  // Whatever came (a reply, a damaged frame, nothing), the line's last frame ended now.
  struct Quiet {
    std::chrono::steady_clock::time_point& since;
    ~Quiet() { since = std::chrono::steady_clock::now(); }
  } quiet{quiet_since_};
  // One deadline covers all the reads below, so the whole reply must arrive within timeout_ms.
  const long deadline = now_ms() + s_.timeout_ms;
  std::uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH + MODBUS_RTU_MAX_ADU_LENGTH];
  std::size_t size = 0;
  Reply failure = Reply::kFailed;
  const std::string expected =
      "the read of " + std::to_string(count_) + " registers from " + std::to_string(start_);
  // Dumps what arrived, drains the rest of the foreign frame and fails with the text naming the
  // expected read.
  auto mismatch = [&](const std::string& what) {
    show("<", frame, size);
    drain();
    return fail(Reply::kFailed, what + " does not answer " + expected);
  };
  // Address (or MBAP header and unit id), then function.
  const std::size_t head = s_.tcp() ? 8 : 2;
  // For TCP the 7-byte MBAP header plus the function code makes 8 bytes; for RTU the address plus
  // the function code makes 2.
  if (!read_exact(frame, size, head, deadline, failure)) {
    show("<", frame, size);
    return failure;
  }
  // The function code is at index 7 for TCP and index 1 for RTU.
  const std::uint8_t* pdu = frame + head - 1;  // the function code
  if (s_.tcp()) {
    const int tid = (frame[0] << 8) | frame[1];
    const int protocol = (frame[2] << 8) | frame[3];
    const int length = (frame[4] << 8) | frame[5];
    // The length field counts the unit id and the PDU, so it must lie between 2 and 254.
    if (protocol != 0 || length < 2 || length > 254)
      return mismatch("a frame that is no Modbus TCP");
    if (tid != transaction_) return mismatch("a reply to transaction " + std::to_string(tid));
    if (frame[6] != slave_) return mismatch("a reply from unit " + std::to_string(frame[6]));
  } else if (frame[0] != slave_) {
    return mismatch("a reply from address " + std::to_string(frame[0]));
  }
  std::size_t rest = 0;  // bytes after the function code
  // 0x83 is function 3 with the exception bit set; RTU adds two CRC bytes after the exception
  // code.
  if (pdu[0] == 0x83) {
    rest = s_.tcp() ? 1 : 3;  // exception code (and CRC)
  } else if (pdu[0] == 0x03) {
    if (!read_exact(frame, size, 1, deadline, failure)) {
      show("<", frame, size);
      return failure;
    }
    // The byte count must be twice the register count, for example 20 for 10 registers.
    if (pdu[1] != 2 * count_) {
      return mismatch("a reply of " + std::to_string(pdu[1]) + " bytes");
    }
    // For example 2 registers over RTU leave 4 data bytes plus 2 CRC bytes, so 6.
    rest = static_cast<std::size_t>(2 * count_) + (s_.tcp() ? 0 : 2);
  } else {
    return mismatch("a reply with function " + std::to_string(pdu[0]));
  }
  if (s_.tcp()) {
    // Expected length is unit, function and exception code (3), or unit, function, byte count and
    // data; 2 registers give 2 + 1 + 4 = 7.
    const std::size_t length = static_cast<std::size_t>((frame[4] << 8) | frame[5]);
    if (length != 2 + (pdu[0] == 0x83 ? 1 : 1 + static_cast<std::size_t>(2 * count_))) {
      return mismatch("a frame of length " + std::to_string(length));
    }
  }
  const bool whole = read_exact(frame, size, rest, deadline, failure);
  if (!whole) {
    show("<", frame, size);
    // Only a timeout gets the incomplete-reply text; interruption and hangup keep the errors set
    // by read_exact.
    if (failure == Reply::kFailed) {
      error_ =
          "incomplete reply to " + expected + " within " + std::to_string(s_.timeout_ms) + " ms";
    }
    return failure;
  }
  show("<", frame, size);
  if (!s_.tcp()) {
    // The CRC covers everything but its own two bytes, which arrive low byte first.
    const std::uint16_t crc = tools::crc16(frame, size - 2);
    if (frame[size - 2] != (crc & 0xFF) || frame[size - 1] != (crc >> 8)) {
      drain();
      return fail(Reply::kFailed, "damaged reply (CRC) to " + expected);
    }
  }
  if (pdu[0] == 0x83) {
    return fail(Reply::kFailed, "exception " + std::to_string(pdu[1]) + " in reply to " + expected);
  }
  // Registers come big-endian from the data after the byte count; regs must hold count_ entries.
  for (int k = 0; k < count_; ++k) {
    regs[k] = static_cast<std::uint16_t>((pdu[2 + 2 * k] << 8) | pdu[3 + 2 * k]);
  }
  pending_ = false;
  error_.clear();
  return Reply::kData;
}

}  // namespace benchhost
