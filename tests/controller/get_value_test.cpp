// Value lookup by key: readiness, staleness, the 22 keys and the refusals.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "controller/hgm9420n.h"
#include "controller/measurement_keys.h"
#include "support/test_support.h"

namespace {

using boost::posix_time::second_clock;
using boost::posix_time::seconds;
using testing_support::CoutCapture;
using testing_support::Registers;
using testing_support::run_cycle;

// The refusal messages, compared with the what() text of the out_of_range the device throws.
const std::string kNotReady = "数据未就绪";
const std::string kStale = "数据已超时";
const std::string kUnknown = "不支持变量";

// The value as text, or the refusal's message.
std::string lookup(const VDeviceInterface& d, const std::string& key, unsigned index = 0) {
  // Any exception other than std::out_of_range propagates and fails the test.
  try {
    return std::to_string(d.Get_Value(index, key));
  } catch (const std::out_of_range& e) {
    return e.what();
  }
}

class GetValueTest : public testing_support::HostTest {
 protected:
  // Looks `key` up with the record `age` seconds old; retried when the clock ticks meanwhile.
  std::string lookup_at_age(long age, const std::string& key) {
    // second_clock has one-second resolution. If the second changes between stamping and lookup,
    // the age would be off by one, which matters at the 60/61 boundary. The loop repeats until
    // both reads fall in the same second.
    for (;;) {
      const auto now = second_clock::local_time();
      device.last_update_time = now - seconds(age);
      const std::string result = lookup(device, key);
      if (second_clock::local_time() == now) return result;
    }
  }
  HGM9420N device;
  CoutCapture out;
};

TEST_F(GetValueTest, EveryKeyIsRefusedBeforeTheFirstCycle) {
  for (const std::string key : {"UAB", "earthCurrent", "nonsense", ""}) {
    EXPECT_EQ(lookup(device, key), kNotReady) << key;
  }
}

TEST_F(GetValueTest, KeysReturnTheirFieldsAfterACycle) {
  // Each key's field gets a distinct value: U16/10 fields from one register, S32/10 from a pair.
  Registers regs{};
  const std::pair<const char*, int> s32_keys[] = {{"UAB", 155},
                                                  {"UBC", 157},
                                                  {"UCA", 159},
                                                  {"UA", 161},
                                                  {"UB", 163},
                                                  {"UC", 165},
                                                  {"Generator_UAB", 175},
                                                  {"Generator_UBC", 177},
                                                  {"Generator_UCA", 179},
                                                  {"Generator_UA", 181},
                                                  {"Generator_UB", 183},
                                                  {"Generator_UC", 185}};
  const std::pair<const char*, int> u16_keys[] = {
      {"UA_Phase", 167},           {"UB_Phase", 168},           {"UC_Phase", 169},
      {"Generator_UA_Phase", 187}, {"Generator_UB_Phase", 188}, {"Generator_UC_Phase", 189},
      {"ACurrent", 201},           {"BCurrent", 202},           {"CCurrent", 203},
      {"earthCurrent", 204}};
  int n = 1;
  // Each S32 value goes into the register after the pair's start, as the 155/156 case below shows.
  // n runs on across both arrays, so UAB gets 2301 (230.1) and earthCurrent gets 2322 (232.2).
  for (const auto& [key, reg] : s32_keys)
    regs[static_cast<std::size_t>(reg + 1)] = static_cast<std::uint16_t>(2300 + n++);
  for (const auto& [key, reg] : u16_keys)
    regs[static_cast<std::size_t>(reg)] = static_cast<std::uint16_t>(2300 + n++);
  run_cycle(device, regs);
  n = 1;
  for (const auto& [key, reg] : s32_keys) {
    EXPECT_EQ(device.Get_Value(0, key), static_cast<float>(2300 + n++) / 10.0f) << key;
  }
  for (const auto& [key, reg] : u16_keys) {
    EXPECT_EQ(device.Get_Value(0, key), static_cast<float>(2300 + n++) / 10.0f) << key;
  }
  // 0x0900 in the low register is 230.4 exactly as stored; the first argument changes nothing.
  regs[155] = 0;
  // 0x0900 is 2304, read as 230.4 with the high register 155 at zero.
  regs[156] = 0x0900;
  run_cycle(device, regs);
  // The index is ignored, including the largest unsigned value.
  for (const unsigned index : {0u, 1u, 4242u, 0xFFFFFFFFu}) {
    EXPECT_EQ(device.Get_Value(index, "UAB"), 230.4f);
  }
}

TEST_F(GetValueTest, UnknownKeysAreRefusedOnAFreshRecord) {
  run_cycle(device, Registers{});
  // Keys match exactly, so case and spaces count. Record fields outside the key table, such as
  // battery_voltage, are refused as well.
  for (const std::string key :
       {"uab", "UAB ", " UAB", "", "reg170", "reg190", "battery_voltage", "device_no", "U"}) {
    EXPECT_EQ(lookup(device, key), kUnknown) << '"' << key << '"';
  }
  // The table holds 22 keys, so its last index is 21.
  EXPECT_EQ(hgm9420n::kMeasurementKeys[21].key, "earthCurrent");
}

TEST_F(GetValueTest, SixtySecondsPassSixtyOneRefuse) {
  run_cycle(device, Registers{});
  // The boundary is inclusive: 60 s old still answers, 61 s is stale.
  EXPECT_EQ(lookup_at_age(0, "UAB"), std::to_string(0.0f));
  EXPECT_EQ(lookup_at_age(60, "UAB"), std::to_string(0.0f));
  EXPECT_EQ(lookup_at_age(61, "UAB"), kStale);
  EXPECT_EQ(lookup_at_age(3600, "UAB"), kStale);
  // Staleness is reported before an unknown key.
  EXPECT_EQ(lookup_at_age(61, "nonsense"), kStale);
  // A clock set back (the stamp lies in the future) passes.
  EXPECT_EQ(lookup_at_age(-3600, "UAB"), std::to_string(0.0f));
  // A new cycle makes the record fresh again.
  device.last_update_time -= seconds(120);
  // The cycle stamps the record anew, undoing the 120 s set back above.
  run_cycle(device, Registers{});
  EXPECT_EQ(lookup(device, "UAB"), std::to_string(0.0f));
}

TEST_F(GetValueTest, CachedRecordAnswersAtOnce) {
  HGM9420N_Data_t image{};
  image.Generator_UA = 231.5f;
  image.ACurrent = 12.25f;
  // Loading the image makes the record ready and fresh, so it answers without a polling cycle.
  ASSERT_TRUE(device.LoadFromCache(reinterpret_cast<const unsigned char*>(&image), 511));
  EXPECT_EQ(device.Get_Value(0, "Generator_UA"), 231.5f);
  EXPECT_EQ(device.Get_Value(0, "ACurrent"), 12.25f);
}

TEST_F(GetValueTest, RefusalsChangeNothing) {
  run_cycle(device, Registers{});
  host().calls.clear();
  const auto stamp = device.last_update_time;
  // A refusal makes no host call and leaves the stamp and readiness untouched. The only output is
  // the line printed by the cycle.
  EXPECT_EQ(lookup(device, "nope"), kUnknown);
  EXPECT_TRUE(host().calls.empty());
  EXPECT_EQ(device.last_update_time, stamp);
  EXPECT_TRUE(device.data_ready);
  EXPECT_EQ(out.text(), "rvSize is 0\n");
}

}  // namespace
