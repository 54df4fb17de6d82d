// The alarm pass: the 276 host calls of every completed record.
#include <gtest/gtest.h>

#include <set>

#include "alarms/alarm_table.h"
#include "controller/hgm9420n.h"
#include "support/test_support.h"

namespace {

using testing_support::CoutCapture;
using testing_support::Registers;
using testing_support::run_cycle;

// Registers and bits that raise no check.
const std::map<int, std::set<int>> kUntested = {
    {0, {5, 6, 8, 10, 11, 12, 13, 14, 15}},
    {2, {3, 4, 5, 6}},
    {4, {0, 1, 2}},
    {5, {0, 1, 2, 3, 12, 13, 14}},
    {13, {9, 10, 11, 12, 13, 14, 15}},
    {14, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {15, {0, 1, 6, 8, 9, 10, 11, 12, 14, 15}},
    {20, {11, 12, 13, 14, 15}}};
// The first row of each register (register 14 has none).
const std::map<int, int> kFirstRow = {{0, 1},    {1, 8},    {2, 24},   {3, 36},   {4, 52},
                                      {5, 65},   {6, 74},   {7, 90},   {8, 106},  {9, 122},
                                      {10, 138}, {11, 154}, {12, 170}, {13, 186}, {15, 195},
                                      {16, 201}, {17, 217}, {18, 233}, {19, 249}, {20, 265}};

// A register missing from kUntested has all 16 bits tested; otherwise a bit is tested unless it is
// listed. Register 14 lists all 16 bits, so none of its bits is tested.
bool tested(int reg, int bit) {
  const auto it = kUntested.find(reg);
  return it == kUntested.end() || it->second.count(bit) == 0;
}

// The row (1..275) that tests register `reg`, bit `bit`: rows run in register and bit order.
int row_of(int reg, int bit) {
  // Starts at the register's first row and adds one for each tested bit below `bit`. The bit
  // itself is not checked, so callers test it first. For example, register 0, bit 9: row 1 plus
  // tested bits 0,1,2,3,4,7 gives row 7. kFirstRow.at throws for register 14, which is safe only
  // because no bit of it is ever tested.
  int n = kFirstRow.at(reg);
  for (int b = 0; b < bit; ++b) n += tested(reg, b) ? 1 : 0;
  return n;
}

// The arguments 1..6 of one CheckThresholdBool call. Argument 0 is checked to be 1 in pass() and
// is not kept.
struct BoolCall {
  std::string id, code, text, text2;
  bool state;
  std::int64_t signal;
};

class AlarmPassTest : public testing_support::HostTest {
 protected:
  // Runs one cycle on `regs` and returns the pass's boolean calls, checking the pass's shape.
  std::vector<BoolCall> pass(const Registers& regs) {
    // Clears the record so that the search below only sees this cycle's calls.
    host().calls.clear();
    run_cycle(device, regs);
    std::vector<BoolCall> out;
    const auto& calls = host().calls;
    // A pass begins with the one CheckThreshold for the battery voltage. It is followed by a run
    // of CheckThresholdBool calls, one per row, and the loop stops at the first call of any other
    // operation.
    const auto first = std::find_if(calls.begin(), calls.end(), [](const standin::Call& c) {
      return c.op == "CheckThreshold";
    });
    EXPECT_NE(first, calls.end());
    EXPECT_EQ(first->args[0], standin::Arg(std::string("battery_voltage")));
    EXPECT_EQ(first->args[1], standin::Arg(std::string("启动电池电压")));
    EXPECT_EQ(first->args[3], standin::Arg(std::int64_t{1}));
    // Read as double because the host widens float arguments exactly.
    battery = std::get<double>(first->args[2]);
    for (auto it = first + 1; it != calls.end() && it->op == "CheckThresholdBool"; ++it) {
      EXPECT_EQ(it->args[0], standin::Arg(std::int64_t{1}));
      out.push_back(BoolCall{std::get<std::string>(it->args[1]), std::get<std::string>(it->args[2]),
                             std::get<std::string>(it->args[3]), std::get<std::string>(it->args[4]),
                             std::get<bool>(it->args[5]), std::get<std::int64_t>(it->args[6])});
    }
    EXPECT_EQ(out.size(), 275u);
    return out;
  }
  static std::vector<bool> states(const std::vector<BoolCall>& calls) {
    std::vector<bool> s;
    for (const BoolCall& c : calls) s.push_back(c.state);
    return s;
  }
  HGM9420N device;
  double battery = 0;
  CoutCapture captured_;
};

// With all bits clear, only row 7 (index 6) is raised, because it tests its bit for not being one.
// After one pass the counter stands one past the last signal number used, 274.
TEST_F(AlarmPassTest, AllZeroRecordRaisesOnlyManualControl) {
  const auto calls = pass(Registers{});
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].state, i == 6) << i + 1;
  EXPECT_EQ(calls[6].text, "手动控制状态");
  EXPECT_EQ(battery, 0.0);
  EXPECT_EQ(device.signal_counter, 275);
}

