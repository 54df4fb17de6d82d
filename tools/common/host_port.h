// HOST:PORT as the tools take it on the command line (an IPv6 address in brackets), with either
// part left out where a default is given for it.
#pragma once

#include <string>

namespace tools {

struct HostPort {
  std::string host;  // "" : the host must be given
  int port = -1;     // -1: the port must be given
};

// Reads `text`, the value of `option`. `form` is how the option's help writes it ("HOST:PORT",
// "HOST[:PORT]", "[HOST:]PORT"); a part that is not there takes its value from `defaults`. The
// port must lie from `min_port` to 65535. Throws BadInput naming the option, the value and the
// cause.
HostPort parse_host_port(const std::string& text, const std::string& option, const char* form,
                         const HostPort& defaults, int min_port);

// "cannot listen on HOST:PORT: in use" (and the other causes of a failed bind or listen, by errno).
std::string listen_error(const std::string& host, int port, int error);
// "" when `host` resolves, else "HOST does not resolve (the resolver's reason)".
std::string resolve_error(const std::string& host, int port);

}  // namespace tools
