// The bench host as a gateway: MQTT to a real mosquitto broker (started here on a free port, and
// stopped and started again mid-run), and Prometheus metrics fetched over HTTP and checked with
// promtool.
#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "run_tool.h"
#include "tools/host/metrics_server.h"

namespace {

using tool_test::Background;
using tool_test::Result;
using tool_test::write_file;
using namespace std::chrono_literals;

// Binding with a zeroed sin_port asks the kernel for any unused loopback port; getsockname reads
// back the one it chose, in network byte order, hence ntohs. The socket is closed before
// returning, so the port is free again for the broker or host that the caller starts on it.
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// UAB 230.4 V, ACurrent 12.3 A; the common warning (row 3) and the charge failure (row 48).
const char kRegisters[] = R"({"0": 516, "3": 4096, "156": 2304, "201": 123, "248": 243})";

// Whether something on this machine accepts connections at `port`.
bool accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return up;
}

// A mosquitto broker of the test's own.
class Broker {
 public:
  // The configuration has a single loopback listener that lets clients in without credentials; its
  // path is kept so start can launch the broker again after stop.
  explicit Broker(int port) : port_(port) {
    config_ = write_file("mosquitto.conf",
                         "listener " + std::to_string(port) + " 127.0.0.1\nallow_anonymous true\n");
    start();
  }
  // Returns once the port accepts, or after 500 tries of 20 ms (about 10 s). It reports nothing
  // when the broker never came up, so the callers' own waits are what fail then.
  void start() {
    process_ = std::make_unique<Background>("/usr/sbin/mosquitto -c " + config_);
    // Ready when it accepts a connection (a loaded machine may take seconds to start it).
    for (int i = 0; i < 500 && !accepts(port_); ++i) std::this_thread::sleep_for(20ms);
  }
  // Destroying the Background sends SIGTERM and waits for the broker to exit, so the port is
  // closed when this returns; log() then yields an empty string.
  void stop() { process_.reset(); }
  // What the broker logged so far.
  std::string log() const { return process_ ? process_->err() : ""; }

 private:
  // Kept for start, which polls this port again on each restart.
  int port_;
  std::string config_;
  // Null between stop and start.
  std::unique_ptr<Background> process_;
};

// Subscribes to everything and keeps the last payload of each topic and how often it came.
class Subscriber {
 public:
  // The client has no id, a clean session and `this` as its user data, which is how the
  // captureless callbacks find the object. The callbacks run on the network thread that
  // mosquitto_loop_start makes, so the maps are only touched under mutex_.
  explicit Subscriber(int port) {
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard<std::mutex> lock(s->mutex_);
      // The payload is not nul-terminated, so it is copied by its length. The same text is then
      // appended to the topic's history, keeping last_, count_ and payloads_ in step under one
      // lock.
      s->last_[m->topic] = std::string(static_cast<const char*>(m->payload),
                                       static_cast<std::size_t>(m->payloadlen));
      ++s->count_[m->topic];
      s->payloads_[m->topic].push_back(s->last_[m->topic]);
    });
    // Because the subscription (all topics, QoS 1) is made in the connect callback, every connect
    // subscribes again, a reconnect included.
    mosquitto_connect_callback_set(
        client_, [](mosquitto* c, void*, int) { mosquitto_subscribe(c, nullptr, "#", 1); });
    // Set on the network thread and read by the constructor's wait, hence the atomic flag.
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<Subscriber*>(self)->subscribed_ = true;
    });
    // Keepalive of 10 s. The wait below gives up after 250 tries of 20 ms (about 5 s), leaving the
    // object usable but perhaps not yet subscribed.
    mosquitto_connect(client_, "127.0.0.1", port, 10);
    mosquitto_loop_start(client_);
    // Subscribed before anything is published.
    for (int i = 0; i < 250 && !subscribed_; ++i) std::this_thread::sleep_for(20ms);
  }
  // Disconnect first, so the broker sees a clean goodbye. The loop thread is then stopped (forced)
  // before destroy, so no callback can run on a freed client.
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
  }
  // A copy, so callers can index it freely without the lock.
  std::map<std::string, std::string> last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  // operator[] inserts a zero for a topic not seen yet, so an unknown topic counts as 0.
  int count(const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_[topic];
  }
  // Every payload `topic` had, in order.
  std::vector<std::string> payloads(const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_[topic];
  }
  // Waits until `topic` came, at most `limit`.
  bool wait_for(const std::string& topic, std::chrono::milliseconds limit = 5s) {
    // Polls every 20 ms. A retained message that the broker delivers on subscribing counts too.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (count(topic) > 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  mosquitto* client_;
  std::atomic<bool> subscribed_{false};
  std::mutex mutex_;
  std::map<std::string, std::string> last_;
  std::map<std::string, int> count_;
  // Each topic's payloads in arrival order; used to see what followed the last "online".
  std::map<std::string, std::vector<std::string>> payloads_;
};

