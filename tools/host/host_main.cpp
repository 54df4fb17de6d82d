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

// The simulated controller, served on a pseudo-terminal from a thread of its own.
class InProcessSimulator {
 public:
  InProcessSimulator(const tools::RegisterImage& registers, const sim::Faults& faults, int slave,
                     int baud)
      : controller_(registers, faults, slave), endpoint_(sim::open_pty(slave, baud)) {
    thread_ = std::thread([this] {
      while (!stop_) endpoint_->serve(controller_, 50);
    });
  }
  ~InProcessSimulator() { stop(); }
  // Stops serving; its counts are final then.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string port() const { return endpoint_->address(); }
  const sim::Controller& controller() const { return controller_; }

 private:
  sim::Controller controller_;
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
  const Json::Value settings = opt.settings_file.empty()
                                   ? Json::Value(Json::objectValue)
                                   : tools::read_json_file(opt.settings_file, "--settings");
  benchhost::check_settings(settings, "--settings " + opt.settings_file);
  tools::RegisterImage registers{};
  if (!opt.registers_file.empty()) {
    registers = tools::registers_from_json(tools::read_json_file(opt.registers_file, "--registers"),
                                           "--registers " + opt.registers_file);
  }
  const sim::Faults faults = sim::parse_faults(opt.faults, "--faults");
  std::optional<std::string> cache;
  if (!opt.load_cache.empty()) cache = tools::read_input_file(opt.load_cache, "--load-cache");
  // No output may be one of the inputs, nor the two files one.
  const std::vector<tools::NamedPath> inputs = {{"--settings", opt.settings_file},
                                                {"--registers", opt.registers_file},
                                                {"--load-cache", opt.load_cache},
                                                {"--library", opt.library},
                                                {"--history", opt.history}};
  tools::check_not_an_input({"--trace", opt.trace}, inputs);
  tools::check_not_an_input({"--history", opt.history}, {inputs.begin(), inputs.end() - 1});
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
    simulator =
        std::make_unique<InProcessSimulator>(registers, faults, line.slave, line.serial.baud);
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
  std::unique_ptr<benchhost::MetricsServer> metrics;
  if (opt.metrics_port != 0) {
    metrics = std::make_unique<benchhost::MetricsServer>(opt.metrics_host, opt.metrics_port,
                                                         opt.device_no);
  }
  std::unique_ptr<benchhost::MqttPublisher> mqtt;
  if (opt.mqtt) mqtt = std::make_unique<benchhost::MqttPublisher>(opt.mqtt_settings, std::cerr);
  std::unique_ptr<tools::OutputFile> history = open_history(opt.history);
  benchhost::Trace trace(opt.trace);
  std::unique_ptr<benchhost::Output> output =
      benchhost::make_output(opt.output, tools::standard_output(), opt.device_no);

  std::unique_ptr<SMDSPDevice> device(plugin.provider().create());
  device->device_no = opt.device_no;
  benchhost::CycleDriver driver(*device, trace, opt.queries, history.get());
  Json::Value init_args(Json::arrayValue);
  init_args.append(settings);
  try {
    trace.plugin_call("InitSetting", init_args, [&] { return device->InitSetting(settings); });
  } catch (const Json::Exception& e) {
    throw BadInput("--settings " + opt.settings_file + ": refused by the plug-in: " + e.what());
  }

  // Everything is set up: say what runs.
  const std::string version = benchhost::library_version(opt.library);
  std::cerr << "hgm9420n-host " HGM9420N_VERSION ": plug-in " << opt.library << " ("
            << (version.empty() ? "no version text" : version) << ")" << std::endl;
  if (cache) {
    Json::Value args(Json::arrayValue);
    args.append(tools::hex(reinterpret_cast<const unsigned char*>(cache->data()), cache->size()));
    args.append(static_cast<Json::UInt64>(cache->size()));
    const bool taken = trace.plugin_call("LoadFromCache", args, [&] {
      return device->LoadFromCache(reinterpret_cast<const unsigned char*>(cache->data()),
                                   static_cast<int>(cache->size()));
    });
    benchhost::CacheReport report;
    report.file = opt.load_cache;
    report.bytes = cache->size();
    report.loaded = taken;
    if (taken) {
      report.record = driver.published();
      report.alarms = driver.alarms();
    }
    report.queries = driver.query_all();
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

  long completed = 0, failed = 0;
  const auto started = std::chrono::steady_clock::now();
  for (long cycle = 1; (opt.cycles < 0 || cycle <= opt.cycles) && !tools::interrupted(); ++cycle) {
    const CycleReport report = driver.run(cycle, keeper);
    if (report.status == CycleReport::Status::kInterrupted) break;
    if (report.status == CycleReport::Status::kCompleted) {
      ++completed;
    } else {
      ++failed;
      std::cerr << "hgm9420n-host: cycle " << cycle << " failed: " << report.why << std::endl;
    }
    output->line(keeper.state());
    output->cycle(report);
    if (mqtt) mqtt->cycle(report);
    if (metrics) metrics->cycle(report);
    if ((opt.cycles < 0 || cycle < opt.cycles) &&
        !tools::sleep_ms(std::lround(opt.interval * 1000.0))) {
      break;
    }
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  device.reset();
  if (simulator) simulator->stop();
  std::cerr << "hgm9420n-host: " << completed << " cycles completed, " << failed << " failed in "
            << seconds_text(took) << " s";
  if (keeper.losses() == 1) std::cerr << "; the line was lost once";
  if (keeper.losses() > 1) std::cerr << "; the line was lost " << keeper.losses() << " times";
  if (tools::interrupted()) std::cerr << "; interrupted";
  if (mqtt)
    std::cerr << "; MQTT: " << mqtt->messages() << " messages, " << mqtt->bytes() << " bytes";
  if (simulator) {
    const sim::Controller& c = simulator->controller();
    std::cerr << "; simulator: " << c.replies() << " replies, " << c.dropped() << " dropped, "
              << c.corrupted() << " corrupted";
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
