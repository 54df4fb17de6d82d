// hgm9420n-host: a small monitoring host for the bench. Loads hgm9420n.so as the monitoring host
// does (dlopen, get_providers), creates one device and drives it over a Modbus line: a real
// serial port (--port), a Modbus TCP gateway (--tcp) or a simulated controller on a
// pseudo-terminal. Shows what every cycle gave; optionally traces every call between host and
// plug-in and keeps the saved records.
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "controller/hgm9420n_data.h"
#include "hgm9420n_version.h"
#include "standin/standin_host.h"
#include "tools/common/input_files.h"
#include "tools/common/interrupt.h"
#include "tools/common/output_file.h"
#include "tools/common/tool_main.h"
#include "tools/hex.h"
#include "tools/host/cycle_driver.h"
#include "tools/host/line_keeper.h"
#include "tools/host/line_poller.h"
#include "tools/host/metrics_server.h"
#include "tools/host/mqtt_publisher.h"
#include "tools/host/options.h"
#include "tools/host/outputs.h"
#include "tools/host/plugin.h"
#include "tools/host/settings_check.h"
#include "tools/host/trace.h"
#include "tools/sim/endpoint.h"

namespace {

using benchhost::CycleReport;
using benchhost::Options;
using tools::BadInput;

// The simulated controllers, one at each address of --slave, served on a pseudo-terminal from a
// thread of its own.
class InProcessSimulator {
 public:
  InProcessSimulator(const tools::RegisterImage& registers, const sim::Faults& faults,
                     const std::vector<int>& slaves, const sim::Pacing& pacing)
      : site_(controllers(registers, faults, slaves), pacing),
        endpoint_(sim::open_pty(site_.first_slave(), pacing.line.baud)) {
    thread_ = std::thread([this] {
      while (!stop_) endpoint_->serve(site_, 50);
    });
  }
  ~InProcessSimulator() { stop(); }
  // Stops serving; its counts are final then.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string port() const { return endpoint_->address(); }
  const sim::Site& site() const { return site_; }

 private:
  static std::vector<std::unique_ptr<sim::Controller>> controllers(
      const tools::RegisterImage& registers, const sim::Faults& faults,
      const std::vector<int>& slaves) {
    std::vector<std::unique_ptr<sim::Controller>> out;
    for (int slave : slaves)
      out.push_back(std::make_unique<sim::Controller>(registers, faults, slave));
    return out;
  }

