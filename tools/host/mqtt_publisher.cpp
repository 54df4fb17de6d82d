/*
 * Publishes each device's availability, a retained JSON state and an ON/OFF topic per alarm row to
 * an MQTT broker, plus discovery configs, through a libmosquitto client whose loop runs on its own
 * thread. cycle() is called from the polling side, and the callbacks from the loop; both share the
 * device states and connection flags under one mutex. Keeping everything in memory lets
 * publish_all() resend the whole retained picture on each connection. Connection failures become
 * one readable cause through cause_of(), logged once per cause by trouble(). close() ends the run
 * and is called by the destructor.
 */
#include "tools/host/mqtt_publisher.h"

#include <json/writer.h>
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "controller/measurement_keys.h"
#include "tools/common/backoff.h"
#include "tools/common/float_text.h"
#include "tools/common/host_port.h"
#include "tools/common/input_files.h"
#include "tools/common/interrupt.h"
#include "tools/host/outputs.h"
#include "tools/record_info.h"

namespace benchhost {

namespace {

// Only volts and amperes get a device class; for any other unit discovery leaves the field out.
const char* device_class(std::string_view unit) {
  return unit == "V" ? "voltage" : unit == "A" ? "current" : nullptr;
}

struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
  ~LibraryInit() { mosquitto_lib_cleanup(); }
};

}  // namespace

std::string MqttPublisher::state_json(const CycleReport& r) {
  Json::Value v(Json::objectValue);
  v["time"] = iso_time(r.time);
  v["cycle"] = static_cast<Json::Int64>(r.cycle);
  v["values"] = values_json(r.record);
  for (const auto& k : hgm9420n::kMeasurementKeys) {
    v["units"][std::string(k.key)] = hgm9420n::info::unit_of(k.key);
  }
  v["alarms"] = alarms_json(r.alarms);
  return json_text(v);
}

MqttPublisher::MqttPublisher(const MqttSettings& settings, const std::vector<DeviceId>& ids,
                             std::ostream& log)
    : s_(settings), log_(log) {
  // A function-local static: the library is initialised at the first publisher made and cleaned up
  // at program exit.
  static LibraryInit init;
  const std::string base = s_.topic.empty() ? "hgm9420n" : s_.topic;
  for (const DeviceId& id : ids) {
    Device d;
    d.device_no = id.device_no;
    // A single device with an explicit topic publishes straight under it; otherwise each device
    // gets base/N. For example, an empty topic and device 2 give hgm9420n/2.
    d.prefix =
        ids.size() == 1 && !s_.topic.empty() ? s_.topic : base + "/" + std::to_string(id.device_no);
    devices_.push_back(d);
  }
  // With several devices the host has an availability topic of its own, which then carries the
  // last will; with one device, the will goes on that device's topic.
  if (ids.size() > 1) host_availability_ = base + "/availability";
  std::string password;
  if (!s_.password_file.empty()) {
    // The read is capped at 4096 bytes, and the password is the file's first line, without its
    // line ending.
    password = tools::read_input_file(s_.password_file, "--mqtt-password-file", 4096);
    password = password.substr(0, password.find_first_of("\r\n"));
  }
  // The TLS files are read here, each with the option that names it, and the contents are not
  // kept; the library is given the paths.
  if (!s_.cafile.empty()) tools::read_input_file(s_.cafile, "--mqtt-cafile");
  if (!s_.certfile.empty()) tools::read_input_file(s_.certfile, "--mqtt-certfile");
  if (!s_.keyfile.empty()) tools::read_input_file(s_.keyfile, "--mqtt-keyfile");
  // An explicit port wins; otherwise 1883, or 8883 when a CA file turns TLS on.
  const int port = s_.port != 0 ? s_.port : s_.cafile.empty() ? 1883 : 8883;
  where_ = s_.host + ":" + std::to_string(port);
  // The client id carries the first device number and the process id, so that two hosts on one
  // broker get different ids.
  const std::string id = "hgm9420n-host-" + std::to_string(devices_.front().device_no) + "-" +
                         std::to_string(static_cast<long>(getpid()));
  // The publisher is the userdata of every callback, which is how the static callbacks below reach
  // it.
  client_ = mosquitto_new(id.c_str(), true, this);
  if (client_ == nullptr) throw std::runtime_error("--mqtt: cannot make an MQTT client");
  const std::string availability =
      host_availability_.empty() ? devices_.front().prefix + "/availability" : host_availability_;
  // The last will: if the connection dies without a clean disconnect, the broker publishes a
  // retained offline, at QoS 1, on this topic.
  mosquitto_will_set(client_, availability.c_str(), 7, "offline", 1, true);
  if (!s_.user.empty()) {
    mosquitto_username_pw_set(client_, s_.user.c_str(),
                              s_.password_file.empty() ? nullptr : password.c_str());
  }
  if (!s_.cafile.empty()) {
    const int rc = mosquitto_tls_set(client_, s_.cafile.c_str(), nullptr,
                                     s_.certfile.empty() ? nullptr : s_.certfile.c_str(),
                                     s_.keyfile.empty() ? nullptr : s_.keyfile.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      throw tools::BadInput(
          (s_.certfile.empty() ? "--mqtt-cafile " + s_.cafile : "--mqtt-certfile " + s_.certfile) +
          ": " + mosquitto_strerror(rc));
    }
  }
  mosquitto_connect_callback_set(client_, on_connect);
  mosquitto_disconnect_callback_set(client_, on_disconnect);
  mosquitto_log_callback_set(client_, on_log);
  // Counts down each acknowledged publish; close() waits for this count to reach zero.
  mosquitto_publish_callback_set(client_, [](mosquitto*, void* self, int) {
    --static_cast<MqttPublisher*>(self)->unacknowledged_;
  });
  mosquitto_threaded_set(client_, true);
  // The connect is asynchronous. A failure here is logged, and the loop thread is started all the
  // same and retries.
  const int rc = mosquitto_connect_async(client_, s_.host.c_str(), port, 30);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::lock_guard<std::mutex> lock(mutex_);
    trouble(cause_of(rc));
  }
  thread_ = std::thread([this] { run(); });
}

