// The simulated HGM9420N controller: holding registers 0..337 served with function 3, the
// standard exception replies for everything else, and faults on demand (replies dropped, damaged
// or late). Transport-independent: an endpoint (endpoint.h) receives the requests and hands them
// here with the libmodbus context to answer on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <random>
#include <string>

#include "tools/common/input_files.h"

struct _modbus;

namespace sim {

using tools::RegisterImage;

struct Faults {
  double drop = 0.0;     // probability that a reply is not sent
  double corrupt = 0.0;  // probability that a reply is sent damaged (a data byte, or its length)
  int delay_ms = 0;      // every reply waits this long
  unsigned seed = 1;
};

// "drop=P,corrupt=P,delay=MS,seed=N"; `what` names the option in messages.
Faults parse_faults(const std::string& text, const std::string& what);

class Controller {
 public:
  Controller(const RegisterImage& registers, const Faults& faults, int slave);

  int slave() const { return slave_; }
  void set_register(int reg, std::uint16_t value);
  RegisterImage registers() const;

  // Answers one request of `n` bytes received on `ctx` (the whole frame, as modbus_receive gives
  // it; `tcp` when it is a Modbus TCP frame). `n` is 0 for an RTU frame that libmodbus read but
  // left alone because it was for another address.
  void handle(_modbus* ctx, const std::uint8_t* request, int n, bool tcp);

  // One line per request on this stream, when set.
  std::ostream* log = nullptr;

  long replies() const { return replies_; }
  long dropped() const { return dropped_; }
  long corrupted() const { return corrupted_; }
  long exceptions() const { return exceptions_; }
  long ignored() const { return ignored_; }

 private:
  void log_request(int slave, int function, int start, int count, const char* outcome);

  mutable std::mutex mutex_;  // registers change under a scenario while requests are answered
  RegisterImage registers_;
  Faults faults_;
  int slave_;
  std::mt19937 rng_;
  std::atomic<long> replies_{0}, dropped_{0}, corrupted_{0}, exceptions_{0}, ignored_{0};
};

}  // namespace sim
