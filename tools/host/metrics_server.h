// Prometheus metrics of the polled device, served over HTTP (cpp-httplib) at /metrics in the
// Prometheus text format, from a thread of their own:
//
//   hgm9420n_line_voltage_volts{device,phase}          UAB UBC UCA (phase AB BC CA), UA UB UC (A B
//   C) hgm9420n_generator_voltage_volts{device,phase}     the same for the generator
//   hgm9420n_line_phase_angle_degrees{device,phase}    UA_Phase .. UC_Phase (A B C)
//   hgm9420n_generator_phase_angle_degrees{device,phase}
//   hgm9420n_current_amperes{device,phase}             ACurrent .. CCurrent (A B C)
//   hgm9420n_earth_current_amperes{device}
//   hgm9420n_battery_voltage_volts{device}
//   hgm9420n_alarm{device,row,id,code}                 1 present, 0 absent; the 275 rows
//   hgm9420n_cycles_completed_total{device}, hgm9420n_cycles_failed_total{device}
//   hgm9420n_last_completed_cycle_timestamp_seconds{device}
//   hgm9420n_up{device}                                1 while the values are current
//
// Values older than the plug-in's 60 s bound are not exported as current: the measurement and
// alarm series are left out and hgm9420n_up is 0.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/host/cycle_driver.h"

namespace httplib {
class Server;
}

namespace benchhost {

class MetricsServer {
 public:
  // Listens on host:port; throws tools::BadInput when it cannot (the port in use).
  MetricsServer(const std::string& host, int port, unsigned device_no);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  void cycle(const CycleReport& report);
  // The page as a scrape at `now` sees it.
  std::string page(std::time_t now) const;

 private:
  unsigned device_no_;
  mutable std::mutex mutex_;
  standin::Bytes record_;
  std::vector<AlarmPresent> alarms_;
  std::time_t completed_at_ = 0;
  bool last_failed_ = false;
  long completed_ = 0, failed_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace benchhost