TEST_F(AlarmPassTest, EveryTestedBitSetRaisesAllButManualControl) {
  Registers regs{};
  // Registers 0..20 hold every row's source bit. Register 248 carries the battery voltage in
  // tenths, so 245 is reported as 24.5.
  for (int r = 0; r <= 20; ++r) regs[static_cast<std::size_t>(r)] = 0xFFFF;
  regs[248] = 245;  // 24.5 V
  const auto calls = pass(regs);
  // Row 7 is the inverted one, so setting its bit 9 clears it while every other row is raised.
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].state, i != 6) << i + 1;
  EXPECT_EQ(battery, static_cast<double>(24.5f));
}

TEST_F(AlarmPassTest, SignalNumbersRunWithRowSevenFixed) {
  // Rows 1..6 take 1..6, and row 7 is fixed at 1 without advancing the count. Rows 8..275
  // therefore take 7..274. The second cycle shows the numbering restarts on each pass.
  std::vector<std::int64_t> expected = {1, 2, 3, 4, 5, 6, 1};
  for (std::int64_t n = 7; n <= 274; ++n) expected.push_back(n);
  for (int cycle = 0; cycle < 2; ++cycle) {
    std::vector<std::int64_t> got;
    for (const BoolCall& c : pass(Registers{})) got.push_back(c.signal);
    EXPECT_EQ(got, expected) << "cycle " << cycle;
  }
}

TEST_F(AlarmPassTest, SecondTextEqualsTextButForRow186) {
  const auto calls = pass(Registers{});
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Row 186 (index 185) is the only row whose second text is its text with a tab appended.
    EXPECT_EQ(calls[i].text2, i == 185 ? calls[i].text + "\t" : calls[i].text) << i + 1;
  }
  EXPECT_EQ(calls[185].text, "AIN24 2传感器23开路");
  EXPECT_EQ(calls[274].text, "BAC150CAN通信失败");
  // The last row gets 274, not 275, because row 7 consumes no number.
  EXPECT_EQ(calls[274].signal, 274);
}

// Every bit of registers 0..20 alone: a tested bit flips exactly its own row, an untested bit
// changes no argument of any call.
TEST_F(AlarmPassTest, EachBitFlipsOnlyItsOwnRow) {
  // Each single-bit record is compared with the all-zero baseline. For example, register 1 bit 0
  // is row 8, so only index 7 may flip. The ASSERTs stop at the first changed text or signal.
  const auto baseline = pass(Registers{});
  for (int reg = 0; reg <= 20; ++reg) {
    for (int bit = 0; bit < 16; ++bit) {
      Registers regs{};
      regs[static_cast<std::size_t>(reg)] = static_cast<std::uint16_t>(1u << bit);
      const auto calls = pass(regs);
      std::vector<bool> expected = states(baseline);
      if (tested(reg, bit)) {
        const std::size_t at = static_cast<std::size_t>(row_of(reg, bit) - 1);
        expected[at] = !expected[at];
      }
      EXPECT_EQ(states(calls), expected) << "register " << reg << " bit " << bit;
      for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].text, baseline[i].text);
        ASSERT_EQ(calls[i].signal, baseline[i].signal);
      }
    }
  }
}

