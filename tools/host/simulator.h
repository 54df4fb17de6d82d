// A simulated HGM9420N controller: a Modbus RTU server (libmodbus) on the master side of a
// pseudo-terminal pair, serving holding registers 0..337 from a register image. The host opens
// the other side, port(), as a serial port.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

namespace benchhost {

using RegisterImage = std::array<std::uint16_t, 338>;

struct Faults {
  double drop = 0.0;     // probability that a reply is not sent
  double corrupt = 0.0;  // probability that a reply is sent with one data byte damaged
  unsigned seed = 1;
};

class SimulatedController {
 public:
  // Throws std::runtime_error when the pseudo-terminal or the server cannot be set up.
  SimulatedController(const RegisterImage& registers, const Faults& faults, int slave, int baud);
  ~SimulatedController();
  SimulatedController(const SimulatedController&) = delete;
  SimulatedController& operator=(const SimulatedController&) = delete;

  const std::string& port() const { return port_; }
  long replies() const { return replies_; }
  long dropped() const { return dropped_; }
  long corrupted() const { return corrupted_; }

 private:
  void serve();

  RegisterImage registers_;
  Faults faults_;
  int slave_;
  int baud_;
  int master_ = -1;
  int slave_fd_ = -1;
  std::string port_;
  std::atomic<bool> stop_{false};
  std::atomic<long> replies_{0}, dropped_{0}, corrupted_{0};
  std::thread thread_;
};

}  // namespace benchhost