  sim::Site site_;
  std::unique_ptr<sim::Endpoint> endpoint_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The history file: appended to, so it must hold whole records already.
std::unique_ptr<tools::OutputFile> open_history(const std::string& path) {
  if (path.empty()) return nullptr;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size % static_cast<off_t>(sizeof(HGM9420N_Data_t)) != 0) {
    throw BadInput("--history " + path + ": its size, " + std::to_string(st.st_size) +
                   " bytes, is not a whole number of 511-byte records");
  }
  return std::make_unique<tools::OutputFile>(path, "--history", tools::OutputFile::Mode::kAppend);
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

int run(const Options& opt) {
  // Everything that can be wrong with the input is found before the line is opened.
  std::vector<Json::Value> settings;
  std::vector<tools::NamedPath> inputs = {{"--registers", opt.registers_file},
                                          {"--load-cache", opt.load_cache},
                                          {"--library", opt.library}};
  for (int slave : opt.slaves) {
    const std::string file = tools::file_for(opt.settings_files, slave);
    settings.push_back(file.empty() ? Json::Value(Json::objectValue)
                                    : tools::read_json_file(file, "--settings"));
    benchhost::check_settings(settings.back(), "--settings " + file);
    inputs.push_back({"--settings", file});
  }
  tools::RegisterImage registers{};
  if (!opt.registers_file.empty()) {
    registers = tools::registers_from_json(tools::read_json_file(opt.registers_file, "--registers"),
                                           "--registers " + opt.registers_file);
  }
  const sim::Faults faults = sim::parse_faults(opt.faults, "--faults");
  std::optional<std::string> cache;
  if (!opt.load_cache.empty()) cache = tools::read_input_file(opt.load_cache, "--load-cache");
  // No output may be one of the inputs, nor the two files one.
  tools::check_not_an_input({"--history", opt.history}, inputs);
  inputs.push_back({"--history", opt.history});
  tools::check_not_an_input({"--trace", opt.trace}, inputs);
  if (opt.output != benchhost::OutputKind::kNone) {
    tools::check_not_an_input({"standard output", "-"}, inputs);
  }
  benchhost::Plugin plugin(opt.library);
  standin::Host& host = standin::host();
  host.reset();
  host.record = false;

  std::unique_ptr<InProcessSimulator> simulator;
  benchhost::LineSettings line = opt.line;
  if (opt.debug) line.debug = &std::cerr;
  if (opt.simulate && opt.cycles != 0) {
    sim::Pacing pacing;
    pacing.on = opt.paced;
    pacing.line = line.serial;
    pacing.turnaround_ms = opt.turnaround_ms;
    simulator = std::make_unique<InProcessSimulator>(registers, faults, opt.slaves, pacing);
    line.serial.port = simulator->port();
  }
  benchhost::LineKeeper keeper(line, std::cerr);
  if (opt.cycles != 0) {
    try {
      keeper.open();
    } catch (const benchhost::LineError& e) {
      if (e.bad_input) throw BadInput(e.what());
      throw;
    }
  }

  // The outputs, once every input and the line are known to be good: a run refused for its
  // input leaves every file as it was.
  std::vector<benchhost::DeviceId> ids;
  for (std::size_t i = 0; i < opt.slaves.size(); ++i)
    ids.push_back({opt.device_nos[i], opt.slaves[i]});
  std::unique_ptr<benchhost::MetricsServer> metrics;
  if (opt.metrics_port != 0) {
    metrics = std::make_unique<benchhost::MetricsServer>(opt.metrics_host, opt.metrics_port, ids);
  }
  std::unique_ptr<benchhost::MqttPublisher> mqtt;
  if (opt.mqtt)
    mqtt = std::make_unique<benchhost::MqttPublisher>(opt.mqtt_settings, ids, std::cerr);
  std::unique_ptr<tools::OutputFile> history = open_history(opt.history);
  benchhost::Trace trace(opt.trace);
  std::unique_ptr<benchhost::Output> output =
      benchhost::make_output(opt.output, tools::standard_output(), ids);
  std::vector<benchhost::Sink*> sinks = {output.get()};
  if (mqtt) sinks.push_back(mqtt.get());
  if (metrics) sinks.push_back(metrics.get());

  // One device of the plug-in per controller.
  std::vector<benchhost::PolledDevice> devices(opt.slaves.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    benchhost::PolledDevice& d = devices[i];
    d.device_no = opt.device_nos[i];
    d.slave = opt.slaves[i];
    d.device.reset(plugin.provider().create());
    d.device->device_no = d.device_no;
    d.driver = std::make_unique<benchhost::CycleDriver>(*d.device, d.device_no, d.slave, trace,
                                                        opt.queries, history.get());
    if (devices.size() > 1) d.driver->name_in_trace();
    d.driver->traced();
    Json::Value init_args(Json::arrayValue);
    init_args.append(settings[i]);
    const std::string file = tools::file_for(opt.settings_files, d.slave);
    try {
      trace.plugin_call("InitSetting", init_args,
                        [&] { return d.device->InitSetting(settings[i]); });
    } catch (const Json::Exception& e) {
      throw BadInput("--settings " + file + ": refused by the plug-in: " + e.what());
    }
  }

  // Everything is set up: say what runs.
  const std::string version = benchhost::library_version(opt.library);
  std::cerr << "hgm9420n-host " HGM9420N_VERSION ": plug-in " << opt.library << " ("
            << (version.empty() ? "no version text" : version) << ")" << std::endl;
  if (cache) {
    benchhost::PolledDevice& d = devices.front();
    Json::Value args(Json::arrayValue);
    args.append(tools::hex(reinterpret_cast<const unsigned char*>(cache->data()), cache->size()));
    args.append(static_cast<Json::UInt64>(cache->size()));
    const bool taken = trace.plugin_call("LoadFromCache", args, [&] {
      return d.device->LoadFromCache(reinterpret_cast<const unsigned char*>(cache->data()),
                                     static_cast<int>(cache->size()));
    });
    benchhost::CacheReport report;
    report.device_no = d.device_no;
    report.file = opt.load_cache;
    report.bytes = cache->size();
    report.loaded = taken;
    if (taken) {
      report.record = d.driver->published();
      report.alarms = d.driver->alarms();
    }
    report.queries = d.driver->query_all();
    output->line(keeper.state());
    output->cache(report);
  }
  // While the host waits (a reply, the interval, a line being reopened), the screen stays
  // current: the age counts, the line's state shows.
  struct StopTicking {
    ~StopTicking() { tools::set_wait_tick(nullptr); }
  } stop_ticking;
  tools::set_wait_tick([&] {
    output->line(keeper.state());
    output->tick();
  });

  benchhost::LinePoller poller(keeper, devices, opt.interval, opt.cycles, std::cerr);
  const auto started = std::chrono::steady_clock::now();
  while (const std::optional<CycleReport> report = poller.next()) {
    if (report->status == CycleReport::Status::kInterrupted) break;
    if (report->status == CycleReport::Status::kFailed) {
      std::cerr << "hgm9420n-host: "
                << (devices.size() > 1 ? "device " + std::to_string(report->device_no) + " "
                                       : std::string())
                << "cycle " << report->cycle << " failed: " << report->why << std::endl;
    }
    output->line(keeper.state());
    for (benchhost::Sink* sink : sinks) sink->cycle(*report);
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  long completed = 0, failed = 0;
  for (const benchhost::PolledDevice& d : devices) {
    completed += d.completed;
    failed += d.failed;
  }
  for (benchhost::PolledDevice& d : devices) {
    d.driver.reset();
    d.device.reset();
  }
  if (simulator) simulator->stop();
  std::cerr << "hgm9420n-host: " << completed << " cycles completed, " << failed << " failed in "
            << seconds_text(took) << " s";
  if (devices.size() > 1) {
    for (const benchhost::PolledDevice& d : devices) {
      std::cerr << "; " << d.name() << ": " << d.completed << " completed, " << d.failed
                << " failed" << (d.absent ? " (absent)" : "");
    }
  }
  if (keeper.losses() == 1) std::cerr << "; the line was lost once";
  if (keeper.losses() > 1) std::cerr << "; the line was lost " << keeper.losses() << " times";
  if (tools::interrupted()) std::cerr << "; interrupted";
  if (mqtt)
    std::cerr << "; MQTT: " << mqtt->messages() << " messages, " << mqtt->bytes() << " bytes";
  if (simulator) {
    const sim::Site& site = simulator->site();
    std::cerr << "; simulator: " << site.replies() << " replies, " << site.dropped() << " dropped, "
              << site.corrupted() << " corrupted";
  }
  std::cerr << std::endl;
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return tools::run_reporting("hgm9420n-host", [&] {
    int status = 0;
    const std::optional<Options> opt = benchhost::parse_options(argc, argv, status);
    if (!opt) return status;
    if (opt->version) {
      const std::string version = benchhost::library_version(opt->library);
      tools::standard_output().write("hgm9420n-host " HGM9420N_VERSION "\nplug-in " + opt->library +
                                     ": " + (version.empty() ? "no version text" : version) + "\n");
      return 0;
    }
    tools::catch_interrupts();
    // The plug-in writes its own lines to standard output (std::cout, puts); standard output is
    // for what a program reads, so they go to standard error.
    tools::reserve_standard_output();
    return run(*opt);
  });
}
