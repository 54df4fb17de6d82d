/*
 * Simulates the controller side of Modbus: it keeps a register image and answers one request at a
 * time. handle reads the request header, then checks for silence and random drops, validates the
 * request, applies the optional delay, and builds the reply frame itself. It writes that frame
 * straight to the context's descriptor, timed to the line when pacing is on, then counts and logs
 * the outcome. The register image is shared with set_register and registers() under mutex_, and
 * the counters and silent flag are atomic.
 */
#include "tools/sim/controller.h"

#include <modbus/modbus.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/common/interrupt.h"
#include "tools/common/modbus_frame.h"
#include "tools/common/wire_time.h"

namespace sim {

// Items are comma-separated KEY=VALUE pairs. For example, "drop=0.1,seed=7" sets drop 0.1 and seed
// 7 and leaves the rest at their defaults, while empty text yields all defaults.
Faults parse_faults(const std::string& text, const std::string& what) {
  Faults f;
  std::istringstream in(text);
  std::set<std::string> given;
  for (std::string item; std::getline(in, item, ',');) {
    const auto eq = item.find('=');
    const std::string key = item.substr(0, eq);
    // The insert fails for a key already seen, so each key may appear at most once.
    if (!given.insert(key).second) {
      throw tools::BadInput(what + " " + text + ": " + key + " is given twice");
    }
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    char* end = nullptr;
    // Reset so that an out-of-range strtol or strtoull result, reported through errno, is caught
    // below.
    errno = 0;
    if (key == "drop" || key == "corrupt") {
      const double p = std::strtod(value.c_str(), &end);
      // The negated range test also rejects NaN, which fails both comparisons.
      if (value.empty() || *end != '\0' || !(p >= 0.0 && p <= 1.0)) {
        throw tools::BadInput(what + " " + item + ": " + key +
                              " must be a probability from 0 to 1");
      }
      (key == "drop" ? f.drop : f.corrupt) = p;
    } else if (key == "delay") {
      const long ms = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || ms < 0 || ms > 600000) {
        throw tools::BadInput(what + " " + item +
                              ": delay must be whole milliseconds from 0 to 600000");
      }
      f.delay_ms = static_cast<int>(ms);
    } else if (key == "seed") {
      const unsigned long long s = std::strtoull(value.c_str(), &end, 10);
      // strtoull accepts a leading minus by wrapping the value, so the minus sign is rejected
      // explicitly.
      if (value.empty() || *end != '\0' || errno != 0 || value[0] == '-' || s > 0xFFFFFFFFull) {
        throw tools::BadInput(what + " " + item +
                              ": seed must be a whole number from 0 to 4294967295");
      }
      f.seed = static_cast<unsigned>(s);
    } else {
      throw tools::BadInput(what + ": unknown item \"" + item +
                            "\" (drop=P,corrupt=P,delay=MS,seed=N)");
    }
  }
  return f;
}

Controller::Controller(const RegisterImage& registers, const Faults& faults, int slave)
    : registers_(registers), faults_(faults), slave_(slave), rng_(faults.seed) {}

void Controller::set_register(int reg, std::uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // at() throws for a register outside the image, and a negative reg becomes a huge index and
  // throws too.
  registers_.at(static_cast<std::size_t>(reg)) = value;
}

RegisterImage Controller::registers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registers_;
}

void Controller::log_request(int slave, int function, int start, int count, const char* outcome) {
  if (log == nullptr) return;
  *log << tools::clock_text() << " slave " << slave << " function " << function << " register "
       << start << " count " << count << ' ' << outcome << std::endl;
}

namespace {

// Waits until `due` (interruptible to the millisecond, then exact).
bool wait_until(std::chrono::steady_clock::time_point due) {
  using namespace std::chrono;
  // Sleeps interruptibly until about a millisecond before due, then exactly until it. For example,
  // with 10.4 ms left, it sleeps 9 ms and then waits out the rest. It returns false only when the
  // interruptible sleep was cut short.
  const auto left = duration_cast<milliseconds>(due - steady_clock::now());
  if (left.count() > 1 && !tools::sleep_ms(left.count() - 1)) return false;
  std::this_thread::sleep_until(due);
  return true;
}

}  // namespace

