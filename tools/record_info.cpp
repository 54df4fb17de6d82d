/*
 * Builds, once, a table that describes each field of the record: its offset, size, kind, type
 * name, source registers and conversion. The rows come from expanding the plug-in's field-map
 * macro against kFieldMap, with the device number put first and the time stamp last. The macro and
 * the table are walked in step through a shared index, so their entries must be in the same order.
 * When the same field appears in consecutive entries, those entries collapse into one row, and
 * layout_markdown prints the rows as a Markdown table.
 */
#include "tools/record_info.h"

#include <sstream>
#include <type_traits>

namespace hgm9420n::info {

namespace {

// Picks the Kind at compile time from the member's type. Any array type maps to kUint16Array, and
// a scalar type not listed here stops the build at the static_assert.
template <typename T>
constexpr Kind kind_of() {
  if constexpr (std::is_array_v<T>) {
    return Kind::kUint16Array;
  } else if constexpr (std::is_same_v<T, float>) {
    return Kind::kFloat32;
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return Kind::kInt16;
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return Kind::kUint16;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return Kind::kUint32;
  } else {
    static_assert(std::is_same_v<T, std::uint8_t>, "unexpected field type");
    return Kind::kUint8;
  }
}

std::string type_name(Kind k) {
  switch (k) {
    case Kind::kUint8:
      return "uint8";
    case Kind::kUint16:
      return "uint16";
    case Kind::kInt16:
      return "int16";
    case Kind::kUint32:
      return "uint32";
    case Kind::kFloat32:
      return "float32";
    case Kind::kUint16Array:
      return "uint16[100]";
    case Kind::kTime:
      return "host time value (7 bytes)";
  }
  // Reached only for a value outside the enumerators, since every case above returns.
  return "";
}

// Register count comes from registers(rule, arg). S32 at register 155 gives "155 (high), 156
// (low)", a 60-register rule at 1 gives "1..60", and a single register gives "1".
std::string registers_of(const FieldRule& f) {
  const unsigned n = registers(f.rule, f.arg);
  if (f.rule == Rule::S32) {
    return std::to_string(f.reg) + " (high), " + std::to_string(f.reg + 1) + " (low)";
  }
  if (n > 1) return std::to_string(f.reg) + ".." + std::to_string(f.reg + n - 1);
  return std::to_string(f.reg);
}

std::string conversion_of(const FieldRule& f) {
  switch (f.rule) {
    case Rule::LOW8:
      return "LOW8";
    case Rule::BIT:
      return "BIT(" + std::to_string(f.arg) + ")";
    case Rule::COPY:
      return "COPY";
    case Rule::U16:
      // An arg of 1 means no divisor, so U16 with arg 10 shows as "U16/10" and with arg 1 as plain
      // "U16".
      return f.arg == 1 ? "U16" : "U16/" + std::to_string(f.arg);
    case Rule::S16:
      return f.arg == 1 ? "S16" : "S16/" + std::to_string(f.arg);
    case Rule::S32:
      return f.arg == 1 ? "S32" : "S32/" + std::to_string(f.arg);
  }
  return "";
}

std::vector<FieldInfo> build() {
  std::vector<FieldInfo> out;
  out.push_back({"device_no", 0, 4, Kind::kUint32, "uint32", "— (the device's number)", "—"});
  std::size_t entry = 0;
// Each expansion consumes the next kFieldMap entry. A field that repeats right after itself only
// extends the previous row's registers, as in "1..60, then 101..140", and the row keeps the offset
// and size of its first entry.
#define HGM9420N_FIELD_INFO(field, offset_, rule_, reg_, arg_)                                \
  {                                                                                           \
    using T = std::remove_cv_t<decltype(HGM9420N_Data_t::field)>;                             \
    const FieldRule& f = kFieldMap[entry++];                                                  \
    if (!out.empty() && out.back().name == #field) {                                          \
      out.back().registers += ", then " + registers_of(f);                                    \
    } else {                                                                                  \
      const Kind k = kind_of<T>();                                                            \
      out.push_back(                                                                          \
          {#field, f.offset, sizeof(T), k, type_name(k), registers_of(f), conversion_of(f)}); \
    }                                                                                         \
  }
  HGM9420N_FIELD_MAP(HGM9420N_FIELD_INFO)
#undef HGM9420N_FIELD_INFO
  out.push_back({"time_stamp", offsetof(HGM9420N_Data_t, time_stamp), 7, Kind::kTime,
                 type_name(Kind::kTime), "—", "—"});
  return out;
}

}  // namespace

const std::vector<FieldInfo>& fields() {
  // A function-local static, so the table is built on the first call and later calls return the
  // same vector.
  static const std::vector<FieldInfo> all = build();
  return all;
}

std::string layout_markdown() {
  std::ostringstream out;
  out << "| Offset | Size | Field | Type | Source register(s) | Conversion |\n"
      << "|---|---|---|---|---|---|\n";
  for (const FieldInfo& f : fields()) {
    out << "| " << f.offset << " | " << f.size << " | `" << f.name << "` | " << f.type << " | "
        << f.registers << " | " << f.conversion << " |\n";
  }
  return out.str();
}

}  // namespace hgm9420n::info
