/*
 * Parses a scenario JSON value into steps sorted by time, then plays them against one controller
 * as time passes. The constructor accepts either a bare list of steps or an object with "repeat"
 * and "steps". It checks every step and throws BadInput naming the step at fault. advance keeps
 * its place in round_ and next_ between calls, so a step already applied is not applied again. If
 * elapsed goes backwards, nothing new comes due.
 */
#include "tools/sim/scenario.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Accepts only a finite number from 0 up to one year of seconds; anything else throws with `what`
// in the message. 0 passes here, so "repeat" checks for it separately.
double seconds(const Json::Value& v, const std::string& what) {
  if (!v.isNumeric() || !std::isfinite(v.asDouble()) || v.asDouble() < 0 ||
      v.asDouble() > 86400.0 * 365) {
    throw tools::BadInput(what + " must be a number of seconds from 0");
  }
  return v.asDouble();
}

}  // namespace

Scenario::Scenario(const Json::Value& v, const std::string& what) {
  const Json::Value* list = &v;
  if (v.isObject()) {
    for (const std::string& key : v.getMemberNames()) {
      if (key != "repeat" && key != "steps") {
        throw tools::BadInput(what + ": unknown member \"" + key + "\" (repeat, steps)");
      }
    }
    if (!v.isMember("steps")) throw tools::BadInput(what + ": no \"steps\"");
    list = &v["steps"];
    if (v.isMember("repeat")) {
      repeat_ = seconds(v["repeat"], what + ": \"repeat\"");
      // repeat_ of 0 already means "no repeat" everywhere else, so an explicit 0 is rejected
      // rather than quietly ignored.
      if (repeat_ <= 0) throw tools::BadInput(what + ": \"repeat\" must be more than 0 seconds");
    }
  }
  if (!list->isArray()) throw tools::BadInput(what + ": expected a list of steps");
  for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
    const Json::Value& s = (*list)[i];
    const std::string where = what + ": step " + std::to_string(i + 1);
    if (!s.isObject() || !s.isMember("at") || !(s.isMember("set") || s.isMember("silent")) ||
        (s.isMember("set") && !s["set"].isObject())) {
      throw tools::BadInput(where +
                            ": expected {\"at\": SECONDS, \"set\": {\"REGISTER\": VALUE}} or "
                            "{\"at\": SECONDS, \"silent\": true|false}");
    }
    for (const std::string& key : s.getMemberNames()) {
      if (key != "at" && key != "set" && key != "silent") {
        throw tools::BadInput(where + ": unknown member \"" + key + "\" (at, set, silent)");
      }
    }
    Step step;
    step.at = seconds(s["at"], where + ": \"at\"");
    // With repeat 10, "at": 10 would coincide with the next round's start, so "at" must be
    // strictly less than "repeat".
    if (repeat_ > 0 && step.at >= repeat_) {
      throw tools::BadInput(where + ": \"at\" must come before \"repeat\"");
    }
    if (s.isMember("silent")) {
      if (!s["silent"].isBool())
        throw tools::BadInput(where + ": \"silent\" must be true or false");
      step.silent = s["silent"].asBool();
    }
    for (const std::string& key : s["set"].getMemberNames()) {
      const int reg = tools::register_number(key, where);
      step.set[reg] = tools::register_value(s["set"][key], where + ": register " + key);
    }
    steps_.push_back(step);
  }
  // The sort is stable, so steps with the same "at" keep file order; a later one's registers
  // overwrite an earlier one's.
  std::stable_sort(steps_.begin(), steps_.end(),
                   [](const Step& a, const Step& b) { return a.at < b.at; });
}

int Scenario::advance(double elapsed, Controller& controller) {
  int applied = 0;
  // A few rounds missed are caught up step by step; many (the machine slept for days) are
  // skipped to the current round instead of replayed one by one.
  if (repeat_ > 0 && !steps_.empty() && std::isfinite(elapsed)) {
    // The index of the round elapsed falls in: repeat 60, elapsed 130 gives round 2.
    const double current = std::floor(elapsed / repeat_);
    // The 1e15 bound keeps the cast to long in range. Setting round_ to current-1 with next_ at
    // the end makes the loop below move straight into round `current` from step 0. Example: round_
    // 0, repeat 60, elapsed 120000 gives current 2000, which exceeds 1000. round_ becomes 1999,
    // and the loop then enters round 2000, whose start is 120000.
    if (current > static_cast<double>(round_) + kCatchUpRounds && current < 1e15) {
      round_ = static_cast<long>(current) - 1;
      next_ = steps_.size();
    }
  }
  for (;;) {
    if (next_ == steps_.size()) {
      if (repeat_ <= 0 || steps_.empty()) return applied;
      // The next round starts at (round_+1)*repeat_; until then, nothing more is due.
      if (elapsed < static_cast<double>(round_ + 1) * repeat_) return applied;
      ++round_;
      next_ = 0;
    }
    const Step& step = steps_[next_];
    // Steps are sorted, so once one is not yet due, none after it is.
    if (elapsed < static_cast<double>(round_) * repeat_ + step.at) return applied;
    for (const auto& [reg, value] : step.set) controller.set_register(reg, value);
    // "silent" is applied after the register writes of the same step.
    if (step.silent) controller.set_silent(*step.silent);
    ++next_;
    ++applied;
  }
}

}  // namespace sim