// Turns a library return code into the text logged after the broker's address. For system errors
// it reads errno, which callers therefore restore before calling.
std::string MqttPublisher::cause_of(int rc) const {
  const std::string unreachable = "cannot be reached: ";
  switch (rc) {
    case MOSQ_ERR_EAI: {
      const std::string unresolved = tools::resolve_error(s_.host, 1883);
      return unreachable + (unresolved.empty() ? "the host name does not resolve" : unresolved);
    }
    case MOSQ_ERR_ERRNO:
      // With TLS in use, a system protocol error is taken as a TLS failure when OpenSSL logged a
      // reason, and as a broken exchange otherwise.
      if (errno == EPROTO && !s_.cafile.empty()) {  // TLS's, as the system says it
        return cause_of(tls_error_.empty() ? MOSQ_ERR_PROTOCOL : MOSQ_ERR_TLS);
      }
      return unreachable + std::strerror(errno);
    case MOSQ_ERR_TLS: {
      // A plain MQTT port answers a TLS handshake with no TLS at all.
      const bool plain = tls_error_.find("wrong version number") != std::string::npos ||
                         tls_error_.find("unexpected eof") != std::string::npos ||
                         tls_error_.find("packet length too long") != std::string::npos;
      // A broker that wants a client certificate refuses the handshake without one.
      const bool certificate =
          s_.certfile.empty() && (tls_error_.find("certificate required") != std::string::npos ||
                                  tls_error_.find("handshake failure") != std::string::npos);
      return unreachable + "TLS failed" + (tls_error_.empty() ? std::string() : ": " + tls_error_) +
             (plain ? " (a plain MQTT port? without --mqtt-cafile the host speaks plain MQTT)"
              : certificate ? " (does it require a client certificate? --mqtt-certfile)"
                            : "");
    }
    case MOSQ_ERR_PROTOCOL:
      if (!s_.cafile.empty()) {
        return unreachable + "TLS failed: the exchange broke off (a plain MQTT port? " +
               (s_.certfile.empty() ? "does it require a client certificate? " : "") +
               "without --mqtt-cafile the host speaks plain MQTT)";
      }
      return unreachable + mosquitto_strerror(rc);
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
      return unreachable + "the connection was lost";
    default:
      return unreachable + mosquitto_strerror(rc);
  }
}