// On a parse failure, a non-fatal test failure is recorded with the text, and the value read so
// far is returned (null for empty text), so the checks that follow fail on their values.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << text;
  return v;
}

// HGM9420N_HOST and HGM9420N_PLUGIN_PATH are string literals joined at compile time. Each call
// rewrites publish_regs.json with kRegisters and passes its path, with output switched off, so
// only the arguments the test adds decide where the host sends its readings.
std::string host_command(const std::string& args) {
  return HGM9420N_HOST " --library " HGM9420N_PLUGIN_PATH " --output none --registers " +
         write_file("publish_regs.json", kRegisters) + " " + args;
}

// The broker starts first, then the subscriber, so all topics are being listened to before the
// host, run to completion here, publishes anything.
TEST(Mqtt, StateAlarmsAvailabilityAndDiscovery) {
  if (access("/usr/sbin/mosquitto", X_OK) != 0) GTEST_SKIP() << "no mosquitto";
  const int port = free_port();
  Broker broker(port);
  Subscriber sub(port);
  const Result r = tool_test::run(
      host_command(
          "--cycles 2 --interval 0 --device-no 7 --mqtt-discovery-alarms --mqtt 127.0.0.1:" +
          std::to_string(port)),
      "");
  // The host must exit 0 after its two cycles.
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(sub.wait_for("hgm9420n/7/state")) << r.err;
  // The host's last word is "offline" (after "online", or as its last will): everything it
  // published before is here then.
  for (int i = 0; i < 250 && !(sub.count("hgm9420n/7/availability") >= 2 &&
                               sub.last()["hgm9420n/7/availability"] == "offline");
       ++i) {
    std::this_thread::sleep_for(20ms);
  }
  // The snapshot is taken after the wait above. That wait allows at most 250 × 20 ms (about 5 s)
  // for an "offline" that follows at least one earlier availability message.
  auto got = sub.last();
  const Json::Value state = parse(got["hgm9420n/7/state"]);
  EXPECT_EQ(state["values"]["UAB"].asDouble(), 230.4);
  EXPECT_EQ(state["values"]["ACurrent"].asDouble(), 12.3);
  EXPECT_EQ(state["units"]["UAB"].asString(), "V");
  EXPECT_EQ(state["units"]["ACurrent"].asString(), "A");
  EXPECT_EQ(state["units"]["UA_Phase"].asString(), "°");
  // 22 values in the state; the same count of sensor discovery topics is expected below.
  EXPECT_EQ(state["values"].size(), 22u);
  ASSERT_EQ(state["alarms"].size(), 2u);
  EXPECT_EQ(state["alarms"][1]["row"].asInt(), 48);
  EXPECT_EQ(state["alarms"][1]["signal"].asInt(), 47);
  EXPECT_EQ(state["alarms"][1]["text"].asString(), "充电失败");
  EXPECT_EQ(got["hgm9420n/7/alarm/3"], "ON");
  EXPECT_EQ(got["hgm9420n/7/alarm/48"], "ON");
  EXPECT_EQ(got["hgm9420n/7/alarm/9"], "OFF");
  EXPECT_EQ(sub.count("hgm9420n/7/alarm/9"), 1) << "published at start, then only on change";
  // The first cycle may be done before the broker accepted the connection: the state is then
  // published once it has, never twice for one cycle.
  EXPECT_GE(sub.count("hgm9420n/7/state"), 1);
  EXPECT_LE(sub.count("hgm9420n/7/state"), 2);
  EXPECT_EQ(got["hgm9420n/7/availability"], "offline") << "the host said goodbye";
  // Once, and cleanly: a last will fired by an unclean close would say "offline" again.
  std::this_thread::sleep_for(300ms);
  // The history is used here rather than the last payload. Searching from the end for the last
  // "online", its distance from rbegin counts the messages after it: for [online, offline] it is
  // 1, and an extra "offline" fired by a last will would make it 2.
  const std::vector<std::string> availability = sub.payloads("hgm9420n/7/availability");
  const auto last_online = std::find(availability.rbegin(), availability.rend(), "online");
  ASSERT_NE(last_online, availability.rend()) << "online while polling";
  EXPECT_EQ(last_online - availability.rbegin(), 1) << "one offline after the last online";
  // Broker log lines that name the host's client (id starting hgm9420n-host-7-) are counted by
  // phrase: exactly one clean disconnect, and no connection closed without one.
  int clean = 0, unclean = 0;
  std::istringstream lines(broker.log());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Client hgm9420n-host-7-") == std::string::npos) continue;
    clean += line.find(" disconnected.") != std::string::npos;
    unclean += line.find("closed its connection") != std::string::npos;
  }
  EXPECT_EQ(clean, 1) << broker.log();
  EXPECT_EQ(unclean, 0) << broker.log();
  // rfind with position 0 matches only at the start, so each check is a prefix test over every
  // topic seen.
  std::size_t sensors = 0, binary = 0;
  for (const auto& [topic, payload] : got) {
    if (topic.rfind("homeassistant/sensor/hgm9420n_7_", 0) == 0) ++sensors;
    if (topic.rfind("homeassistant/binary_sensor/hgm9420n_7_alarm_", 0) == 0) ++binary;
  }
  // One sensor config per state value (22, as above); the binary sensor configs come with
  // --mqtt-discovery-alarms.
  EXPECT_EQ(sensors, 22u);
  EXPECT_EQ(binary, 275u);
  // The UAB sensor reads its value from the shared state topic through a template, with the same
  // unit that state["units"] gives.
  const Json::Value uab = parse(got["homeassistant/sensor/hgm9420n_7_UAB/config"]);
  EXPECT_EQ(uab["state_topic"].asString(), "hgm9420n/7/state");
  EXPECT_EQ(uab["value_template"].asString(), "{{ value_json.values.UAB }}");
  EXPECT_EQ(uab["unit_of_measurement"].asString(), "V");
  EXPECT_EQ(uab["device_class"].asString(), "voltage");
  // Row 9 is off, yet it has a discovery entry pointing at its own ON/OFF topic.
  const Json::Value row9 = parse(got["homeassistant/binary_sensor/hgm9420n_7_alarm_9/config"]);
  EXPECT_EQ(row9["state_topic"].asString(), "hgm9420n/7/alarm/9");
  // The host reports on MQTT in its standard error.
  EXPECT_NE(r.err.find("MQTT: "), std::string::npos) << r.err;
}

