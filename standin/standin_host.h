// A stand-in for the monitoring host: the out-of-line bodies of the host framework, for tests,
// benchmarks and the bench host. Every call that a device makes into the host is recorded (device,
// operation, arguments in order, byte buffers copied) and can be observed, answered or made to
// throw.
//
// The 7-byte time value of get_ttime in this host is laid out as standin/ttime_layout.h says.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "framework/device_framework.h"

namespace standin {

using Bytes = std::vector<unsigned char>;
// One argument of a host call: integers, floats (widened exactly), truth values, texts, buffers.
using Arg = std::variant<std::int64_t, double, bool, std::string, Bytes>;

struct Call {
  const void* device = nullptr;  // the device the call was made on (nullptr for free functions)
  std::string op;                // the operation's own name, e.g. "CheckThresholdBool"
  std::vector<Arg> args;
};

// Error raised by an injected fault.
struct InjectedFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PendingRead {
  int start = -1;
  int count = 0;
};

class Host {
 public:
  // Keep every call in `calls`. Off, the host does no work per call beyond its answers.
  bool record = true;
  std::vector<Call> calls;
  // Sees every call as it is made (after it is recorded), when set.
  std::function<void(const Call&)> observer;

  // Answers of the host's judgements.
  bool ao_report_result = false;
  std::function<bool(const std::string&, float)> ao_report;  // overrides ao_report_result
  bool batch_result = false;

  // Make the nth call (counted from 1) of operation `op` from now on throw InjectedFault, after
  // it was recorded.
  void fail_on(const std::string& op, int nth = 1);

  // The transport behind modbus_read_registers. Unset, a read is only recorded as pending and the
  // test delivers the reply with deliver().
  std::function<void(SPModbus&, int start, int count)> transport;

  // One device's own observer and transport, where several devices share the host (a bench
  // host polling a site): a device's calls go to its own, the others' to the process-wide ones
  // above. Detach before the device or the functions go.
  void attach(const void* device, std::function<void(const Call&)> device_observer,
              std::function<void(SPModbus&, int start, int count)> device_transport);
  void detach(const void* device);
  // The transport for `device`'s reads: its own, else the process-wide one (may be empty).
  std::function<void(SPModbus&, int, int)> transport_of(const void* device) const;

  // Pending read of each device (the last one requested). Devices on several threads read
  // theirs with pending_read().
  std::map<const void*, PendingRead> pending;
  PendingRead pending_read(const void* device) const;

  void reset();  // forget calls, answers, faults and pending reads

  // The recorded calls of one operation, in order.
  std::vector<const Call*> of(const std::string& op) const;

  // Host-internal: record a call and apply an injected fault.
  bool active() const { return record || observer || attached_ || !throw_on_.empty(); }
  void made(Call call);
  void set_pending(const void* device, PendingRead read);
  void forget_pending(const void* device);

 private:
  // Devices run on several threads, each on one at a time, as in a real host: what they share
  // here (the call record, the pending reads) is taken under this lock.
  mutable std::mutex mutex_;
  std::string throw_on_;
  int throw_left_ = 0;
  struct Attached {
    std::function<void(const Call&)> observer;
    std::function<void(SPModbus&, int, int)> transport;
  };
  std::map<const void*, Attached> attached_devices_;
  bool attached_ = false;
};

namespace detail {
inline Host the_host;
}

// The one host of this process.
inline Host& host() {
  return detail::the_host;
}

// Delivers a reply as the host's Modbus layer does: copies `count` registers into reg_buffer and
// calls process_payload. Returns process_payload's result.
int deliver(SPModbus& device, const std::uint16_t* regs, int count,
            SPModbus::tab_type kind = SPModbus::HOLDING_REGISTERS);

}  // namespace standin
