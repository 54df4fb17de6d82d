// hgm9420n-sim: a simulated HGM9420N controller for testing a monitoring host, its wiring and its
// upstream alarm chain. Serves holding registers 0..337 with function 3 on a new pseudo-terminal,
// a real serial device or Modbus TCP; registers change on cue from a scenario, and replies are
// dropped, damaged or delayed on demand.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "tools/common/address_list.h"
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

// The command-line values as given. CLI11 fills them in main, and run only reads them.
struct Options {
  bool pty = false;
  std::string link;
  tools::SerialSettings serial;
  std::string tcp;
  std::string slaves = "1";
  std::vector<std::string> registers_files;
  std::vector<std::string> scenario_files;
  std::string faults;
  // Empty means every address answers.
  std::string absent;
  bool paced = false;
  // Used only with --paced; main rejects --turnaround-ms without it.
  int turnaround_ms = 5;
  bool log = false;
};

// Builds one controller per --slave address, each with its registers, scenario and silence. It
// opens a single endpoint, serves requests and applies scenario steps until interrupted, then
// prints the totals. listen_host and listen_port matter only for --tcp.
int run(const Options& opt, const std::string& listen_host, int listen_port) {
  // Every input is read and checked before the line is opened.
  const std::vector<int> slaves = tools::parse_addresses(opt.slaves, "--slave");
  const std::vector<int> absent =
      opt.absent.empty() ? std::vector<int>{} : tools::parse_addresses(opt.absent, "--absent");
  // Every --absent address must be one of the --slave addresses.
  for (int a : absent) {
    if (std::find(slaves.begin(), slaves.end(), a) == slaves.end()) {
      throw BadInput("--absent " + opt.absent + ": " + std::to_string(a) +
                     " is not one of the addresses (--slave " + opt.slaves + ")");
    }
  }
  // Entries are [ADDRESS=]FILE. Passing the slave list lets file_for pick the file for each
  // address below.
  const auto registers_files = tools::parse_keyed_files(opt.registers_files, "--registers", slaves);
  const auto scenario_files = tools::parse_keyed_files(opt.scenario_files, "--scenario", slaves);
  const sim::Faults faults = sim::parse_faults(opt.faults, "--faults");
  std::vector<std::unique_ptr<sim::Controller>> controllers;
  std::vector<sim::Scenario> scenarios;
  for (int slave : slaves) {
    // Without a --registers file for this address, the image stays value-initialized.
    tools::RegisterImage registers{};
    const std::string file = tools::file_for(registers_files, slave);
    if (!file.empty()) {
      registers = tools::registers_from_json(tools::read_json_file(file, "--registers"),
                                             "--registers " + file);
    }
    const std::string steps = tools::file_for(scenario_files, slave);
    // scenarios[i] belongs to the i-th controller pushed below. The advance lambda relies on that
    // order matching site.controllers(). With no file, a default Scenario is empty and applies
    // nothing.
    scenarios.push_back(steps.empty() ? sim::Scenario()
                                      : sim::Scenario(tools::read_json_file(steps, "--scenario"),
                                                      "--scenario " + steps));
    controllers.push_back(std::make_unique<sim::Controller>(registers, faults, slave));
    // An absent controller starts silent, but a scenario step with "silent": false can bring it
    // back.
    if (std::find(absent.begin(), absent.end(), slave) != absent.end()) {
      controllers.back()->set_silent(true);
    }
  }
  sim::Pacing pacing;
  pacing.on = opt.paced;
  pacing.line = opt.serial;
  pacing.turnaround_ms = opt.turnaround_ms;
  // The controllers move into the site; from here they are reached only through site.
  sim::Site site(std::move(controllers), pacing);
  // set_log also hands the stream to every controller, giving one line per request.
  if (opt.log) site.set_log(&std::cerr);

  std::unique_ptr<sim::Endpoint> endpoint;
  std::string first_line;
  // --tcp wins, then --port, otherwise a new pseudo-terminal. main has already rejected choosing
  // more than one.
  if (!opt.tcp.empty()) {
    // The endpoint's context takes the first controller's address; Site routes each request by the
    // address in its frame.
    endpoint = sim::open_tcp(site.first_slave(), listen_host, listen_port);
    first_line = "tcp " + endpoint->address();
  } else if (!opt.serial.port.empty()) {
    endpoint = sim::open_serial(site.first_slave(), opt.serial);
    first_line = "port " + endpoint->address();
  } else {
    endpoint = sim::open_pty(site.first_slave(), opt.serial.baud, opt.link);
    first_line = "pty " + endpoint->address();
  }
  // The first line on standard output tells a host where to connect.
  tools::standard_output().write(first_line + "\n");

  const auto start = std::chrono::steady_clock::now();
  // Advances every controller's scenario to the same elapsed time and returns how many steps were
  // applied in all.
  const auto advance = [&](double elapsed) {
    int applied = 0;
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
      applied += scenarios[i].advance(elapsed, *site.controllers()[i]);
    }
    return applied;
  };
  // Steps at 0 seconds take effect before the first request is served.
  advance(0);
  while (!tools::interrupted()) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // elapsed comes from the steady clock, so a change to the wall clock does not shift scenario
    // time.
    const int applied = advance(elapsed);
    if (applied > 0 && opt.log) {
      std::cerr << tools::clock_text() << " scenario: " << applied << " step(s) applied at "
                << static_cast<long>(elapsed) << " s" << std::endl;
    }
    // Scenario steps are applied only between calls to serve, so a step comes due no sooner than
    // the current serve call returns.
    endpoint->serve(site, 50);
  }
  // The endpoint is released before the totals are printed.
  endpoint.reset();
  // Each total is summed over every controller; "for another address" counts requests no
  // controller was at.
  std::cerr << "hgm9420n-sim: " << site.replies() << " replies, " << site.exceptions()
            << " exceptions, " << site.dropped() << " dropped, " << site.corrupted()
            << " corrupted, " << site.unanswered() << " unanswered (silent), " << site.ignored()
            << " for another address" << std::endl;
  return 0;
}

}  // namespace

