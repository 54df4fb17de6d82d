// Fuzz target: the bytes that arrive on the bench host's line for a pending read, as the host
// frames them and pairs them with the read: RTU over a pseudo-terminal, or Modbus TCP over a
// loopback connection (first byte even: RTU, odd: TCP). The next two bytes choose the read's
// address and count. Whatever arrives, a reply is data only when it answers the read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/host/line.h"

namespace {

struct RtuEnd {
  int master = -1;
  std::unique_ptr<benchhost::Line> line;
  RtuEnd() {
    int other = -1;
    char name[256] = {};
    openpty(&master, &other, name, nullptr, nullptr);
    termios tio{};
    tcgetattr(other, &tio);
    cfmakeraw(&tio);
    tcsetattr(other, TCSANOW, &tio);
    close(other);
    fcntl(master, F_SETFL, O_NONBLOCK);  // a full buffer is no reason to hang
    benchhost::LineSettings s;
    s.serial.port = name;
    s.serial.baud = 115200;
    s.timeout_ms = 2;
    line = std::make_unique<benchhost::Line>(s);
  }
};

struct TcpEnd {
  int peer = -1;
  std::unique_ptr<benchhost::Line> line;
  TcpEnd() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    benchhost::LineSettings s;
    s.tcp_host = "127.0.0.1";
    s.tcp_port = ntohs(a.sin_port);
    s.timeout_ms = 2;
    line = std::make_unique<benchhost::Line>(s);
    peer = accept(listener, nullptr, nullptr);
    fcntl(peer, F_SETFL, O_NONBLOCK);
    close(listener);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static RtuEnd rtu;
  static TcpEnd tcp;
  const bool over_tcp = data[0] & 1;
  benchhost::Line& line = over_tcp ? *tcp.line : *rtu.line;
  const int slave = 1 + data[1] % 247;
  const int count = 1 + data[2] % 125;
  if (!line.send_read(slave, 0, count)) return 0;
  // The request the host sent is not of interest here.
  std::uint8_t junk[512];
  const int far = over_tcp ? tcp.peer : rtu.master;
  while (read(far, junk, sizeof junk) > 0) {
  }
  [[maybe_unused]] const ssize_t written = write(far, data + 3, size - 3);
  std::uint16_t regs[125];
  const benchhost::Line::Reply reply = line.receive(regs);
  if (reply == benchhost::Line::Reply::kData && line.pending()) __builtin_trap();
  return 0;
}
