#include "controller/field_map.h"

#include <cstring>
#include <utility>

namespace hgm9420n {

namespace {

// Runs one operation of the decode program; regs[0] holds register first_reg. Every field of a
// run is converted in turn; a float32 field is divided by the divisor in float32 (by 1 for the
// rules without one, which changes nothing).
inline __attribute__((always_inline)) void run(const DecodeOp& op, unsigned char* record,
                                               const std::uint16_t* regs, std::uint16_t first_reg) {
  const std::uint16_t* r = regs + (op.reg - first_reg);
  unsigned char* at = record + op.offset;
  if (op.rule == Rule::COPY) {
    std::memcpy(at, r, 2u * op.arg);
    return;
  }
  for (unsigned k = 0; k < op.count; ++k) {
    float value;
    switch (op.rule) {
      case Rule::LOW8:
        *at++ = static_cast<unsigned char>(*r++ & 0xFFu);
        continue;
      case Rule::BIT:
        *at++ = static_cast<unsigned char>((static_cast<unsigned>(*r++) >> op.arg) & 1u);
        continue;
      case Rule::U16:
        value = static_cast<float>(*r++);
        break;
      case Rule::S16:
        value = static_cast<float>(static_cast<std::int16_t>(*r++));
        break;
      default: {  // S32: composed unsigned, then taken as two's complement
        const std::uint32_t raw = (static_cast<std::uint32_t>(r[0]) << 16) | r[1];
        r += 2;
        std::int32_t whole;
        std::memcpy(&whole, &raw, sizeof whole);
        value = static_cast<float>(whole);
        break;
      }
    }
    value /= op.divisor;
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
  }
}

#if !defined(HGM9420N_DECODE_TABLE)
// Built for speed, each step's operations are laid out one after another with their rules and
// operands as constants, so no table is walked at run time.
template <std::size_t Step, std::size_t... I>
void decode_ops(unsigned char* record, const std::uint16_t* regs, std::index_sequence<I...>) {
  constexpr std::size_t begin = kDecodeProgram.step_begin[Step];
  (run(kDecodeProgram.ops[begin + I], record, regs, kPollSteps[Step].first_reg), ...);
}

template <std::size_t Step>
void decode(unsigned char* record, const std::uint16_t* regs) {
  constexpr std::size_t n = kDecodeProgram.step_begin[Step + 1] - kDecodeProgram.step_begin[Step];
  decode_ops<Step>(record, regs, std::make_index_sequence<n>());
}
#endif

}  // namespace

void decode_step(unsigned char* record, int step, const std::uint16_t* regs) {
#if defined(HGM9420N_DECODE_TABLE)
  // Built for size (the target), the program is walked as a table.
  const std::size_t end = kDecodeProgram.step_begin[step + 1];
  for (std::size_t i = kDecodeProgram.step_begin[step]; i < end; ++i) {
    run(kDecodeProgram.ops[i], record, regs, kPollSteps[step].first_reg);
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