TEST_F(AlarmPassTest, RegistersBeyondTwentyChangeNothing) {
  const auto baseline = states(pass(Registers{}));
  // Registers past 20, including those in the later read ranges, feed no row even when fully set.
  for (const int reg : {21, 40, 60, 101, 120, 140}) {
    Registers regs{};
    regs[static_cast<std::size_t>(reg)] = 0xFFFF;
    EXPECT_EQ(states(pass(regs)), baseline) << reg;
  }
}

TEST_F(AlarmPassTest, RegisterZeroCases) {
  struct Case {
    std::uint16_t value;
    std::vector<bool> rows1to7;
  };
  // 0x0080 is bit 7, which raises row 6. 0x0200 is bit 9, which clears row 7. 0x0060 has only
  // untested bits 5 and 6. 0x009F covers bits 0..4 and 7, which are rows 1..6. Row 7 stays raised
  // whenever bit 9 is clear.
  const Case cases[] = {
      {0x0080, {false, false, false, false, false, true, true}},
      {0x0200, {false, false, false, false, false, false, false}},
      {0x0060, {false, false, false, false, false, false, true}},
      {0x009F, {true, true, true, true, true, true, true}},
  };
  for (const Case& k : cases) {
    Registers regs{};
    regs[0] = k.value;
    const auto s = states(pass(regs));
    EXPECT_EQ(std::vector<bool>(s.begin(), s.begin() + 7), k.rows1to7) << std::hex << k.value;
  }
}

TEST_F(AlarmPassTest, CachedRecordRunsTheSamePass) {
  Registers regs{};
  // Bits 0 and 15 of register 1 are rows 8 and 23; register 20 bit 10 is row 275.
  regs[1] = 0x8001;
  regs[20] = 0x0400;
  const auto after_cycle = pass(regs);
  HGM9420N_Data_t image = device.data_;
  HGM9420N other;
  host().calls.clear();
  // A fresh device fed the 511-byte record image runs the same pass at once. Its states and signal
  // numbers must match the polled device's first cycle.
  ASSERT_TRUE(other.LoadFromCache(reinterpret_cast<const unsigned char*>(&image), 511));
  std::size_t i = 0;
  for (const standin::Call* c : host().of("CheckThresholdBool")) {
    ASSERT_LT(i, after_cycle.size());
    EXPECT_EQ(std::get<bool>(c->args[5]), after_cycle[i].state) << i + 1;
    EXPECT_EQ(std::get<std::int64_t>(c->args[6]), after_cycle[i].signal) << i + 1;
    ++i;
  }
  EXPECT_EQ(i, 275u);
  EXPECT_EQ(host().of("CheckThreshold").size(), 1u);
}

TEST_F(AlarmPassTest, HostExceptionStopsThePassWhereItWas) {
  struct Case {
    const char* op;
    int nth;
    std::uint16_t counter;  // signal_counter after the throw
    std::size_t bool_calls;
  };
  // The failing call is recorded before it throws, so it is counted in bool_calls. The counter
  // starts at 1 and each row advances it before its call, except row 7. For example, rows 8 and 9
  // take 7 and 8, and row 10 takes 9 and leaves 10.
  const Case cases[] = {
      {"CheckThreshold", 1, 1, 0},         // before any row
      {"CheckThresholdBool", 1, 2, 1},     // row 1 had advanced the counter
      {"CheckThresholdBool", 7, 7, 7},     // row 7 is fixed: nothing advanced
      {"CheckThresholdBool", 10, 10, 10},  // row 10 took 9 and advanced
      {"CheckThresholdBool", 275, 275, 275},
  };
  for (const Case& k : cases) {
    host().reset();
    HGM9420N d;
    host().fail_on(k.op, k.nth);
    EXPECT_THROW(run_cycle(d, Registers{}), standin::InjectedFault) << k.op << k.nth;
    EXPECT_EQ(d.signal_counter, k.counter) << k.op << k.nth;
    EXPECT_EQ(host().of("CheckThresholdBool").size(), k.bool_calls) << k.op << k.nth;
    // The exception escapes the cycle before the record would be saved to history.
    EXPECT_TRUE(host().of("SaveDeviceHistory").empty());
  }
}

}  // namespace
