// The controllers on one simulated line, each at its own address (several HGM9420N on one RS-485
// bus, or behind one gateway with their own unit ids). A request goes to the controller it is
// addressed to; one for an address no controller has goes unanswered, as on a real bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "tools/sim/controller.h"

namespace sim {

class Site {
 public:
  Site(std::vector<std::unique_ptr<Controller>> controllers, const Pacing& pacing);

  // The controller at `slave`, or nullptr.
  Controller* find(int slave);
  const std::vector<std::unique_ptr<Controller>>& controllers() const { return controllers_; }
  // The address the endpoint's libmodbus context is set to (the first controller's).
  int first_slave() const { return controllers_.front()->slave(); }

  // Hands a whole request frame of `n` bytes (RTU with its CRC checked, or Modbus TCP) to the
  // controller it is addressed to.
  void handle(_modbus* ctx, const std::uint8_t* request, int n, bool tcp,
              std::chrono::steady_clock::time_point arrived);

  void set_log(std::ostream* log);

  // Counts over every controller.
  long replies() const;
  long dropped() const;
  long corrupted() const;
  long exceptions() const;
  long unanswered() const;
  long ignored() const { return ignored_; }

 private:
  std::vector<std::unique_ptr<Controller>> controllers_;
  Pacing pacing_;
  std::ostream* log_ = nullptr;
  long ignored_ = 0;
};

// The length of an RTU request frame from its first bytes (address, function, fields), or 0
// when the function is not one whose length the frame itself tells.
std::size_t rtu_request_length(const std::uint8_t* frame);

}  // namespace sim
