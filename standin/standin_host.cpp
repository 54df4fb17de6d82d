/*
 * Gives the framework's out-of-line functions bodies that report into one process-wide Host
 * instead of a real host. Publishing, checking, saving, resetting, settings and register reads go
 * through made, which builds a Call of device, name and arguments. Host::made stores the call when
 * record is set and passes it to the observer attached for that device, or else the global one. It
 * can also throw an injected fault on the nth matching call. The results of CheckAOReport and
 * DoBatchCheckThreshold come from fields the test sets. Register reads are kept as pending per
 * device and handed to a transport, which can answer through deliver.
 */
#include "standin/standin_host.h"

#include <json/json.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstring>
#include <utility>

#include "framework/provider.h"
#include "standin/ttime_layout.h"

namespace standin {

// Counting starts at 1: nth 1 makes the first matching call throw. After one fault the trigger is
// cleared.
void Host::fail_on(const std::string& op, int nth) {
  throw_on_ = op;
  throw_left_ = nth;
}

// Clears everything except the record flag, which callers set again after a reset.
void Host::reset() {
  calls.clear();
  observer = nullptr;
  ao_report_result = false;
  ao_report = nullptr;
  batch_result = false;
  transport = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    attached_devices_.clear();
    attached_ = false;
  }
  pending.clear();
  throw_on_.clear();
  throw_left_ = 0;
}

// The pointers point into calls and become invalid once calls grows or is cleared.
std::vector<const Call*> Host::of(const std::string& op) const {
  std::vector<const Call*> out;
  for (const Call& c : calls) {
    if (c.op == op) out.push_back(&c);
  }
  return out;
}

// A device with no pending read gets a default PendingRead.
PendingRead Host::pending_read(const void* device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto p = pending.find(device);
  return p == pending.end() ? PendingRead{} : p->second;
}

void Host::set_pending(const void* device, PendingRead read) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending[device] = read;
}

void Host::forget_pending(const void* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending.erase(device);
}

// Replaces any earlier entry for the same device. The flag lets made skip the map lookup while
// nothing is attached.
void Host::attach(const void* device, std::function<void(const Call&)> device_observer,
                  std::function<void(SPModbus&, int, int)> device_transport) {
  std::lock_guard<std::mutex> lock(mutex_);
  attached_devices_[device] = Attached{std::move(device_observer), std::move(device_transport)};
  attached_ = true;
}

void Host::detach(const void* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  attached_devices_.erase(device);
  attached_ = !attached_devices_.empty();
}

// Uses the device's own transport when it was attached with one, or else the global transport,
// which may be empty. A copy is returned, so the caller runs it without the lock.
std::function<void(SPModbus&, int, int)> Host::transport_of(const void* device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto a = attached_devices_.find(device);
  return a != attached_devices_.end() && a->second.transport ? a->second.transport : transport;
}

// The fault decision and the record happen under the lock, but the observer runs after unlocking.
// A failing call is still recorded and observed before its fault is thrown.
void Host::made(Call call) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool fail = !throw_on_.empty() && call.op == throw_on_ && --throw_left_ == 0;
  if (fail) throw_on_.clear();
  const std::string what = fail ? "injected fault in " + call.op : std::string();
  if (record) calls.push_back(call);
  std::function<void(const Call&)> to = observer;
  if (attached_) {
    const auto a = attached_devices_.find(call.device);
    if (a != attached_devices_.end() && a->second.observer) to = a->second.observer;
  }
  lock.unlock();  // the observer may call into the host again
  if (to) to(call);
  if (fail) throw InjectedFault(what);
}

// The count is clamped to the buffer. For example, 300 copies and hands over 125 registers, and -5
// copies none. regs must hold that many values.
int deliver(SPModbus& device, const std::uint16_t* regs, int count, SPModbus::tab_type kind) {
  const int n = std::clamp(count, 0, SPModbus::kMaxRegisters);
  std::copy(regs, regs + n, device.reg_buffer);
  return device.process_payload(kind, static_cast<unsigned int>(n));
}

namespace {

// A byte buffer of a call, copied only when the call is recorded or observed.
struct BytesRef {
  const unsigned char* data;
  std::size_t size;
};

// A null pointer gives size 0, so to_arg never reads from it.
BytesRef bytes_of(const unsigned char* p, unsigned int n) {
  return BytesRef{p, p ? n : 0u};
}

template <typename T>
Arg to_arg(const T& v) {
  return Arg(v);
}
// Preferred over the template for a BytesRef; it copies the bytes into the argument.
Arg to_arg(const BytesRef& b) {
  return Arg(Bytes(b.data, b.data + b.size));
}

// Writes compact, one-line JSON and keeps non-ASCII text unescaped.
std::string json_text(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

template <typename... A>
__attribute__((noinline)) void record_call(const void* device, const char* op, const A&... args) {
  host().made(Call{device, op, std::vector<Arg>{to_arg(args)...}});
}

// Records a call, building its arguments only when the host looks at them; a quiet host returns
// at once.
template <typename... A>
inline __attribute__((always_inline)) void made(const void* device, const char* op,
                                                const A&... args) {
  if (host().active()) record_call(device, op, args...);
}

}  // namespace

}  // namespace standin

using standin::host;
using standin::made;