// Called with the mutex held. The broker is marked gone in every case, but a cause is logged only
// when it differs from the last one logged, so a broker that stays away is reported once.
void MqttPublisher::trouble(const std::string& cause) {
  said_gone_ = true;
  if (cause == said_cause_) return;
  // A broker that went away refuses connections until it is back: that is no news.
  if (said_cause_ == "is gone" &&
      cause == "cannot be reached: " + std::string(std::strerror(ECONNREFUSED))) {
    return;
  }
  said_cause_ = cause;
  log_ << "hgm9420n-host: the MQTT broker " << where_ << " " << cause
       << "; polling goes on, connecting again after 1 s, then at most every 30 s" << std::endl;
}

void MqttPublisher::on_log(mosquitto*, void* self, int level, const char* text) {
  if (level != MOSQ_LOG_ERR || text == nullptr) return;
  auto* p = static_cast<MqttPublisher*>(self);
  // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
  const std::string line = text;
  // Only OpenSSL lines logged at error level are kept; other library messages are dropped.
  if (line.rfind("OpenSSL Error", 0) != 0) return;
  std::lock_guard<std::mutex> lock(p->mutex_);
  // The text after the last colon is the reason, which is what cause_of() matches.
  p->tls_error_ = line.substr(line.rfind(':') + 1);
}

