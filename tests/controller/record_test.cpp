// Decoding register replies into the record: the conversion rules and the byte range of each read.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "controller/field_map.h"
#include "controller/hgm9420n.h"
#include "support/record_from.h"
#include "support/test_support.h"

namespace {

using hgm9420n::kFieldMap;
using hgm9420n::kPollSteps;
using hgm9420n::Rule;
using testing_support::float_at;
using testing_support::image_of;
using testing_support::Registers;
using Bytes = std::vector<unsigned char>;

// Decodes one read of `regs` into `record`.
void decode(HGM9420N_Data_t& record, int step, const Registers& regs) {
  // The register pointer is advanced by the step's first register, so decode_step sees that step's
  // reply starting at index zero and writes into the raw bytes of the record.
  hgm9420n::decode_step(reinterpret_cast<unsigned char*>(&record), step,
                        regs.data() + kPollSteps[step].first_reg);
}

Bytes decode_all(const Registers& regs) {
  // Builds a whole record from the full register array through the support helper and returns its
  // bytes, so tests can compare fixed offsets of the stored layout.
  return image_of(testing_support::record_from(regs.data()));
}

Bytes bytes_at(const Bytes& image, std::size_t offset, std::size_t n) {
  // Copies n bytes starting at offset; the iterators are not checked, so the caller must keep
  // offset + n within the image.
  return Bytes(image.begin() + static_cast<long>(offset),
               image.begin() + static_cast<long>(offset + n));
}

TEST(Record, ThirtyTwoBitPairsConvertThenDivideInFloat32) {
  struct Case {
    std::uint16_t hi, lo;
    float expected;
  };
  // Worked cases for the field at 210, built from registers 155 and 156 with the high word first.
  // 0x00000900 is 2304, and divided by 10 gives 230.4. 0xFFFFFFFF is -1, giving -0.1. 0x7FFFFFFF
  // becomes 2147483648 in float before the division, giving 214748368.
  for (const Case& k : {Case{0x0000, 0x0900, 230.4f}, Case{0xFFFF, 0xFFFF, -0.1f},
                        Case{0x8000, 0x0000, -214748368.0f}, Case{0x7FFF, 0xFFFF, 214748368.0f}}) {
    Registers regs{};
    regs[155] = k.hi;
    regs[156] = k.lo;
    EXPECT_EQ(float_at(decode_all(regs), 210), k.expected) << std::hex << k.hi << ' ' << k.lo;
  }
  Registers regs{};
  regs[155] = 0x0000;
  regs[156] = 0x0900;
  // 230.4f is 0x43666666, and the record stores it little-endian.
  EXPECT_EQ(bytes_at(decode_all(regs), 210, 4), (Bytes{0x66, 0x66, 0x66, 0x43}));
  // Above 2^24 the low bits are lost before any division.
  regs[277] = 0x0100;
  regs[278] = 0x0001;
  // 0x01000001 is 16777217, which a float can only hold as 16777216, so this field must come out
  // at exactly 2^24.
  EXPECT_EQ(float_at(decode_all(regs), 436), 16777216.0f);
}

TEST(Record, RegisterZeroKeepsLowByteAndThreeBits) {
  // Register 0 fills bytes 4 to 7 with its low byte and then bits 9, 10 and 11, each as 0 or 1.
  // Bit 8 and bits 12 to 15 are dropped, as the 0x0100 and 0xF000 cases show.
  const std::pair<std::uint16_t, Bytes> cases[] = {{0xFFFF, {0xFF, 0x01, 0x01, 0x01}},
                                                   {0x0100, {0, 0, 0, 0}},
                                                   {0xF000, {0, 0, 0, 0}},
                                                   {0x0200, {0, 1, 0, 0}},
                                                   {0x0400, {0, 0, 1, 0}},
                                                   {0x08A5, {0xA5, 0, 0, 1}}};
  for (const auto& [value, expected] : cases) {
    Registers regs{};
    regs[0] = value;
    EXPECT_EQ(bytes_at(decode_all(regs), 4, 4), expected) << std::hex << value;
  }
}

TEST(Record, AlarmWordsAreCopiedLittleEndianInRegisterOrder) {
  Registers regs{};
  regs[1] = 0x1234;
  regs[60] = 0xBEEF;
  regs[101] = 0x0102;
  regs[140] = 0xCAFE;
  regs[149] = 0xAB77;
  regs[150] = 0x0188;
  const Bytes image = decode_all(regs);
  EXPECT_EQ(bytes_at(image, 8, 2), (Bytes{0x34, 0x12}));
  // Registers 60 and 101 land in adjacent bytes 126 and 128, so registers that are not contiguous
  // sit back to back in the record.
  EXPECT_EQ(bytes_at(image, 126, 2), (Bytes{0xEF, 0xBE}));
  EXPECT_EQ(bytes_at(image, 128, 2), (Bytes{0x02, 0x01}));
  EXPECT_EQ(bytes_at(image, 206, 2), (Bytes{0xFE, 0xCA}));
  // Only the low bytes of registers 149 and 150, 0x77 and 0x88, reach bytes 208 and 209.
  EXPECT_EQ(bytes_at(image, 208, 2), (Bytes{0x77, 0x88}));
}

// The value every rule gives for source registers all 0xFFFF.
struct AllOnes {
  Rule rule;
  // For the scaled rules, arg is the divisor, as the values below show: 65535 / 10 = 6553.5.
  unsigned arg;
  float value;
};
const AllOnes kAllOnes[] = {
    {Rule::U16, 10, 6553.5f}, {Rule::U16, 100, 655.35f},  {Rule::U16, 1, 65535.0f},
    {Rule::S16, 10, -0.1f},   {Rule::S16, 1000, -0.001f}, {Rule::S16, 1, -1.0f},
    {Rule::S32, 10, -0.1f},   {Rule::S32, 1, -1.0f},
};

// Each field, alone, from its own registers: only its bytes change (and those of the other fields
// of register 0), to the rule's value.
TEST(Record, EveryFieldReadsItsOwnRegistersByItsRule) {
  const Bytes zero = decode_all(Registers{});
  // With every register zero the decoded record is all 511 bytes zero, and the per-field checks
  // below rely on that as their baseline.
  EXPECT_EQ(zero, Bytes(511, 0));
  for (const auto& f : kFieldMap) {
    Registers regs{};
    // Only the registers the rule consumes are set, so a field that read past them would show zero
    // in its own value.
    for (unsigned k = 0; k < hgm9420n::registers(f.rule, f.arg); ++k) regs[f.reg + k] = 0xFFFF;
    const Bytes image = decode_all(regs);
    const unsigned w = hgm9420n::width(f.rule, f.arg);
    for (std::size_t i = 0; i < image.size(); ++i) {
      // The fields of register 0 share bytes 4 to 7, so setting register 0 for one of them also
      // sets its siblings.
      const bool shares_register_zero = f.reg == 0 && i >= 4 && i < 8;
      if ((i < f.offset || i >= f.offset + w) && !shares_register_zero) {
        ASSERT_EQ(image[i], 0) << "field at " << f.offset << " wrote byte " << i;
      }
    }
    switch (f.rule) {
      case Rule::LOW8:
        EXPECT_EQ(image[f.offset], 0xFF);
        break;
      case Rule::BIT:
        EXPECT_EQ(image[f.offset], 1);
        break;
      case Rule::COPY:
        EXPECT_EQ(bytes_at(image, f.offset, w), Bytes(w, 0xFF));
        break;
      // Scaled rules are looked up by both rule and argument. known catches a field whose
      // combination has no entry in kAllOnes, so that field cannot pass unchecked.
      default: {
        bool known = false;
        for (const AllOnes& a : kAllOnes) {
          if (a.rule != f.rule || a.arg != f.arg) continue;
          EXPECT_EQ(float_at(image, f.offset), a.value) << "field at " << f.offset;
          known = true;
        }
        EXPECT_TRUE(known) << "no expected value for the rule of the field at " << f.offset;
      }
    }
  }
}

// Each read writes exactly its own byte range, every byte of it.
TEST(Record, EachReadWritesExactlyItsByteRange) {
  // Each range ends where the next begins. No read touches bytes 0 to 3 (the device number) or
  // bytes 504 to 510 (the time stamp).
  const std::pair<unsigned, unsigned> ranges[] = {{4, 128}, {128, 208}, {208, 414}, {414, 504}};
  for (int step = 0; step < 4; ++step) {
    HGM9420N_Data_t r;
    // Filling with 0xA5 makes both kinds of byte visible: those left untouched and those written
    // as zero.
    std::memset(static_cast<void*>(&r), 0xA5, sizeof r);
    decode(r, step, Registers{});
    const Bytes image = image_of(r);
    for (unsigned i = 0; i < image.size(); ++i) {
      const bool inside = i >= ranges[step].first && i < ranges[step].second;
      ASSERT_EQ(image[i], inside ? 0x00 : 0xA5) << "step " << step + 1 << " byte " << i;
    }
  }
}

// These offsets are the byte positions the other tests index directly, such as 210 and 436.
TEST(Record, FieldMapOffsetsMatchTheLayout) {
  // A few fixed points of the stored format.
  EXPECT_EQ(offsetof(HGM9420N_Data_t, UAB), 210u);
  EXPECT_EQ(offsetof(HGM9420N_Data_t, battery_voltage), 394u);
  EXPECT_EQ(offsetof(HGM9420N_Data_t, reg267), 414u);
  EXPECT_EQ(offsetof(HGM9420N_Data_t, reg277_278), 436u);
  EXPECT_EQ(offsetof(HGM9420N_Data_t, reg309_310), 464u);
  EXPECT_EQ(offsetof(HGM9420N_Data_t, reg337), 502u);
  EXPECT_EQ(hgm9420n::kFieldCount, 99u);
}

}  // namespace
