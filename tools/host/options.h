// The bench host's command line: what it polls (a real serial line, a Modbus TCP gateway or the
// simulated controller), how, and what it writes. Every value is checked here; options that do
// not apply to the chosen line are refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/common/address_list.h"
#include "tools/host/line.h"
#include "tools/host/mqtt_publisher.h"
#include "tools/host/outputs.h"

namespace benchhost {

struct Options {
  LineSettings line;
  std::vector<int> slaves = {1};     // the controllers' addresses on the line
  std::vector<unsigned> device_nos;  // their device numbers, in the same order
  bool simulate = true;              // no --port and no --tcp: the simulated controller
  std::string registers_file;        // the simulator's registers
  std::string faults;                // the simulator's faults
  bool paced = false;                // the simulator answers at the line's pace
  int turnaround_ms = 5;
  std::vector<tools::KeyedFile> settings_files;  // for every device, or one ("2=FILE")
  long cycles = -1;                              // -1: until interrupted
  double interval = 1.0;
  std::string load_cache;
  std::string history;
  std::vector<std::string> queries;
  std::string trace;
  std::string library;
  OutputKind output = OutputKind::kLines;
  bool debug = false;
  bool version = false;
  bool mqtt = false;
  MqttSettings mqtt_settings;
  std::string metrics_host;  // --metrics [HOST:]PORT; port 0: none
  int metrics_port = 0;
  std::string metrics_web_config;  // TLS and basic auth for the metrics
  std::string history_dir;         // the service's history store
  std::string config;  // --config FILE: the site, instead of the line and device options
  bool check_config = false;
};

// Parses the command line. Returns the options, or the exit status when there is nothing to run
// (--help: 0; a usage error, said on standard error: 2). Values out of range and conflicting
// options throw tools::BadInput.
std::optional<Options> parse_options(int argc, char** argv, int& status);

}  // namespace benchhost
