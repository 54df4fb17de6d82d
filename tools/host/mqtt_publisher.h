// The MQTT gateway: after every completed cycle the bench host publishes the device's state and
// alarms to a broker (libmosquitto), with home-automation discovery configs, so that the genset
// appears by itself beside everything else a site watches.
//
//   PREFIX/state         one JSON object: time, the 22 values and their units, the alarms present
//                        (row, signal, identifier, code, text); retained
//   PREFIX/alarm/ROW     ON or OFF, retained; published when the row changes and at start
//   PREFIX/availability  online while polling works, offline when cycles fail and as the last will
//   homeassistant/sensor/hgm9420n_DEVICE_KEY/config          the 22 values (retained)
//   homeassistant/binary_sensor/hgm9420n_DEVICE_alarm_ROW/config   the 275 rows, with
//                        --mqtt-discovery-alarms (retained)
//
// One device: PREFIX is --mqtt-topic, or hgm9420n/DEVICE_NO. Several (a site): each device has
// PREFIX = BASE/DEVICE_NO (BASE: --mqtt-topic, or hgm9420n), and the host's own BASE/availability
// carries the last will; the discovery configs ask for both availabilities.
//
// The client's network loop runs on a thread of its own: publishing never holds up polling. A
// broker that is down or goes away is said once, reconnected with a back-off of 1 s doubling to 30
// s, said once when it is back, and given the retained state again.
#pragma once

#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "alarms/alarm_table.h"
#include "tools/host/cycle_driver.h"
#include "tools/host/outputs.h"

struct mosquitto;
struct mosquitto_message;

namespace benchhost {

struct MqttSettings {
  std::string host;
  int port = 0;       // 0: 1883, or 8883 with a CA file
  std::string topic;  // the prefix; default hgm9420n/DEVICE_NO
  std::string user;
  std::string password_file;  // the password, first line; never on the command line
  std::string cafile;         // TLS with this CA
  std::string certfile;       // a client certificate for brokers that require one, and its key
  std::string keyfile;
  bool discovery_alarms = false;
};

class MqttPublisher : public Sink {
 public:
  // Publishes for the devices `ids`. Throws tools::BadInput for settings that cannot work (an
  // unreadable password or CA file).
  MqttPublisher(const MqttSettings& settings, const std::vector<DeviceId>& ids, std::ostream& log);
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  void cycle(const CycleReport& report) override;
  // The end of the run: waits for a connection in progress (up to 3 s), publishes "offline",
  // waits for the broker to acknowledge what was published (up to 2 s; 0.1 s after Ctrl-C) and
  // disconnects cleanly. Nothing is published after it; the destructor calls it too.
  void close();

  long messages() const;
  long bytes() const;
  // Whether the broker ever accepted a connection, and if not, why (as said).
  bool ever_connected() const;
  std::string why_not() const;

  // The state object of a completed cycle (also what tests compare against).
  static std::string state_json(const CycleReport& report);

 private:
  static void on_connect(mosquitto*, void* self, int rc);
  static void on_disconnect(mosquitto*, void* self, int rc);
  static void on_log(mosquitto*, void* self, int level, const char* text);
  // Says why the broker cannot be reached, once for each new cause; under mutex_.
  void trouble(const std::string& cause);
  // The cause of a failed connect or loop call (`rc`), with the TLS library's reason.
  std::string cause_of(int rc) const;
  void publish(const std::string& topic, const std::string& payload, bool retain);
  // One device's topics and what was last published on them.
  struct Device {
    unsigned device_no = 1;
    std::string prefix;
    bool have_state = false;
    std::string state;
    std::string availability = "offline";
    std::bitset<hgm9420n::kAlarmRowCount> alarms;
  };
  void publish_all();  // everything retained, after a (re)connection; under mutex_
  void discovery(const Device& d);
  void run();  // the network loop, on a thread of its own

  MqttSettings s_;
  std::ostream& log_;
  mosquitto* client_ = nullptr;
  std::vector<Device> devices_;
  std::string host_availability_;  // several devices: the host's own topic (the last will)
  mutable std::mutex mutex_;       // the state below is shared with libmosquitto's thread
  bool connected_ = false;
  bool ever_connected_ = false;
  bool said_gone_ = false;
  bool accepted_ = false;           // the broker accepted the connection being made
  bool closed_unanswered_ = false;  // the connection being made was closed before any answer
  std::string said_cause_;          // the last cause said
  std::string where_;               // HOST:PORT
  std::string tls_error_;           // the TLS library's last reason
  long messages_ = 0, bytes_ = 0;
  std::atomic<long> unacknowledged_{0};  // published at QoS 1, not yet acknowledged by the broker
  std::atomic<bool> closing_{false};     // disconnecting at the end: no reconnection
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace benchhost
