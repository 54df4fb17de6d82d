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
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "controller/hgm9420n_data.h"
#include "hgm9420n_version.h"
#include "standin/standin_host.h"
#include "tools/common/address_list.h"
#include "tools/common/input_files.h"
#include "tools/common/interrupt.h"
#include "tools/common/output_file.h"
#include "tools/common/tool_main.h"
#include "tools/hex.h"
#include "tools/host/cycle_driver.h"
#include "tools/host/history_store.h"
#include "tools/host/line_keeper.h"
#include "tools/host/line_poller.h"
#include "tools/host/metrics_server.h"
#include "tools/host/mqtt_publisher.h"
#include "tools/host/options.h"
#include "tools/host/outputs.h"
#include "tools/host/plugin.h"
#include "tools/host/service.h"
#include "tools/host/settings_check.h"
#include "tools/host/site_config.h"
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

// The bench's history file: appended to, so it must hold whole records already; a failed write
// ends the run.
class FileHistory : public benchhost::HistoryWriter {
 public:
  explicit FileHistory(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size % static_cast<off_t>(sizeof(HGM9420N_Data_t)) != 0) {
      throw BadInput("--history " + path + ": its size, " + std::to_string(st.st_size) +
                     " bytes, is not a whole number of 511-byte records");
    }
    file_ =
        std::make_unique<tools::OutputFile>(path, "--history", tools::OutputFile::Mode::kAppend);
  }
  void save(std::uint32_t, const unsigned char* image, std::size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    file_->write(image, size);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<tools::OutputFile> file_;
};

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

// The site the command line describes: one line, its devices.
benchhost::SiteConfig site_of(const Options& opt) {
  benchhost::SiteConfig site;
  benchhost::LineConfig line;
  line.line = opt.line;
  for (std::size_t i = 0; i < opt.slaves.size(); ++i) {
    benchhost::DeviceConfig d;
    d.slave = opt.slaves[i];
    d.device_no = opt.device_nos[i];
    d.interval = opt.interval;
    d.settings_file = tools::file_for(opt.settings_files, d.slave);
    if (!d.settings_file.empty()) {
      d.settings = tools::read_json_file(d.settings_file, "--settings");
      benchhost::check_settings(d.settings, "--settings " + d.settings_file);
    }
    line.devices.push_back(std::move(d));
  }
  site.lines.push_back(std::move(line));
  site.history.dir = opt.history_dir;
  site.mqtt = opt.mqtt;
  site.mqtt_settings = opt.mqtt_settings;
  site.metrics_host = opt.metrics_host;
  site.metrics_port = opt.metrics_port;
  site.metrics_web_config = opt.metrics_web_config;
  return site;
}

// One line of the site, polled on a thread of its own.
struct LineRun {
  std::unique_ptr<benchhost::LineKeeper> keeper;
  std::vector<benchhost::PolledDevice> devices;
  benchhost::Heartbeat heartbeat;
  std::atomic<int> answering{0};  // its devices whose last cycle completed (for STATUS=)
  std::thread thread;
};

// The cycles the lines' threads report, for the main thread to hand to the outputs.
class Reports {
 public:
  void push(CycleReport r) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(r));
    ready_.notify_one();
  }
  void line_ended(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
    if (error && !error_) error_ = error;
    ready_.notify_one();
  }
  // The next report, or nullopt after `wait`; `ended` tells how many lines are done.
  std::optional<CycleReport> pop(std::chrono::milliseconds wait, std::size_t& ended,
                                 std::exception_ptr& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return !queue_.empty() || ended_ != ended; });
    ended = ended_;
    error = error_;
    if (queue_.empty()) return std::nullopt;
    CycleReport r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<CycleReport> queue_;
  std::size_t ended_ = 0;
  std::exception_ptr error_;
};

int check_config(const Options& opt) {
  const benchhost::SiteConfig site = benchhost::load_site(opt.config);
  if (!site.metrics_web_config.empty()) benchhost::load_web_config(site.metrics_web_config);
  std::size_t devices = 0;
  for (const auto& line : site.lines) devices += line.devices.size();
  std::cerr << "hgm9420n-host: " << opt.config << ": good: " << site.lines.size()
            << (site.lines.size() == 1 ? " line, " : " lines, ") << devices
            << (devices == 1 ? " device" : " devices") << std::endl;
  return 0;
}

