/*
 * Turns a 511-byte record image into JSON in two ways. field_value and record_value build jsoncpp
 * values. append_record_json writes the text directly, ordering keys by top_level() and following
 * the number text jsoncpp produces. Both take alarm rows from alarm_state and signal numbers from
 * take_signal, with the counter advanced for every row.
 */
#include "tools/decode/record_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "alarms/alarm_table.h"
#include "controller/hgm9420n_data.h"
#include "standin/ttime_layout.h"
#include "tools/hex.h"

namespace decode {

namespace {

using hgm9420n::info::FieldInfo;
using hgm9420n::info::Kind;

template <typename T>
T read_at(const unsigned char* p) {
  // memcpy reads unaligned fields without breaking aliasing rules, in host byte order.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Json::Value time_stamp(const unsigned char* image) {
  const unsigned char* t = image + offsetof(HGM9420N_Data_t, time_stamp);
  Json::Value out(Json::objectValue);
  out["hex"] = tools::hex(t, 7);
  // The hex text is always present; "time" is added only when the seven bytes decode.
  if (const auto w = standin::decode_ttime_bytes(t)) out["time"] = standin::format_wall_time(*w);
  return out;
}

// The rows of the alarm table whose state the record makes true, with the signal numbers the
// alarm pass gives them.
Json::Value alarms_present(const unsigned char* image) {
  Json::Value out(Json::arrayValue);
  std::uint16_t counter = 1;
  for (std::size_t i = 0; i < hgm9420n::kAlarmRowCount; ++i) {
    const hgm9420n::AlarmRow& row = hgm9420n::kAlarmRows[i];
    // take_signal runs for each row before the state test, so a row's signal number does not
    // depend on which alarms are set.
    const unsigned signal = hgm9420n::take_signal(row, counter);
    if (!hgm9420n::alarm_state(row, image)) continue;
    Json::Value a(Json::objectValue);
    a["row"] = static_cast<unsigned>(i + 1);
    a["id"] = hgm9420n::alarm_id(row);
    a["code"] = hgm9420n::alarm_code(row);
    a["text"] = hgm9420n::alarm_text(row);
    a["signal"] = signal;
    out.append(a);
  }
  return out;
}

// ---- the direct writer ----

void append_string(std::string& out, const char* s, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += digits[c >> 4];
          out += digits[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_string(std::string& out, const std::string& s) {
  append_string(out, s.data(), s.size());
}

void append_unsigned(std::string& out, unsigned long long v) {
  // 24 bytes hold the 20 digits of the largest unsigned long long.
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%llu", v);
  out.append(buf, static_cast<std::size_t>(n));
}

void append_double(std::string& out, double v) {
  // As jsoncpp writes them: NaN as null, infinities as numbers too large for a double.
  if (std::isnan(v)) {
    out += "null";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-1e+9999" : "1e+9999";
    return;
  }
  char buf[40];
  // %.9g gives 9 significant digits, the precision the JSON builder is set to.
  const int n = std::snprintf(buf, sizeof buf, "%.9g", v);
  out.append(buf, static_cast<std::size_t>(n));
  // A whole value keeps a decimal point: 5.0f prints "5" and becomes "5.0"; "1e+20" already has an
  // e and is left alone.
  if (std::strpbrk(buf, ".e") == nullptr) out += ".0";
}

void append_field(std::string& out, const FieldInfo& f, const unsigned char* image) {
  const unsigned char* p = image + f.offset;
  switch (f.kind) {
    case Kind::kUint8:
      append_unsigned(out, *p);
      return;
    case Kind::kUint16:
      append_unsigned(out, read_at<std::uint16_t>(p));
      return;
    case Kind::kInt16: {
      // 8 bytes hold "-32768" and its terminator.
      char buf[8];
      const int n = std::snprintf(buf, sizeof buf, "%d", read_at<std::int16_t>(p));
      out.append(buf, static_cast<std::size_t>(n));
      return;
    }
    case Kind::kUint32:
      append_unsigned(out, read_at<std::uint32_t>(p));
      return;
    case Kind::kFloat32:
      append_double(out, static_cast<double>(read_at<float>(p)));
      return;
    case Kind::kUint16Array:
      out += '[';
      // f.size counts bytes, so a 10-byte field gives 5 words.
      for (std::size_t i = 0; i < f.size / 2; ++i) {
        if (i) out += ',';
        append_unsigned(out, read_at<std::uint16_t>(p + 2 * i));
      }
      out += ']';
      return;
    case Kind::kTime:
      // Time fields write nothing; top_level() never lists them, and the stamp is written under
      // "time_stamp".
      return;
  }
}

// The record's top-level keys in the order a JSON object keeps them (byte order), each with the
// field it writes (nullptr for file, index, time_stamp and alarms).
const std::vector<std::pair<std::string, const FieldInfo*>>& top_level() {
  // Built once. std::string ordering compares bytes, so upper-case names such as UAB come before
  // "alarms".
  static const auto keys = [] {
    std::vector<std::pair<std::string, const FieldInfo*>> k = {
        {"file", nullptr}, {"index", nullptr}, {"time_stamp", nullptr}, {"alarms", nullptr}};
    for (const FieldInfo& f : hgm9420n::info::fields()) {
      if (f.kind != Kind::kTime) k.emplace_back(f.name, &f);
    }
    std::sort(k.begin(), k.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return k;
  }();
  return keys;
}

}  // namespace

Json::Value field_value(const FieldInfo& f, const unsigned char* image) {
  const unsigned char* p = image + f.offset;
  switch (f.kind) {
    case Kind::kUint8:
      return Json::Value(static_cast<unsigned>(*p));
    case Kind::kUint16:
      return Json::Value(static_cast<unsigned>(read_at<std::uint16_t>(p)));
    case Kind::kInt16:
      return Json::Value(static_cast<int>(read_at<std::int16_t>(p)));
    case Kind::kUint32:
      return Json::Value(read_at<std::uint32_t>(p));
    case Kind::kFloat32:
      return Json::Value(static_cast<double>(read_at<float>(p)));
    case Kind::kUint16Array: {
      Json::Value words(Json::arrayValue);
      for (std::size_t i = 0; i < f.size / 2; ++i) {
        words.append(static_cast<unsigned>(read_at<std::uint16_t>(p + 2 * i)));
      }
      return words;
    }
    case Kind::kTime:
      // A time field has no single value here and gives null.
      break;
  }
  return Json::Value();
}

// Builds the same keys as append_record_json as a jsoncpp value.
Json::Value record_value(const unsigned char* image, const std::string& input,
                         std::uint64_t index) {
  Json::Value line(Json::objectValue);
  line["file"] = input;
  line["index"] = static_cast<Json::UInt64>(index);
  line["time_stamp"] = time_stamp(image);
  for (const FieldInfo& f : hgm9420n::info::fields()) {
    if (f.kind != Kind::kTime) line[f.name] = field_value(f, image);
  }
  line["alarms"] = alarms_present(image);
  return line;
}

// Appends to `out` without clearing it; the caller clears the string between records.
void append_record_json(std::string& out, const unsigned char* image, const std::string& input,
                        std::uint64_t index) {
  out += '{';
  bool first = true;
  for (const auto& [key, field] : top_level()) {
    if (!first) out += ',';
    first = false;
    append_string(out, key);
    out += ':';
    if (field != nullptr) {
      append_field(out, *field, image);
    } else if (key == "file") {
      append_string(out, input);
    } else if (key == "index") {
      append_unsigned(out, index);
    } else if (key == "time_stamp") {
      const unsigned char* t = image + offsetof(HGM9420N_Data_t, time_stamp);
      out += "{\"hex\":";
      append_string(out, tools::hex(t, 7));
      if (const auto w = standin::decode_ttime_bytes(t)) {
        out += ",\"time\":";
        append_string(out, standin::format_wall_time(*w));
      }
      out += '}';
    } else {  // alarms: code, id, row, signal, text
      out += '[';
      std::uint16_t counter = 1;
      bool any = false;
      for (std::size_t i = 0; i < hgm9420n::kAlarmRowCount; ++i) {
        const hgm9420n::AlarmRow& row = hgm9420n::kAlarmRows[i];
        const unsigned signal = hgm9420n::take_signal(row, counter);
        if (!hgm9420n::alarm_state(row, image)) continue;
        if (any) out += ',';
        any = true;
        out += "{\"code\":";
        append_string(out, hgm9420n::alarm_code(row), std::strlen(hgm9420n::alarm_code(row)));
        out += ",\"id\":";
        append_string(out, hgm9420n::alarm_id(row), std::strlen(hgm9420n::alarm_id(row)));
        out += ",\"row\":";
        append_unsigned(out, i + 1);
        out += ",\"signal\":";
        append_unsigned(out, signal);
        out += ",\"text\":";
        append_string(out, hgm9420n::alarm_text(row), std::strlen(hgm9420n::alarm_text(row)));
        out += '}';
      }
      out += ']';
    }
  }
  out += '}';
}

}  // namespace decode
