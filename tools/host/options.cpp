/*
 * Turns the bench host's command line into an Options value, checking each value and refusing
 * options that do not go together. parse_options registers every option with CLI11, binding most
 * straight into Options fields and a few into local strings that are converted after parsing. Once
 * CLI11 has parsed, the checks run in a fixed order: the site file against the line options, the
 * history forms, addresses and device numbers, the line kind, the output, MQTT and the metrics.
 * Each refusal throws tools::BadInput with a message that names the option.
 */
#include "tools/host/options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>

#include "tools/common/host_port.h"
#include "tools/common/input_files.h"
#include "tools/common/serial_options.h"
#include "tools/common/tool_main.h"
#include "tools/host/plugin.h"

namespace benchhost {

namespace {

using tools::BadInput;

}  // namespace

// Options come back only after every check below has passed; a refusal throws before anything is
// returned, so callers never see half-checked options.
std::optional<Options> parse_options(int argc, char** argv, int& status) {
  CLI::App app{
      "Bench host for the HGM9420N plug-in: loads hgm9420n.so as the monitoring host does and "
      "polls one controller over Modbus: a serial line (--port), a Modbus TCP gateway (--tcp) or "
      "a simulated controller on a pseudo-terminal. Exit status: 0 when every cycle that was "
      "started completed, 1 when a cycle failed or the run stopped on a runtime error, 2 for bad "
      "input."};
  tools::one_line_usage_errors(app, "hgm9420n-host");
  Options opt;
  opt.library = default_library(argv[0]);
  // These stay strings while CLI11 parses: port and tcp decide the line kind later, only parity's
  // first character is kept, and output may still be empty so a default can be chosen from the
  // terminal.
  std::string port, tcp, parity = "N", output;
  tools::SerialSettings& serial = opt.line.serial;
  auto* port_opt = app.add_option("--port", port, "serial device of a real controller");
  auto* tcp_opt =
      app.add_option("--tcp", tcp, "HOST:PORT of a Modbus TCP gateway (--slave is the unit id)");
  const tools::SerialOptions framing = tools::add_serial_options(app, serial, parity);
  auto* rs485_opt =
      app.add_flag("--rs485", serial.rs485, "ask the serial adapter for RS-485 mode (--port)");
  // The address list is kept as text here and split by tools::parse_addresses after parsing, so
  // "1,2,3" names three controllers.
  std::string slaves = "1";
  std::vector<std::string> device_nos, settings_files;
  app.add_option("--slave", slaves,
                 "Modbus address (unit id) of the controller, or a list (1,2,3) of the "
                 "controllers on the line, polled in turn")
      ->capture_default_str();
  auto* registers_opt = app.add_option(
      "--registers", opt.registers_file,
      "the simulated controller's registers, a JSON object: {\"0\": 512, \"156\": 2304}; "
      "registers not named are 0");
  auto* faults_opt = app.add_option(
      "--faults", opt.faults,
      "drop=P,corrupt=P,delay=MS,seed=N: the simulated controller drops, damages or delays "
      "replies");
  auto* paced_opt = app.add_flag("--paced", opt.paced,
                                 "the simulated controller answers when a real line at --baud "
                                 "would have delivered its replies");
  auto* turnaround_opt =
      app.add_option("--turnaround-ms", opt.turnaround_ms,
                     "with --paced: the simulated controller's time to answer (5)")
          ->check(tools::whole_number(0, 10000));
  app.add_option("--settings", settings_files,
                 "[ADDRESS=]FILE: JSON settings handed to InitSetting, for every device or for "
                 "the one at ADDRESS (repeatable; default {}; docs/settings.md)");
  app.add_option("--device-no", device_nos,
                 "the device's number (1), or a list as long as --slave's (default: each "
                 "device's address)")
      ->delimiter(',')
      ->check(tools::whole_number(0, 4294967295LL));
  app.add_option("--cycles", opt.cycles,
                 "stop after N polling cycles were started; 0 runs only the cache load and its "
                 "queries (default: until interrupted)")
      ->check(tools::whole_number(0, 1000000000));
  app.add_option("--interval", opt.interval, "seconds between cycles, 0 to 86400")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& v) {
            // strtod must consume the whole text: "1.5" passes, "1.5s" fails because end stops at
            // 's', and "nan" or "inf" parse but fail std::isfinite.
            char* end = nullptr;
            const double d = std::strtod(v.c_str(), &end);
            // CLI11 treats an empty string from a validator as success and any other string as the
            // error message.
            return *end == '\0' && std::isfinite(d) && d >= 0 && d <= 86400
                       ? std::string()
                       : "must be a number of seconds from 0 to 86400";
          },
          "0..86400"));
  app.add_option("--timeout-ms", opt.line.timeout_ms, "reply time-out in milliseconds")
      ->capture_default_str()
      ->check(tools::whole_number(1, 60000));
  app.add_option("--load-cache", opt.load_cache,
                 "hand the file's bytes to LoadFromCache before polling and report the result");
  auto* history_dir_opt = app.add_option(
      "--history-dir", opt.history_dir,
      "keep the records in DIR, one file per device per UTC day, synced to the disk every 10 s; "
      "a failed write is counted and polling goes on");
  auto* config_opt = app.add_option(
      "--config", opt.config,
      "the site from a JSON file: its lines, devices, history, MQTT and metrics (instead of the "
      "line and device options; see docs/site.md)");
  auto* check_opt = app.add_option("--check-config", opt.config,
                                   "check the site file and exit: 0 when it is good, 2 when not");
  app.add_option("--history", opt.history,
                 "append every saved 511-byte record to FILE (its size must be a whole number of "
                 "records)");
  app.add_option("--query", opt.queries,
                 "look KEY up with Get_Value after each completed cycle and after a cache load "
                 "(repeatable)");
  app.add_option("--trace", opt.trace,
                 "write every call between host and plug-in to FILE (- for standard output), one "
                 "JSON object per line");
  app.add_option("--output", output,
                 "screen, lines, json or none (default: screen on a terminal, lines "
                 "otherwise; none with --trace -)")
      ->check(CLI::IsMember({"screen", "lines", "json", "none"}));
  app.add_flag("--debug", opt.debug,
               "show every frame sent and received, in hex with a time, on standard error");
  app.add_option("--library", opt.library, "the plug-in to load")->capture_default_str();
  app.add_flag("--version", opt.version, "print the versions of the tool and the plug-in");
  std::string mqtt, metrics;
  MqttSettings& m = opt.mqtt_settings;
  auto* mqtt_opt = app.add_option(
      "--mqtt", mqtt, "publish every completed cycle to the MQTT broker at HOST[:PORT]");
  auto* topic_opt =
      app.add_option("--mqtt-topic", m.topic, "topic prefix (default hgm9420n/DEVICE_NO)");
  auto* user_opt = app.add_option("--mqtt-user", m.user, "user name at the broker");
  auto* password_opt = app.add_option(
      "--mqtt-password-file", m.password_file,
      "file whose first line is the broker password (never the password on the command line)");
  auto* cafile_opt = app.add_option("--mqtt-cafile", m.cafile,
                                    "TLS to the broker, trusting this CA certificate file");
  auto* certfile_opt =
      app.add_option("--mqtt-certfile", m.certfile,
                     "with --mqtt-cafile: this client certificate, for brokers that require one");
  auto* keyfile_opt =
      app.add_option("--mqtt-keyfile", m.keyfile, "the client certificate's private key");
  auto* alarms_opt =
      app.add_flag("--mqtt-discovery-alarms", m.discovery_alarms,
                   "also publish discovery configs for the 275 alarm rows (binary sensors)");
  auto* web_opt = app.add_option(
      "--metrics-web-config", opt.metrics_web_config,
      "serve the metrics over TLS and/or with basic auth, as the Prometheus exporters' web "
      "configuration FILE says (tls_server_config, basic_auth_users with bcrypt hashes)");
  app.add_option("--metrics", metrics,
                 "serve Prometheus metrics at http://[HOST:]PORT/metrics (host 127.0.0.1 unless "
                 "given)");
  // A false return means there is nothing to run (help or a usage error) and status already holds
  // the exit code.
  if (!tools::parse_command_line(app, "hgm9420n-host", argc, argv, status)) return std::nullopt;
  // Both options write into opt.config, so only their counts can tell which one was given.
  if (config_opt->count() > 0 && check_opt->count() > 0) {
    throw BadInput("--config and --check-config: choose one");
  }
  opt.check_config = check_opt->count() > 0;
  // With a site file every option in kSite is refused, since the file describes the lines, devices
  // and outputs itself.
  if (!opt.config.empty() || opt.check_config) {
    // The site file describes the lines and devices, MQTT and the metrics.
    for (const CLI::Option* o : app.get_options()) {
      const std::string name = o->get_name();
      static const char* const kSite[] = {"--port",        "--tcp",
                                          "--baud",        "--parity",
                                          "--data-bits",   "--stop-bits",
                                          "--rs485",       "--slave",
                                          "--device-no",   "--settings",
                                          "--timeout-ms",  "--interval",
                                          "--registers",   "--faults",
                                          "--paced",       "--turnaround-ms",
                                          "--mqtt",        "--mqtt-topic",
                                          "--mqtt-user",   "--mqtt-password-file",
                                          "--mqtt-cafile", "--mqtt-discovery-alarms",
                                          "--metrics",     "--history-dir",
                                          "--load-cache"};
      for (const char* site_option : kSite) {
        if (o->count() > 0 && name == site_option) {
          throw BadInput(name + " does not go with " +
                         (opt.check_config ? "--check-config" : "--config") +
                         ": the site file describes the lines, the devices and their outputs");
        }
      }
    }
    // Checking only reads the file, so options that run cycles or write a trace or history are
    // refused as well.
    if (opt.check_config &&
        (app.get_option("--cycles")->count() > 0 || app.get_option("--trace")->count() > 0 ||
         app.get_option("--history")->count() > 0)) {
      throw BadInput("--check-config checks the file only; it runs nothing");
    }
  }
  if (history_dir_opt->count() > 0 && !opt.history.empty()) {
    throw BadInput("--history and --history-dir: choose one");
  }

  // An empty path would otherwise leave port empty and quietly select the simulated controller
  // below.
  if (port_opt->count() > 0 && port.empty()) throw BadInput("--port: the path is empty");
  opt.slaves = tools::parse_addresses(slaves, "--slave");
  std::vector<unsigned> numbers;
  // Each value already passed whole_number, so std::stoul does not throw on it.
  for (const std::string& n : device_nos) numbers.push_back(static_cast<unsigned>(std::stoul(n)));
  // Example: --slave 1,2,3 with no --device-no gives numbers 1, 2, 3; --slave 5 alone gives number
  // 1.
  if (numbers.empty()) {
    // One device: number 1, as ever; several: each its address.
    for (int s : opt.slaves)
      numbers.push_back(opt.slaves.size() == 1 ? 1u : static_cast<unsigned>(s));
  }
  // Example: --slave 1,2 --device-no 7 fails with "1 numbers for 2 addresses".
  if (numbers.size() != opt.slaves.size()) {
    throw BadInput("--device-no: " + std::to_string(numbers.size()) + " numbers for " +
                   std::to_string(opt.slaves.size()) + " addresses of --slave; give one each");
  }
  // Each number is compared with every earlier one, so the first repeat found is the one reported.
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (numbers[i] == numbers[j]) {
        throw BadInput("--device-no: " + std::to_string(numbers[i]) + " is given twice");
      }
    }
  }
  opt.device_nos = numbers;
  // Settings files may be keyed by address, so they are matched against the parsed slave list.
  opt.settings_files = tools::parse_keyed_files(settings_files, "--settings", opt.slaves);
  // A cache load feeds one device, so a list of several addresses refuses it.
  if (opt.slaves.size() > 1 && !opt.load_cache.empty()) {
    throw BadInput("--load-cache goes with one device; --slave " + slaves + " names " +
                   std::to_string(opt.slaves.size()));
  }
  if (tcp_opt->count() > 0 && port_opt->count() > 0) {
    throw BadInput("--port and --tcp: choose one line");
  }
  serial.parity = parity[0];
  if (tcp_opt->count() > 0) {
    const tools::HostPort gateway = tools::parse_host_port(tcp, "--tcp", "HOST:PORT", {}, 1);
    opt.line.tcp_host = gateway.host;
    opt.line.tcp_port = gateway.port;
  }
  serial.port = port;
  // With neither a serial path nor a gateway host, the simulated controller is polled.
  opt.simulate = port.empty() && opt.line.tcp_host.empty();
  // Used only to name the chosen line in the messages below.
  const char* line_kind = opt.line.tcp() ? "--tcp" : "--port";
  // The turnaround time means something only when the simulator paces its replies.
  if (turnaround_opt->count() > 0 && !opt.paced) {
    throw BadInput("--turnaround-ms goes with --paced");
  }
  // The simulator's options are refused for a real serial line or a TCP gateway.
  if (!opt.simulate) {
    for (const auto* o : {registers_opt, faults_opt, static_cast<CLI::Option*>(paced_opt)}) {
      if (o->count() > 0) {
        throw BadInput(o->get_name() + " is for the simulated controller; it does not apply to " +
                       line_kind);
      }
    }
  }
  // A TCP gateway has no serial framing, so baud, parity, data bits, stop bits and RS-485 mode are
  // refused for it.
  if (opt.line.tcp()) {
    for (const auto* o : {framing.baud, framing.parity, framing.data_bits, framing.stop_bits,
                          static_cast<CLI::Option*>(rs485_opt)}) {
      if (o->count() > 0) throw BadInput(o->get_name() + " does not apply to --tcp");
    }
  } else if (opt.simulate && rs485_opt->count() > 0) {
    throw BadInput("--rs485 applies to a serial adapter (--port), not to the simulated controller");
  }
  // With --trace - the trace owns standard output, so any output other than none is refused and
  // none is set.
  if (opt.trace == "-") {
    if (!output.empty() && output != "none") {
      throw BadInput("--output " + output + ": standard output carries the trace (--trace -)");
    }
    output = "none";
  }
  // When still unset: screen on a terminal, lines when standard output is piped or redirected.
  if (output.empty()) output = isatty(STDOUT_FILENO) ? "screen" : "lines";
  opt.mqtt = mqtt_opt->count() > 0;
  if (opt.mqtt) {
    // The default port 0 is left in MqttSettings, where 0 stands for 1883, or 8883 when a CA file
    // is given.
    const tools::HostPort broker =
        tools::parse_host_port(mqtt, "--mqtt", "HOST[:PORT]", {"", 0}, 1);
    m.host = broker.host;
    m.port = broker.port;
  } else {
    // Without --mqtt every MQTT sub-option is refused rather than ignored.
    for (const auto* o :
         {topic_opt, user_opt, password_opt, cafile_opt, certfile_opt, keyfile_opt, alarms_opt}) {
      if (o->count() > 0) throw BadInput(o->get_name() + " applies to --mqtt");
    }
  }
  // The prefix is the base of every published topic, so MQTT wildcards (+, #) and a trailing / are
  // refused, e.g. "site/" fails.
  if (!m.topic.empty() &&
      (m.topic.find_first_of("+#") != std::string::npos || m.topic.back() == '/')) {
    throw BadInput("--mqtt-topic " + m.topic +
                   ": a topic prefix has no wildcard and no trailing /");
  }
  // A password is only sent together with a user name.
  if (!m.password_file.empty() && m.user.empty()) {
    throw BadInput("--mqtt-password-file goes with --mqtt-user");
  }
  // A client certificate needs its key and the key its certificate; giving only one of them is
  // refused.
  if (m.certfile.empty() != m.keyfile.empty()) {
    throw BadInput("--mqtt-certfile and --mqtt-keyfile go together");
  }
  // A client certificate needs the TLS connection that --mqtt-cafile turns on.
  if (!m.certfile.empty() && m.cafile.empty()) {
    throw BadInput("--mqtt-certfile goes with --mqtt-cafile (a client certificate is TLS)");
  }

  // The web configuration only shapes the metrics server, so it needs --metrics.
  if (web_opt->count() > 0 && metrics.empty()) {
    throw BadInput("--metrics-web-config goes with --metrics");
  }
  if (!metrics.empty()) {
    // When only a port is given, the metrics listen on 127.0.0.1.
    const tools::HostPort listen =
        tools::parse_host_port(metrics, "--metrics", "[HOST:]PORT", {"127.0.0.1", -1}, 1);
    opt.metrics_host = listen.host;
    opt.metrics_port = listen.port;
  }
  // CLI::IsMember already limited output to the four names, and the none case was settled above,
  // so the last branch can only be "none".
  opt.output = output == "screen"  ? OutputKind::kScreen
               : output == "lines" ? OutputKind::kLines
               : output == "json"  ? OutputKind::kJson
                                   : OutputKind::kNone;
  return opt;
}

}  // namespace benchhost
