#include "tools/sim/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/common/host_port.h"
#include "tools/common/input_files.h"
#include "tools/common/modbus_frame.h"
#include "tools/common/serial_device.h"

namespace sim {

namespace {

using tools::BadInput;
using Context = std::unique_ptr<modbus_t, void (*)(modbus_t*)>;

// Where the symbolic link `path` points, or "" when it is none.
std::string link_target(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Makes `link` point at the pseudo-terminal `name`. A link that leads to a live device is
// another simulator's (or another program's) and is refused; a dangling one, left behind by a
// simulator that died, is replaced.
void make_link(const std::string& name, const std::string& link) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (symlink(name.c_str(), link.c_str()) == 0) return;
    if (errno != EEXIST) {
      throw BadInput("--link " + link + ": cannot be made: " + std::strerror(errno));
    }
    struct stat st {};
    if (lstat(link.c_str(), &st) != 0) continue;  // gone meanwhile: try again
    if (!S_ISLNK(st.st_mode)) {
      throw BadInput("--link " + link + ": exists and is not a symbolic link");
    }
    const std::string target = link_target(link);
    if (stat(link.c_str(), &st) == 0) {
      throw BadInput("--link " + link + ": in use: it leads to " + target +
                     ", a live device (another simulator's link?)");
    }
    // Dangling: replaced in one step, so that no other program sees the path missing.
    const std::string fresh = link + ".new." + std::to_string(getpid());
    unlink(fresh.c_str());
    if (symlink(name.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link.c_str()) != 0) {
      const int e = errno;
      unlink(fresh.c_str());
      throw BadInput("--link " + link + ": cannot be made: " + std::strerror(e));
    }
    return;
  }
  throw BadInput("--link " + link + ": cannot be made: the path keeps changing");
}

// The RTU server side of a line: a pseudo-terminal's master or a serial device.
class RtuEndpoint : public Endpoint {
 public:
  RtuEndpoint(Context ctx, int fd, bool own_fd, std::string address, std::string link)
      : ctx_(std::move(ctx)),
        fd_(fd),
        own_fd_(own_fd),
        address_(std::move(address)),
        link_(std::move(link)) {}
  ~RtuEndpoint() override {
    // The link is removed only while it is still ours: another simulator may have taken the
    // path over after this one's pseudo-terminal was gone.
    if (!link_.empty() && link_target(link_) == address_) unlink(link_.c_str());
    if (own_fd_) {
      modbus_set_socket(ctx_.get(), -1);  // the context does not own the pseudo-terminal
      close(fd_);
    } else {
      modbus_close(ctx_.get());
    }
  }

  void serve(Site& site, int timeout_ms) override {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    const auto arrived = std::chrono::steady_clock::now();
    if (!(p.revents & POLLIN)) {
      // No host holds the other end of the pseudo-terminal: wait for one.
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return;
    }
    // A request, framed here (several addresses share the line, and libmodbus serves one): its
    // first bytes tell its length, the rest follows without a pause.
    std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    std::size_t got = 0, length = 0;
    while (length == 0 || got < length) {
      const std::size_t want = length != 0 ? length : got < 2 ? 2 : got < 7 ? 7 : 11;
      pollfd more{fd_, POLLIN, 0};
      if (got > 0 && poll(&more, 1, byte_timeout_ms_) <= 0) return drop();  // stalled
      const ssize_t n = read(fd_, request + got, want - got);
      if (n < 0 && errno == EIO) {  // the other end is not held
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return;
      }
      if (n <= 0) return drop();
      got += static_cast<std::size_t>(n);
      if (length == 0 && got >= 2) {
        const bool knows = (request[1] != 15 && request[1] != 16 && request[1] != 23) ||
                           (request[1] == 23 ? got >= 11 : got >= 7);
        if (!knows) continue;
        length = rtu_request_length(request);
        if (length < 4 || length > sizeof request) return drop();  // no function we know
      }
    }
    const std::uint16_t crc = tools::crc16(request, length - 2);
    if (request[length - 2] != (crc & 0xFF) || request[length - 1] != (crc >> 8)) return drop();
    site.handle(ctx_.get(), request, static_cast<int>(length), false, arrived);
  }
  std::string address() const override { return address_; }

 private:
  // A damaged or stalled request: what is left of it is read and dropped, until the line is
  // quiet, so that the next request starts clean.
  void drop() {
    std::uint8_t junk[256];
    pollfd more{fd_, POLLIN, 0};
    while (poll(&more, 1, byte_timeout_ms_) > 0 && read(fd_, junk, sizeof junk) > 0) {
    }
  }

 public:
  void set_byte_timeout_ms(int ms) override { byte_timeout_ms_ = ms; }

 private:
  int byte_timeout_ms_ = 100;

  Context ctx_;
  int fd_;
  bool own_fd_;
  std::string address_, link_;
};

class TcpEndpoint : public Endpoint {
 public:
  TcpEndpoint(Context ctx, int listener, std::string address)
      : ctx_(std::move(ctx)), listener_(listener), address_(std::move(address)) {}
  ~TcpEndpoint() override {
    for (int c : clients_) close(c);
    close(listener_);
    modbus_set_socket(ctx_.get(), -1);
  }

