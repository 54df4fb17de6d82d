// Fuzz target: the requests the simulator receives, as its endpoints frame them and its site
// answers them: RTU bytes on its pseudo-terminal (first byte even) or Modbus TCP on a loopback
// connection (odd), for three controllers at addresses 1, 2 and 3, any function, any count.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/sim/endpoint.h"
#include "tools/sim/site.h"

namespace {

struct Simulated {
  sim::Site site = make_site();
  std::unique_ptr<sim::Endpoint> pty = sim::open_pty(1, 115200);
  std::unique_ptr<sim::Endpoint> tcp = sim::open_tcp(1, "127.0.0.1", 0);
  int host_side = -1, client = -1;

  Simulated() {
    host_side = open(pty->address().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    tcgetattr(host_side, &tio);
    cfmakeraw(&tio);
    tcsetattr(host_side, TCSANOW, &tio);
    const std::string address = tcp->address();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port =
        htons(static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    port = a;
    pty->set_byte_timeout_ms(1);
    tcp->set_byte_timeout_ms(1);
    connect_client();
  }

  // A client of the TCP endpoint; again after the simulator dropped it for what it sent.
  void connect_client() {
    if (client >= 0) close(client);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<const sockaddr*>(&port), sizeof port);
    fcntl(client, F_SETFL, O_NONBLOCK);
    tcp->serve(site, 10);  // accepts it
  }
  bool client_dropped() const {
    char c;
    return recv(client, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  sockaddr_in port{};

  static sim::Site make_site() {
    std::vector<std::unique_ptr<sim::Controller>> controllers;
    tools::RegisterImage registers{};
    for (std::size_t r = 0; r < registers.size(); ++r) registers[r] = static_cast<std::uint16_t>(r);
    for (int slave = 1; slave <= 3; ++slave) {
      controllers.push_back(std::make_unique<sim::Controller>(registers, sim::Faults{}, slave));
    }
    return sim::Site(std::move(controllers), sim::Pacing{});
  }

  // Reads what the simulator answered, so that nothing piles up.
  static void drain(int fd) {
    std::uint8_t junk[1024];
    while (read(fd, junk, sizeof junk) > 0) {
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static Simulated s;
  const bool over_tcp = data[0] & 1;
  if (over_tcp && s.client_dropped()) s.connect_client();
  const int to = over_tcp ? s.client : s.host_side;
  if (write(to, data + 1, size - 1) < 0) return 0;
  for (int i = 0; i < 3; ++i) (over_tcp ? s.tcp : s.pty)->serve(s.site, 0);
  Simulated::drain(to);
  return 0;
}
