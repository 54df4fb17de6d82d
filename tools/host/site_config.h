// A site as one value: its lines (each a serial device or a Modbus TCP gateway, with the
// controllers on it), the history store, MQTT and the metrics. Read from a site file
// (--config FILE: JSON, comments allowed) or made from the command line; checked once, so that
// the file and the options share their rules. Every error in a file names its place and the
// cause: "site.json: lines[0].devices[2].slave: 300 is not an address (1..247)".
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "tools/host/line.h"
#include "tools/host/mqtt_publisher.h"

namespace benchhost {

struct DeviceConfig {
  int slave = 1;
  unsigned device_no = 1;
  std::string name;       // "" : "device N"
  double interval = 1.0;  // seconds between its cycles
  Json::Value settings{Json::objectValue};
  std::string settings_file;  // where the settings came from, "" when inline or default
};

struct LineConfig {
  LineSettings line;
  std::vector<DeviceConfig> devices;
};

struct HistoryConfig {
  std::string dir;        // "" : no history store
  int keep_days = 90;     // day files older than this are removed
  int sync_seconds = 10;  // records reach the disk at least this often
};

struct SiteConfig {
  std::vector<LineConfig> lines;
  HistoryConfig history;
  bool mqtt = false;
  MqttSettings mqtt_settings;
  std::string metrics_host;  // port 0: no metrics
  int metrics_port = 0;
  std::string metrics_web_config;  // TLS and basic auth for the metrics, or ""
};

// Reads and checks the site file at `path`; throws tools::BadInput naming the file, the place in
// it and the cause. Relative paths in it (settings files, password and CA files) are taken from
// the file's folder.
SiteConfig load_site(const std::string& path);

}  // namespace benchhost
