/*
 * Turns a site file's JSON into a SiteConfig and refuses the first problem with a message naming
 * the file and the JSON path. Place holds that file and path and extends them by key or index as
 * load_site walks into lines, devices, history, mqtt and metrics. only, whole, text and truth each
 * check one value against its Place. line_of and device_of build one line and one device;
 * load_site then checks what spans them: slave addresses unique within a line, device numbers
 * unique across the site, and no serial port shared by two lines. beside resolves relative file
 * names against the site file's folder.
 */
#include "tools/host/site_config.h"

#include <cmath>
#include <set>

#include "tools/common/host_port.h"
#include "tools/common/input_files.h"
#include "tools/common/serial_settings.h"
#include "tools/host/settings_check.h"

namespace benchhost {

namespace {

using tools::BadInput;

// A place in the file, as messages name it: "site.json: lines[0].devices[2].slave".
class Place {
 public:
  Place(std::string file, std::string path = "") : file_(std::move(file)), path_(std::move(path)) {}
  Place operator[](const std::string& key) const {
    // A top-level key starts the path without a dot: at["lines"][0]["devices"] gives
    // "lines[0].devices".
    return Place(file_, path_.empty() ? key : path_ + "." + key);
  }
  Place operator[](Json::ArrayIndex i) const {
    return Place(file_, path_ + "[" + std::to_string(i) + "]");
  }
  [[noreturn]] void fail(const std::string& cause) const {
    // With an empty path the message is just "FILE: cause".
    throw BadInput(file_ + ": " + (path_.empty() ? "" : path_ + ": ") + cause);
  }
  const std::string& file() const { return file_; }
  const std::string& path() const { return path_; }

