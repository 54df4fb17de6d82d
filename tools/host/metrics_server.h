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
//   hgm9420n_history_records_written_total, hgm9420n_history_records_lost_total   the store's
//
// Values older than the plug-in's 60 s bound are not exported as current: the measurement and
// alarm series are left out and hgm9420n_up is 0.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/cycle_driver.h"
#include "tools/host/outputs.h"
#include "tools/host/web_config.h"

namespace httplib {
class Server;
}

namespace benchhost {

class MetricsServer : public Sink {
 public:
  // Serves the devices `ids` on host:port, over TLS and with basic auth as `web` says (a web
  // configuration file's; empty: plain HTTP, no auth); throws tools::BadInput when it cannot
  // (the port in use, a certificate that does not load).
  MetricsServer(const std::string& host, int port, const std::vector<DeviceId>& ids,
                const WebConfig& web = {});
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  void cycle(const CycleReport& report) override;
  // The history store's counts, served as hgm9420n_history_records_{written,lost}_total.
  void count_history(std::function<std::pair<long, long>()> written_and_lost) {
    std::lock_guard<std::mutex> lock(mutex_);
    history_ = std::move(written_and_lost);
  }
  // The page as a scrape at `now` sees it.
  std::string page(std::time_t now) const;

 private:
  // What one device's series show.
  struct Device {
    unsigned device_no = 1;
    standin::Bytes record;
    std::vector<AlarmPresent> alarms;
    std::time_t completed_at = 0;
    bool last_failed = false;
    long completed = 0, failed = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Device> devices_;
  std::function<std::pair<long, long>()> history_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace benchhost
