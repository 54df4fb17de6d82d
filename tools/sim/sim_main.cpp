// hgm9420n-sim: a simulated HGM9420N controller for testing a monitoring host, its wiring and its
// upstream alarm chain. Serves holding registers 0..337 with function 3 on a new pseudo-terminal,
// a real serial device or Modbus TCP; registers change on cue from a scenario, and replies are
// dropped, damaged or delayed on demand.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "tools/common/host_port.h"
#include "tools/common/input_files.h"
#include "tools/common/interrupt.h"
#include "tools/common/modbus_frame.h"
#include "tools/common/output_file.h"
#include "tools/common/serial_options.h"
#include "tools/common/tool_main.h"
#include "tools/sim/controller.h"
#include "tools/sim/endpoint.h"
#include "tools/sim/scenario.h"

namespace {

using tools::BadInput;

struct Options {
  bool pty = false;
  std::string link;
  tools::SerialSettings serial;
  std::string tcp;
  int slave = 1;
  std::string registers_file;
  std::string scenario_file;
  std::string faults;
  bool log = false;
};

int run(const Options& opt, const std::string& listen_host, int listen_port) {
  tools::RegisterImage registers{};
  if (!opt.registers_file.empty()) {
    registers = tools::registers_from_json(tools::read_json_file(opt.registers_file, "--registers"),
                                           "--registers " + opt.registers_file);
  }
  sim::Scenario scenario;
  if (!opt.scenario_file.empty()) {
    scenario = sim::Scenario(tools::read_json_file(opt.scenario_file, "--scenario"),
                             "--scenario " + opt.scenario_file);
  }
  sim::Controller controller(registers, sim::parse_faults(opt.faults, "--faults"), opt.slave);
  if (opt.log) controller.log = &std::cerr;

  std::unique_ptr<sim::Endpoint> endpoint;
  std::string first_line;
  if (!opt.tcp.empty()) {
    endpoint = sim::open_tcp(opt.slave, listen_host, listen_port);
    first_line = "tcp " + endpoint->address();
  } else if (!opt.serial.port.empty()) {
    endpoint = sim::open_serial(opt.slave, opt.serial);
    first_line = "port " + endpoint->address();
  } else {
    endpoint = sim::open_pty(opt.slave, opt.serial.baud, opt.link);
    first_line = "pty " + endpoint->address();
  }
  tools::standard_output().write(first_line + "\n");

  const auto start = std::chrono::steady_clock::now();
  scenario.advance(0, controller);
  while (!tools::interrupted()) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int applied = scenario.advance(elapsed, controller);
    if (applied > 0 && opt.log) {
      std::cerr << tools::clock_text() << " scenario: " << applied << " step(s) applied at "
                << static_cast<long>(elapsed) << " s" << std::endl;
    }
    endpoint->serve(controller, 50);
  }
  endpoint.reset();
  std::cerr << "hgm9420n-sim: " << controller.replies() << " replies, " << controller.exceptions()
            << " exceptions, " << controller.dropped() << " dropped, " << controller.corrupted()
            << " corrupted, " << controller.ignored() << " for another address" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Simulated HGM9420N controller: serves holding registers 0..337 (function 3) on a new "
      "pseudo-terminal (default), a serial device or Modbus TCP, until Ctrl-C. The first line "
      "on standard output says where: \"pty PATH\", \"port PATH\" or \"tcp HOST:PORT\". Exit "
      "status: 0 after Ctrl-C or SIGTERM, 2 for bad input."};
  tools::one_line_usage_errors(app, "hgm9420n-sim");
  Options opt;
  std::string parity = "N";
  auto* pty = app.add_flag("--pty", opt.pty, "listen on a new pseudo-terminal (the default)");
  auto* link = app.add_option("--link", opt.link,
                              "also make a symbolic link PATH to the pseudo-terminal, removed "
                              "on exit");
  auto* port = app.add_option("--port", opt.serial.port, "listen on a serial device");
  auto* tcp = app.add_option("--tcp", opt.tcp,
                             "listen for Modbus TCP on [HOST:]PORT (host 127.0.0.1 unless "
                             "given; 0.0.0.0 for every address; port 0 picks a free one)");
  const tools::SerialOptions framing = tools::add_serial_options(app, opt.serial, parity);
  app.add_option("--slave", opt.slave, "the controller's address (the unit id over TCP)")
      ->capture_default_str()
      ->check(tools::whole_number(1, 247));
  app.add_option("--registers", opt.registers_file,
                 "JSON object of registers: {\"0\": 516, \"156\": 4000}; registers not named "
                 "are 0");
  app.add_option("--scenario", opt.scenario_file,
                 "JSON list of timed steps {\"at\": SECONDS, \"set\": {\"REGISTER\": VALUE}}, or "
                 "{\"repeat\": SECONDS, \"steps\": [...]}");
  app.add_option("--faults", opt.faults,
                 "drop=P,corrupt=P,delay=MS,seed=N: drop, damage or delay replies");
  app.add_flag("--log", opt.log, "one line per request on standard error");
  int status = 0;
  if (!tools::parse_command_line(app, "hgm9420n-sim", argc, argv, status)) return status;
  return tools::run_reporting("hgm9420n-sim", [&] {
    const int listeners = (pty->count() > 0) + (port->count() > 0) + (tcp->count() > 0);
    if (listeners > 1) throw BadInput("--pty, --port and --tcp: choose one");
    if (port->count() > 0 && opt.serial.port.empty()) throw BadInput("--port: the path is empty");
    if (link->count() > 0 && (port->count() > 0 || tcp->count() > 0)) {
      throw BadInput("--link applies to --pty");
    }
    if (tcp->count() > 0) {
      for (const auto* o : {framing.baud, framing.parity, framing.data_bits, framing.stop_bits}) {
        if (o->count() > 0) throw BadInput(o->get_name() + " does not apply to --tcp");
      }
    }
    opt.serial.parity = parity[0];
    // Without a host, this machine only.
    const tools::HostPort listen =
        tcp->count() > 0
            ? tools::parse_host_port(opt.tcp, "--tcp", "[HOST:]PORT", {"127.0.0.1", -1}, 0)
            : tools::HostPort{};
    tools::catch_interrupts();
    return run(opt, listen.host, listen.port);
  });
}
