// What the decoder reads from one record image: its time stamp, its values and the alarm rows
// present, from the plug-in's own tables.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

#include "alarms/alarm_table.h"
#include "standin/ttime_layout.h"

namespace decode {

using AlarmSet = std::bitset<hgm9420n::kAlarmRowCount>;  // bit i: row i + 1 present

// The rows whose condition the record makes true.
AlarmSet alarms_of(const unsigned char* image);
// The signal number of each row (1-based; index 0 unused), as the alarm pass gives them.
const std::uint16_t* signal_numbers();

// The record's time stamp, when it decodes.
std::optional<standin::WallTime> time_of(const unsigned char* image);
// "2026-12-15T14:30:05" (ISO 8601, the host's local time).
std::string iso(const standin::WallTime& t);
// Seconds since 1970-01-01 of a wall time read as UTC, for ordering and intervals.
long long seconds_of(const standin::WallTime& t);
// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (a space for T also), a time of day
// optionally followed by an offset from UTC as the tools print it ("Z", "+01:00", "+0100"); nullopt
// when the text is none of these or names a date that does not exist (2026-02-30). `end_of` takes
// a missing part as its last value (23:59:59). Records are stamped in local time: a time with an
// offset is turned into this machine's local time (TZ).
std::optional<standin::WallTime> parse_time(const std::string& text, bool end_of);

float float_at(const unsigned char* image, std::size_t offset);

}  // namespace decode
