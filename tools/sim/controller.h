// The simulated HGM9420N controller: holding registers 0..337 served with function 3, the
// standard exception replies for everything else, and faults on demand (replies dropped, damaged
// or late). Transport-independent: an endpoint (endpoint.h) receives the requests and hands them
// here with the libmodbus context to answer on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <random>
#include <string>

#include "tools/common/input_files.h"
#include "tools/common/serial_settings.h"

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

// Replies sent when a real line would have delivered them (--paced): the request's own
// transmission, the end-of-frame silence, the controller's turnaround, then the reply's
// transmission, all at the line's speed and framing.
struct Pacing {
  bool on = false;
  tools::SerialSettings line;
  int turnaround_ms = 5;
};

class Controller {
 public:
  Controller(const RegisterImage& registers, const Faults& faults, int slave);

  int slave() const { return slave_; }
  void set_register(int reg, std::uint16_t value);
  RegisterImage registers() const;
  // A silent controller answers nothing (it is switched off, or its cable is cut).
  void set_silent(bool silent) { silent_ = silent; }
  bool silent() const { return silent_; }

  // Answers one whole request frame received on `ctx` (`tcp` when it is a Modbus TCP frame),
  // addressed to this controller; the first of its bytes came at `arrived`.
  void handle(_modbus* ctx, const std::uint8_t* request, int n, bool tcp,
              std::chrono::steady_clock::time_point arrived, const Pacing& pacing);

  // One line per request on this stream, when set.
  std::ostream* log = nullptr;

  long replies() const { return replies_; }
  long dropped() const { return dropped_; }
  long corrupted() const { return corrupted_; }
  long exceptions() const { return exceptions_; }
  long unanswered() const { return unanswered_; }

 private:
  void log_request(int slave, int function, int start, int count, const char* outcome);

  mutable std::mutex mutex_;  // registers change under a scenario while requests are answered
  RegisterImage registers_;
  Faults faults_;
  int slave_;
  std::mt19937 rng_;
  std::atomic<long> replies_{0}, dropped_{0}, corrupted_{0}, exceptions_{0}, unanswered_{0};
  std::atomic<bool> silent_{false};
};

}  // namespace sim
