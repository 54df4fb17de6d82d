// What the tools know about the record, beyond what the plug-in needs: field names, types and
// conversions for display, all derived from the plug-in's own field map and key table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/field_map.h"
#include "tools/measurements.h"

namespace hgm9420n::info {

enum class Kind { kUint8, kUint16, kInt16, kUint32, kFloat32, kUint16Array, kTime };

struct FieldInfo {
  std::string name;
  std::size_t offset;
  std::size_t size;
  Kind kind;
  std::string type;        // as in the layout table: uint8, float32, uint16[100], ...
  std::string registers;   // "155 (high), 156 (low)", "1..60, then 101..140", ...
  std::string conversion;  // LOW8, BIT(9), COPY, U16/10, S32, ...
};

// Every field of the record, in order of offset, device number and time stamp included.
const std::vector<FieldInfo>& fields();

// The record layout as a Markdown table (the README's).
std::string layout_markdown();

// The unit of a measurement key, as the controller reports it: V, ° (phase angles) or A; ""
// for a name that is no measurement key.
inline std::string unit_of(std::string_view key) {
  for (const Measurement& m : kMeasurements) {
    if (m.key == key) return std::string(m.unit);
  }
  return "";
}

}  // namespace hgm9420n::info