// A special time gives the zero-filled value and records the text not-a-date-time. The formatted
// text is built only while the host is active.
ttime_t get_ttime(boost::posix_time::ptime t) {
  ttime_t out{};
  std::string text = "not-a-date-time";
  if (!t.is_special()) {
    const auto d = t.date();
    const auto tod = t.time_of_day();
    const standin::WallTime w{d.year(),
                              d.month(),
                              d.day(),
                              static_cast<int>(tod.hours()),
                              static_cast<int>(tod.minutes()),
                              static_cast<int>(tod.seconds())};
    out = standin::encode_ttime(w);
    if (host().active()) text = standin::format_wall_time(w);
  }
  made(nullptr, "get_ttime", text);
  return out;
}

// ---- VDeviceInterface ----
VDeviceInterface::VDeviceInterface() : device_no(0), use_controller_db(false) {}
VDeviceInterface::~VDeviceInterface() = default;
// Refuses every control code with -1 and reports no bytes returned.
int VDeviceInterface::DeviceIoControl(int, const void*, int, void*, int, int& returned) {
  returned = 0;
  return -1;
}

// ---- SMDVDevice ----
SMDVDevice::SMDVDevice() : signal_counter(0), data_ready(false), report_flag(false) {}
SMDVDevice::~SMDVDevice() = default;
void SMDVDevice::Reset() {
  made(this, "Reset");
}
bool SMDVDevice::InitV(SMDVDevice*, unsigned int, const Json::Value&) {
  return true;
}
bool SMDVDevice::Init(std::weak_ptr<SMDController>, unsigned int, const Json::Value&) {
  return true;
}
bool SMDVDevice::InitSetting(const Json::Value& settings) {
  made(this, "InitSetting", standin::json_text(settings));
  return true;
}
bool SMDVDevice::IsSupportDevice(const std::string& type) const {
  return type == device_type;
}
int SMDVDevice::SendSP(int data_id, const unsigned char* data, unsigned int length, bool flag) {
  made(this, "SendSP", std::int64_t{data_id}, standin::bytes_of(data, length), std::int64_t{length},
       flag);
  return 0;
}
int SMDVDevice::SendDelayData(int) {
  return 0;
}
int SMDVDevice::SendDoData(int, char) {
  return 0;
}
int SMDVDevice::ReadDi(int) {
  return 0;
}
float SMDVDevice::ReadAi(int) {
  return 0.0f;
}
float SMDVDevice::Get_SP_Value(unsigned int, const std::string&) {
  return 0.0f;
}

// A test's callback decides when one is set, or else the fixed result does. RoundDone raises
// report_flag on true.
bool SMDVDevice::CheckAOReport(const std::string& name, float value) {
  standin::Host& h = host();
  made(this, "CheckAOReport", name, double{value});
  return h.ao_report ? h.ao_report(name, value) : h.ao_report_result;
}
void SMDVDevice::CheckThreshold(const std::string& name, const std::string& text,
                                const float& value, int mode) {
  made(this, "CheckThreshold", name, text, double{value}, std::int64_t{mode});
}
void SMDVDevice::CheckThresholdBool(int mode, const std::string& id, const std::string& code,
                                    const std::string& text, const std::string& text2, bool state,
                                    unsigned short signal_no) {
  made(this, "CheckThresholdBool", std::int64_t{mode}, id, code, text, text2, state,
       std::int64_t{signal_no});
}
bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
  made(this, "DoBatchCheckThreshold", static_cast<std::int64_t>(rules.size()));
  return host().batch_result;
}
void SMDVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
  made(this, "SaveDeviceHistory", standin::bytes_of(data, length), std::int64_t{length});
}

// ---- SMDSPDevice ----
SMDSPDevice::SMDSPDevice() : poll_step(0), host_option(false), baud_rate(0) {}
SMDSPDevice::~SMDSPDevice() = default;
// Reports 1 without polling anything.
int SMDSPDevice::RefreshStatus() {
  made(this, "SMDSPDevice::RefreshStatus");
  return 1;
}
int SMDSPDevice::process(unsigned char*, unsigned int) {
  return 0;
}
bool SMDSPDevice::IsProcessing() {
  return false;
}
bool SMDSPDevice::IsStalled() {
  return false;
}
// Reports the whole length as sent.
int SMDSPDevice::SendData(const unsigned char*, unsigned int length) {
  return static_cast<int>(length);
}
int SMDSPDevice::SendParityData(const unsigned char*, unsigned int length, EnumParity) {
  return static_cast<int>(length);
}
bool SMDSPDevice::OpenPort() {
  return true;
}
bool SMDSPDevice::ClosePort() {
  return true;
}

// ---- SPModbus ----
SPModbus::SPModbus() : reg_buffer{} {}
// Pending reads are keyed by address, so a later device at the same address must not inherit this
// one's read.
SPModbus::~SPModbus() {
  host().forget_pending(this);
}
bool SPModbus::InitSetting(const Json::Value& settings) {
  made(this, "SPModbus::InitSetting", standin::json_text(settings));
  return true;
}
// The read is made pending before the transport runs, so a transport that answers at once through
// deliver finds it. The call returns 0 whatever the transport did.
int SPModbus::modbus_read_registers(int start, int count) {
  standin::Host& h = host();
  made(this, "modbus_read_registers", std::int64_t{start}, std::int64_t{count});
  h.set_pending(this, standin::PendingRead{start, count});
  if (const auto to = h.transport_of(this)) to(*this, start, count);
  return 0;
}

// ---- providers ----
Provider::~Provider() = default;
SMDSPDeviceProvider::~SMDSPDeviceProvider() = default;