void Controller::handle(modbus_t* ctx, const std::uint8_t* request, int n, bool tcp,
                        std::chrono::steady_clock::time_point arrived, const Pacing& pacing) {
  // In TCP the unit id is the last of the 7 MBAP bytes, and in RTU it is the first byte. The
  // function, start and count that follow it need 5 more bytes.
  const int header = tcp ? 7 : 1;  // the PDU starts after the unit id
  if (n < header + 5) return;
  const int slave = request[header - 1];
  const int function = request[header];
  // Start and count are big-endian pairs.
  const int start = (request[header + 1] << 8) | request[header + 2];
  const int count = (request[header + 3] << 8) | request[header + 4];
  if (silent_) {
    ++unanswered_;
    log_request(slave, function, start, count, "unanswered (silent)");
    return;
  }
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  // A random number is drawn only when the probability is nonzero, so a zero drop or corrupt rate
  // leaves the seeded sequence untouched.
  if (faults_.drop > 0 && chance(rng_) < faults_.drop) {
    ++dropped_;
    log_request(slave, function, start, count, "dropped");
    return;
  }
  const bool damage = faults_.corrupt > 0 && chance(rng_) < faults_.corrupt;
  // Function 3 allows 1..125 registers that fit in the image. With a 338-register image, start 300
  // and count 40 ends at 340, so the request is refused with exception 2.
  const bool readable = function == 0x03 && count >= 1 && count <= 125 &&
                        start + count <= static_cast<int>(registers_.size());
  // An interrupted delay ends the request with no reply and no log line.
  if (faults_.delay_ms > 0 && !tools::sleep_ms(faults_.delay_ms)) return;
  // The reply leaves when the line would have delivered it whole. Over TCP the frames are
  // timed as their RTU form (the MBAP header of 7 bytes for the address and the CRC's 3).
  const auto paced = [&](std::size_t reply_bytes) {
    if (!pacing.on) return true;
    // In the RTU form, the 7 MBAP bytes become an address byte plus a 2-byte CRC, which is 4 bytes
    // fewer.
    const std::size_t request_bytes = static_cast<std::size_t>(n) - (tcp ? 4 : 0);
    if (tcp) reply_bytes -= 4;
    return wait_until(arrived + tools::frame_time(request_bytes, pacing.line) +
                      tools::frame_gap(pacing.line) +
                      std::chrono::milliseconds(pacing.turnaround_ms) +
                      tools::frame_time(reply_bytes, pacing.line));
  };
  const char* delayed = faults_.delay_ms > 0 ? " delayed" : "";
  std::string outcome;
  if (function != 0x03) {
    // An exception frame is address, function, code and CRC, 5 bytes in RTU; in TCP it is the
    // 7-byte MBAP header plus function and code, 9 bytes.
    if (!paced(tcp ? 9 : 5)) return;
    modbus_reply_exception(ctx, request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    ++exceptions_;
    outcome = "exception 1 (illegal function)";
  } else if (!readable) {
    if (!paced(tcp ? 9 : 5)) return;
    // A count outside 1..125 gets code 3, and any other unreadable range gets code 2.
    modbus_reply_exception(ctx, request,
                           count < 1 || count > 125 ? MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE
                                                    : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    ++exceptions_;
    outcome = count < 1 || count > 125 ? "exception 3 (illegal data value)"
                                       : "exception 2 (illegal data address)";
  } else {
    // The reply PDU is function, byte count, then each register high byte first.
    std::vector<std::uint8_t> pdu = {0x03, static_cast<std::uint8_t>(2 * count)};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int r = start; r < start + count; ++r) {
        const std::uint16_t v = registers_[static_cast<std::size_t>(r)];
        pdu.push_back(static_cast<std::uint8_t>(v >> 8));
        pdu.push_back(static_cast<std::uint8_t>(v & 0xFF));
      }
    }
    // The TCP transaction id is echoed from the request's first two bytes.
    std::vector<std::uint8_t> frame =
        tcp ? tools::tcp_frame(static_cast<std::uint16_t>((request[0] << 8) | request[1]),
                               static_cast<std::uint8_t>(slave), pdu)
            : tools::rtu_frame(static_cast<std::uint8_t>(slave), pdu);
    if (damage) {
      if (tcp) {
        // At index 8, after the 7-byte MBAP header and the function byte.
        frame[8] = static_cast<std::uint8_t>(frame[8] ^ 0x80);  // the byte count
      } else {
        // One data byte changed after the CRC was taken.
        const std::size_t at =
            3 + static_cast<std::size_t>(rng_()) % (2u * static_cast<unsigned>(count));
        frame[at] = static_cast<std::uint8_t>(frame[at] ^ (1u + rng_() % 255u));
      }
    }
    if (!paced(frame.size())) return;
    const int fd = modbus_get_socket(ctx);
    const ssize_t sent = write(fd, frame.data(), frame.size());
    // A short write is logged as not sent and counts toward no counter.
    if (sent != static_cast<ssize_t>(frame.size())) {
      outcome = "not sent";
    } else if (damage) {
      ++corrupted_;
      outcome = "corrupted";
    } else {
      ++replies_;
      outcome = "answered";
    }
  }
  log_request(slave, function, start, count, (outcome + delayed).c_str());
}

}  // namespace sim