// Declares the options, checks the combinations CLI11 cannot express inside run_reporting, and
// then calls run.
int main(int argc, char** argv) {
  CLI::App app{
      "Simulated HGM9420N controller: serves holding registers 0..337 (function 3) on a new "
      "pseudo-terminal (default), a serial device or Modbus TCP, until Ctrl-C. The first line "
      "on standard output says where: \"pty PATH\", \"port PATH\" or \"tcp HOST:PORT\". Exit "
      "status: 0 after Ctrl-C or SIGTERM, 2 for bad input."};
  tools::one_line_usage_errors(app, "hgm9420n-sim");
  Options opt;
  // Parity is read as a string, and its first character goes into opt.serial.parity once parsing
  // is done.
  std::string parity = "N";
  auto* pty = app.add_flag("--pty", opt.pty, "listen on a new pseudo-terminal (the default)");
  auto* link = app.add_option("--link", opt.link,
                              "also make a symbolic link PATH to the pseudo-terminal, removed "
                              "on exit");
  auto* port = app.add_option("--port", opt.serial.port, "listen on a serial device");
  auto* tcp = app.add_option("--tcp", opt.tcp,
                             "listen for Modbus TCP on [HOST:]PORT (host 127.0.0.1 unless "
                             "given; 0.0.0.0 for every address; port 0 picks a free one)");
  // The returned option handles let the --tcp check below see which framing options were given.
  const tools::SerialOptions framing = tools::add_serial_options(app, opt.serial, parity);
  app.add_option("--slave", opt.slaves,
                 "the controllers' addresses (unit ids over TCP): 1, or a list such as 1,2,3")
      ->capture_default_str();
  app.add_option("--registers", opt.registers_files,
                 "[ADDRESS=]FILE: JSON object of registers, {\"0\": 516, \"156\": 4000}, for "
                 "every controller or for the one at ADDRESS (repeatable); registers not named "
                 "are 0");
  app.add_option("--scenario", opt.scenario_files,
                 "[ADDRESS=]FILE: JSON list of timed steps {\"at\": SECONDS, \"set\": "
                 "{\"REGISTER\": VALUE}} or {\"at\": SECONDS, \"silent\": true}, or "
                 "{\"repeat\": SECONDS, \"steps\": [...]}, for every controller or one "
                 "(repeatable)");
  app.add_option("--faults", opt.faults,
                 "drop=P,corrupt=P,delay=MS,seed=N: drop, damage or delay replies");
  app.add_option("--absent", opt.absent,
                 "ADDRESS,...: these controllers of --slave answer nothing (switched off)");
  auto* paced = app.add_flag("--paced", opt.paced,
                             "send each reply when a real line at --baud and the framing "
                             "options would have delivered it");
  auto* turnaround =
      app.add_option("--turnaround-ms", opt.turnaround_ms,
                     "with --paced: the controller's time between request and reply (5)")
          ->check(tools::whole_number(0, 10000));
  app.add_flag("--log", opt.log, "one line per request on standard error");
  int status = 0;
  // When this returns false, parsing printed help or an error, and status holds the exit code.
  if (!tools::parse_command_line(app, "hgm9420n-sim", argc, argv, status)) return status;
  return tools::run_reporting("hgm9420n-sim", [&] {
    // Counts how many of the three listener options were given, each at most once.
    const int listeners = (pty->count() > 0) + (port->count() > 0) + (tcp->count() > 0);
    if (listeners > 1) throw BadInput("--pty, --port and --tcp: choose one");
    // "--port" given with an empty path would otherwise fall through to a pseudo-terminal in run.
    if (port->count() > 0 && opt.serial.port.empty()) throw BadInput("--port: the path is empty");
    // --link names the pseudo-terminal, so it makes no sense with --port or --tcp.
    if (link->count() > 0 && (port->count() > 0 || tcp->count() > 0)) {
      throw BadInput("--link applies to --pty");
    }
    // Over TCP, the baud rate and framing only matter when --paced uses them to time replies.
    if (tcp->count() > 0 && paced->count() == 0) {
      for (const auto* o : {framing.baud, framing.parity, framing.data_bits, framing.stop_bits}) {
        if (o->count() > 0) {
          throw BadInput(o->get_name() + " does not apply to --tcp (unless --paced times it)");
        }
      }
    }
    if (turnaround->count() > 0 && !opt.paced) throw BadInput("--turnaround-ms goes with --paced");
    opt.serial.parity = parity[0];
    // Without a host, this machine only.
    const tools::HostPort listen =
        tcp->count() > 0
            ? tools::parse_host_port(opt.tcp, "--tcp", "[HOST:]PORT", {"127.0.0.1", -1}, 0)
            : tools::HostPort{};
    // Interrupts are caught before run, so Ctrl-C or SIGTERM ends its serving loop and the totals
    // are still printed.
    tools::catch_interrupts();
    return run(opt, listen.host, listen.port);
  });
}
