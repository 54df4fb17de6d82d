// The generic part of a polled data device: owns the device's data record, closes every polling
// cycle (stamp, publish, alarm pass, analog and batch checks, history) and restores cached
// records. A concrete device supplies the polling, the value lookup and the alarm pass.
#pragma once

#include <json/value.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <type_traits>

#include "framework/device_framework.h"

// Record: a packed plain record whose bytes are its published and stored image; it has the fields
// `device_no` (4 bytes) and `time_stamp` (the host's 7-byte time value).
// Protocol: the host protocol base the device derives from.
// DataIdentifier: the identifier the record is published under.
template <typename Record, typename Protocol, int DataIdentifier>
class UniDataDevice : public Protocol {
  static_assert(std::is_trivially_copyable<Record>::value, "the record is copied as raw bytes");
  static_assert(sizeof(Record::time_stamp) == std::tuple_size<ttime_t>::value,
                "the record holds the host's time value");

 public:
  UniDataDevice() : b_mode_(1) { std::memset(static_cast<void*>(&data_), 0, sizeof data_); }
  ~UniDataDevice() override {}

  bool LoadFromCache(const unsigned char* image, int length) override {
    if (length != static_cast<int>(sizeof(Record)) || image == nullptr) return false;
    std::memcpy(static_cast<void*>(&data_), image, sizeof(Record));
    this->data_ready = true;
    RoundDone();
    return true;
  }
  using VDeviceInterface::LoadFromCache;

  void RoundDone() override {
    this->data_ready = true;
    this->last_update_time = boost::posix_time::second_clock::local_time();
    const ttime_t stamp = get_ttime(this->last_update_time);
    std::memcpy(data_.time_stamp, stamp.data(), stamp.size());
    // The host's own publication, not a virtual dispatch.
    this->Protocol::SendSP(DataIdentifier, bytes(), sizeof(Record), false);
    this->Reset();
    this->signal_counter = 1;
    this->report_flag = false;
    RunCheckThreshold();
    for (const std::string& name : this->analog_signals) {
      const auto entry = this->analog_values.find(name);
      if (entry == this->analog_values.end()) continue;
      if (this->CheckAOReport(name, entry->second)) this->report_flag = true;
      this->CheckThreshold(name, std::string(), entry->second, 1);
    }
    std::cout << "rvSize is " << static_cast<long long>(this->batch_rules.size()) << std::endl;
    if (this->DoBatchCheckThreshold(this->batch_rules)) this->report_flag = true;
    this->SaveDeviceHistory(bytes(), sizeof(Record));
    this->batch_rules.clear();
  }

  bool InitSetting(const Json::Value& settings) override;

  virtual void RunCheckThreshold() {}

  // The record's image, as published and stored.
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(&data_); }

  Record data_;
  int b_mode_;
  std::map<std::string, std::string> alarm_refs_;
  std::map<std::string, std::string> signal_names_;
};

#include "device/init_setting.h"
