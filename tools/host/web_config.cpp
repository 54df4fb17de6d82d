/*
 * Reads a small YAML subset for the metrics endpoint's TLS and basic auth, and checks a password
 * against a bcrypt hash. load_web_config goes line by line: an unindented "KEY:" line opens one of
 * two sections, and indented lines fill the section opened last. scalar strips quotes and trailing
 * comments from each key and value. After the loop, the code requires a complete TLS pair, reads
 * both files, and refuses a file that sets up neither TLS nor users.
 */
#include "tools/host/web_config.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "tools/common/input_files.h"

namespace benchhost {

namespace {

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  // Only spaces, tabs and CR are trimmed, so a CRLF file reads like an LF one.
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// A value as YAML writes a plain scalar here: unquoted, 'single' or "double" quoted.
std::string scalar(const std::string& raw, const std::string& at) {
  std::string v = trim(raw);
  // A quoted value keeps everything inside the quotes, so 'a #b' gives "a #b". The closing quote
  // must be the last character, so "x" # note is refused as unclosed.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    throw tools::BadInput(at + ": the quote is not closed");
  }
  // A comment needs a space before #: abc#def is kept whole, while 9 # note gives 9.
  const auto comment = v.find(" #");
  if (comment != std::string::npos) v = trim(v.substr(0, comment));
  return v;
}

}  // namespace

WebConfig load_web_config(const std::string& path) {
  const std::string text = tools::read_input_file(path, "--metrics-web-config", 1 << 20);
  const std::string what = "--metrics-web-config " + path;
  WebConfig c;
  std::istringstream in(text);
  std::string section;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string at = what + ": line " + std::to_string(number);
    const std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    // Nesting is judged on the raw line: any leading space or tab counts as nested, at any depth.
    const bool nested = line[0] == ' ' || line[0] == '\t';
    // The first colon splits the key from the value, so "a: b: c" gives key a and value "b: c".
    const auto colon = content.find(':');
    if (colon == std::string::npos) throw tools::BadInput(at + ": expected KEY: VALUE");
    const std::string key = scalar(content.substr(0, colon), at);
    const std::string value = scalar(content.substr(colon + 1), at);
    if (!nested) {
      if (key != "tls_server_config" && key != "basic_auth_users") {
        throw tools::BadInput(at + ": \"" + key +
                              "\" is not supported here (tls_server_config, basic_auth_users)");
      }
      if (!value.empty()) throw tools::BadInput(at + ": \"" + key + "\" holds a section");
      section = key;
      continue;
    }
    if (section.empty()) throw tools::BadInput(at + ": indented outside a section");
    if (value.empty()) throw tools::BadInput(at + ": \"" + key + "\" has no value");
    if (section == "tls_server_config") {
      if (key == "cert_file") {
        c.cert_file = value;
      } else if (key == "key_file") {
        c.key_file = value;
      } else {
        throw tools::BadInput(at + ": tls_server_config." + key +
                              " is not supported here (cert_file, key_file)");
      }
    } else {
      // This is a prefix test: only values starting with $2 are accepted, and the hash is not
      // checked further here.
      if (value.rfind("$2", 0) != 0) {
        throw tools::BadInput(at + ": the password of \"" + key +
                              "\" must be a bcrypt hash ($2y$..., as htpasswd -B makes it)");
      }
      // A user given twice keeps the later hash.
      c.users[key] = value;
    }
  }
  if (c.cert_file.empty() != c.key_file.empty()) {
    throw tools::BadInput(what + ": tls_server_config needs both cert_file and key_file");
  }
  // Both files are read only so that loading fails early if either cannot be read; their content
  // is not kept.
  for (const std::string* file : {&c.cert_file, &c.key_file}) {
    if (!file->empty())
      tools::read_input_file(*file,
                             what + ": " + (file == &c.cert_file ? "cert_file" : "key_file"));
  }
  if (!c.tls() && c.users.empty()) {
    throw tools::BadInput(what + ": neither tls_server_config nor basic_auth_users");
  }
  return c;
}

bool password_matches(const std::string& password, const std::string& hash) {
  crypt_data data{};
  // crypt_r takes the stored hash as its setting, so it re-hashes the password with the same salt
  // and cost, and equal output means a match. Each call has its own crypt_data, so concurrent
  // checks share no state. A leading '*' is a failure marker that is never equal to a real hash.
  const char* out = crypt_r(password.c_str(), hash.c_str(), &data);
  return out != nullptr && out[0] != '*' && hash == out;
}

}  // namespace benchhost
