// The host's Modbus line: a serial device (RTU) or a TCP connection to a gateway, shared by the
// controllers on it, one request at a time. A read request is sent when a device asks for it,
// to that device's address; its reply is received later, from the host's loop. The line is
// flushed before every request, kept silent for 3.5 characters between frames (serial), and a
// reply is taken only when its address, function and byte count answer the pending read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "tools/common/serial_settings.h"

struct _modbus;

namespace benchhost {

struct LineSettings {
  tools::SerialSettings serial;  // used when tcp_host is empty
  std::string tcp_host;          // Modbus TCP to HOST:PORT when set
  int tcp_port = 502;
  int timeout_ms = 500;
  std::ostream* debug = nullptr;  // every frame sent and received, in hex with a time

  bool tcp() const { return !tcp_host.empty(); }
  // "/dev/ttyUSB0" or "tcp 192.0.2.7:502", as messages name the line.
  std::string name() const;
};

// The line cannot be opened. `bad_input` when it is the settings that are wrong (no such
// device, a device that is no serial port, options the driver refuses), not the moment.
struct LineError : std::runtime_error {
  LineError(const std::string& what, bool bad) : std::runtime_error(what), bad_input(bad) {}
  bool bad_input;
};

class Line {
 public:
  explicit Line(const LineSettings& settings);  // throws LineError
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Flushes the line and sends a read of `count` holding registers from `start` to `slave` (the
  // RTU address, or the TCP unit id), after the silence between frames. False when the request
  // could not be sent: the line is then gone (why in error()).
  bool send_read(int slave, int start, int count);
  bool pending() const { return pending_; }
  int pending_count() const { return count_; }

  enum class Reply {
    kData,         // the registers are in regs
    kFailed,       // a time-out, a damaged frame, an exception or a reply to something else
    kGone,         // the far end hung up or the device went away
    kInterrupted,  // Ctrl-C or SIGTERM while waiting
  };
  Reply receive(std::uint16_t* regs);
  const std::string& error() const { return error_; }

 private:
  // Reads `n` more bytes of a reply into frame + size, advancing size by what came.
  bool read_exact(std::uint8_t* frame, std::size_t& size, std::size_t n, long deadline_ms,
                  Reply& failure);
  void drain();
  void show(const char* direction, const std::uint8_t* p, std::size_t n) const;
  Reply fail(Reply kind, const std::string& why);

  LineSettings s_;
  _modbus* ctx_ = nullptr;
  int fd_ = -1;
  bool pending_ = false;
  int slave_ = 1;
  int start_ = 0;
  int count_ = 0;
  std::uint16_t transaction_ = 0;
  std::string error_;
  std::chrono::steady_clock::time_point quiet_since_;  // the end of the last frame on the line
};

}  // namespace benchhost