void MqttPublisher::run() {
  // The client's network loop; when the connection is down, reconnect after 1 s, doubling to
  // 30 s, until the publisher is destroyed.
  tools::Backoff backoff(std::chrono::seconds(1), std::chrono::seconds(30));
  while (!stop_) {
    // Each loop step waits at most 50 ms, so stop_ is looked at about 20 times a second.
    const int rc = mosquitto_loop(client_, 50, 1);
    if (rc == MOSQ_ERR_SUCCESS) {
      backoff.succeeded();
      continue;
    }
    // errno is saved at once, before the lock and the logging can change it, and put back for
    // cause_of().
    const int error = errno;
    {
      // Why the connection being made failed: the TLS handshake, the system's word (refused,
      // unreachable), or the broker closing it before any answer.
      std::lock_guard<std::mutex> lock(mutex_);
      // Causes are given here only for a connection still being made; the loss of one that was up
      // is said by on_disconnect.
      if (!connected_ && !closing_) {
        if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_PROTOCOL || (rc == MOSQ_ERR_ERRNO && error != 0)) {
          errno = error;
          trouble(cause_of(rc));
        } else if (closed_unanswered_) {
          trouble("closed the connection before answering" +
                  std::string(s_.cafile.empty() ? " (a TLS port? --mqtt-cafile speaks TLS)"
                              : s_.certfile.empty()
                                  ? " (does it require a client certificate? --mqtt-certfile)"
                                  : ""));
        }
      }
      // The flag set by on_disconnect answers a single failure, so it is cleared whether it was
      // used or not.
      closed_unanswered_ = false;
    }
    // Disconnected on purpose at the end of the run: no reconnection.
    if (closing_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The wait before the next attempt, in slices, so that the end of the run is not held up.
    const auto delay = backoff.wait(backoff.failures());
    for (std::chrono::milliseconds waited{0}; waited < delay && !stop_;
         waited += std::chrono::milliseconds(50)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (stop_ || closing_) continue;
    // On success the next loop steps carry the handshake, and on_connect or on_disconnect reports
    // how it went.
    const int again = mosquitto_reconnect(client_);
    if (again != MOSQ_ERR_SUCCESS) {
      backoff.failed(tools::steady_clock().now());
      std::lock_guard<std::mutex> lock(mutex_);
      trouble(cause_of(again));
    }
  }
}

MqttPublisher::~MqttPublisher() {
  close();
  mosquitto_destroy(client_);
}

void MqttPublisher::close() {
  // stop_ marks close() as done, so the destructor's call after an explicit close returns at once.
  if (stop_) return;
  // A short run can end before the broker accepted the connection: give the connection a moment
  // (the state is published when it comes), unless the broker is known to be away or the run
  // was interrupted.
  const auto waiting = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return !connected_ && !said_gone_;
  };
  // 150 rounds of 20 ms give a first connection up to 3 s. The wait is cut short when the broker
  // is known to be away or Ctrl-C came.
  for (int i = 0; i < 150 && waiting() && !tools::interrupted(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool was_connected = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_connected = connected_;
    for (Device& d : devices_) {
      // A device still online is set offline and published retained, so that subscribers see it
      // go; with no connection nothing can be sent.
      if (connected_ && d.availability != "offline") {
        d.availability = "offline";
        publish(d.prefix + "/availability", d.availability, true);
      }
    }
    if (connected_ && !host_availability_.empty()) {
      publish(host_availability_, "offline", true);
    }
  }
  // Let the loop deliver what was published (the retained state, the offline message: each
  // acknowledged by the broker) before it stops:
  // up to 2 s at the end of a run, 0.1 s after Ctrl-C.
  const int rounds = tools::interrupted() ? 5 : 100;
  for (int i = 0; i < rounds && unacknowledged_ > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A clean disconnection, sent by the running loop, so that the broker drops the last will
  // instead of publishing "offline" a second time (up to 0.5 s).
  closing_ = true;
  if (was_connected && mosquitto_disconnect(client_) == MOSQ_ERR_SUCCESS) {
    const auto connected = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return connected_;
    };
    for (int i = 0; i < 50 && connected(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Only now does the loop stop, after it has had the chance to send the disconnect; join waits
  // for run() to return.
  stop_ = true;
  thread_.join();
}

void MqttPublisher::publish(const std::string& topic, const std::string& payload, bool retain) {
  // While not connected a message is dropped, not queued. Whatever is retained is sent again by
  // publish_all() on the next connection. Every message is QoS 1, and only those the library
  // accepts are counted.
  if (!connected_) return;
  if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                        payload.data(), 1, retain) == MOSQ_ERR_SUCCESS) {
    ++messages_;
    ++unacknowledged_;
    bytes_ += static_cast<long>(topic.size() + payload.size());
  }
}

// Publishes one retained sensor config per measurement key, which reads its value out of the state
// JSON through a template. When alarm discovery is enabled, it also publishes one problem binary
// sensor per alarm row, on that row's topic.
void MqttPublisher::discovery(const Device& d) {
  const std::string node = "hgm9420n_" + std::to_string(d.device_no);
  Json::Value device(Json::objectValue);
  device["identifiers"].append(node);
  device["name"] = "HGM9420N genset controller " + std::to_string(d.device_no);
  device["model"] = "HGM9420N";
  // Available while the device answers and, on a site, while the host runs.
  const auto availability = [&](Json::Value& c) {
    if (host_availability_.empty()) {
      c["availability_topic"] = d.prefix + "/availability";
      return;
    }
    Json::Value one(Json::objectValue), host(Json::objectValue);
    one["topic"] = d.prefix + "/availability";
    host["topic"] = host_availability_;
    c["availability"].append(one);
    c["availability"].append(host);
    c["availability_mode"] = "all";
  };
  for (const auto& k : hgm9420n::kMeasurementKeys) {
    const std::string key(k.key);
    const std::string unit = hgm9420n::info::unit_of(k.key);
    Json::Value c(Json::objectValue);
    c["name"] = key;
    c["unique_id"] = node + "_" + key;
    c["state_topic"] = d.prefix + "/state";
    c["value_template"] = "{{ value_json.values." + key + " }}";
    c["unit_of_measurement"] = unit;
    if (const char* cls = device_class(unit)) c["device_class"] = cls;
    c["state_class"] = "measurement";
    availability(c);
    c["device"] = device;
    publish("homeassistant/sensor/" + node + "_" + key + "/config", json_text(c), true);
  }
  if (!s_.discovery_alarms) return;
  for (std::size_t i = 0; i < hgm9420n::kAlarmRowCount; ++i) {
    const std::string row = std::to_string(i + 1);
    Json::Value c(Json::objectValue);
    c["name"] = std::string(hgm9420n::alarm_text(hgm9420n::kAlarmRows[i])) + " (row " + row + ")";
    c["unique_id"] = node + "_alarm_" + row;
    c["state_topic"] = d.prefix + "/alarm/" + row;
    c["payload_on"] = "ON";
    c["payload_off"] = "OFF";
    c["device_class"] = "problem";
    availability(c);
    c["device"] = device;
    publish("homeassistant/binary_sensor/" + node + "_alarm_" + row + "/config", json_text(c),
            true);
  }
}

void MqttPublisher::publish_all() {
  // The devices' own topics first, the discovery configs (the bulk) after them.
  if (!host_availability_.empty()) publish(host_availability_, "online", true);
  for (const Device& d : devices_) {
    publish(d.prefix + "/availability", d.availability, true);
    // A device with no completed cycle has no state or alarms to resend; its availability still
    // goes out.
    if (!d.have_state) continue;
    publish(d.prefix + "/state", d.state, true);
    for (std::size_t i = 0; i < d.alarms.size(); ++i) {
      publish(d.prefix + "/alarm/" + std::to_string(i + 1), d.alarms.test(i) ? "ON" : "OFF", true);
    }
  }
  for (const Device& d : devices_) discovery(d);
}

void MqttPublisher::on_connect(mosquitto*, void* self, int rc) {
  auto* p = static_cast<MqttPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->mutex_);
  // A refusal arrives as the broker's answer; accepted_ records that it answered, so on_disconnect
  // does not also report an unanswered close.
  if (rc != 0) {
    // Refused by the broker: the user name or password, the client identifier, not authorised.
    p->accepted_ = true;  // its own word, not a closed connection
    p->trouble(std::string("refused the connection: ") + mosquitto_connack_string(rc));
    return;
  }
  p->connected_ = true;
  p->ever_connected_ = true;
  p->accepted_ = true;
  // The return is logged only when a loss was logged before it.
  if (p->said_gone_) {
    p->log_ << "hgm9420n-host: the MQTT broker " << p->where_ << " is back; the retained state "
            << "is published again" << std::endl;
    p->said_gone_ = false;
    p->said_cause_.clear();
  }
  // Everything is sent again, since messages published while the connection was down were dropped.
  p->publish_all();
}

void MqttPublisher::on_disconnect(mosquitto*, void* self, int rc) {
  auto* p = static_cast<MqttPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->mutex_);
  const bool was_connected = p->connected_;
  const bool answered = p->accepted_;
  p->connected_ = false;
  p->accepted_ = false;
  p->unacknowledged_ = 0;  // what was in flight is gone with the connection
  if (rc == 0) return;     // our own, at the end
  // A connection that was up and dropped is logged here. A connection that the broker closed
  // without answering is left to the loop, which still has the cause.
  if (was_connected) {
    p->trouble("is gone");
  } else if (!answered) {
    p->closed_unanswered_ = true;  // said by the loop, which knows the cause
  }
}

