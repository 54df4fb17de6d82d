#include "tools/decode/record_view.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controller/hgm9420n_data.h"

namespace decode {

AlarmSet alarms_of(const unsigned char* image) {
  AlarmSet set;
  for (std::size_t i = 0; i < hgm9420n::kAlarmRowCount; ++i) {
    if (hgm9420n::alarm_state(hgm9420n::kAlarmRows[i], image)) set.set(i);
  }
  return set;
}

const std::uint16_t* signal_numbers() {
  static const auto numbers = [] {
    std::array<std::uint16_t, hgm9420n::kAlarmRowCount + 1> n{};
    std::uint16_t counter = 1;
    for (std::size_t i = 0; i < hgm9420n::kAlarmRowCount; ++i) {
      n[i + 1] = hgm9420n::take_signal(hgm9420n::kAlarmRows[i], counter);
    }
    return n;
  }();
  return numbers.data();
}

std::optional<standin::WallTime> time_of(const unsigned char* image) {
  return standin::decode_ttime_bytes(image + offsetof(HGM9420N_Data_t, time_stamp));
}

std::string iso(const standin::WallTime& t) {
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return out;
}

long long seconds_of(const standin::WallTime& t) {
  // Days from civil (proleptic Gregorian), then the time of day.
  const int y = t.year - (t.month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (t.month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + t.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::optional<standin::WallTime> parse_time(const std::string& text, bool end_of) {
  standin::WallTime t{0, 0, 0, end_of ? 23 : 0, end_of ? 59 : 0, end_of ? 59 : 0};
  char sep = 0;
  int used = 0;
  const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n:%2d%n", &t.year, &t.month,
                                 &t.day, &used, &sep, &t.hour, &t.minute, &used, &t.second, &used);
  if (fields < 3 || static_cast<std::size_t>(used) != text.size()) return std::nullopt;
  if (fields > 3 && sep != 'T' && sep != ' ') return std::nullopt;
  if (fields == 4 || fields == 5) return std::nullopt;  // a separator without a time of day
  if (fields == 6 && end_of) t.second = 59;
  const unsigned char bytes[7] = {
      static_cast<unsigned char>(t.year & 0xFF), static_cast<unsigned char>(t.year >> 8),
      static_cast<unsigned char>(t.month),       static_cast<unsigned char>(t.day),
      static_cast<unsigned char>(t.hour),        static_cast<unsigned char>(t.minute),
      static_cast<unsigned char>(t.second)};
  if (t.year < 1900 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
      t.hour < 0 || t.minute < 0 || t.second < 0 || !standin::decode_ttime_bytes(bytes)) {
    return std::nullopt;
  }
  return t;
}

float float_at(const unsigned char* image, std::size_t offset) {
  float v;
  std::memcpy(&v, image + offset, sizeof v);
  return v;
}

}  // namespace decode
