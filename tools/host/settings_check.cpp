/*
 * Checks a device's settings JSON the way the plug-in reads it and throws tools::BadInput for the
 * shapes the plug-in would refuse. check_settings first takes appSetting.b_mode, turning its text
 * into a number with atoi, with 1 as the default. Only in mode 3 does it go on to
 * thresholdSetting, where each signal's four named members must be text, a number, a boolean or
 * null, as check_text requires.
 */
#include "tools/host/settings_check.h"

#include <cstdlib>

#include "tools/common/input_files.h"

namespace benchhost {

namespace {

using tools::BadInput;

// Null covers both an absent member and an explicit JSON null, because operator[] on a const value
// gives null for a missing key.
bool present(const Json::Value& v) {
  return !v.isNull();
}

// A member the plug-in reads with asString(): text, a number, a boolean or null.
void check_text(const Json::Value& v, const std::string& what, const std::string& member) {
  if (v.isObject() || v.isArray()) {
    throw BadInput(what + ": " + member + ": " + (v.isObject() ? "an object" : "an array") +
                   ", where the plug-in reads text (such as \"3\"); refused by the plug-in");
  }
}

}  // namespace

void check_settings(const Json::Value& settings, const std::string& what) {
  if (!settings.isObject() && !settings.isNull()) {
    throw BadInput(what + ": the settings must be a JSON object (see docs/settings.md)");
  }
  int mode = 1;  // a new device's mode
  const Json::Value& app = settings["appSetting"];
  if (app.isObject() && present(app["b_mode"])) {
    check_text(app["b_mode"], what, "appSetting.b_mode");
    // atoi gives 0 for text that is not a number, so "x" or true leaves the mode at 0 and skips
    // the threshold checks, while "3abc" gives 3.
    mode = std::atoi(app["b_mode"].asString().c_str());
  }
  const Json::Value& thresholds = settings["thresholdSetting"];
  if (mode != 3 || !present(thresholds)) return;
  if (thresholds.isArray() && !thresholds.empty()) {
    throw BadInput(what +
                   ": thresholdSetting: an array, where the plug-in reads an object of signals "
                   "in mode 3; refused by the plug-in");
  }
  // An empty array, or any value that is neither an object nor an array, passes without further
  // checks.
  if (!thresholds.isObject()) return;
  for (const std::string& name : thresholds.getMemberNames()) {
    const Json::Value& signal = thresholds[name];
    // Signals that are not objects are let through here.
    if (!signal.isObject()) continue;
    for (const char* part : {"SignalName", "NMAlarmID", "ID", "SignalNumber"}) {
      if (present(signal[part])) {
        check_text(signal[part], what, "thresholdSetting." + name + "." + part);
      }
    }
  }
}

}  // namespace benchhost