bool MqttPublisher::ever_connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ever_connected_;
}

std::string MqttPublisher::why_not() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return said_cause_.empty() ? "no answer from the broker" : said_cause_;
}

void MqttPublisher::cycle(const CycleReport& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = std::find_if(devices_.begin(), devices_.end(),
                                  [&](const Device& d) { return d.device_no == r.device_no; });
  if (found == devices_.end()) return;
  Device& d = *found;
  const bool completed = r.status == CycleReport::Status::kCompleted;
  // Availability follows the last cycle: online when it completed, offline for any other status,
  // published only when it changes.
  const std::string availability = completed ? "online" : "offline";
  if (availability != d.availability) {
    d.availability = availability;
    publish(d.prefix + "/availability", d.availability, true);
  }
  if (!completed) return;
  d.state = state_json(r);
  publish(d.prefix + "/state", d.state, true);
  std::bitset<hgm9420n::kAlarmRowCount> now;
  // Alarm rows are numbered from 1, so row r is bit r-1. For example, row 5 sets bit 4 and is
  // published on prefix/alarm/5.
  for (const AlarmPresent& a : r.alarms) now.set(static_cast<std::size_t>(a.row - 1));
  // XOR gives the rows that changed. After the first state only those are published, since the
  // broker already retains the rest.
  const auto changed = now ^ d.alarms;
  const bool first = !d.have_state;
  d.alarms = now;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (first || changed.test(i)) {
      publish(d.prefix + "/alarm/" + std::to_string(i + 1), now.test(i) ? "ON" : "OFF", true);
    }
  }
  d.have_state = true;
}

long MqttPublisher::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

long MqttPublisher::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

}  // namespace benchhost
