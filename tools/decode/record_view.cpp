#include "tools/decode/record_view.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "controller/hgm9420n_data.h"

namespace decode {

// Bit i is set when alarm row i's condition holds for this image.
AlarmSet alarms_of(const unsigned char* image) {
  AlarmSet set;
  for (std::size_t i = 0; i < hgm9420n::kAlarmRowCount; ++i) {
    if (hgm9420n::alarm_state(hgm9420n::kAlarmRows[i], image)) set.set(i);
  }
  return set;
}

const std::uint16_t* signal_numbers() {
  // Built once, on the first call. One counter, starting at 1, is passed through take_signal for
  // each row in table order, and slot 0 stays 0.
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

// Check with 1970-01-01: y = 1969, era = 4, yoe = 369, mp = 10, doy = 306, doe = 135080, so days =
// 584388 + 135080 − 719468 = 0.
long long seconds_of(const standin::WallTime& t) {
  // Days from civil (proleptic Gregorian), then the time of day.
  const int y = t.year - (t.month <= 2 ? 1 : 0);
  // This rounds down for negative years so the era is right before year 0.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (t.month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + t.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

namespace {

bool leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers must pass a month from 1 to 12. parse_time checks the month range first, and
  // short-circuit evaluation keeps a bad month from reaching this index.
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Reads `n` digits at `p` into `value`; false when they are not there.
bool digits(const char*& p, int n, int& value) {
  value = 0;
  for (int i = 0; i < n; ++i, ++p) {
    // The terminating NUL fails this test, so reading stops at the end of the string.
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  return true;
}

bool expect(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

}  // namespace

std::optional<standin::WallTime> parse_time(const std::string& text, bool end_of) {
  // When the time of day is missing, it is 23:59:59 with end_of and 00:00:00 without.
  standin::WallTime t{0, 0, 0, end_of ? 23 : 0, end_of ? 59 : 0, end_of ? 59 : 0};
  const char* p = text.c_str();
  if (!digits(p, 4, t.year) || !expect(p, '-') || !digits(p, 2, t.month) || !expect(p, '-') ||
      !digits(p, 2, t.day)) {
    return std::nullopt;
  }
  std::optional<int> offset_seconds;
  // The time of day is optional; a bare date skips both the time and the offset.
  if (*p == 'T' || *p == ' ') {
    ++p;
    if (!digits(p, 2, t.hour) || !expect(p, ':') || !digits(p, 2, t.minute)) return std::nullopt;
    if (*p == ':') {
      ++p;
      if (!digits(p, 2, t.second)) return std::nullopt;
    } else {
      t.second = end_of ? 59 : 0;
    }
    if (*p == 'Z') {
      ++p;
      offset_seconds = 0;
    } else if (*p == '+' || *p == '-') {
      const int sign = *p++ == '-' ? -1 : 1;
      int hours = 0, minutes = 0;
      if (!digits(p, 2, hours)) return std::nullopt;
      // The colon is optional, so both "+01:00" and "+0100" are accepted.
      if (*p == ':') ++p;
      if (!digits(p, 2, minutes) || hours > 23 || minutes > 59) return std::nullopt;
      offset_seconds = sign * (hours * 3600 + minutes * 60);
    }
  }
  // Any text left after what was parsed makes the whole text invalid.
  if (*p != '\0') return std::nullopt;
  if (t.year < 1900 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > days_in_month(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  if (!offset_seconds) return t;
  // The instant, then this machine's wall clock at that instant.
  const auto instant = static_cast<std::time_t>(seconds_of(t) - *offset_seconds);
  std::tm local{};
  if (localtime_r(&instant, &local) == nullptr) return std::nullopt;
  const standin::WallTime here{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                               local.tm_hour,        local.tm_min,     local.tm_sec};
  // A local time outside years 1900 to 9999 is rejected, matching the lower bound checked above.
  if (here.year < 1900 || here.year > 9999) return std::nullopt;
  return here;
}

float float_at(const unsigned char* image, std::size_t offset) {
  float v;
  // memcpy avoids an unaligned read, and the bytes are read in host order.
  std::memcpy(&v, image + offset, sizeof v);
  return v;
}

}  // namespace decode
