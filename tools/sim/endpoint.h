// Where the simulated controller listens: a new pseudo-terminal, a real serial device, or a
// Modbus TCP port serving several clients. Requests are framed by libmodbus and answered by the
// Controller.
#pragma once

#include <memory>
#include <string>

#include "tools/common/serial_settings.h"
#include "tools/sim/site.h"

namespace sim {

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // Waits at most `timeout_ms` for requests and hands those that came to the site's controllers.
  virtual void serve(Site& site, int timeout_ms) = 0;
  // What a host opens: the pseudo-terminal's path, the serial device, or HOST:PORT.
  virtual std::string address() const = 0;
  // How long the rest of a frame may take once its first byte came (100 ms) before what came is
  // dropped.
  virtual void set_byte_timeout_ms(int ms) = 0;
};

// All throw tools::BadInput naming `what` (the option) and the cause when they cannot be set up.
// A pseudo-terminal; with a `link`, also a symbolic link to it, removed with the endpoint.
std::unique_ptr<Endpoint> open_pty(int slave, int baud, const std::string& link = "");
std::unique_ptr<Endpoint> open_serial(int slave, const tools::SerialSettings& serial);
// Listens on `host` (empty: every address) and `port` (0: a free port).
std::unique_ptr<Endpoint> open_tcp(int slave, const std::string& host, int port);

}  // namespace sim
