/*
 * Runs a Modbus RTU server with injected faults on one end of a pseudo-terminal pair, so that a
 * host can poll it as a serial port. The constructor opens the pair, makes the slave end raw,
 * records that end's path as port_ and starts serve() on a thread. The destructor sets stop_,
 * joins the thread and then closes both ends. serve() answers from a copy of the register image.
 * For each request, seeded random draws decide whether to drop the reply, send a damaged read
 * reply, or let libmodbus reply. The counters are atomics, so they can be read while serve runs.
 */
#include "tools/host/simulator.h"

#include <errno.h>
#include <modbus/modbus.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace benchhost {

namespace {

// Modbus RTU CRC-16 (polynomial 0xA001), low byte first on the line.
std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
  // Each byte is XORed into the low byte and then shifted out one bit at a time.
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) {
      crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                       : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

}  // namespace

SimulatedController::SimulatedController(const RegisterImage& registers, const Faults& faults,
                                         int slave, int baud)
    : registers_(registers), faults_(faults), slave_(slave), baud_(baud) {
  char name[256] = {};
  // The server uses master_; the slave end's path, written into name, is what port() gives to the
  // host.
  if (openpty(&master_, &slave_fd_, name, nullptr, nullptr) != 0) {
    throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
  }
  // Raw from the start, so nothing the server writes is echoed back to it.
  termios tio{};
  tcgetattr(slave_fd_, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave_fd_, TCSANOW, &tio);
  port_ = name;
  // The thread starts last, after every member that serve() reads has been set.
  thread_ = std::thread([this] { serve(); });
}

SimulatedController::~SimulatedController() {
  // stop_ is checked once per loop, and a receive waits at most 100 ms for a request, so the join
  // returns after about one timeout.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // The descriptors are closed only after the join, so serve never uses a closed descriptor.
  if (slave_fd_ >= 0) close(slave_fd_);
  if (master_ >= 0) close(master_);
}

void SimulatedController::serve() {
  // The device path is never opened, because no connect call is made; the context is given master_
  // as its descriptor below.
  std::unique_ptr<modbus_t, void (*)(modbus_t*)> ctx(modbus_new_rtu("/dev/null", baud_, 'N', 8, 1),
                                                     modbus_free);
  std::unique_ptr<modbus_mapping_t, void (*)(modbus_mapping_t*)> map(
      modbus_mapping_new(0, 0, static_cast<int>(registers_.size()), 0), modbus_mapping_free);
  if (!ctx || !map) return;
  std::copy(registers_.begin(), registers_.end(), map->tab_registers);
  modbus_set_slave(ctx.get(), slave_);
  modbus_set_socket(ctx.get(), master_);
  // The timeout is 0 s plus 100000 µs: receive returns after 100 ms without a request, so the loop
  // can see stop_.
  modbus_set_indication_timeout(ctx.get(), 0, 100000);
  std::mt19937 rng(faults_.seed);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
  while (!stop_) {
    const int n = modbus_receive(ctx.get(), query);
    if (n <= 0) {
      // A timeout leaves nothing pending. Any other failure flushes the bytes already received, so
      // the next frame starts clean.
      if (n < 0 && errno != ETIMEDOUT) modbus_flush(ctx.get());
      continue;
    }
    // A request takes one draw for a drop and, if it is kept, a second for damage. Runs with the
    // same seed and the same requests therefore see the same faults.
    if (chance(rng) < faults_.drop) {
      ++dropped_;
      continue;
    }
    const bool damage = chance(rng) < faults_.corrupt;
    // Bytes 0 to 5 of an RTU request are the slave, the function, the start address (high, low)
    // and the count (high, low).
    const int function = query[1];
    const int start = (query[2] << 8) | query[3];
    const int count = (query[4] << 8) | query[5];
    // Only a read of holding registers that lies wholly inside the image is damaged. Other
    // requests drawn for damage fall through to the normal reply.
    if (damage && function == 0x03 && start + count <= static_cast<int>(registers_.size())) {
      // The reply libmodbus would send, with one data byte changed after the CRC was taken.
      std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(slave_), 0x03,
                                         static_cast<std::uint8_t>(2 * count)};
      for (int r = start; r < start + count; ++r) {
        frame.push_back(static_cast<std::uint8_t>(registers_[static_cast<std::size_t>(r)] >> 8));
        frame.push_back(static_cast<std::uint8_t>(registers_[static_cast<std::size_t>(r)] & 0xFF));
      }
      const std::uint16_t crc = crc16(frame.data(), frame.size());
      frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
      frame.push_back(static_cast<std::uint8_t>(crc >> 8));
      // at is one of the 2*count data bytes after the 3-byte header; for example, count 2 gives
      // bytes 3 to 6. The XOR mask runs from 1 to 255, so that byte always differs from the one
      // the CRC covered.
      const std::size_t at =
          3 + static_cast<std::size_t>(rng()) % (2u * static_cast<unsigned>(count));
      frame[at] = static_cast<std::uint8_t>(frame[at] ^ (1u + rng() % 255u));
      // The reply counts as corrupted only when the whole frame was written.
      if (write(master_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())) {
        ++corrupted_;
      }
      continue;
    }
    // replies_ counts only the replies that libmodbus reports as sent.
    if (modbus_reply(ctx.get(), query, n, map.get()) > 0) ++replies_;
  }
  // The context does not own the pseudo-terminal: keep modbus_free from closing it.
  modbus_set_socket(ctx.get(), -1);
}

}  // namespace benchhost
