// The field map of the HGM9420N record: for every field written by the polling cycle, its record
// offset, its source register(s) and its conversion rule. Decoding a block is a walk over this
// table; the record layout, the README's layout table and the decoder all read it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "controller/hgm9420n_data.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "register values are stored in native order, which must be little-endian");

namespace hgm9420n {

// How a field is computed from its register(s). hi is the lower-numbered register of a pair.
enum class Rule : std::uint8_t {
  LOW8,  // bits 0..7, one byte
  BIT,   // bit `arg`, one byte holding 0 or 1
  COPY,  // `arg` consecutive registers, unchanged, two bytes each
  U16,   // unsigned, to float32, divided by `arg` in float32 unless it is 1
  S16,   // two's-complement 16-bit, to float32, divided likewise
  S32,   // (hi << 16 | lo) as two's-complement 32-bit, to float32, divided likewise
};

struct FieldRule {
  std::uint16_t offset;  // byte offset in the record
  Rule rule;
  std::uint16_t reg;  // first source register
  std::uint16_t arg;  // bit number, register count or divisor, by rule
};

constexpr unsigned width(Rule rule, unsigned arg) {
  return rule == Rule::LOW8 || rule == Rule::BIT ? 1u : rule == Rule::COPY ? 2u * arg : 4u;
}
constexpr unsigned registers(Rule rule, unsigned arg) {
  return rule == Rule::COPY ? arg : rule == Rule::S32 ? 2u : 1u;
}

// X(field, offset, rule, first register, arg), in ascending order of offset.
// clang-format off
#define HGM9420N_FIELD_MAP(X) \
  X(common_alarm_flags, 4, LOW8, 0, 0) \
  X(reg0_bit9, 5, BIT, 0, 9) \
  X(reg0_bit10, 6, BIT, 0, 10) \
  X(reg0_bit11, 7, BIT, 0, 11) \
  X(alarm_words, 8, COPY, 1, 60) \
  X(alarm_words, 128, COPY, 101, 40) \
  X(reg149_low, 208, LOW8, 149, 0) \
  X(reg150_low, 209, LOW8, 150, 0) \
  X(UAB, 210, S32, 155, 10) \
  X(UBC, 214, S32, 157, 10) \
  X(UCA, 218, S32, 159, 10) \
  X(UA, 222, S32, 161, 10) \
  X(UB, 226, S32, 163, 10) \
  X(UC, 230, S32, 165, 10) \
  X(UA_Phase, 234, U16, 167, 10) \
  X(UB_Phase, 238, U16, 168, 10) \
  X(UC_Phase, 242, U16, 169, 10) \
  X(reg170, 246, U16, 170, 10) \
  X(Generator_UAB, 250, S32, 175, 10) \
  X(Generator_UBC, 254, S32, 177, 10) \
  X(Generator_UCA, 258, S32, 179, 10) \
  X(Generator_UA, 262, S32, 181, 10) \
  X(Generator_UB, 266, S32, 183, 10) \
  X(Generator_UC, 270, S32, 185, 10) \
  X(Generator_UA_Phase, 274, U16, 187, 10) \
  X(Generator_UB_Phase, 278, U16, 188, 10) \
  X(Generator_UC_Phase, 282, U16, 189, 10) \
  X(reg190, 286, U16, 190, 10) \
  X(reg191, 290, U16, 191, 1) \
  X(reg192, 294, U16, 192, 100) \
  X(reg193, 298, U16, 193, 10) \
  X(ACurrent, 302, U16, 201, 10) \
  X(BCurrent, 306, U16, 202, 10) \
  X(CCurrent, 310, U16, 203, 10) \
  X(earthCurrent, 314, U16, 204, 10) \
  X(reg209_210, 318, S32, 209, 10) \
  X(reg211_212, 322, S32, 211, 10) \
  X(reg213_214, 326, S32, 213, 10) \
  X(reg215_216, 330, S32, 215, 10) \
  X(reg217_218, 334, S32, 217, 10) \
  X(reg219_220, 338, S32, 219, 10) \
  X(reg221_222, 342, S32, 221, 10) \
  X(reg223_224, 346, S32, 223, 10) \
  X(reg225_226, 350, S32, 225, 10) \
  X(reg227_228, 354, S32, 227, 10) \
  X(reg229_230, 358, S32, 229, 10) \
  X(reg231_232, 362, S32, 231, 10) \
  X(reg233, 366, S16, 233, 1000) \
  X(reg234, 370, S16, 234, 1000) \
  X(reg235, 374, S16, 235, 1000) \
  X(reg236, 378, S16, 236, 1000) \
  X(reg239, 382, S16, 239, 10) \
  X(reg246, 386, S16, 246, 10) \
  X(reg247, 390, U16, 247, 1) \
  X(battery_voltage, 394, S16, 248, 10) \
  X(reg249, 398, S16, 249, 10) \
  X(reg255, 402, S16, 255, 1) \
  X(reg257, 406, S16, 257, 1) \
  X(reg259, 410, S16, 259, 1) \
  X(reg267, 414, COPY, 267, 1) \
  X(reg268, 416, COPY, 268, 1) \
  X(reg269, 418, COPY, 269, 1) \
  X(reg270, 420, COPY, 270, 1) \
  X(reg271, 422, COPY, 271, 1) \
  X(reg272, 424, COPY, 272, 1) \
  X(reg273, 426, COPY, 273, 1) \
  X(reg274, 428, COPY, 274, 1) \
  X(reg275, 430, COPY, 275, 1) \
  X(reg276, 432, S16, 276, 10) \
  X(reg277_278, 436, S32, 277, 1) \
  X(reg295, 440, COPY, 295, 1) \
  X(reg296, 442, COPY, 296, 1) \
  X(reg297, 444, COPY, 297, 1) \
  X(reg298, 446, COPY, 298, 1) \
  X(reg299, 448, COPY, 299, 1) \
  X(reg300, 450, COPY, 300, 1) \
  X(reg301, 452, COPY, 301, 1) \
  X(reg302, 454, COPY, 302, 1) \
  X(reg305, 456, COPY, 305, 1) \
  X(reg306, 458, COPY, 306, 1) \
  X(reg307, 460, COPY, 307, 1) \
  X(reg308, 462, COPY, 308, 1) \
  X(reg309_310, 464, S32, 309, 1) \
  X(reg311_312, 468, S32, 311, 1) \
  X(reg313_314, 472, S32, 313, 1) \
  X(reg322, 476, COPY, 322, 1) \
  X(reg323, 478, COPY, 323, 1) \
  X(reg324, 480, COPY, 324, 1) \
  X(reg325, 482, COPY, 325, 1) \
  X(reg326, 484, COPY, 326, 1) \
  X(reg327, 486, COPY, 327, 1) \
  X(reg328, 488, COPY, 328, 1) \
  X(reg331, 490, COPY, 331, 1) \
  X(reg332, 492, COPY, 332, 1) \
  X(reg333, 494, COPY, 333, 1) \
  X(reg334, 496, COPY, 334, 1) \
  X(reg335, 498, COPY, 335, 1) \
  X(reg336, 500, COPY, 336, 1) \
  X(reg337, 502, COPY, 337, 1)

// clang-format on

#define HGM9420N_FIELD_RULE(field, offset, rule, reg, arg) FieldRule{offset, Rule::rule, reg, arg},
inline constexpr FieldRule kFieldMap[] = {HGM9420N_FIELD_MAP(HGM9420N_FIELD_RULE)};
#undef HGM9420N_FIELD_RULE
inline constexpr std::size_t kFieldCount = sizeof kFieldMap / sizeof kFieldMap[0];

// Every entry lies inside the struct member it names, with the member's own width.
#define HGM9420N_FIELD_CHECK(field, offset, rule, reg, arg)                                       \
  static_assert(                                                                                  \
      offsetof(HGM9420N_Data_t, field) <= (offset) &&                                             \
          (offset)-offsetof(HGM9420N_Data_t, field) + width(Rule::rule, arg) <=                   \
              sizeof(HGM9420N_Data_t::field) &&                                                   \
          (Rule::rule == Rule::COPY || sizeof(HGM9420N_Data_t::field) == width(Rule::rule, arg)), \
      "field map entry " #field " does not match the record");
HGM9420N_FIELD_MAP(HGM9420N_FIELD_CHECK)
#undef HGM9420N_FIELD_CHECK

// One read of the polling cycle and the entries of the field map it fills.
struct PollStep {
  std::uint16_t first_reg;
  std::uint16_t count;
  std::uint16_t first_byte;  // record bytes [first_byte, end_byte) are written by the step
  std::uint16_t end_byte;
  std::uint8_t first_entry;  // entries [first_entry, end_entry) of kFieldMap
  std::uint8_t end_entry;
};

namespace detail {
constexpr PollStep make_step(std::uint16_t first_reg, std::uint16_t count) {
  PollStep s{first_reg, count, 0, 0, 0, 0};
  bool seen = false;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const FieldRule& f = kFieldMap[i];
    if (f.reg < first_reg || f.reg >= first_reg + count) continue;
    if (!seen) {
      s.first_entry = static_cast<std::uint8_t>(i);
      s.first_byte = f.offset;
      seen = true;
    }
    s.end_entry = static_cast<std::uint8_t>(i + 1);
    s.end_byte = static_cast<std::uint16_t>(f.offset + width(f.rule, f.arg));
  }
  return s;
}
}  // namespace detail

inline constexpr PollStep kPollSteps[4] = {
    detail::make_step(0, 61),
    detail::make_step(101, 40),
    detail::make_step(149, 111),
    detail::make_step(267, 71),
};

namespace detail {
// The entries tile bytes 4..503 without gap or overlap, step after step, and every source
// register lies inside its step's read.
constexpr bool map_is_sound() {
  unsigned next = 4;
  std::size_t entry = 0;
  for (const PollStep& s : kPollSteps) {
    if (s.first_entry != entry || s.first_byte != next) return false;
    for (std::size_t i = s.first_entry; i < s.end_entry; ++i) {
      const FieldRule& f = kFieldMap[i];
      if (f.offset != next) return false;
      if (f.reg + registers(f.rule, f.arg) > s.first_reg + s.count) return false;
      next += width(f.rule, f.arg);
    }
    if (s.end_byte != next) return false;
    entry = s.end_entry;
  }
  return entry == kFieldCount && next == offsetof(HGM9420N_Data_t, time_stamp);
}
}  // namespace detail
static_assert(detail::map_is_sound(), "the field map must tile the record bytes 4..503");
static_assert(kPollSteps[0].first_byte == 4 && kPollSteps[0].end_byte == 128 &&
                  kPollSteps[1].end_byte == 208 && kPollSteps[2].end_byte == 414 &&
                  kPollSteps[3].end_byte == 504,
              "each read fills its own byte range");

// What decoding runs: the field map step by step, with neighbouring copies of consecutive
// registers into consecutive bytes merged into one copy, and runs of fields with the same rule
// and operand over consecutive registers into consecutive bytes merged into one operation that
// repeats `count` times.
struct DecodeOp {
  std::uint16_t offset;
  Rule rule;
  std::uint8_t count;  // fields in the run (a merged copy is one)
  std::uint16_t reg;
  std::uint16_t arg;
  float divisor;  // the conversions' divisor as float32 (dividing by 1 changes nothing)
};

template <std::size_t N>
struct DecodeProgram {
  DecodeOp ops[N] = {};
  std::uint8_t step_begin[5] = {};  // ops [step_begin[s], step_begin[s + 1]) decode step s
  std::size_t count = 0;
};

namespace detail {
constexpr DecodeProgram<kFieldCount> make_program() {
  DecodeProgram<kFieldCount> p;
  std::size_t& count = p.count;
  for (std::size_t s = 0; s < 4; ++s) {
    p.step_begin[s] = static_cast<std::uint8_t>(count);
    for (std::size_t i = kPollSteps[s].first_entry; i < kPollSteps[s].end_entry; ++i) {
      const FieldRule& f = kFieldMap[i];
      DecodeOp* last = count > p.step_begin[s] ? &p.ops[count - 1] : nullptr;
      if (last != nullptr && last->rule == Rule::COPY && f.rule == Rule::COPY &&
          last->reg + last->arg == f.reg && last->offset + 2 * last->arg == f.offset) {
        last->arg = static_cast<std::uint16_t>(last->arg + f.arg);
      } else if (last != nullptr && f.rule != Rule::COPY && last->rule == f.rule &&
                 last->arg == f.arg &&
                 last->reg + last->count * registers(f.rule, f.arg) == f.reg &&
                 last->offset + last->count * width(f.rule, f.arg) == f.offset) {
        ++last->count;
      } else {
        const bool divides = f.rule == Rule::U16 || f.rule == Rule::S16 || f.rule == Rule::S32;
        p.ops[count++] =
            DecodeOp{f.offset, f.rule, 1, f.reg, f.arg, divides ? static_cast<float>(f.arg) : 1.0f};
      }
    }
  }
  p.step_begin[4] = static_cast<std::uint8_t>(count);
  return p;
}

// The program in an array of its own length.
template <std::size_t N>
constexpr DecodeProgram<N> trim(const DecodeProgram<kFieldCount>& full) {
  DecodeProgram<N> p;
  for (std::size_t i = 0; i < N; ++i) p.ops[i] = full.ops[i];
  for (std::size_t s = 0; s < 5; ++s) p.step_begin[s] = full.step_begin[s];
  p.count = N;
  return p;
}
}  // namespace detail

inline constexpr DecodeProgram kDecodeProgram =
    detail::trim<detail::make_program().count>(detail::make_program());

// Stores the fields of poll step `step` (0..3) into `record` from the reply registers `regs`,
// where regs[k] holds register kPollSteps[step].first_reg + k.
void decode_step(unsigned char* record, int step, const std::uint16_t* regs);

}  // namespace hgm9420n
