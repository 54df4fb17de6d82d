/*
 * Wraps a libmodbus RTU context so that a read of holding registers is sent by one call and its
 * reply collected by another. send_read builds the request itself and marks it pending. receive
 * must follow to wait for and check that one reply, and it clears the pending mark whatever the
 * outcome. error() keeps the reason of the last failure.
 */
#include "tools/host/rtu_line.h"

#include <errno.h>
#include <modbus/modbus.h>

#include <stdexcept>

namespace benchhost {

RtuLine::RtuLine(const std::string& port, int baud, int slave, int timeout_ms) : slave_(slave) {
  ctx_ = modbus_new_rtu(port.c_str(), baud, 'N', 8, 1);
  if (ctx_ == nullptr) throw std::runtime_error("cannot use serial port " + port);
  modbus_set_slave(ctx_, slave);
  // The time-out is split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
  modbus_set_response_timeout(ctx_, static_cast<std::uint32_t>(timeout_ms / 1000),
                              static_cast<std::uint32_t>(timeout_ms % 1000) * 1000u);
  if (modbus_connect(ctx_) != 0) {
    // The reason is taken before the context is freed, while errno still comes from
    // modbus_connect.
    const std::string why = modbus_strerror(errno);
    modbus_free(ctx_);
    ctx_ = nullptr;
    throw std::runtime_error("cannot open serial port " + port + ": " + why);
  }
}

RtuLine::~RtuLine() {
  if (ctx_ != nullptr) {
    modbus_close(ctx_);
    modbus_free(ctx_);
  }
}

void RtuLine::send_read(int start, int count) {
  // Function 0x03, with start and count high byte first: start 1000 gives 0x03 0xE8; libmodbus
  // appends the CRC.
  const std::uint8_t request[] = {
      static_cast<std::uint8_t>(slave_),     0x03,
      static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start & 0xFF),
      static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count & 0xFF)};
  start_ = start;
  count_ = count;
  pending_ = modbus_send_raw_request(ctx_, request, sizeof request) > 0;
  error_ = pending_ ? "" : std::string("send failed: ") + modbus_strerror(errno);
}

bool RtuLine::receive(std::uint16_t* regs) {
  if (!pending_) {
    if (error_.empty()) error_ = "no request pending";
    return false;
  }
  // The request is used up before the wait, so a failed reply cannot be received a second time.
  pending_ = false;
  std::uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
  const int n = modbus_receive_confirmation(ctx_, reply);
  if (n < 0) {
    error_ = modbus_strerror(errno);
    // Flushing drops late or partial bytes so they are not read as the next reply.
    modbus_flush(ctx_);
    return false;
  }
  // slave, function, byte count, data, CRC
  if (n != 5 + 2 * count_ || reply[0] != slave_ || reply[1] != 0x03 || reply[2] != 2 * count_) {
    // A read of 10 registers needs 25 bytes with byte count 20; an exception reply sets the
    // function's high bit (0x83) and carries its code in the third byte.
    error_ = reply[1] == (0x03 | 0x80) && n >= 3
                 ? "exception reply " + std::to_string(reply[2])
                 : "reply does not answer the read of " + std::to_string(count_) + " registers";
    modbus_flush(ctx_);
    return false;
  }
  for (int k = 0; k < count_; ++k) {
    // Each register arrives high byte first.
    regs[k] = static_cast<std::uint16_t>((reply[3 + 2 * k] << 8) | reply[4 + 2 * k]);
  }
  error_.clear();
  return true;
}

}  // namespace benchhost
