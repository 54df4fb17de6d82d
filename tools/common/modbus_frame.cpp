/*
 * Builds Modbus frames and the text the tools print about them. rtu_frame puts the address in
 * front and appends crc16; tcp_frame puts the seven-byte header in front, its length counting the
 * unit byte and the PDU. hex_bytes and clock_text format bytes and the local time for logs.
 */
#include "tools/common/modbus_frame.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace tools {

std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
  // The Modbus CRC: start at 0xFFFF, then for each bit shift right and XOR with 0xA001 whenever a
  // 1 falls out.
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) {
      crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                       : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

std::vector<std::uint8_t> rtu_frame(std::uint8_t slave, const std::vector<std::uint8_t>& pdu) {
  std::vector<std::uint8_t> frame;
  frame.reserve(pdu.size() + 3);
  frame.push_back(slave);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  const std::uint16_t crc = crc16(frame.data(), frame.size());
  // The CRC goes low byte first, unlike the big-endian fields inside the PDU.
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

std::vector<std::uint8_t> tcp_frame(std::uint16_t transaction, std::uint8_t unit,
                                    const std::vector<std::uint8_t>& pdu) {
  // The unit byte counts in the length, so a 5-byte PDU gives 6; bytes 2 and 3 are the protocol
  // identifier, 0.
  const std::size_t length = pdu.size() + 1;
  std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(transaction >> 8),
                                     static_cast<std::uint8_t>(transaction & 0xFF),
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length & 0xFF),
                                     unit};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

std::string hex_bytes(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    // High nibble first, so 0x3A prints as "3a".
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string clock_text() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  char buf[32];
  // Milliseconds come from truncated microseconds, giving text such as "12:04:05.123" in local
  // time.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

}  // namespace tools
