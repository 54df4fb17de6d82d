// The boolean check table of the alarm pass: 275 fixed rows, in call order. Each row names one
// alarm or status condition of the controller or of an expansion module. The order fixes the
// signal numbers; the identifiers, codes and texts are the alarm vocabulary that the host and
// everything above it compare byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "controller/hgm9420n_data.h"

namespace hgm9420n {

enum class Test : std::uint8_t {
  kBitSet,  // present when the bit is 1
  kNotOne,  // present when the source byte is not 1 (register 0 bit 9, the manual-control state)
};

enum class Numbering : std::uint8_t {
  kRunning,  // takes signal_counter and advances it
  kFixed1,   // takes 1, leaves signal_counter alone
};

enum class SecondText : std::uint8_t {
  kSame,  // the second text is the text
  kTab,   // the second text is the text followed by a tab
};

struct AlarmRow {
  std::uint8_t
      reg;  // 0: register 0 (bits 0..7 common_alarm_flags, bit 9 reg0_bit9); 1..20: alarm word
  std::uint8_t bit;
  Test test;
  Numbering numbering;
  SecondText second_text;
  // The row's strings, as indices of the table's distinct strings (alarm_string()).
  std::uint16_t id;
  std::uint16_t code;
  std::uint16_t text;
  // The test as the pass runs it, derived from reg, bit and test when the table is packed: the
  // condition is present when (record[source_byte] & mask) != absent. A bit-set row masks its bit
  // and compares with 0; the not-equal-to-1 row takes the whole byte and compares with 1.
  std::uint16_t source_byte;
  std::uint8_t mask;
  std::uint8_t absent;
};

inline constexpr std::size_t kAlarmRowCount = 275;
extern const std::array<AlarmRow, kAlarmRowCount> kAlarmRows;

// The table's distinct strings: identifiers and codes once each, then every text.
std::size_t alarm_string_count();
const char* alarm_string(std::uint16_t index);

inline const char* alarm_id(const AlarmRow& row) {
  return alarm_string(row.id);
}
inline const char* alarm_code(const AlarmRow& row) {
  return alarm_string(row.code);
}
inline const char* alarm_text(const AlarmRow& row) {
  return alarm_string(row.text);
}

// The analog check of the starting-battery voltage, made before the boolean rows.
inline constexpr char kBatteryVoltageName[] = "battery_voltage";
inline constexpr char kBatteryVoltageText[] = "启动电池电压";

// The state of a row on a record image: true when the condition is present.
inline bool alarm_state(const AlarmRow& row, const unsigned char* record) {
  return (record[row.source_byte] & row.mask) != row.absent;
}
// The signal number a row carries: a running row takes `counter` and advances it (modulo 65536),
// the fixed row takes 1 and leaves it.
inline unsigned short take_signal(const AlarmRow& row, std::uint16_t& counter) {
  return row.numbering == Numbering::kRunning ? counter++ : static_cast<unsigned short>(1);
}

inline bool alarm_state(const AlarmRow& row, const HGM9420N_Data_t& record) {
  return alarm_state(row, reinterpret_cast<const unsigned char*>(&record));
}

}  // namespace hgm9420n
