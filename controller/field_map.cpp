#include "controller/field_map.h"

#include <cstring>
#include <utility>

namespace hgm9420n {

namespace {

void store_float(unsigned char* at, float value, std::uint16_t divisor) {
  if (divisor != 1) value /= static_cast<float>(divisor);
  std::memcpy(at, &value, sizeof value);
}

// Stores one operation of the decode program; regs[0] holds register first_reg.
inline __attribute__((always_inline)) void store(const FieldRule& f, unsigned char* record,
                                                 const std::uint16_t* regs,
                                                 std::uint16_t first_reg) {
  const std::uint16_t* r = regs + (f.reg - first_reg);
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

#if !defined(__OPTIMIZE_SIZE__)
// Built for speed, each step's operations are laid out one after another with their rules and
// operands as constants, so no table is walked at run time.
template <std::size_t Step, std::size_t... I>
void decode_ops(unsigned char* record, const std::uint16_t* regs, std::index_sequence<I...>) {
  constexpr std::size_t begin = kDecodeProgram.step_begin[Step];
  (store(kDecodeProgram.ops[begin + I], record, regs, kPollSteps[Step].first_reg), ...);
}

template <std::size_t Step>
void decode(unsigned char* record, const std::uint16_t* regs) {
  constexpr std::size_t n = kDecodeProgram.step_begin[Step + 1] - kDecodeProgram.step_begin[Step];
  decode_ops<Step>(record, regs, std::make_index_sequence<n>());
}
#endif

}  // namespace

void decode_step(unsigned char* record, int step, const std::uint16_t* regs) {
#if defined(__OPTIMIZE_SIZE__)
  // Built for size (the target), the program is walked as a table.
  const std::size_t end = kDecodeProgram.step_begin[step + 1];
  for (std::size_t i = kDecodeProgram.step_begin[step]; i < end; ++i) {
    store(kDecodeProgram.ops[i], record, regs, kPollSteps[step].first_reg);
  }
#else
  switch (step) {
    case 0:
      decode<0>(record, regs);
      break;
    case 1:
      decode<1>(record, regs);
      break;
    case 2:
      decode<2>(record, regs);
      break;
    case 3:
      decode<3>(record, regs);
      break;
    default:
      break;
  }
#endif
}

}  // namespace hgm9420n
