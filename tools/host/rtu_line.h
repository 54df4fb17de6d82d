// The host's serial Modbus RTU line (libmodbus): a read request is sent when the device asks for
// it, and its reply is received later, from the host's loop.
#pragma once

#include <cstdint>
#include <string>

struct _modbus;

namespace benchhost {

class RtuLine {
 public:
  // Opens `port` at `baud`, 8N1, for the controller at `slave`. Throws std::runtime_error with
  // the reason when the port cannot be opened.
  RtuLine(const std::string& port, int baud, int slave, int timeout_ms);
  ~RtuLine();
  RtuLine(const RtuLine&) = delete;
  RtuLine& operator=(const RtuLine&) = delete;

  // Sends a read of `count` holding registers from `start`; the reply is awaited by receive().
  void send_read(int start, int count);
  bool pending() const { return pending_; }

  // Receives the reply to the pending read into `regs`. False, with the reason in error(), on a
  // time-out, a damaged frame, an exception reply or a reply that does not answer the request.
  bool receive(std::uint16_t* regs);
  const std::string& error() const { return error_; }
  int pending_count() const { return count_; }

 private:
  _modbus* ctx_ = nullptr;
  int slave_;
  bool pending_ = false;
  int start_ = 0;
  int count_ = 0;
  std::string error_;
};

}  // namespace benchhost
