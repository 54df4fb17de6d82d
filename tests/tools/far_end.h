// The far end of a serial line for tests: a pseudo-terminal whose master side answers Modbus
// reads of holding registers as the controller does, or misbehaves on demand: answers late, for
// another address, with the wrong length, a damaged CRC or an exception, not at all; it can
// vanish (the master closed, as when an adapter is unplugged) and come back on a new
// pseudo-terminal behind the same symbolic link.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/modbus_frame.h"

namespace tool_test {

class FarEnd {
 public:
  enum class Mode { kAnswer, kLate, kOtherAddress, kWrongCount, kDamaged, kException, kSilent };

  // With a `link`, the line is reached through that symbolic link.
  explicit FarEnd(std::string link = "") : link_(std::move(link)) { open(); }
  ~FarEnd() { vanish(); }

  // The path a host opens.
  std::string path() const { return link_.empty() ? name_ : link_; }

  std::atomic<Mode> mode{Mode::kAnswer};
  std::atomic<int> late_ms{0};
  std::atomic<long> requests{0};
  std::array<std::uint16_t, 338> regs{};

  // Gone as socat goes: the link removed, the master closed.
  void vanish() {
    if (!link_.empty()) unlink(link_.c_str());
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  void come_back() {
    vanish();
    open();
  }

 private:
  void open() {
    int other = -1;
    char name[256] = {};
    if (openpty(&master_, &other, name, nullptr, nullptr) != 0) return;
    fcntl(master_, F_SETFD, FD_CLOEXEC);  // a host started from the test must not hold it
    termios tio{};
    tcgetattr(other, &tio);
    cfmakeraw(&tio);
    tcsetattr(other, TCSANOW, &tio);
    close(other);
    name_ = name;
    if (!link_.empty()) {
      unlink(link_.c_str());
      [[maybe_unused]] const int r = symlink(name, link_.c_str());
    }
    stop_ = false;
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    std::vector<std::uint8_t> in;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      std::uint8_t buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      in.insert(in.end(), buf, buf + n);
      while (in.size() >= 8) {  // a read request: address, 3, start, count, CRC
        const int start = (in[2] << 8) | in[3], count = (in[4] << 8) | in[5];
        const std::uint8_t slave = in[0];
        in.erase(in.begin(), in.begin() + 8);
        ++requests;
        answer(slave, start, count);
      }
    }
  }

  void answer(std::uint8_t slave, int start, int count) {
    const Mode m = mode;
    if (m == Mode::kSilent) return;
    std::vector<std::uint8_t> pdu = {0x03, static_cast<std::uint8_t>(2 * count)};
    for (int r = start; r < start + count && r < 338; ++r) {
      pdu.push_back(static_cast<std::uint8_t>(regs[static_cast<std::size_t>(r)] >> 8));
      pdu.push_back(static_cast<std::uint8_t>(regs[static_cast<std::size_t>(r)] & 0xFF));
    }
    if (m == Mode::kException) pdu = {0x83, 0x02};
    if (m == Mode::kWrongCount) {
      pdu[1] = static_cast<std::uint8_t>(pdu[1] - 2);
      pdu.resize(pdu.size() - 2);
    }
    std::vector<std::uint8_t> frame = tools::rtu_frame(
        m == Mode::kOtherAddress ? static_cast<std::uint8_t>(slave + 1) : slave, pdu);
    if (m == Mode::kDamaged) frame[3] ^= 0x10;
    if (m == Mode::kLate) std::this_thread::sleep_for(std::chrono::milliseconds(late_ms));
    [[maybe_unused]] const ssize_t w = write(master_, frame.data(), frame.size());
  }

  std::string link_, name_;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tool_test
