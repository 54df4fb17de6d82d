// The host's line against a far end that misbehaves: every fault is a failed read, never data,
// and the next request gets its own reply.
#include "tools/host/line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "far_end.h"
#include "tools/common/backoff.h"
#include "tools/host/line_keeper.h"

namespace {

// A clock that moves only when slept on, by as long as asked.
class FakeClock : public tools::Clock {
 public:
  TimePoint now() const override { return now_; }
  bool sleep_for(std::chrono::milliseconds ms) const override {
    now_ += ms;
    slept.push_back(static_cast<long>(ms.count()));
    if (on_sleep) on_sleep(std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_));
    return true;
  }
  std::function<void(std::chrono::milliseconds)> on_sleep;
  mutable std::vector<long> slept;

 private:
  const TimePoint start_ = std::chrono::steady_clock::now();
  mutable TimePoint now_ = start_;
};

using benchhost::Line;
using benchhost::LineSettings;
using tool_test::FarEnd;
using Mode = FarEnd::Mode;

LineSettings settings_for(const FarEnd& far, int timeout_ms) {
  LineSettings s;
  s.serial.port = far.path();
  s.timeout_ms = timeout_ms;
  return s;
}

void fill(FarEnd& far) {
  for (std::size_t r = 0; r < far.regs.size(); ++r)
    far.regs[r] = static_cast<std::uint16_t>(1000 + r);
}

TEST(Line, EveryFaultFailsTheReadAndTheNextReplyIsTaken) {
  const struct {
    Mode mode;
    const char* why;
  } faults[] = {
      {Mode::kLate, "no reply within 100 ms"},
      {Mode::kOtherAddress,
       "a reply from address 2 does not answer the read of 40 registers from 101"},
      {Mode::kWrongCount, "a reply of 78 bytes does not answer"},
      {Mode::kDamaged, "damaged reply (CRC)"},
      {Mode::kException, "exception 2 in reply to the read of 40 registers from 101"},
      {Mode::kSilent, "no reply within 100 ms"},
  };
  for (const auto& f : faults) {
    FarEnd far;
    fill(far);
    far.late_ms = 250;
    Line line(settings_for(far, 100));
    far.mode = f.mode;
    std::uint16_t regs[125] = {};
    ASSERT_TRUE(line.send_read(1, 101, 40));
    EXPECT_EQ(line.receive(regs), Line::Reply::kFailed) << f.why;
    EXPECT_NE(line.error().find(f.why), std::string::npos) << line.error();
    EXPECT_EQ(regs[0], 0) << "nothing of a bad reply is taken";
    if (f.mode == Mode::kLate) {
      // The late reply arrives while nobody waits; it must not be taken for the next one.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    far.mode = Mode::kAnswer;
    ASSERT_TRUE(line.send_read(1, 0, 61));
    ASSERT_EQ(line.receive(regs), Line::Reply::kData) << f.why << ": " << line.error();
    EXPECT_EQ(regs[0], 1000);
    EXPECT_EQ(regs[60], 1060);
  }
}

TEST(Line, AVanishedFarEndIsGoneAndTheKeeperReopensIt) {
  const std::string link = ::testing::TempDir() + std::to_string(getpid()) + "_line_link";
  FarEnd far(link);
  fill(far);
  std::ostringstream log;
  FakeClock clock;
  bool came_back = false;
  benchhost::LineKeeper keeper(settings_for(far, 200), log, clock);
  keeper.open();
  std::uint16_t regs[125];
  Line* line = keeper.line();
  ASSERT_TRUE(line->send_read(1, 0, 61));
  ASSERT_EQ(line->receive(regs), Line::Reply::kData);

  far.vanish();
  const bool sent = line->send_read(1, 0, 61);
  const Line::Reply reply = sent ? line->receive(regs) : Line::Reply::kGone;
  EXPECT_EQ(reply, Line::Reply::kGone) << line->error();
  keeper.lost(line->error());
  // The far end comes back 1.5 s after it went: the first try (after 1 s) finds it still gone,
  // the second (2 s later) finds it back; the keeper's clock moves without sleeping.
  clock.on_sleep = [&](std::chrono::milliseconds elapsed) {
    if (elapsed >= std::chrono::milliseconds(1500) && !came_back) {
      far.come_back();
      came_back = true;
    }
  };
  line = keeper.line();
  EXPECT_EQ(clock.slept, (std::vector<long>{1000, 2000}));
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(line->send_read(1, 0, 61));
  ASSERT_EQ(line->receive(regs), Line::Reply::kData) << line->error();
  EXPECT_EQ(regs[5], 1005);
  const std::string said = log.str();
  EXPECT_NE(said.find(link + " is gone ("), std::string::npos) << said;
  EXPECT_NE(said.find(link + " is back (reopened after 3.0 s)"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  unlink(link.c_str());
}

TEST(Line, BackoffDoublesFromOneSecondToItsCeiling) {
  const tools::Backoff line = benchhost::LineKeeper::backoff();
  const long expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(line.wait(i).count(), expected[i]);
  // An absent controller: up to 60 s; each failure moves the next try on from its own time.
  tools::Backoff absent(std::chrono::seconds(1), std::chrono::seconds(60));
  const tools::Clock::TimePoint t0{};
  for (int i = 0; i < 8; ++i) absent.failed(t0 + std::chrono::seconds(i));
  EXPECT_EQ(absent.due() - t0, std::chrono::seconds(7 + 60));
  absent.succeeded();
  absent.failed(t0);
  EXPECT_EQ(absent.due() - t0, std::chrono::seconds(1));
}

}  // namespace
