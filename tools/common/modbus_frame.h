// Modbus frames as they travel: RTU (address, PDU, CRC-16 low byte first) and TCP (MBAP header,
// PDU), and their display in --debug and --log lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Modbus RTU CRC-16 (polynomial 0xA001).
std::uint16_t crc16(const std::uint8_t* p, std::size_t n);

std::vector<std::uint8_t> rtu_frame(std::uint8_t slave, const std::vector<std::uint8_t>& pdu);
std::vector<std::uint8_t> tcp_frame(std::uint16_t transaction, std::uint8_t unit,
                                    const std::vector<std::uint8_t>& pdu);

// "01 03 00 00 00 3d"
std::string hex_bytes(const std::uint8_t* p, std::size_t n);
// The wall-clock time of day with milliseconds: "15:29:30.123".
std::string clock_text();

}  // namespace tools
