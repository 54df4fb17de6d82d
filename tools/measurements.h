// The 22 measurements as the tools show them, each described once: where it lies in the record,
// its unit, its group (line or generator voltage, phase angle, current) and its phase. The
// screen, the report's charts, the Prometheus metrics and MQTT discovery all walk this table;
// a measurement is found by name at compile time (measurement("UAB")), so that a misspelt name
// does not compile instead of reading some other bytes of the record.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "controller/measurement_keys.h"

namespace hgm9420n::info {

enum class Group {
  kLineVoltage,
  kGeneratorVoltage,
  kLinePhaseAngle,
  kGeneratorPhaseAngle,
  kCurrent,
  kEarthCurrent,
};

struct Measurement {
  std::string_view key;  // the Get_Value key, also the record field's name
  std::uint16_t offset;  // of its float32 in the record
  std::string_view unit;
  Group group;
  std::string_view phase;  // the phase label: AB, BC, CA, A, B, C, or "" (earth current)
};

// What a group is, for the metrics and the charts.
struct GroupInfo {
  Group group;
  std::string_view metric;  // the Prometheus family
  std::string_view help;
  std::string_view title;  // a chart's or a screen block's title
};

inline constexpr GroupInfo kGroups[] = {
    {Group::kLineVoltage, "hgm9420n_line_voltage_volts",
     "Line (mains) voltage, phase to phase (AB, BC, CA) and phase to neutral (A, B, C).",
     "Line voltages"},
    {Group::kGeneratorVoltage, "hgm9420n_generator_voltage_volts",
     "Generator voltage, phase to phase (AB, BC, CA) and phase to neutral (A, B, C).",
     "Generator voltages"},
    {Group::kLinePhaseAngle, "hgm9420n_line_phase_angle_degrees", "Line phase angle.",
     "Line phase angles"},
    {Group::kGeneratorPhaseAngle, "hgm9420n_generator_phase_angle_degrees",
     "Generator phase angle.", "Generator phase angles"},
    {Group::kCurrent, "hgm9420n_current_amperes", "Phase current.", "Currents"},
    {Group::kEarthCurrent, "hgm9420n_earth_current_amperes", "Earth current.", "Earth current"},
};

namespace detail {

constexpr Measurement make(std::string_view key, std::string_view unit, Group group,
                           std::string_view phase) {
  for (const MeasurementKey& k : kMeasurementKeys) {
    if (k.key == key) return Measurement{key, k.offset, unit, group, phase};
  }
  throw std::logic_error("not a measurement key");  // in a constant expression: no build
}

}  // namespace detail

// In the order of the plug-in's keys.
inline constexpr Measurement kMeasurements[] = {
    detail::make("UAB", "V", Group::kLineVoltage, "AB"),
    detail::make("UBC", "V", Group::kLineVoltage, "BC"),
    detail::make("UCA", "V", Group::kLineVoltage, "CA"),
    detail::make("UA", "V", Group::kLineVoltage, "A"),
    detail::make("UB", "V", Group::kLineVoltage, "B"),
    detail::make("UC", "V", Group::kLineVoltage, "C"),
    detail::make("UA_Phase", "°", Group::kLinePhaseAngle, "A"),
    detail::make("UB_Phase", "°", Group::kLinePhaseAngle, "B"),
    detail::make("UC_Phase", "°", Group::kLinePhaseAngle, "C"),
    detail::make("Generator_UAB", "V", Group::kGeneratorVoltage, "AB"),
    detail::make("Generator_UBC", "V", Group::kGeneratorVoltage, "BC"),
    detail::make("Generator_UCA", "V", Group::kGeneratorVoltage, "CA"),
    detail::make("Generator_UA", "V", Group::kGeneratorVoltage, "A"),
    detail::make("Generator_UB", "V", Group::kGeneratorVoltage, "B"),
    detail::make("Generator_UC", "V", Group::kGeneratorVoltage, "C"),
    detail::make("Generator_UA_Phase", "°", Group::kGeneratorPhaseAngle, "A"),
    detail::make("Generator_UB_Phase", "°", Group::kGeneratorPhaseAngle, "B"),
    detail::make("Generator_UC_Phase", "°", Group::kGeneratorPhaseAngle, "C"),
    detail::make("ACurrent", "A", Group::kCurrent, "A"),
    detail::make("BCurrent", "A", Group::kCurrent, "B"),
    detail::make("CCurrent", "A", Group::kCurrent, "C"),
    detail::make("earthCurrent", "A", Group::kEarthCurrent, ""),
};
static_assert(sizeof kMeasurements / sizeof kMeasurements[0] == kMeasurementKeyCount,
              "every measurement key described once");

// The measurement named `key`; in a constant expression a name that is none does not compile.
constexpr const Measurement& measurement(std::string_view key) {
  for (const Measurement& m : kMeasurements) {
    if (m.key == key) return m;
  }
  throw std::logic_error("not a measurement key");
}

constexpr const GroupInfo& group_info(Group g) {
  for (const GroupInfo& i : kGroups) {
    if (i.group == g) return i;
  }
  throw std::logic_error("not a group");
}

}  // namespace hgm9420n::info
