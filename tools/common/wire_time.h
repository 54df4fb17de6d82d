// How long frames take on a serial line: each character travels as a start bit, its data bits,
// a parity bit unless parity is N, and its stop bits (10 bits at 8N1, 11 at 8E1); between two
// frames the line stays silent for 3.5 characters (1.75 ms above 19200 baud), as the Modbus
// serial line rules ask.
#pragma once

#include <chrono>
#include <cstddef>

#include "tools/common/serial_settings.h"

namespace tools {

inline int bits_per_character(const SerialSettings& s) {
  return 1 + s.data_bits + (s.parity == 'N' ? 0 : 1) + s.stop_bits;
}

// The time `bytes` characters take on the wire.
inline std::chrono::microseconds frame_time(std::size_t bytes, const SerialSettings& s) {
  return std::chrono::microseconds(static_cast<long long>(bytes) * bits_per_character(s) *
                                   1000000LL / s.baud);
}

// The silence between two frames.
inline std::chrono::microseconds frame_gap(const SerialSettings& s) {
  if (s.baud > 19200) return std::chrono::microseconds(1750);
  return std::chrono::microseconds(7LL * bits_per_character(s) * 1000000LL / (2LL * s.baud));
}

}  // namespace tools
