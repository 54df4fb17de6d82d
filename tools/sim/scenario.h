// A scenario: timed register changes, so that values drift and alarms rise and clear while a host
// watches. The file is a JSON list of steps, {"at": SECONDS, "set": {"REGISTER": VALUE, ...}},
// or an object {"repeat": SECONDS, "steps": [...]} that starts again every SECONDS. A step may
// also say "silent": true (the controller falls silent) or false (it answers again). Comments
// (// and /* */) are allowed.
#pragma once

#include <json/value.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/controller.h"

namespace sim {

struct Step {
  double at = 0;                     // seconds from the start (of each round, when repeated)
  std::map<int, std::uint16_t> set;  // register -> value
  std::optional<bool> silent;        // the controller falls silent, or answers again
};

class Scenario {
 public:
  Scenario() = default;
  // Throws tools::BadInput naming `what` and the step at fault.
  Scenario(const Json::Value& v, const std::string& what);

  bool empty() const { return steps_.empty(); }
  double repeat() const { return repeat_; }
  const std::vector<Step>& steps() const { return steps_; }

  // Applies the steps that came due by `elapsed` seconds and were not applied yet. Returns how
  // many were applied. More than kCatchUpRounds rounds behind, it goes on from the current one.
  int advance(double elapsed, Controller& controller);
  static constexpr long kCatchUpRounds = 1000;

 private:
  std::vector<Step> steps_;
  double repeat_ = 0;
  long round_ = 0;
  std::size_t next_ = 0;
};

}  // namespace sim
