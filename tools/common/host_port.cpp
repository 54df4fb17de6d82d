#include "tools/common/host_port.h"

#include "tools/common/input_files.h"

namespace tools {

HostPort parse_host_port(const std::string& text, const std::string& option, const char* form,
                         const HostPort& defaults, int min_port) {
  const std::string expected = option + " " + text + ": expected " + form;
  // The port's colon is the last one, after the closing bracket of an IPv6 address.
  auto colon = text.rfind(':');
  if (colon != std::string::npos && text.front() == '[' && text[colon - 1] != ']') {
    colon = std::string::npos;
  }
  HostPort out = defaults;
  std::string host, port;
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) throw BadInput(expected);
  } else if (defaults.port >= 0) {
    host = text;  // HOST[:PORT] without the port
  } else if (!defaults.host.empty()) {
    port = text;  // [HOST:]PORT without the host
  } else {
    throw BadInput(expected);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (!host.empty()) out.host = host;
  if (out.host.empty()) throw BadInput(expected);
  if (!port.empty()) {
    const bool digits =
        port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    const long n = digits ? std::stol(port) : -1;
    if (n < min_port || n > 65535) {
      throw BadInput(option + " " + text + ": the port must be from " + std::to_string(min_port) +
                     " to 65535");
    }
    out.port = static_cast<int>(n);
  }
  return out;
}

}  // namespace tools