// The host polls in the background, 20 cycles 0.25 s apart (about 5 s), while the broker goes away
// and comes back mid-run.
TEST(Mqtt, PollingGoesOnWhileTheBrokerIsAway) {
  if (access("/usr/sbin/mosquitto", X_OK) != 0) GTEST_SKIP() << "no mosquitto";
  const int port = free_port();
  Broker broker(port);
  Background host(
      host_command("--cycles 20 --interval 0.25 --mqtt-topic site/genset --mqtt 127.0.0.1:" +
                   std::to_string(port)));
  {
    // Scoped to this block, so this subscriber is destroyed, and disconnects, before the broker is
    // stopped.
    Subscriber sub(port);
    ASSERT_TRUE(sub.wait_for("site/genset/state"));
  }
  broker.stop();  // the retained messages go with it
  // 1.5 s of absence, so several polls fall while no broker listens.
  std::this_thread::sleep_for(1500ms);
  broker.start();
  // A new subscriber on the restarted broker, which holds no retained messages, sees the state
  // only if the host published it again after reconnecting. The 8 s limit allows for the host's
  // retry.
  Subscriber sub(port);
  EXPECT_TRUE(sub.wait_for("site/genset/state", 8s)) << "the retained state published again";
  EXPECT_EQ(parse(sub.last()["site/genset/state"])["values"]["UAB"].asDouble(), 230.4);
  EXPECT_TRUE(sub.wait_for("site/genset/alarm/48"));
  // SIGTERM ends the remaining cycles; exit 0 means no cycle failed while the broker was away.
  const int status = host.stop();
  const std::string err = host.err();
  EXPECT_EQ(status, 0) << "no cycle failed: " << err;
  // True when `what` occurs exactly once: found, and not found again from one past the first hit.
  const auto once = [&](const std::string& what) {
    const auto at = err.find(what);
    return at != std::string::npos && err.find(what, at + 1) == std::string::npos;
  };
  const std::string said_of = "the MQTT broker 127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(once(said_of + " is gone")) << err;
  EXPECT_TRUE(once(said_of + " is back")) << err;
  EXPECT_EQ(err.find("failed:"), std::string::npos) << err;
}

