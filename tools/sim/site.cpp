/*
 * Routes each incoming request to the controller at the address in the frame. Requests for an
 * address no controller has are counted and logged. The per-controller counters are summed over
 * every controller. It also works out an RTU request's length from its first bytes, reading the
 * byte-count field for functions 15, 16 and 23.
 */
#include "tools/sim/site.h"

#include <numeric>

#include "tools/common/modbus_frame.h"

namespace sim {

Site::Site(std::vector<std::unique_ptr<Controller>> controllers, const Pacing& pacing)
    : controllers_(std::move(controllers)), pacing_(pacing) {}

// A linear search that returns the first controller with this address.
Controller* Site::find(int slave) {
  for (auto& c : controllers_) {
    if (c->slave() == slave) return c.get();
  }
  return nullptr;
}

void Site::set_log(std::ostream* log) {
  log_ = log;
  // The same stream pointer is shared by the site and every controller.
  for (auto& c : controllers_) c->log = log;
}

// frame[1] is the function code. Fixed-size requests are the address, function, 4 field bytes and
// 2 CRC bytes. For 15 and 16, the byte count sits at frame[6]: writing 2 registers with 16 gives
// count 4, so 9+4 = 13 bytes. The caller must have at least 7 bytes for 15 and 16, and 11 for 23.
std::size_t rtu_request_length(const std::uint8_t* frame) {
  switch (frame[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return 8;
    case 7:
    case 11:
    case 12:
    case 17:
      return 4;
    case 15:
    case 16:
      return 9u + frame[6];
    case 22:
      return 10;
    case 23:
      return 13u + frame[10];
    default:
      return 0;
  }
}

void Site::handle(_modbus* ctx, const std::uint8_t* request, int n, bool tcp,
                  std::chrono::steady_clock::time_point arrived) {
  // A TCP frame carries a 7-byte MBAP header that ends with the unit id; an RTU frame starts with
  // a 1-byte address. Either way, the address is the byte just before the PDU.
  const int header = tcp ? 7 : 1;
  // Frames too short to hold a function, register and count are dropped without being counted.
  if (n < header + 5) return;
  Controller* to = find(request[header - 1]);
  if (to == nullptr) {
    ++ignored_;
    if (log_ != nullptr) {
      const std::uint8_t* pdu = request + header;
      *log_ << tools::clock_text() << " slave " << int{request[header - 1]} << " function "
            << int{pdu[0]} << " register " << ((pdu[1] << 8) | pdu[2]) << " count "
            << ((pdu[3] << 8) | pdu[4]) << " ignored (another address)" << std::endl;
    }
    return;
  }
  to->handle(ctx, request, n, tcp, arrived, pacing_);
}

namespace {

template <typename Count>
long total(const std::vector<std::unique_ptr<Controller>>& controllers, Count count) {
  long sum = 0;
  for (const auto& c : controllers) sum += count(*c);
  return sum;
}

}  // namespace

long Site::replies() const {
  return total(controllers_, [](const Controller& c) { return c.replies(); });
}
long Site::dropped() const {
  return total(controllers_, [](const Controller& c) { return c.dropped(); });
}
long Site::corrupted() const {
  return total(controllers_, [](const Controller& c) { return c.corrupted(); });
}
long Site::exceptions() const {
  return total(controllers_, [](const Controller& c) { return c.exceptions(); });
}
long Site::unanswered() const {
  return total(controllers_, [](const Controller& c) { return c.unanswered(); });
}

}  // namespace sim