 private:
  std::string file_, path_;
};

// Refuses members that are not among `known` (a typo is not silently ignored).
void only(const Json::Value& v, const Place& at, std::initializer_list<const char*> known) {
  // Every section and list entry goes through here first, so this is also where a value that is
  // not an object is refused.
  if (!v.isObject()) at.fail("expected an object");
  for (const std::string& key : v.getMemberNames()) {
    bool ok = false;
    std::string list;
    for (const char* k : known) {
      // The list of known keys is used only in the message and is rebuilt for each member.
      ok = ok || key == k;
      list += (list.empty() ? "" : ", ") + std::string(k);
    }
    if (!ok) at[key].fail("unknown key (known here: " + list + ")");
  }
}

long long whole(const Json::Value& v, const Place& at, long long min, long long max) {
  // isIntegral accepts a whole double such as 9600.0 but refuses 2.5 and text such as "9600".
  // Values are then held to the range from min to max; for example, baud 500 fails against a
  // minimum of 1200.
  if (!v.isIntegral() || (v.isUInt64() && v.asUInt64() > static_cast<unsigned long long>(max)) ||
      (!v.isUInt64() && v.asInt64() < min) || (v.isInt64() && v.asInt64() < min) ||
      (v.isInt64() && v.asInt64() > max)) {
    at.fail((v.isIntegral() ? v.asString() : std::string("this")) + " is not a whole number from " +
            std::to_string(min) + " to " + std::to_string(max));
  }
  return v.asInt64();
}

std::string text(const Json::Value& v, const Place& at) {
  if (!v.isString() || v.asString().empty()) at.fail("expected a text that is not empty");
  return v.asString();
}

bool truth(const Json::Value& v, const Place& at) {
  if (!v.isBool()) at.fail("expected true or false");
  return v.asBool();
}

// A path from the file, taken from the file's folder when relative.
std::string beside(const std::string& file, const std::string& path) {
  // An empty or absolute path is used as given. With the site file "conf/site.json", "dev1.json"
  // becomes "conf/dev1.json". A site file name with no slash leaves the path relative to the
  // working folder.
  if (path.empty() || path[0] == '/') return path;
  const auto slash = file.rfind('/');
  return slash == std::string::npos ? path : file.substr(0, slash + 1) + path;
}

LineSettings line_of(const Json::Value& v, const Place& at) {
  only(v, at,
       {"port", "tcp", "baud", "parity", "data_bits", "stop_bits", "rs485", "timeout_ms",
        "devices"});
  LineSettings line;
  const bool port = v.isMember("port"), tcp = v.isMember("tcp");
  if (port == tcp) at.fail("give either \"port\" (a serial device) or \"tcp\" (HOST:PORT)");
  if (port) {
    line.serial.port = text(v["port"], at["port"]);
  } else {
    try {
      // Errors from parse_host_port are rethrown at the tcp member, so the message carries its
      // place in the file.
      const tools::HostPort gateway =
          tools::parse_host_port(text(v["tcp"], at["tcp"]), "tcp", "HOST:PORT", {}, 1);
      line.tcp_host = gateway.host;
      line.tcp_port = gateway.port;
    } catch (const BadInput& e) {
      at["tcp"].fail(e.what());
    }
    // Serial options on a tcp line are refused rather than ignored; timeout_ms applies to both
    // kinds of line.
    for (const char* serial_only : {"baud", "parity", "data_bits", "stop_bits", "rs485"}) {
      if (v.isMember(serial_only)) at[serial_only].fail("does not apply to a \"tcp\" line");
    }
  }
  if (v.isMember("baud")) {
    // whole enforces the range first, and the rate must then also appear in standard_bauds(). For
    // example, 10000 is inside the range but is refused unless that list has it.
    line.serial.baud = static_cast<int>(whole(v["baud"], at["baud"], 1200, 115200));
    bool standard = false;
    for (int b : tools::standard_bauds()) standard = standard || b == line.serial.baud;
    if (!standard)
      at["baud"].fail(v["baud"].asString() + " is not a standard rate (1200 to 115200)");
  }
  if (v.isMember("parity")) {
    const std::string p = text(v["parity"], at["parity"]);
    if (p != "N" && p != "E" && p != "O") at["parity"].fail("\"" + p + "\" is not N, E or O");
    // p is one of three one-letter texts here, so p[0] is the parity letter.
    line.serial.parity = p[0];
  }
  if (v.isMember("data_bits")) {
    line.serial.data_bits = static_cast<int>(whole(v["data_bits"], at["data_bits"], 7, 8));
  }
  if (v.isMember("stop_bits")) {
    line.serial.stop_bits = static_cast<int>(whole(v["stop_bits"], at["stop_bits"], 1, 2));
  }
  if (v.isMember("rs485")) line.serial.rs485 = truth(v["rs485"], at["rs485"]);
  if (v.isMember("timeout_ms")) {
    line.timeout_ms = static_cast<int>(whole(v["timeout_ms"], at["timeout_ms"], 1, 60000));
  }
  return line;
}

DeviceConfig device_of(const Json::Value& v, const Place& at) {
  only(v, at, {"slave", "device_no", "name", "interval", "settings", "settings_file"});
  DeviceConfig d;
  // slave is the one required device member, and it gets its own range check and message.
  if (!v.isMember("slave")) at.fail("no \"slave\" (the controller's address, 1..247)");
  if (!v["slave"].isIntegral() || v["slave"].asInt64() < 1 || v["slave"].asInt64() > 247) {
    at["slave"].fail((v["slave"].isIntegral() ? v["slave"].asString() : std::string("this")) +
                     " is not an address (1..247)");
  }
  d.slave = v["slave"].asInt();
  // Without device_no, the slave address is used. Slave 1 on two lines with no device_no therefore
  // collides in load_site's site-wide check.
  d.device_no = v.isMember("device_no")
                    ? static_cast<unsigned>(whole(v["device_no"], at["device_no"], 0, 4294967295LL))
                    : static_cast<unsigned>(d.slave);
  if (v.isMember("name")) d.name = text(v["name"], at["name"]);
  if (v.isMember("interval")) {
    const Json::Value& i = v["interval"];
    // Fractions such as 0.5 are accepted; NaN and infinity are refused, and the range 0 to 86400
    // is inclusive.
    if (!i.isNumeric() || !std::isfinite(i.asDouble()) || i.asDouble() < 0 ||
        i.asDouble() > 86400) {
      at["interval"].fail("expected seconds from 0 to 86400");
    }
    d.interval = i.asDouble();
  }
  if (v.isMember("settings") && v.isMember("settings_file")) {
    at.fail("give \"settings\" or \"settings_file\", not both");
  }
  if (v.isMember("settings")) {
    d.settings = v["settings"];
    // The label is "FILE: lines[i].devices[k].settings", so errors from check_settings point into
    // the site file.
    check_settings(d.settings, at.file() + ": " + at["settings"].path());
  }
  if (v.isMember("settings_file")) {
    // The file is read from the path resolved against the site file's folder, and settings_file
    // keeps that resolved path.
    d.settings_file = beside(at.file(), text(v["settings_file"], at["settings_file"]));
    d.settings =
        tools::read_json_file(d.settings_file, at.file() + ": " + at["settings_file"].path());
    check_settings(d.settings,
                   at.file() + ": " + at["settings_file"].path() + " " + d.settings_file);
  }
  return d;
}

}  // namespace

SiteConfig load_site(const std::string& path) {
  const Json::Value v = tools::read_json_file(path, "--config");
  const Place at(path);
  // Unknown top-level keys are refused before any section is read.
  only(v, at, {"lines", "history", "mqtt", "metrics"});
  SiteConfig site;
  const Json::Value& lines = v["lines"];
  if (!lines.isArray() || lines.empty()) at["lines"].fail("expected a list of one or more lines");
  std::set<unsigned> numbers;
  std::map<unsigned, std::string> number_at;
  for (Json::ArrayIndex i = 0; i < lines.size(); ++i) {
    const Place line_at = at["lines"][i];
    LineConfig line;
    // line_of accepts devices as a known key; the devices list itself is checked here.
    line.line = line_of(lines[i], line_at);
    const Json::Value& devices = lines[i]["devices"];
    if (!devices.isArray() || devices.empty()) {
      line_at["devices"].fail("expected a list of one or more devices");
    }
    std::map<int, std::string> slave_at;
    for (Json::ArrayIndex k = 0; k < devices.size(); ++k) {
      const Place device_at = line_at["devices"][k];
      DeviceConfig d = device_of(devices[k], device_at);
      // A duplicate names the first device that took the address, for example
      // "lines[0].devices[2].slave: 5 is already the address of lines[0].devices[0] on this line".
      if (slave_at.count(d.slave) > 0) {
        device_at["slave"].fail(std::to_string(d.slave) + " is already the address of " +
                                slave_at[d.slave] + " on this line");
      }
      slave_at[d.slave] = device_at.path();
      // number_at outlives the line loop, so device numbers are compared across every line of the
      // site.
      if (number_at.count(d.device_no) > 0) {
        device_at["device_no"].fail(std::to_string(d.device_no) + " is already the number of " +
                                    number_at[d.device_no] + " (unique in the site)");
      }
      number_at[d.device_no] = device_at.path();
      line.devices.push_back(std::move(d));
    }
    // Each new serial line is compared with every earlier one, so the later of two lines on the
    // same port is the one refused. Tcp lines are never compared, so two lines may name the same
    // gateway.
    for (const LineConfig& other : site.lines) {
      if (!line.line.tcp() && !other.line.tcp() &&
          other.line.serial.port == line.line.serial.port) {
        line_at["port"].fail(line.line.serial.port + " is already another line's port");
      }
    }
    site.lines.push_back(std::move(line));
  }
  if (v.isMember("history")) {
    const Json::Value& h = v["history"];
    const Place h_at = at["history"];
    only(h, h_at, {"dir", "keep_days", "sync_seconds"});
    if (!h.isMember("dir")) h_at.fail("no \"dir\" (the folder of the day files)");
    // dir is required once history is present; a relative dir is taken from the site file's
    // folder.
    site.history.dir = beside(path, text(h["dir"], h_at["dir"]));
    if (h.isMember("keep_days")) {
      site.history.keep_days = static_cast<int>(whole(h["keep_days"], h_at["keep_days"], 1, 36500));
    }
    if (h.isMember("sync_seconds")) {
      site.history.sync_seconds =
          static_cast<int>(whole(h["sync_seconds"], h_at["sync_seconds"], 1, 3600));
    }
  }
  if (v.isMember("mqtt")) {
    const Json::Value& m = v["mqtt"];
    const Place m_at = at["mqtt"];
    only(m, m_at,
         {"host", "topic", "user", "password_file", "cafile", "certfile", "keyfile",
          "discovery_alarms"});
    if (!m.isMember("host")) m_at.fail("no \"host\" (HOST[:PORT] of the broker)");
    MqttSettings& s = site.mqtt_settings;
    try {
      const tools::HostPort broker =
          tools::parse_host_port(text(m["host"], m_at["host"]), "host", "HOST[:PORT]", {"", 0}, 1);
      s.host = broker.host;
      s.port = broker.port;
    } catch (const BadInput& e) {
      m_at["host"].fail(e.what());
    }
    if (m.isMember("topic")) {
      s.topic = text(m["topic"], m_at["topic"]);
      // A prefix such as "site/gen" passes, while "site/#" and "site/" are refused. back() always
      // has a character to read because text() refused an empty topic.
      if (s.topic.find_first_of("+#") != std::string::npos || s.topic.back() == '/') {
        m_at["topic"].fail("a topic prefix has no wildcard and no trailing /");
      }
    }
    if (m.isMember("user")) s.user = text(m["user"], m_at["user"]);
    if (m.isMember("password_file")) {
      s.password_file = beside(path, text(m["password_file"], m_at["password_file"]));
      // Members are looked up by name, so "user" may come after "password_file" in the file and
      // still count.
      if (s.user.empty()) m_at["password_file"].fail("goes with \"user\"");
    }
    if (m.isMember("cafile")) s.cafile = beside(path, text(m["cafile"], m_at["cafile"]));
    if (m.isMember("certfile")) s.certfile = beside(path, text(m["certfile"], m_at["certfile"]));
    if (m.isMember("keyfile")) s.keyfile = beside(path, text(m["keyfile"], m_at["keyfile"]));
    // certfile and keyfile must come as a pair, and the pair needs cafile; cafile alone is
    // allowed.
    if (s.certfile.empty() != s.keyfile.empty())
      m_at.fail("\"certfile\" and \"keyfile\" go together");
    if (!s.certfile.empty() && s.cafile.empty()) m_at["certfile"].fail("goes with \"cafile\"");
    if (m.isMember("discovery_alarms")) {
      s.discovery_alarms = truth(m["discovery_alarms"], m_at["discovery_alarms"]);
    }
    // mqtt is set only after every MQTT check has passed.
    site.mqtt = true;
  }
  if (v.isMember("metrics")) {
    const Json::Value& m = v["metrics"];
    const Place m_at = at["metrics"];
    only(m, m_at, {"listen", "web_config"});
    if (m.isMember("web_config")) {
      // Only the path is kept here; the file's content is not read.
      site.metrics_web_config = beside(path, text(m["web_config"], m_at["web_config"]));
    }
    if (!m.isMember("listen")) m_at.fail("no \"listen\" ([HOST:]PORT)");
    try {
      const tools::HostPort listen = tools::parse_host_port(
          text(m["listen"], m_at["listen"]), "listen", "[HOST:]PORT", {"127.0.0.1", -1}, 1);
      site.metrics_host = listen.host;
      site.metrics_port = listen.port;
    } catch (const BadInput& e) {
      m_at["listen"].fail(e.what());
    }
  }
  return site;
}

}  // namespace benchhost
