// The serial framing options the tools share: --baud, --parity, --data-bits, --stop-bits.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "tools/common/serial_settings.h"

namespace tools {

struct SerialOptions {
  CLI::Option* baud;
  CLI::Option* parity;
  CLI::Option* data_bits;
  CLI::Option* stop_bits;
};

// Adds the options to `app`, filling `s` (the parity through `parity`, one of "N", "E", "O").
inline SerialOptions add_serial_options(CLI::App& app, SerialSettings& s, std::string& parity) {
  SerialOptions o;
  o.baud = app.add_option("--baud", s.baud, "line speed: 1200 to 115200")
               ->capture_default_str()
               ->check(CLI::IsMember(standard_bauds()));
  o.parity = app.add_option("--parity", parity, "parity: N, E or O")
                 ->capture_default_str()
                 ->check(CLI::IsMember({"N", "E", "O"}));
  o.data_bits = app.add_option("--data-bits", s.data_bits, "data bits: 7 or 8")
                    ->capture_default_str()
                    ->check(CLI::IsMember({7, 8}));
  o.stop_bits = app.add_option("--stop-bits", s.stop_bits, "stop bits: 1 or 2")
                    ->capture_default_str()
                    ->check(CLI::IsMember({1, 2}));
  return o;
}

}  // namespace tools
