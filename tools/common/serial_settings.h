// A serial line's settings, as the tools take them on the command line.
#pragma once

#include <string>
#include <vector>

namespace tools {

struct SerialSettings {
  std::string port;
  int baud = 9600;
  char parity = 'N';  // N, E or O
  int data_bits = 8;
  int stop_bits = 1;
  bool rs485 = false;  // ask the adapter for RS-485 mode

  // "9600 8N1"
  std::string framing() const {
    return std::to_string(baud) + " " + std::to_string(data_bits) + parity +
           std::to_string(stop_bits);
  }
};

// The standard rates the tools take: 1200 to 115200.
inline const std::vector<int>& standard_bauds() {
  static const std::vector<int> rates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  return rates;
}

}  // namespace tools