// Plain HTTP metrics for 40 cycles 0.2 s apart (about 8 s), long enough for the polling below.
TEST(Metrics, ServedPagePassesPromtoolAndHoldsTheRegistersValues) {
  const int port = free_port();
  Background host(host_command("--cycles 40 --interval 0.2 --device-no 4 --metrics 127.0.0.1:" +
                               std::to_string(port)));
  httplib::Client client("127.0.0.1", port);
  std::string page;
  for (int i = 0;
       i < 100 && page.find("hgm9420n_cycles_completed_total{device=\"4\"} 2") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(50ms);
    // Get yields an empty result while the host is not yet listening, leaving page as it was. The
    // loop ends once the page shows two completed cycles, or after 100 tries of 50 ms.
    if (auto res = client.Get("/metrics")) page = res->body;
  }
  // This is an ASSERT because without a page the value checks below would say nothing.
  ASSERT_NE(page.find("hgm9420n_up{device=\"4\"} 1"), std::string::npos) << page;
  // Each expected line ends in a newline, so 230.4 must be the whole value, not a prefix of, say,
  // 230.45.
  EXPECT_NE(page.find("hgm9420n_line_voltage_volts{device=\"4\",phase=\"AB\"} 230.4\n"),
            std::string::npos);
  EXPECT_NE(page.find("hgm9420n_current_amperes{device=\"4\",phase=\"A\"} 12.3\n"),
            std::string::npos);
  EXPECT_NE(page.find("hgm9420n_battery_voltage_volts{device=\"4\"} 24.3\n"), std::string::npos);
  // Row 48 is set in kRegisters and reports 1; row 9 is not set, and still has its series, at 0.
  EXPECT_NE(
      page.find("hgm9420n_alarm{device=\"4\",row=\"48\",id=\"HGM9420N_37\",code=\"05024\"} 1\n"),
      std::string::npos);
  EXPECT_NE(
      page.find("hgm9420n_alarm{device=\"4\",row=\"9\",id=\"HGM9420N_7\",code=\"05001\"} 0\n"),
      std::string::npos);
  EXPECT_NE(page.find("hgm9420n_cycles_failed_total{device=\"4\"} 0\n"), std::string::npos);
  // The host is stopped before promtool runs. The value checks above stand even when promtool is
  // missing and the test is skipped.
  host.stop();
  if (access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "no promtool";
  const Result check =
      tool_test::run("/usr/bin/promtool check metrics <", write_file("metrics.txt", page));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST(Metrics, ValuesOlderThanSixtySecondsAreNotCurrent) {
  // There is no host process here: the server is fed a CycleReport directly and its page is
  // rendered for a chosen time, so freshness is tested without waiting.
  benchhost::MetricsServer metrics("127.0.0.1", free_port(), {{2, 1}});
  benchhost::CycleReport r;
  r.device_no = 2;
  r.status = benchhost::CycleReport::Status::kCompleted;
  r.time = 1'800'000'000;
  // A completed cycle whose record bytes are all zero, at a fixed time in seconds.
  r.record.assign(511, 0);
  metrics.cycle(r);
  // The page is rendered 60 s and 61 s after the cycle: the first is still current and the second
  // is not, which puts the cut-off just past 60 s.
  const std::string fresh = metrics.page(r.time + 60), old = metrics.page(r.time + 61);
  EXPECT_NE(fresh.find("hgm9420n_up{device=\"2\"} 1"), std::string::npos);
  EXPECT_NE(fresh.find("hgm9420n_line_voltage_volts{"), std::string::npos);
  // A stale device reports up 0 and drops its readings and alarms, but keeps the time of its last
  // completed cycle.
  EXPECT_NE(old.find("hgm9420n_up{device=\"2\"} 0"), std::string::npos);
  EXPECT_EQ(old.find("hgm9420n_line_voltage_volts"), std::string::npos);
  EXPECT_EQ(old.find("hgm9420n_alarm{"), std::string::npos);
  EXPECT_NE(old.find("hgm9420n_last_completed_cycle_timestamp_seconds{device=\"2\"} 1800000000"),
            std::string::npos);
  // A history store's counts, when there is one.
  EXPECT_EQ(fresh.find("hgm9420n_history_records"), std::string::npos);
  // Once a counting function is given, the page shows the pair it returns as the written and lost
  // totals, here 17 and 3.
  metrics.count_history([] { return std::make_pair(17L, 3L); });
  const std::string counted = metrics.page(r.time);
  // The leading newline makes the name start a line, and the missing braces mean these totals
  // carry no device label.
  EXPECT_NE(counted.find("\nhgm9420n_history_records_written_total 17\n"), std::string::npos);
  EXPECT_NE(counted.find("\nhgm9420n_history_records_lost_total 3\n"), std::string::npos);
}

}  // namespace

namespace {

// Certificates of the test's own (openssl), a password file (mosquitto_passwd) and a broker with
// three listeners: TLS with a password, TLS requiring a client certificate, plain.
class TlsBroker {
 public:
  // One shell chain in a per-process folder makes everything: a CA; an unrelated CA (other); a
  // server certificate for the name localhost and a client certificate with CN genset, both signed
  // by the CA; a password file for user genset; and right and wrong password files. Each step runs
  // only if the one before succeeded.
  TlsBroker() : dir_(tool_test::temp_path("tls")) {
    const std::string d = dir_;
    const std::string make =
        "mkdir -p " + d + " && cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2"
        " -subj /CN=test-ca"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.crt -days 2"
        " -subj /CN=other-ca"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
        " -subj /CN=localhost && printf 'subjectAltName=DNS:localhost\\n' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
        " -out server.crt -days 2 -extfile san.ext"
        " && openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj "
        "/CN=genset"
        " && openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
        " -out client.crt -days 2"
        " && mosquitto_passwd -b -c passwd genset secret && echo secret > good.pw"
        " && echo wrong > bad.pw && chmod 644 *";
    // Output is discarded. ok_ is true only when the whole chain exited 0, and the test asserts it
    // before using any file.
    ok_ = std::system(("(" + make + ") >/dev/null 2>&1").c_str()) == 0;
    // Three separately chosen free ports, one per listener.
    password_ = free_port();
    certificate_ = free_port();
    plain_ = free_port();
    // The server certificate and key, plus the CA against which client certificates are checked;
    // both TLS listeners share them.
    const std::string tls =
        "cafile " + d + "/ca.crt\ncertfile " + d + "/server.crt\nkeyfile " + d + "/server.key\n";
    // per_listener_settings gives each listener its own authentication: the first needs a password
    // from the file, the second a client certificate whose identity becomes the user name, and the
    // third lets anyone in without TLS.
    const std::string config =
        write_file("tls_mosquitto.conf",
                   "per_listener_settings true\nlistener " + std::to_string(password_) +
                       " 127.0.0.1\n" + tls + "allow_anonymous false\npassword_file " + d +
                       "/passwd\nlistener " + std::to_string(certificate_) + " 127.0.0.1\n" + tls +
                       "require_certificate true\nuse_identity_as_username true\nlistener " +
                       std::to_string(plain_) + " 127.0.0.1\nallow_anonymous true\n");
    process_ = std::make_unique<Background>("/usr/sbin/mosquitto -c " + config);
    // Readiness is judged by the plain listener only, for up to 500 tries of 20 ms.
    for (int i = 0; i < 500 && !accepts(plain_); ++i) std::this_thread::sleep_for(20ms);
  }
  bool ok() const { return ok_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  int password() const { return password_; }
  int certificate() const { return certificate_; }
  int plain() const { return plain_; }

 private:
  std::string dir_;
  bool ok_ = false;
  int password_ = 0, certificate_ = 0, plain_ = 0;
  std::unique_ptr<Background> process_;
};

TEST(Mqtt, AMisconfigurationIsNamedByItsCause) {
  if (access("/usr/sbin/mosquitto", X_OK) != 0) GTEST_SKIP() << "no mosquitto";
  TlsBroker b;
  ASSERT_TRUE(b.ok()) << "openssl and mosquitto_passwd made the files";
  Subscriber sub(b.plain());
  const std::string at = " --mqtt localhost:";
  const std::string ca = " --mqtt-cafile " + b.file("ca.crt");
  const std::string user = " --mqtt-user genset --mqtt-password-file ";
  // Each case pairs host arguments with the cause the host must name: a wrong password; a CA that
  // did not sign the server; connecting by IP to a certificate for localhost; TLS against the
  // plain listener; plain MQTT against a TLS listener; no client certificate where one is
  // required; a name under the reserved .invalid domain, which never resolves; and a free port
  // nobody listens on.
  const std::pair<std::string, std::string> cases[] = {
      {at + std::to_string(b.password()) + ca + user + b.file("bad.pw"),
       "refused the connection: Connection Refused: not authorised"},
      {at + std::to_string(b.password()) + " --mqtt-cafile " + b.file("other.crt") + user +
           b.file("good.pw"),
       "cannot be reached: TLS failed: certificate verify failed"},
      {" --mqtt 127.0.0.1:" + std::to_string(b.password()) + ca + user + b.file("good.pw"),
       "cannot be reached: TLS failed: certificate verify failed"},  // the name is localhost
      {at + std::to_string(b.plain()) + ca, "cannot be reached: TLS failed: "},
      {at + std::to_string(b.password()) + user + b.file("good.pw"),
       "closed the connection before answering (a TLS port?"},
      {at + std::to_string(b.certificate()) + ca, "does it require a client certificate?"},
      {" --mqtt nosuch.invalid", "cannot be reached: nosuch.invalid does not resolve"},
      {" --mqtt 127.0.0.1:" + std::to_string(free_port()), "cannot be reached: Connection refused"},
  };
  for (const auto& [args, cause] : cases) {
    // Exit status 1: the two cycles ran, but nothing could be published.
    const Result r = tool_test::run(host_command("--cycles 2 --interval 0" + args), "");
    EXPECT_EQ(r.status, 1) << args << "\n" << r.err;
    const auto said = r.err.find(cause);
    ASSERT_NE(said, std::string::npos) << args << "\n" << r.err;
    // Said once, not again at each retry (the line from the broker's name to "; polling").
    const auto line_start = r.err.rfind("the MQTT broker ", said);
    const auto line_end = r.err.find("; polling goes on", said);
    ASSERT_NE(line_start, std::string::npos) << r.err;
    ASSERT_NE(line_end, std::string::npos) << r.err;
    const std::string line = r.err.substr(line_start, line_end - line_start);
    EXPECT_EQ(tool_test::count_of(r.err, line + "; polling goes on"), 1) << r.err;
    // The summary says that nothing was published, and why (the last cause said).
    EXPECT_NE(r.err.find("the broker never accepted a connection ("), std::string::npos)
        << args << "\n"
        << r.err;
  }
  // Right, with a password and with a client certificate: the state arrives.
  const std::string good[] = {
      at + std::to_string(b.password()) + ca + user + b.file("good.pw") + " --device-no 21",
      at + std::to_string(b.certificate()) + ca + " --mqtt-certfile " + b.file("client.crt") +
          " --mqtt-keyfile " + b.file("client.key") + " --device-no 22"};
  // Standard error of both runs, shown if a state never arrives. Device numbers 21 and 22 give
  // each run its own state topic.
  std::string said;
  for (const std::string& args : good) {
    const Result r = tool_test::run(host_command("--cycles 2 --interval 0" + args), "");
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    said += r.err;
  }
  // The subscriber sits on the plain listener, yet it sees what the host published through the TLS
  // listeners, as all listeners belong to one broker.
  EXPECT_TRUE(sub.wait_for("hgm9420n/21/state", 15s)) << said;
  EXPECT_TRUE(sub.wait_for("hgm9420n/22/state", 15s)) << said;
}

}  // namespace

namespace {

// A bcrypt hash of `password`, as htpasswd -B makes them (cost 5, to be quick).
std::string bcrypt(const std::string& password) {
  // No random bytes are passed, so libxcrypt gathers them itself and each call yields a different
  // hash of the same password.
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_gensalt_rn("$2b$", 5, nullptr, 0, salt, sizeof salt);
  crypt_data data{};
  // crypt_r works in data, which must start zeroed; the result is copied into the returned string
  // before data goes out of scope.
  return crypt_r(password.c_str(), salt, &data);
}

// The host serves metrics only over TLS with basic auth, set up by a web config file. A client
// trusting the certificate, then a real Prometheus, check that a wrong password is refused and the
// right one accepted.
TEST(Metrics, OverTlsWithBasicAuthForAPrometheusElsewhere) {
  if (access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "no prometheus";
  const std::string dir = tool_test::temp_path("metrics_tls");
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && cd " + dir +
                         " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext"
                         " && openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key"
                         " -out server.crt -days 2 -subj /CN=localhost -addext"
                         " subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1")
                            .c_str()),
            0);
  // The web config names the certificate and key and one user, prometheus, whose bcrypt hash, not
  // the password, is written into the file.
  const std::string web =
      write_file("web.yml", "# TLS and basic auth\ntls_server_config:\n  cert_file: " + dir +
                                "/server.crt\n  key_file: \"" + dir +
                                "/server.key\"\nbasic_auth_users:\n  prometheus: '" +
                                bcrypt("s3cret") + "'\n");
  const int port = free_port();
  // No --cycles here: the host runs until stopped, since Prometheus needs several scrapes.
  Background host(host_command("--interval 0.2 --device-no 6 --metrics 127.0.0.1:" +
                               std::to_string(port) + " --metrics-web-config " + web));
  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path((dir + "/server.crt").c_str());
  client.enable_server_certificate_verification(true);
  client.set_basic_auth("prometheus", "wrong");
  int status = 0;
  std::string body;
  // status stays 0 until a request gets any response, for up to 100 tries of 50 ms; the first
  // response, to the wrong password, is the one kept.
  for (int i = 0; i < 100 && status == 0; ++i) {
    std::this_thread::sleep_for(50ms);
    if (auto refused = client.Get("/metrics")) {
      status = refused->status;
      body = refused->body;
    }
  }
  EXPECT_EQ(status, 401) << "a wrong password: " << host.err();
  EXPECT_EQ(body.find("hgm9420n"), std::string::npos);
  client.set_basic_auth("prometheus", "s3cret");
  const auto served = client.Get("/metrics");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_NE(served->body.find("hgm9420n_cycles_completed_total{device=\"6\"}"), std::string::npos);
  // A plain HTTP request to the TLS port gets no response at all.
  EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/metrics")) << "no plain HTTP";
  // Standard error is searched for the password to show it was never printed.
  EXPECT_EQ(host.err().find("s3cret"), std::string::npos) << "never in the clear";

  // A real Prometheus scrapes it with the CA and the password, and refuses a wrong password.
  const int prometheus_port = free_port();
  // Two scrape jobs hit the same target every second with the same CA: one uses the right password
  // and one a wrong one.
  const std::string config = write_file(
      "prometheus.yml",
      "global:\n  scrape_interval: 1s\nscrape_configs:\n"
      "  - job_name: right\n    scheme: https\n    tls_config:\n      ca_file: " +
          dir +
          "/server.crt\n    basic_auth:\n      username: prometheus\n      password: s3cret\n"
          "    static_configs:\n      - targets: ['localhost:" +
          std::to_string(port) +
          "']\n"
          "  - job_name: wrong\n    scheme: https\n    tls_config:\n      ca_file: " +
          dir +
          "/server.crt\n    basic_auth:\n      username: prometheus\n      password: guess\n"
          "    static_configs:\n      - targets: ['localhost:" +
          std::to_string(port) + "']\n");
  // Prometheus keeps its data under the test's folder and serves its API on another free port.
  Background prometheus("/usr/bin/prometheus --config.file=" + config +
                        " --storage.tsdb.path=" + dir +
                        "/tsdb --web.listen-address=127.0.0.1:" + std::to_string(prometheus_port));
  httplib::Client api("127.0.0.1", prometheus_port);
  std::string right, wrong;
  for (int i = 0; i < 300 && (right.find("\"1\"]") == std::string::npos ||
                              wrong.find("\"0\"]") == std::string::npos);
       ++i) {
    std::this_thread::sleep_for(100ms);
    // The queries are up{job="right"} and up{job="wrong"}, URL-encoded. The loop, up to 300 tries
    // of 100 ms (about 30 s), ends when right's value is "1" and wrong's is "0", a failed scrape.
    if (auto r = api.Get("/api/v1/query?query=up%7Bjob%3D%22right%22%7D")) right = r->body;
    if (auto r = api.Get("/api/v1/query?query=up%7Bjob%3D%22wrong%22%7D")) wrong = r->body;
  }
  EXPECT_NE(right.find("\"1\"]"), std::string::npos) << right;
  EXPECT_NE(wrong.find("\"0\"]"), std::string::npos) << wrong;
  host.stop();
}

}  // namespace
