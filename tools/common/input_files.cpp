/*
 * Loads the tools' input files and turns JSON register images into arrays. read_input_file reads a
 * regular file whole up to a size limit; parse_json parses it with jsoncpp and condenses the error
 * text to one line; read_json_file chains the two. registers_from_json checks each key with
 * register_number and each value with register_value. Every failure is a BadInput whose text
 * begins with the name given in `what`.
 */
#include "tools/common/input_files.h"

#include <fcntl.h>
#include <json/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tools {

std::string read_input_file(const std::string& path, const std::string& what,
                            std::size_t max_bytes) {
  const std::string name = what + " " + path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw BadInput(name + ": cannot be read: " + std::strerror(errno));
  // This guard closes the descriptor on every throw below as well as on return.
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
    close(*p);
    delete p;
  });
  struct stat st {};
  if (fstat(fd, &st) != 0) throw BadInput(name + ": cannot be read: " + std::strerror(errno));
  // A folder opens read-only without error, so fstat is what tells it apart.
  if (S_ISDIR(st.st_mode)) throw BadInput(name + ": is a folder, not a file");
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read cut short by a signal is tried again, because the handlers set in interrupt.cpp do
      // not restart system calls.
      if (errno == EINTR) continue;
      throw BadInput(name + ": cannot be read: " + std::strerror(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // Checked after each chunk, so at most one 64 KiB buffer beyond the limit is ever held.
    if (bytes.size() > max_bytes) {
      throw BadInput(name + ": larger than " + std::to_string(max_bytes) + " bytes");
    }
  }
  return bytes;
}

Json::Value parse_json(const std::string& text, const std::string& what) {
  Json::CharReaderBuilder b;
  // failIfExtra refuses anything after the document, such as a second object.
  b["failIfExtra"] = true;
  b["allowComments"] = true;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  Json::Value v;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) {
    // "* Line 3, Column 7\n  Missing '}' or object member name\n" -> one line.
    std::string line;
    for (char c : errors) {
      if (c == '\n') {
        if (!line.empty() && line.back() != ' ') line += ": ";
        continue;
      }
      if (c == '*' && line.empty()) continue;
      if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
      line += c;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ':')) line.pop_back();
    // Each later error keeps its '*' after a joined newline, so cutting at ": * " leaves just the
    // first.
    const auto next = line.find(": * ");  // only the first error
    if (next != std::string::npos) line.erase(next);
    if (line.rfind("Line ", 0) == 0) line[0] = 'l';
    const auto col = line.find(", Column ");
    if (col != std::string::npos) line.replace(col, 9, ", column ");
    throw BadInput(what + ": invalid JSON: " + line);
  }
  return v;
}

Json::Value read_json_file(const std::string& path, const std::string& what) {
  return parse_json(read_input_file(path, what), what + " " + path);
}

int register_number(const std::string& key, const std::string& what) {
  // At most three digits keeps stoi in range; "338" to "999" pass this test and fail the range
  // check, and a key such as "007" names register 7.
  const bool digits =
      !key.empty() && key.size() <= 3 && std::all_of(key.begin(), key.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      });
  const int reg = digits ? std::stoi(key) : -1;
  if (reg < 0 || reg > 337) {
    throw BadInput(what + ": \"" + key + "\" is not a register number from 0 to 337");
  }
  return reg;
}

std::uint16_t register_value(const Json::Value& value, const std::string& what) {
  // Negative numbers and anything over 65535 are refused whichever signedness jsoncpp stores them
  // with, and a fraction such as 1.5 is not integral.
  const bool ok =
      value.isIntegral() &&
      (value.isUInt64() ? value.asUInt64() <= 65535u
                        : value.isInt64() && value.asInt64() >= 0 && value.asInt64() <= 65535);
  if (!ok) throw BadInput(what + " must hold an integer from 0 to 65535");
  // Only values from 0 to 65535 reach here, so the cast keeps the value.
  return static_cast<std::uint16_t>(value.asUInt64());
}

RegisterImage registers_from_json(const Json::Value& v, const std::string& what) {
  if (!v.isObject()) throw BadInput(what + ": expected a JSON object");
  RegisterImage regs{};
  for (const std::string& key : v.getMemberNames()) {
    const int reg = register_number(key, what);
    regs[static_cast<std::size_t>(reg)] = register_value(v[key], what + ": register " + key);
  }
  return regs;
}

}  // namespace tools
