/*
 * Keeps each device's last completed record, its alarms and its cycle counts, fed by cycle() from
 * the polling side. It renders them in the metrics text format on each GET /metrics, from the
 * server's own thread, with one mutex over both sides. The constructor builds a plain or TLS
 * server and puts basic auth ahead of routing when users are configured. It then binds the port in
 * the caller's thread and only after that starts the listening thread. page() writes each family
 * once, with every device's series under it, and leaves out stale devices' measurement and alarm
 * series.
 */
#include "tools/host/metrics_server.h"

#include <httplib.h>

#include <chrono>
#include <cmath>
#include <sstream>

#include "alarms/alarm_table.h"
#include "controller/hgm9420n_data.h"
#include "controller/measurement_keys.h"
#include "tools/common/float_text.h"
#include "tools/common/host_port.h"
#include "tools/common/input_files.h"
#include "tools/host/outputs.h"
#include "tools/measurements.h"

namespace benchhost {

namespace {

using hgm9420n::info::GroupInfo;
using hgm9420n::info::kGroups;
using hgm9420n::info::kMeasurements;

// A label value in the text format: backslash, quote and newline escaped.
std::string label_text(const std::string& v) {
  // A backslash or a quote gets a backslash in front of it, and a newline becomes a backslash
  // followed by n. For example, a"b becomes a\"b.
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string sample(float v) {
  // NaN and the infinities are spelled the way the text format expects; every other value goes
  // through float_text.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return tools::float_text(v);
}

}  // namespace

namespace {

// Decodes standard base64 with a bit accumulator: each character adds 6 bits, and once at least 8
// bits are waiting the top byte is taken. bits starts at -8, so the first byte comes out after the
// second character: 12 bits, with 4 left over. Decoding stops at the first character outside the
// alphabet, so padding and everything after it are ignored.
std::string base64_decoded(const std::string& in) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -8;
  for (char c : in) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) break;  // '=' or the end
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((value >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

std::unique_ptr<httplib::Server> make_server(const WebConfig& web) {
  // With TLS files, the certificate and key are loaded here, so a pair that does not load makes
  // the constructor throw instead of failing later.
  if (!web.tls()) return std::make_unique<httplib::Server>();
  auto server = std::make_unique<httplib::SSLServer>(web.cert_file.c_str(), web.key_file.c_str());
  if (!server->is_valid()) {
    throw tools::BadInput("--metrics-web-config: the certificate " + web.cert_file +
                          " and its key " + web.key_file + " do not load (PEM files that match?)");
  }
  return server;
}

}  // namespace

MetricsServer::MetricsServer(const std::string& host, int port, const std::vector<DeviceId>& ids,
                             const WebConfig& web)
    : server_(make_server(web)) {
  if (!web.users.empty()) {
    // Basic auth: who asks is checked before anything is served; a refusal says nothing of why,
    // and no credential is ever written anywhere.
    server_->set_pre_routing_handler(
        [users = web.users](const httplib::Request& req, httplib::Response& res) {
          const std::string header = req.get_header_value("Authorization");
          bool allowed = false;
          // Only the Basic scheme is accepted. The decoded pair is split at its first colon, so a
          // password may itself contain colons. A pair with no colon, or a user who is not listed,
          // is refused without the password ever being looked at.
          if (header.rfind("Basic ", 0) == 0) {
            const std::string pair = base64_decoded(header.substr(6));
            const auto colon = pair.find(':');
            const auto user =
                colon == std::string::npos ? users.end() : users.find(pair.substr(0, colon));
            allowed = user != users.end() && password_matches(pair.substr(colon + 1), user->second);
          }
          // Unhandled lets routing go on to the handler for /metrics; Handled ends the request
          // with the 401 set below.
          if (allowed) return httplib::Server::HandlerResponse::Unhandled;
          res.status = 401;
          res.set_header("WWW-Authenticate", "Basic realm=\"hgm9420n\"");
          res.set_content("Unauthorized\n", "text/plain");
          return httplib::Server::HandlerResponse::Handled;
        });
  }
  // One Device per id, in the order given; that order is the order of each family's series on the
  // page.
  for (const DeviceId& id : ids) {
    Device d;
    d.device_no = id.device_no;
    devices_.push_back(d);
  }
  server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(page(std::time(nullptr)), "text/plain; version=0.0.4; charset=utf-8");
  });
  const std::string what = "--metrics: ";
  const std::string unresolved = tools::resolve_error(host, port);
  // The name is resolved first, so an unresolvable host is reported as such rather than as a bind
  // failure.
  if (!unresolved.empty()) throw tools::BadInput(what + unresolved);
  // A port this process does not own is never shared: SO_REUSEADDR (a restart need not wait
  // out TIME_WAIT) but not SO_REUSEPORT, with which a second host would listen beside the first.
  server_->set_socket_options([](int sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // errno is cleared first, so a failed bind that leaves it untouched is reported as the address
  // being in use.
  errno = 0;
  if (!server_->bind_to_port(host.c_str(), port)) {
    throw tools::BadInput(what + tools::listen_error(host, port, errno != 0 ? errno : EADDRINUSE));
  }
  // Binding above happens in the constructor's thread, so bind errors throw from here; the thread
  // only listens.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Running before anyone can stop it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MetricsServer::~MetricsServer() {
  // stop() makes listen_after_bind return, which is what lets the thread be joined.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Each report goes to the device with the same number; a report for a number not in the list
// changes nothing.
void MetricsServer::cycle(const CycleReport& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Device& d : devices_) {
    if (d.device_no != r.device_no) continue;
    // A completed cycle replaces the record and the alarms. A failed cycle only counts and marks
    // the device. Any other status leaves everything as it was.
    if (r.status == CycleReport::Status::kCompleted) {
      ++d.completed;
      d.record = r.record;
      d.alarms = r.alarms;
      d.completed_at = r.time;
      d.last_failed = false;
    } else if (r.status == CycleReport::Status::kFailed) {
      ++d.failed;
      d.last_failed = true;
    }
  }
}

std::string MetricsServer::page(std::time_t now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each family once, with the series of every device under it.
  const auto label = [](const Device& d) -> std::string {
    return "device=\"" + std::to_string(d.device_no) + "\"";
  };
  // Current means a record exists and is at most kMaxAgeSeconds old at the scrape time. With a 60
  // s bound, a cycle completed at t=1000 stays current until now=1060.
  const auto current = [&](const Device& d) {
    return !d.record.empty() && now - d.completed_at <= kMaxAgeSeconds;
  };
  bool any_current = false;
  for (const Device& d : devices_) any_current = any_current || current(d);
  std::ostringstream o;
  // When no device is current, the measurement, battery and alarm families are left out whole,
  // their HELP and TYPE lines included.
  if (any_current) {
    for (const GroupInfo& g : kGroups) {
      o << "# HELP " << g.metric << ' ' << g.help << "\n# TYPE " << g.metric << " gauge\n";
      for (const Device& d : devices_) {
        if (!current(d)) continue;
        for (const auto& m : kMeasurements) {
          if (m.group != g.group) continue;
          o << g.metric << '{' << label(d);
          if (!m.phase.empty()) o << ",phase=\"" << m.phase << '"';
          o << "} " << sample(record_float(d.record, m.offset)) << '\n';
        }
      }
    }
    o << "# HELP hgm9420n_battery_voltage_volts Starting battery voltage.\n"
         "# TYPE hgm9420n_battery_voltage_volts gauge\n";
    for (const Device& d : devices_) {
      if (!current(d)) continue;
      o << "hgm9420n_battery_voltage_volts{" << label(d) << "} "
        << sample(record_float(d.record, offsetof(HGM9420N_Data_t, battery_voltage))) << '\n';
    }
    o << "# HELP hgm9420n_alarm Alarm or status condition of the alarm table's row: 1 present, 0 "
         "absent.\n# TYPE hgm9420n_alarm gauge\n";
    for (const Device& d : devices_) {
      if (!current(d)) continue;
      // Alarm rows are numbered from 1, so the vector has a spare slot at index 0 and row r sets
      // present[r]. Every row of the table is then written, so an alarm that is not present is an
      // explicit 0.
      std::vector<bool> present(hgm9420n::kAlarmRowCount + 1);
      for (const AlarmPresent& a : d.alarms) present[static_cast<std::size_t>(a.row)] = true;
      for (std::size_t i = 0; i < hgm9420n::kAlarmRowCount; ++i) {
        const hgm9420n::AlarmRow& row = hgm9420n::kAlarmRows[i];
        o << "hgm9420n_alarm{" << label(d) << ",row=\"" << i + 1 << "\",id=\""
          << label_text(hgm9420n::alarm_id(row)) << "\",code=\""
          << label_text(hgm9420n::alarm_code(row)) << "\"} " << (present[i + 1] ? 1 : 0) << '\n';
      }
    }
  }
  o << "# HELP hgm9420n_cycles_completed_total Polling cycles completed.\n"
       "# TYPE hgm9420n_cycles_completed_total counter\n";
  for (const Device& d : devices_) {
    o << "hgm9420n_cycles_completed_total{" << label(d) << "} " << d.completed << '\n';
  }
  o << "# HELP hgm9420n_cycles_failed_total Polling cycles failed.\n"
       "# TYPE hgm9420n_cycles_failed_total counter\n";
  for (const Device& d : devices_) {
    o << "hgm9420n_cycles_failed_total{" << label(d) << "} " << d.failed << '\n';
  }
  // The timestamp family appears once any device has completed a cycle, and it stays even after
  // that device's values go stale.
  bool any_record = false;
  for (const Device& d : devices_) any_record = any_record || !d.record.empty();
  if (any_record) {
    o << "# HELP hgm9420n_last_completed_cycle_timestamp_seconds When the last cycle completed.\n"
         "# TYPE hgm9420n_last_completed_cycle_timestamp_seconds gauge\n";
    for (const Device& d : devices_) {
      if (d.record.empty()) continue;
      o << "hgm9420n_last_completed_cycle_timestamp_seconds{" << label(d) << "} "
        << static_cast<long long>(d.completed_at) << '\n';
    }
  }
  o << "# HELP hgm9420n_up 1 while the last cycle completed and its values are current.\n"
       "# TYPE hgm9420n_up gauge\n";
  for (const Device& d : devices_) {
    // up is 1 only when the values are current and the last cycle did not fail. A failure after a
    // good cycle drops it to 0 at once, while the old, still current values are exported.
    o << "hgm9420n_up{" << label(d) << "} " << (current(d) && !d.last_failed ? 1 : 0) << '\n';
  }
  // The counts are fetched under the lock, on the server's thread, at every scrape. Without
  // count_history() these families are absent; they carry no device label.
  if (history_) {
    const auto [written, lost] = history_();
    o << "# HELP hgm9420n_history_records_written_total Records written to the history store.\n"
         "# TYPE hgm9420n_history_records_written_total counter\n"
         "hgm9420n_history_records_written_total "
      << written
      << "\n# HELP hgm9420n_history_records_lost_total Records the history store "
         "could not write (a full disk, an I/O error).\n"
         "# TYPE hgm9420n_history_records_lost_total counter\n"
         "hgm9420n_history_records_lost_total "
      << lost << '\n';
  }
  return o.str();
}

}  // namespace benchhost
