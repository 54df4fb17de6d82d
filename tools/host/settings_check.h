// The device settings the bench host hands to InitSetting, checked before any output is opened
// the way the plug-in reads them, so that a refusal names the member it is about
// ("thresholdSetting.battery_voltage.ID: an array, where text is read").
#pragma once

#include <json/value.h>

#include <string>

namespace benchhost {

// Throws tools::BadInput naming `what` ("--settings FILE"), the member and the cause when the
// plug-in would refuse `settings`: a document that is no object, or a member the plug-in reads as
// text (appSetting.b_mode; in mode 3 the signals' SignalName, NMAlarmID, ID, SignalNumber) given
// as an object or an array, or a non-empty "thresholdSetting" array in mode 3.
void check_settings(const Json::Value& settings, const std::string& what);

}  // namespace benchhost
