#include "controller/field_map.h"

#include <cstring>

namespace hgm9420n {

namespace {

void store_float(unsigned char* at, float value, std::uint16_t divisor) {
  if (divisor != 1) value /= static_cast<float>(divisor);
  std::memcpy(at, &value, sizeof value);
}

}  // namespace

void decode_step(unsigned char* record, int step, const std::uint16_t* regs) {
  const PollStep& s = kPollSteps[step];
  const std::size_t end = kDecodeProgram.step_begin[step + 1];
  for (std::size_t i = kDecodeProgram.step_begin[step]; i < end; ++i) {
    const FieldRule& f = kDecodeProgram.ops[i];
    const std::uint16_t* r = regs + (f.reg - s.first_reg);
    unsigned char* at = record + f.offset;
    switch (f.rule) {
      case Rule::LOW8:
        *at = static_cast<unsigned char>(r[0] & 0xFFu);
        break;
      case Rule::BIT:
        *at = static_cast<unsigned char>((r[0] >> f.arg) & 1u);
        break;
      case Rule::COPY:
        std::memcpy(at, r, 2u * f.arg);
        break;
      case Rule::U16:
        store_float(at, static_cast<float>(r[0]), f.arg);
        break;
      case Rule::S16:
        store_float(at, static_cast<float>(static_cast<std::int16_t>(r[0])), f.arg);
        break;
      case Rule::S32: {
        const std::uint32_t raw = (static_cast<std::uint32_t>(r[0]) << 16) | r[1];
        std::int32_t value;
        std::memcpy(&value, &raw, sizeof value);
        store_float(at, static_cast<float>(value), f.arg);
        break;
      }
    }
  }
}

}  // namespace hgm9420n
