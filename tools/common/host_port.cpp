/*
 * Reads HOST:PORT option values and words socket failures for the tools' messages. parse_host_port
 * finds the port's colon, uses `defaults` to decide which part a lone value is, strips IPv6
 * brackets and range-checks the port. listen_error turns a bind or listen errno into a short
 * cause, and resolve_error asks getaddrinfo whether a host resolves.
 */
#include "tools/common/host_port.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tools/common/input_files.h"

namespace tools {

HostPort parse_host_port(const std::string& text, const std::string& option, const char* form,
                         const HostPort& defaults, int min_port) {
  const std::string expected = option + " " + text + ": expected " + form;
  // The port's colon is the last one, after the closing bracket of an IPv6 address.
  auto colon = text.rfind(':');
  // In "[::1]" the last colon lies inside the brackets with ':' before it, so there is no port; in
  // "[::1]:502" the colon follows ']' and is kept.
  if (colon != std::string::npos && text.front() == '[' && text[colon - 1] != ']') {
    colon = std::string::npos;
  }
  HostPort out = defaults;
  std::string host, port;
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty())
      throw BadInput(option + " " + text + ": the port is missing (expected " + form + ")");
  } else if (defaults.port >= 0) {
    host = text;  // HOST[:PORT] without the port
  } else if (!defaults.host.empty()) {
    // With a default host, a lone value must be all digits, so a bare name is reported as a
    // missing port rather than a bad one.
    port = text;  // [HOST:]PORT without the host
    if (port.find_first_not_of("0123456789") != std::string::npos) {
      throw BadInput(option + " " + text + ": the port is missing (expected " + form + ")");
    }
  } else {
    // With neither part defaulted, a value without a colon cannot be read.
    throw BadInput(expected);
  }
  // Brackets are dropped only when something lies between them.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // An empty host before the colon, as in ":502", keeps the default host and is refused only when
  // there is none.
  if (!host.empty()) out.host = host;
  if (out.host.empty()) throw BadInput(expected);
  if (!port.empty()) {
    // At most five digits keeps stol in range; any other text becomes -1 and fails the same range
    // check that refuses 70000 or a port below `min_port`.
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

std::string listen_error(const std::string& host, int port, int error) {
  const std::string where = "cannot listen on " + host + ":" + std::to_string(port) + ": ";
  switch (error) {
    case EADDRINUSE:
      return where + "in use";
    case EADDRNOTAVAIL:
      return where + "no such address on this machine";
    case EACCES:
      return where + "not allowed (ports below 1024 need privileges)";
    default:
      return where + std::strerror(error);
  }
}

std::string resolve_error(const std::string& host, int port) {
  // Asks with the family and socket type of a TCP connection; only the return code is used, and
  // any addresses found are freed at once.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (found != nullptr) freeaddrinfo(found);
  if (rc == 0) return "";
  return host + " does not resolve (" + gai_strerror(rc) + ")";
}

}  // namespace tools
