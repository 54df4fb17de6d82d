// Reading of a device's settings: device number, mode, and in mode 3 the per-signal alarm
// references under "thresholdSetting". Writes a trace of what it read to standard output.
#pragma once

#include <json/value.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace uni_data_device_detail {

// A member is present when it exists and is not null.
inline bool present(const Json::Value& v) {
  return v != Json::Value(Json::nullValue) && v.type() != Json::nullValue;
}

}  // namespace uni_data_device_detail

template <typename Record, typename Protocol, int DataIdentifier>
bool UniDataDevice<Record, Protocol, DataIdentifier>::InitSetting(const Json::Value& settings) {
  using uni_data_device_detail::present;
  // Set before anything else is read, so the trace lines below already show the device number.
  data_.device_no = this->device_no;

  const Json::Value& app = settings["appSetting"];
  if (present(app) && app.type() == Json::objectValue) {
    const Json::Value& mode = app["b_mode"];
    if (present(mode)) {
      // atoi yields 0 for text that is not a number. When b_mode is absent, b_mode_ keeps its
      // earlier value.
      b_mode_ = std::atoi(mode.asString().c_str());
      std::cout << "InitSetting " << data_.device_no << " b_mode_:" << b_mode_ << std::endl;
    }
  }

  // Only mode 3 reads the per-signal references. In any other mode, thresholdSetting is ignored.
  if (b_mode_ == 3) {
    std::cout << "here 1" << std::endl;
    const Json::Value& thresholds = settings["thresholdSetting"];
    if (present(thresholds)) {
      std::cout << "here 2" << std::endl;
      for (auto it = thresholds.begin(); it != thresholds.end(); it++) {
        const std::string name = it.key().asString();
        std::cout << "here " << name << std::endl;
        const Json::Value& signal = thresholds[name];
        // Members that are not objects are skipped, so they get no reference and no name.
        if (signal.type() != Json::objectValue) continue;
        const Json::Value& display = signal["SignalName"];
        if (present(display)) signal_names_[name] = display.asString();
        std::string ref;
        // Each of the three parts is followed by ";" even when it is missing, which leaves an
        // empty slot. NMAlarmID "1000", ID "0" and no SignalNumber give "1000;0;;".
        for (const char* part : {"NMAlarmID", "ID", "SignalNumber"}) {
          const Json::Value& v = signal[part];
          if (present(v)) {
            ref += v.asString();
          } else {
            std::cout << this->device_no << " " << part << " is missing" << std::endl;
          }
          ref += ";";
        }
        std::cout << "mobile:" << name << ":" << ref << " level:" << this->signal_levels[name]
                  << " value:" << this->signal_values[name] << std::endl;
        // Calling again with the same signal name replaces its reference.
        alarm_refs_[name] = ref;
      }
    }
  }
  // The protocol's own InitSetting reads the same settings last, and its result is the result of
  // this call.
  return Protocol::InitSetting(settings);
}
