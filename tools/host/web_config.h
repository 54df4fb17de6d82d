// The Prometheus exporters' web configuration file (--metrics-web-config FILE), for serving
// /metrics beyond the local machine: TLS with a certificate and its key, and basic auth with
// bcrypt hashes of the users' passwords.
//
//   tls_server_config:
//     cert_file: /etc/hgm9420n/metrics.crt
//     key_file: /etc/hgm9420n/metrics.key
//   basic_auth_users:
//     prometheus: $2y$10$...
//
// The YAML the exporters' files use for this: two sections of "key: value" lines, comments (#),
// values optionally quoted. Other sections of the exporters' format are refused, not ignored.
#pragma once

#include <map>
#include <string>

namespace benchhost {

struct WebConfig {
  std::string cert_file, key_file;           // TLS when both are given
  std::map<std::string, std::string> users;  // user -> bcrypt hash; none: no basic auth
  bool tls() const { return !cert_file.empty(); }
};

// Reads and checks the file; throws tools::BadInput naming the file, the line and the cause.
WebConfig load_web_config(const std::string& path);

// Whether `password` is the one whose bcrypt hash is `hash`.
bool password_matches(const std::string& password, const std::string& hash);

}  // namespace benchhost