  void serve(Site& site, int timeout_ms) override {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (int c : clients_) fds.push_back({c, POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
    const auto arrived = std::chrono::steady_clock::now();
    if (fds[0].revents & POLLIN) {
      const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) clients_.push_back(c);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      modbus_set_socket(ctx_.get(), fds[i].fd);
      std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
      const int n = modbus_receive(ctx_.get(), request);
      if (n < 0) {
        close(fds[i].fd);  // the client went away, or sent what is no Modbus TCP
        clients_.erase(std::find(clients_.begin(), clients_.end(), fds[i].fd));
        continue;
      }
      if (n > 0) site.handle(ctx_.get(), request, n, true, arrived);
    }
    modbus_set_socket(ctx_.get(), -1);
  }
  std::string address() const override { return address_; }
  void set_byte_timeout_ms(int ms) override {
    modbus_set_indication_timeout(ctx_.get(), 0, static_cast<std::uint32_t>(ms) * 1000u);
    modbus_set_byte_timeout(ctx_.get(), 0, static_cast<std::uint32_t>(ms) * 1000u);
  }

 private:
  Context ctx_;
  int listener_;
  std::string address_;
  std::vector<int> clients_;
};

}  // namespace

std::unique_ptr<Endpoint> open_pty(int slave, int baud, const std::string& link) {
  int master = -1, other = -1;
  char name[256] = {};
  if (openpty(&master, &other, name, nullptr, nullptr) != 0) {
    throw BadInput(std::string("--pty: cannot open a pseudo-terminal: ") + std::strerror(errno));
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  // Raw from the start, so nothing is echoed; the far end keeps its own settings when it opens it.
  termios tio{};
  tcgetattr(other, &tio);
  cfmakeraw(&tio);
  tcsetattr(other, TCSANOW, &tio);
  close(other);
  if (!link.empty()) {
    try {
      make_link(name, link);
    } catch (...) {
      close(master);
      throw;
    }
  }
  Context ctx(modbus_new_rtu("/dev/null", baud, 'N', 8, 1), modbus_free);
  if (!ctx) {
    close(master);
    throw BadInput("--pty: cannot set up the Modbus RTU server");
  }
  modbus_set_slave(ctx.get(), slave);
  modbus_set_socket(ctx.get(), master);
  return std::make_unique<RtuEndpoint>(std::move(ctx), master, true, name, link);
}

std::unique_ptr<Endpoint> open_serial(int slave, const tools::SerialSettings& s) {
  struct stat st {};
  if (stat(s.port.c_str(), &st) != 0) {
    throw BadInput("--port " + s.port + ": " + std::strerror(errno));
  }
  if (!S_ISCHR(st.st_mode)) throw BadInput("--port " + s.port + ": is not a serial device");
  Context ctx(modbus_new_rtu(s.port.c_str(), s.baud, s.parity, s.data_bits, s.stop_bits),
              modbus_free);
  if (!ctx) throw BadInput("--port " + s.port + ": cannot be used: " + modbus_strerror(errno));
  modbus_set_slave(ctx.get(), slave);
  if (modbus_connect(ctx.get()) != 0) {
    if (errno == ENOTTY) throw BadInput("--port " + s.port + ": is not a serial device");
    if (errno == EBUSY) throw BadInput("--port " + s.port + ": " + tools::serial_in_use_text());
    throw BadInput("--port " + s.port + ": cannot be opened: " + modbus_strerror(errno));
  }
  const int fd = modbus_get_socket(ctx.get());
  if (!tools::take_serial_device(fd)) {
    modbus_close(ctx.get());
    throw BadInput("--port " + s.port + ": " + tools::serial_in_use_text());
  }
  return std::make_unique<RtuEndpoint>(std::move(ctx), fd, false, s.port, "");
}

std::unique_ptr<Endpoint> open_tcp(int slave, const std::string& host, int port) {
  const std::string what = "--tcp " + (host.empty() ? "" : host + ":") + std::to_string(port);
  if (!host.empty()) {
    const std::string unresolved = tools::resolve_error(host, port);
    if (!unresolved.empty()) throw BadInput("--tcp: " + unresolved);
  }
  const std::string service = std::to_string(port);
  Context ctx(modbus_new_tcp_pi(host.empty() ? nullptr : host.c_str(), service.c_str()),
              modbus_free);
  if (!ctx) throw BadInput(what + ": cannot be used: " + modbus_strerror(errno));
  modbus_set_slave(ctx.get(), slave);
  modbus_set_indication_timeout(ctx.get(), 0, 100000);
  const int listener = modbus_tcp_pi_listen(ctx.get(), 16);
  if (listener < 0) {
    throw BadInput("--tcp: " + tools::listen_error(host.empty() ? "*" : host, port, errno));
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  char text[INET6_ADDRSTRLEN] = "?";
  int bound = port;
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    bound = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    bound = ntohs(a->sin6_port);
  }
  const std::string shown = addr.ss_family == AF_INET6 ? "[" + std::string(text) + "]" : text;
  return std::make_unique<TcpEndpoint>(std::move(ctx), listener,
                                       shown + ":" + std::to_string(bound));
}

}  // namespace sim
