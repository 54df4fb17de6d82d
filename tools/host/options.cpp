#include "tools/host/options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>

#include "tools/common/input_files.h"
#include "tools/common/serial_options.h"
#include "tools/host/plugin.h"

namespace benchhost {

namespace {

using tools::BadInput;

// "HOST:PORT" (an IPv6 address in brackets).
void parse_tcp(const std::string& text, LineSettings& line) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    throw BadInput("--tcp " + text + ": expected HOST:PORT");
  }
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = text.substr(colon + 1);
  const bool digits = port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  const long n = digits ? std::stol(port) : 0;
  if (n < 1 || n > 65535) throw BadInput("--tcp " + text + ": the port must be from 1 to 65535");
  line.tcp_host = host;
  line.tcp_port = static_cast<int>(n);
}

// "HOST[:PORT]" or "[HOST:]PORT": the part that is there, the other left as it was.
void split_host_port(const std::string& text, const std::string& option, bool port_required,
                     std::string& host, int& port) {
  const auto colon = text.rfind(':');
  const bool bracketed = !text.empty() && text.front() == '[';
  std::string h = text, p;
  if (colon != std::string::npos && (!bracketed || text[colon - 1] == ']')) {
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  } else if (port_required) {
    p = text;
    h.clear();
  }
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (!h.empty()) host = h;
  if (!p.empty() || port_required) {
    const bool digits =
        !p.empty() && p.size() <= 5 && p.find_first_not_of("0123456789") == std::string::npos;
    const long n = digits ? std::stol(p) : 0;
    if (n < 1 || n > 65535)
      throw BadInput(option + " " + text + ": the port must be from 1 to 65535");
    port = static_cast<int>(n);
  }
  if (host.empty()) throw BadInput(option + " " + text + ": no host");
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, int& status) {
  CLI::App app{
      "Bench host for the HGM9420N plug-in: loads hgm9420n.so as the monitoring host does and "
      "polls one controller over Modbus: a serial line (--port), a Modbus TCP gateway (--tcp) or "
      "a simulated controller on a pseudo-terminal. Exit status: 0 when every cycle that was "
      "started completed, 1 when a cycle failed or the run stopped on a runtime error, 2 for bad "
      "input."};
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("hgm9420n-host: ") + e.what() + " (see --help)\n";
  });
  Options opt;
  opt.library = default_library(argv[0]);
  std::string port, tcp, parity = "N", output;
  tools::SerialSettings& serial = opt.line.serial;
  auto* port_opt = app.add_option("--port", port, "serial device of a real controller");
  auto* tcp_opt =
      app.add_option("--tcp", tcp, "HOST:PORT of a Modbus TCP gateway (--slave is the unit id)");
  const tools::SerialOptions framing = tools::add_serial_options(app, serial, parity);
  auto* rs485_opt =
      app.add_flag("--rs485", serial.rs485, "ask the serial adapter for RS-485 mode (--port)");
  app.add_option("--slave", opt.line.slave, "Modbus address (unit id) of the controller")
      ->capture_default_str()
      ->check(CLI::Range(1, 247));
  auto* registers_opt = app.add_option(
      "--registers", opt.registers_file,
      "the simulated controller's registers, a JSON object: {\"0\": 512, \"156\": 2304}; "
      "registers not named are 0");
  auto* faults_opt = app.add_option(
      "--faults", opt.faults,
      "drop=P,corrupt=P,delay=MS,seed=N: the simulated controller drops, damages or delays "
      "replies");
  app.add_option("--settings", opt.settings_file,
                 "JSON settings handed to InitSetting (default {})");
  app.add_option("--device-no", opt.device_no, "the device's number")
      ->capture_default_str()
      ->check(CLI::Range(0u, 4294967295u));
  app.add_option("--cycles", opt.cycles,
                 "stop after N polling cycles were started; 0 runs only the cache load and its "
                 "queries (default: until interrupted)")
      ->check(CLI::Range(0L, 1000000000L));
  app.add_option("--interval", opt.interval, "seconds between cycles, 0 to 86400")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& v) {
            char* end = nullptr;
            const double d = std::strtod(v.c_str(), &end);
            return *end == '\0' && std::isfinite(d) && d >= 0 && d <= 86400
                       ? std::string()
                       : "must be a number of seconds from 0 to 86400";
          },
          "0..86400"));
  app.add_option("--timeout-ms", opt.line.timeout_ms, "reply time-out in milliseconds")
      ->capture_default_str()
      ->check(CLI::Range(1, 60000));
  app.add_option("--load-cache", opt.load_cache,
                 "hand the file's bytes to LoadFromCache before polling and report the result");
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
  auto* alarms_opt =
      app.add_flag("--mqtt-discovery-alarms", m.discovery_alarms,
                   "also publish discovery configs for the 275 alarm rows (binary sensors)");
  app.add_option("--metrics", metrics,
                 "serve Prometheus metrics at http://[HOST:]PORT/metrics (host 127.0.0.1 unless "
                 "given)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    status = app.exit(e) == 0 ? 0 : 2;
    return std::nullopt;
  }

  if (port_opt->count() > 0 && port.empty()) throw BadInput("--port: the path is empty");
  if (tcp_opt->count() > 0 && port_opt->count() > 0) {
    throw BadInput("--port and --tcp: choose one line");
  }
  serial.parity = parity[0];
  if (tcp_opt->count() > 0) parse_tcp(tcp, opt.line);
  serial.port = port;
  opt.simulate = port.empty() && opt.line.tcp_host.empty();
  const char* line_kind = opt.line.tcp() ? "--tcp" : "--port";
  if (!opt.simulate) {
    for (const auto* o : {registers_opt, faults_opt}) {
      if (o->count() > 0) {
        throw BadInput(o->get_name() + " is for the simulated controller; it does not apply to " +
                       line_kind);
      }
    }
  }
  if (opt.line.tcp()) {
    for (const auto* o : {framing.baud, framing.parity, framing.data_bits, framing.stop_bits,
                          static_cast<CLI::Option*>(rs485_opt)}) {
      if (o->count() > 0) throw BadInput(o->get_name() + " does not apply to --tcp");
    }
  } else if (opt.simulate && rs485_opt->count() > 0) {
    throw BadInput("--rs485 applies to a serial adapter (--port), not to the simulated controller");
  }
  if (opt.trace == "-") {
    if (!output.empty() && output != "none") {
      throw BadInput("--output " + output + ": standard output carries the trace (--trace -)");
    }
    output = "none";
  }
  if (output.empty()) output = isatty(STDOUT_FILENO) ? "screen" : "lines";
  opt.mqtt = mqtt_opt->count() > 0;
  if (opt.mqtt) {
    split_host_port(mqtt, "--mqtt", false, m.host, m.port);
  } else {
    for (const auto* o : {topic_opt, user_opt, password_opt, cafile_opt, alarms_opt}) {
      if (o->count() > 0) throw BadInput(o->get_name() + " applies to --mqtt");
    }
  }
  if (!m.topic.empty() &&
      (m.topic.find_first_of("+#") != std::string::npos || m.topic.back() == '/')) {
    throw BadInput("--mqtt-topic " + m.topic +
                   ": a topic prefix has no wildcard and no trailing /");
  }
  if (!m.password_file.empty() && m.user.empty()) {
    throw BadInput("--mqtt-password-file goes with --mqtt-user");
  }
  m.device_no = opt.device_no;
  if (!metrics.empty()) {
    opt.metrics_host = "127.0.0.1";
    split_host_port(metrics, "--metrics", true, opt.metrics_host, opt.metrics_port);
  }
  opt.output = output == "screen"  ? OutputKind::kScreen
               : output == "lines" ? OutputKind::kLines
               : output == "json"  ? OutputKind::kJson
                                   : OutputKind::kNone;
  return opt;
}

}  // namespace benchhost
