// The four-step polling cycle driven by the host: requests, replies, and cycle closing.
#include <gtest/gtest.h>

#include "controller/hgm9420n.h"
#include "support/test_support.h"

namespace {

using testing_support::CoutCapture;
using testing_support::image_of;
using testing_support::Registers;
using testing_support::reply;
using testing_support::run_cycle;
using Bytes = standin::Bytes;
using Read = std::pair<std::int64_t, std::int64_t>;

class PollingCycleTest : public testing_support::HostTest {
 protected:
  // The (start, count) of each read request, in the order they were made.
  std::vector<Read> reads() const {
    std::vector<Read> found;
    for (const standin::Call* c : standin::host().of("modbus_read_registers")) {
      found.emplace_back(std::get<std::int64_t>(c->args[0]), std::get<std::int64_t>(c->args[1]));
    }
    return found;
  }
  Registers regs = [] {
    // Each register gets a distinct value, i*3+1, so a field copied from the wrong register shows.
    Registers r{};
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint16_t>(i * 3 + 1);
    return r;
  }();
  CoutCapture out;
};

TEST_F(PollingCycleTest, NewDeviceSettings) {
  HGM9420N d;
  EXPECT_EQ(d.DeviceType(), "hgm9420n");
  EXPECT_EQ(d.baud_rate, 9600);
  EXPECT_TRUE(d.host_option);
  // A new device makes no host call until RefreshStatus asks for the first read.
  EXPECT_TRUE(host().calls.empty()) << "no request before the first RefreshStatus";
}

TEST_F(PollingCycleTest, FourRepliesCompleteOneCycle) {
  HGM9420N d;
  EXPECT_EQ(d.RefreshStatus(), 1);
  EXPECT_EQ(d.poll_step, 1);
  EXPECT_EQ(ops(),
            (std::vector<std::string>{"SMDSPDevice::RefreshStatus", "modbus_read_registers"}));
  EXPECT_EQ(reads(), (std::vector<Read>{{0, 61}}));

  std::vector<int> results;
  for (int i = 0; i < 4; ++i) results.push_back(reply(d, regs));
  // Replies 1..3 store their step and request the next read, returning 1. The fourth returns 0 and
  // publishes the record once through SendSP.
  EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 0}));
  // The four ranges are 0..60, 101..140, 149..259 and 267..337, the last being where reg337 comes
  // from.
  EXPECT_EQ(reads(), (std::vector<Read>{{0, 61}, {101, 40}, {149, 111}, {267, 71}}));
  EXPECT_EQ(d.poll_step, 4);
  ASSERT_EQ(host().of("SendSP").size(), 1u);
  // RoundDone runs after the last field of the fourth read was stored.
  const Bytes published = std::get<Bytes>(host().of("SendSP")[0]->args[1]);
  EXPECT_EQ(published, image_of(d.data_));
  EXPECT_EQ(std::uint16_t{d.data_.reg337}, regs[337]);
  EXPECT_EQ(out.text(), "rvSize is 0\n");
}

TEST_F(PollingCycleTest, StoresThenRequestsThenAdvances) {
  HGM9420N d;
  // poll_step and a field of the step just stored, at each request
  std::vector<std::pair<int, std::uint16_t>> seen;
  // Called at each request. The first request (start 0) sees step 1 and an empty record. At start
  // 101 the step is still 1 while alarm_words[0] already holds regs[1]. So each reply stores
  // first, then requests, and only then advances.
  host().transport = [&](SPModbus&, int start, int) {
    const std::uint16_t field = start == 101   ? d.data_.alarm_words[0]
                                : start == 149 ? d.data_.alarm_words[60]
                                : start == 267 ? static_cast<std::uint16_t>(d.data_.reg149_low)
                                               : 0;
    seen.emplace_back(d.poll_step, field);
  };
  run_cycle(d, regs);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint16_t>>{
                      {1, 0}, {1, regs[1]}, {2, regs[101]}, {3, regs[149] & 0xFF}}));
}