int run(const Options& opt) {
  // Everything that can be wrong with the input is found before the lines are opened.
  const bool service = !opt.config.empty();
  const benchhost::SiteConfig site = service ? benchhost::load_site(opt.config) : site_of(opt);
  const benchhost::WebConfig web = site.metrics_web_config.empty()
                                       ? benchhost::WebConfig{}
                                       : benchhost::load_web_config(site.metrics_web_config);
  std::vector<tools::NamedPath> inputs = {{"--registers", opt.registers_file},
                                          {"--load-cache", opt.load_cache},
                                          {"--library", opt.library},
                                          {"--config", opt.config}};
  for (const auto& line : site.lines) {
    for (const auto& d : line.devices) inputs.push_back({"--settings", d.settings_file});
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

  // The lines: the simulated controllers' own, or the site's. On the command line a line that
  // cannot be opened is bad input; a service's is reopened while the others poll on.
  std::unique_ptr<InProcessSimulator> simulator;
  std::vector<LineRun> lines(site.lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    benchhost::LineSettings settings = site.lines[i].line;
    if (opt.debug) settings.debug = &std::cerr;
    if (!service && opt.simulate && opt.cycles != 0) {
      sim::Pacing pacing;
      pacing.on = opt.paced;
      pacing.line = settings.serial;
      pacing.turnaround_ms = opt.turnaround_ms;
      simulator = std::make_unique<InProcessSimulator>(registers, faults, opt.slaves, pacing);
      settings.serial.port = simulator->port();
    }
    lines[i].keeper = std::make_unique<benchhost::LineKeeper>(settings, std::cerr);
    if (opt.cycles == 0) continue;
    try {
      lines[i].keeper->open();
    } catch (const benchhost::LineError& e) {
      if (!service) {
        if (e.bad_input) throw BadInput(e.what());
        throw;
      }
      lines[i].keeper->lost(e.what());
    }
  }

  // The outputs, once every input and the line are known to be good: a run refused for its
  // input leaves every file as it was.
  std::vector<benchhost::DeviceId> ids;
  for (const auto& line : site.lines) {
    for (const auto& d : line.devices) ids.push_back({d.device_no, d.slave});
  }
  std::unique_ptr<benchhost::MetricsServer> metrics;
  if (site.metrics_port != 0) {
    metrics =
        std::make_unique<benchhost::MetricsServer>(site.metrics_host, site.metrics_port, ids, web);
  }
  std::unique_ptr<benchhost::MqttPublisher> mqtt;
  if (site.mqtt) {
    mqtt = std::make_unique<benchhost::MqttPublisher>(site.mqtt_settings, ids, std::cerr);
  }
  std::unique_ptr<benchhost::HistoryStore> store;
  std::unique_ptr<FileHistory> history_file;
  benchhost::HistoryWriter* history = nullptr;
  if (!site.history.dir.empty()) {
    store = std::make_unique<benchhost::HistoryStore>(site.history.dir, site.history.keep_days,
                                                      site.history.sync_seconds, std::cerr);
    history = store.get();
    if (metrics) {
      metrics->count_history([s = store.get()] { return std::make_pair(s->written(), s->lost()); });
    }
  } else if (!opt.history.empty()) {
    history_file = std::make_unique<FileHistory>(opt.history);
    history = history_file.get();
  }
  benchhost::Trace trace(opt.trace);
  std::unique_ptr<benchhost::Output> output =
      benchhost::make_output(opt.output, tools::standard_output(), ids);
  std::vector<benchhost::Sink*> sinks = {output.get()};
  if (mqtt) sinks.push_back(mqtt.get());
  if (metrics) sinks.push_back(metrics.get());

  // One device of the plug-in per controller.
  const bool several = ids.size() > 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& configs = site.lines[i].devices;
    lines[i].devices.resize(configs.size());
    for (std::size_t k = 0; k < configs.size(); ++k) {
      const benchhost::DeviceConfig& c = configs[k];
      benchhost::PolledDevice& d = lines[i].devices[k];
      d.device_no = c.device_no;
      d.slave = c.slave;
      d.label = c.name;
      d.interval = std::chrono::milliseconds(std::lround(c.interval * 1000.0));
      d.device.reset(plugin.provider().create());
      d.device->device_no = d.device_no;
      d.driver = std::make_unique<benchhost::CycleDriver>(*d.device, d.device_no, d.slave, trace,
                                                          opt.queries, history);
      if (several) d.driver->name_in_trace();
      d.driver->traced();
      Json::Value init_args(Json::arrayValue);
      init_args.append(c.settings);
      try {
        trace.plugin_call("InitSetting", init_args,
                          [&] { return d.device->InitSetting(c.settings); });
      } catch (const Json::Exception& e) {
        throw BadInput("--settings " + c.settings_file + ": refused by the plug-in: " + e.what());
      }
    }
  }

  // Everything is set up: say what runs.
  const std::string version = benchhost::library_version(opt.library);
  std::cerr << "hgm9420n-host " HGM9420N_VERSION ": plug-in " << opt.library << " ("
            << (version.empty() ? "no version text" : version) << ")" << std::endl;
  benchhost::LineKeeper& first_keeper = *lines.front().keeper;
  if (cache) {
    benchhost::PolledDevice& d = lines.front().devices.front();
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
    output->line(first_keeper.state());
    output->cache(report);
  }

  // Each line on a thread of its own; what they report goes to the outputs from here.
  Reports reports;
  const auto started = std::chrono::steady_clock::now();
  if (opt.cycles != 0) {
    for (LineRun& line : lines) {
      line.thread = std::thread([&line, &reports, &opt] {
        std::exception_ptr error;
        try {
          // Alive while it waits, too.
          tools::set_wait_tick([&line] { line.heartbeat.beat(); });
          benchhost::LinePoller poller(*line.keeper, line.devices, opt.cycles, std::cerr);
          while (std::optional<CycleReport> report = poller.next()) {
            line.heartbeat.beat();
            if (report->status == CycleReport::Status::kInterrupted) break;
            int answering = 0;
            for (const benchhost::PolledDevice& d : line.devices) {
              answering += d.completed > 0 && d.failed_in_a_row == 0;
            }
            line.answering = answering;
            reports.push(std::move(*report));
          }
        } catch (...) {
          error = std::current_exception();
          tools::interrupt_self();  // the other lines stop too
        }
        tools::set_wait_tick(nullptr);
        reports.line_ended(error);
      });
    }
  }
  // The lines' threads end by themselves once their cycles are done; otherwise (an error, or
  // the main loop left early) their waits are ended as Ctrl-C would.
  std::size_t ended = 0;
  const auto stop_lines = [&] {
    if (opt.cycles != 0 && ended < lines.size()) tools::interrupt_self();
    for (LineRun& line : lines) {
      if (line.thread.joinable()) line.thread.join();
    }
  };
  struct JoinOnExit {
    std::function<void()> stop;
    ~JoinOnExit() { stop(); }
  } join_on_exit{stop_lines};

  // READY once every line was tried once (a silent controller does not hold it up).
  benchhost::ServiceNotifier systemd;
  std::vector<const benchhost::Heartbeat*> beats;
  for (const LineRun& line : lines) beats.push_back(&line.heartbeat);
  const auto answering = [&] {
    long answer = 0;
    for (const LineRun& line : lines) answer += line.answering;
    return std::to_string(answer) + " of " + std::to_string(ids.size()) + " devices answer";
  };
  systemd.ready("started: " + std::to_string(ids.size()) + " devices on " +
                std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines"));
  auto next_ping = std::chrono::steady_clock::now();
  const auto every_second = [&] {
    if (lines.size() == 1) output->line(first_keeper.state());
    output->tick();
    if (store) store->tick();
    systemd.status(answering());
  };
  // The watchdog, as often as systemd asks, while every line's thread beats.
  const auto watchdog = [&] {
    if (systemd.watchdog_every().count() == 0 || std::chrono::steady_clock::now() < next_ping) {
      return;
    }
    systemd.watchdog(beats, std::max<long long>(2500, 2 * systemd.watchdog_every().count()));
    next_ping = std::chrono::steady_clock::now() + systemd.watchdog_every();
  };
  std::exception_ptr error;
  auto last_tick = std::chrono::steady_clock::now();
  while (opt.cycles != 0 && ended < lines.size()) {
    const std::optional<CycleReport> report =
        reports.pop(std::chrono::milliseconds(100), ended, error);
    watchdog();
    if (error) break;
    if (report) {
      if (report->status == CycleReport::Status::kFailed) {
        std::cerr << "hgm9420n-host: "
                  << (several ? "device " + std::to_string(report->device_no) + " " : std::string())
                  << "cycle " << report->cycle << " failed: " << report->why << std::endl;
      }
      if (lines.size() == 1) output->line(first_keeper.state());
      for (benchhost::Sink* sink : sinks) sink->cycle(*report);
    }
    if (std::chrono::steady_clock::now() - last_tick >= std::chrono::seconds(1)) {
      last_tick = std::chrono::steady_clock::now();
      every_second();
    }
  }
  const bool stopped_by_signal = tools::interrupted() && !error;
  stop_lines();
  systemd.stopping();
  if (error) std::rethrow_exception(error);
  // What came after the last look is handed on too.
  while (const std::optional<CycleReport> report =
             reports.pop(std::chrono::milliseconds(0), ended, error)) {
    for (benchhost::Sink* sink : sinks) sink->cycle(*report);
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  long completed = 0, failed = 0;
  for (const LineRun& line : lines) {
    for (const benchhost::PolledDevice& d : line.devices) {
      completed += d.completed;
      failed += d.failed;
    }
  }
  if (store) store->sync_all();
  std::cerr << "hgm9420n-host: " << completed << " cycles completed, " << failed << " failed in "
            << seconds_text(took) << " s";
  if (several) {
    for (const LineRun& line : lines) {
      for (const benchhost::PolledDevice& d : line.devices) {
        std::cerr << "; " << d.name() << ": " << d.completed << " completed, " << d.failed
                  << " failed" << (d.absent ? " (absent)" : "");
      }
    }
  }
  for (const LineRun& line : lines) {
    const long losses = line.keeper->losses();
    const std::string which = lines.size() == 1 ? "the line" : line.keeper->state().name;
    if (losses == 1) std::cerr << "; " << which << " was lost once";
    if (losses > 1) std::cerr << "; " << which << " was lost " << losses << " times";
  }
  if (store) {
    std::cerr << "; history: " << store->written() << " records written";
    if (store->lost() > 0) std::cerr << ", " << store->lost() << " could not be written";
  }
  if (stopped_by_signal) std::cerr << "; interrupted";
  // A run whose broker never accepted a connection published nothing: a failure.
  if (mqtt) mqtt->close();
  const bool mqtt_never = mqtt && !mqtt->ever_connected();
  if (mqtt_never) {
    std::cerr << "; MQTT: nothing published, the broker never accepted a connection ("
              << mqtt->why_not() << ")";
  } else if (mqtt) {
    std::cerr << "; MQTT: " << mqtt->messages() << " messages, " << mqtt->bytes() << " bytes";
  }
  if (simulator) {
    simulator->stop();
    const sim::Site& sim_site = simulator->site();
    std::cerr << "; simulator: " << sim_site.replies() << " replies, " << sim_site.dropped()
              << " dropped, " << sim_site.corrupted() << " corrupted";
  }
  std::cerr << std::endl;
  for (LineRun& line : lines) {
    for (benchhost::PolledDevice& d : line.devices) {
      d.driver.reset();
      d.device.reset();
    }
  }
  return failed == 0 && !mqtt_never ? 0 : 1;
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
    benchhost::mark_priorities_for_the_journal();
    if (opt->check_config) return check_config(*opt);
    tools::catch_interrupts();
    // The plug-in writes its own lines to standard output (std::cout, puts); standard output is
    // for what a program reads, so they go to standard error.
    tools::reserve_standard_output();
    return run(*opt);
  });
}
