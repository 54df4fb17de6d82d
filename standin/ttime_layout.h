// The stand-in host's 7-byte time value: year as a little-endian 16-bit number, then month (1..12),
// day (1..31), hour, minute and second, one byte each.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>

namespace standin {

struct WallTime {
  int year, month, day, hour, minute, second;
};

inline std::array<unsigned char, 7> encode_ttime(const WallTime& t) {
  return {static_cast<unsigned char>(t.year & 0xFF), static_cast<unsigned char>(t.year >> 8),
          static_cast<unsigned char>(t.month),       static_cast<unsigned char>(t.day),
          static_cast<unsigned char>(t.hour),        static_cast<unsigned char>(t.minute),
          static_cast<unsigned char>(t.second)};
}

// The time a value encodes, when it is one this layout can hold.
inline std::optional<WallTime> decode_ttime_bytes(const unsigned char* b) {
  const WallTime t{b[0] | (b[1] << 8), b[2], b[3], b[4], b[5], b[6]};
  if (t.year < 1900 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
      t.hour > 23 || t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  return t;
}

// "YYYY-MM-DD hh:mm:ss"
inline std::string format_wall_time(const WallTime& t) {
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return out;
}

}  // namespace standin