TEST_F(PollingCycleTest, FifthReplyRepeatsTheLastRead) {
  HGM9420N d;
  run_cycle(d, regs);
  host().calls.clear();
  // A reply after the cycle re-stores the fourth read. It makes no request and no second SendSP.
  regs[300] = 0xBEEF;
  EXPECT_EQ(reply(d, regs), 0);
  EXPECT_EQ(std::uint16_t{d.data_.reg300}, 0xBEEF);
  EXPECT_EQ(d.poll_step, 4);
  EXPECT_TRUE(reads().empty());
  EXPECT_EQ(host().of("SendSP").size(), 1u);
}

TEST_F(PollingCycleTest, RepliesOutsideACycleAreIgnored) {
  for (const int step : {0, 5, -1}) {
    HGM9420N d;
    d.poll_step = step;
    // The buffer is filled so that any copy into the record would show in the image.
    std::fill(std::begin(d.reg_buffer), std::end(d.reg_buffer), 0xFFFF);
    // A poll_step outside 1..4 makes a reply store nothing, request nothing and return 1.
    EXPECT_EQ(d.process_payload(SPModbus::HOLDING_REGISTERS, 61), 1);
    EXPECT_EQ(image_of(d.data_), Bytes(511, 0));
    EXPECT_EQ(d.poll_step, step);
    EXPECT_TRUE(host().calls.empty());
  }
}

TEST_F(PollingCycleTest, RefreshRestartsFromAnyStep) {
  HGM9420N d;
  d.RefreshStatus();
  reply(d, regs);
  reply(d, regs);
  EXPECT_EQ(d.poll_step, 3);
  host().calls.clear();
  // RefreshStatus from step 3 goes back to the first read. The next reply stores the step-1 fields
  // and moves to step 2.
  d.RefreshStatus();
  EXPECT_EQ(reads(), (std::vector<Read>{{0, 61}}));
  Registers other{};
  other[0] = 0x00FF;
  other[1] = 0x4321;
  reply(d, other);
  EXPECT_EQ(d.data_.common_alarm_flags, 0xFF);
  EXPECT_EQ(std::uint16_t{d.data_.alarm_words[0]}, 0x4321);
  EXPECT_EQ(d.poll_step, 2);
  EXPECT_TRUE(host().of("SendSP").empty()) << "no cycle completed";
}

TEST_F(PollingCycleTest, ReplyKindAndCountDoNotMatter) {
  HGM9420N a, b;
  a.RefreshStatus();
  b.RefreshStatus();
  for (int i = 0; i < 4; ++i) {
    reply(a, regs);
    const standin::PendingRead p = host().pending.at(&b);
    // Device b is fed by hand from its own pending read, with a different kind and count.
    std::copy(regs.begin() + p.start, regs.begin() + p.start + p.count, b.reg_buffer);
    b.process_payload(SPModbus::COILS, 3);
  }
  Bytes ia = image_of(a.data_), ib = image_of(b.data_);
  // Only the first 504 of the 511 bytes are compared; the last 7 are left out.
  EXPECT_TRUE(std::equal(ia.begin(), ia.begin() + 504, ib.begin()));
}

TEST_F(PollingCycleTest, FailedReplyLeavesTheCycleWhereItStopped) {
  HGM9420N d;
  d.RefreshStatus();
  reply(d, regs);
  const Bytes before = image_of(d.data_);
  testing::internal::CaptureStdout();
  // A failed reply prints its message and returns 0. It leaves the step, the record and the
  // requests as they were: two reads, the first and the one after reply 1.
  EXPECT_EQ(d.on_error(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
  EXPECT_EQ(d.poll_step, 2);
  EXPECT_EQ(image_of(d.data_), before);
  EXPECT_EQ(reads().size(), 2u);
}

}  // namespace
