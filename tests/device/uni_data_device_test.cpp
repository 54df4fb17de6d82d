// Closing a cycle (RoundDone) and restoring cached images, on a small record type and on the
// HGM9420N record.
#include "device/uni_data_device.h"

#include <gtest/gtest.h>

#include "controller/hgm9420n.h"
#include "support/test_support.h"

namespace {

using testing_support::CoutCapture;
using testing_support::image_of;
using Bytes = standin::Bytes;

#pragma pack(push, 1)
// Packed to 15 bytes with no padding: 4 for the device number, 4 of payload and 7 for the time
// stamp. This is the size 15 passed with each image below.
struct SmallRecord {
  std::uint32_t device_no;
  unsigned char payload[4];
  unsigned char time_stamp[7];
};
#pragma pack(pop)

// A device whose alarm pass makes one marked host call, so its place in the cycle shows.
class SmallDevice : public UniDataDevice<SmallRecord, SPModbus, 77> {
 public:
  // Returns 1 for any payload; the tests here drive only RoundDone.
  int process_payload(SPModbus::tab_type, unsigned int) override { return 1; }
  void RunCheckThreshold() override {
    // Snapshots the counter and the report flag as they stand when RoundDone calls the pass. The
    // marked CheckThreshold shows where the pass falls in the host call order.
    counter_in_pass = signal_counter;
    flag_in_pass = report_flag;
    CheckThreshold("pass", "", marker, 1);
  }
  std::uint16_t counter_in_pass = 0;
  bool flag_in_pass = true;
  float marker = 0.5f;
};

class RoundDoneTest : public testing_support::HostTest {};

TEST_F(RoundDoneTest, ClosesTheCycleInOrder) {
  SmallDevice d;
  d.data_.payload[0] = 0xAB;
  // 'missing' has no value, so it is skipped without a host call. 'unlisted' has a value but is
  // not a listed signal, so it is never reported.
  d.analog_signals = {"a", "missing", "b"};
  d.analog_values = {{"a", 1.5f}, {"b", 2.5f}, {"unlisted", 9.0f}};
  d.batch_rules.resize(2);
  // Both are set to values RoundDone must change, so the checks below can tell that it reset them.
  d.signal_counter = 99;
  d.report_flag = true;

  CoutCapture out;
  d.RoundDone();

  // The printed count is the number of batch rules, 2, taken before the rules are cleared.
  EXPECT_EQ(out.text(), "rvSize is 2\n");
  // The stamp is taken first. Then the image is sent, the host is reset and the device's pass
  // runs. Each listed analog signal is reported and checked, the batch rules are checked, and the
  // history is saved last.
  const std::vector<std::string> expected = {"get_ttime",
                                             "SendSP",
                                             "Reset",
                                             "CheckThreshold" /* the pass */,
                                             "CheckAOReport",
                                             "CheckThreshold",
                                             "CheckAOReport",
                                             "CheckThreshold",
                                             "DoBatchCheckThreshold",
                                             "SaveDeviceHistory"};
  EXPECT_EQ(ops(), expected);
  const auto& c = host().calls;
  const Bytes image = image_of(d.data_);
  // The image sent already carries the new time stamp; 77 is the device's template id and 15 its
  // size.
  EXPECT_EQ(c[1].args,
            (std::vector<standin::Arg>{std::int64_t{77}, image, std::int64_t{15}, false}));
  EXPECT_EQ(c[4].args, (std::vector<standin::Arg>{std::string("a"), 1.5}));
  EXPECT_EQ(c[5].args,
            (std::vector<standin::Arg>{std::string("a"), std::string(), 1.5, std::int64_t{1}}));
  EXPECT_EQ(c[6].args, (std::vector<standin::Arg>{std::string("b"), 2.5}));
  // The batch check receives the number of rules, 2.
  EXPECT_EQ(c[8].args, (std::vector<standin::Arg>{std::int64_t{2}}));
  EXPECT_EQ(c[9].args, (std::vector<standin::Arg>{image, std::int64_t{15}}));

  // The counter is set to 1 and the report flag cleared before the pass runs.
  EXPECT_EQ(d.counter_in_pass, 1);
  EXPECT_FALSE(d.flag_in_pass);
  EXPECT_TRUE(d.data_ready);
  EXPECT_TRUE(d.batch_rules.empty());
  EXPECT_FALSE(d.report_flag);
  EXPECT_EQ(d.analog_values.size(), 3u) << "a missing name adds no entry";
  // The stamp is the host's time value of last_update_time, copied unchanged.
  const ttime_t stamp = get_ttime(d.last_update_time);
  EXPECT_EQ(Bytes(d.data_.time_stamp, d.data_.time_stamp + 7), Bytes(stamp.begin(), stamp.end()));
  EXPECT_EQ(d.data_.payload[0], 0xAB);
}

TEST_F(RoundDoneTest, ReportFlagCollectsThisCyclesReportsAndBatchResult) {
  struct Case {
    bool report_a, report_b, batch, expected;
  };
  // The flag ends true when either report or the batch check returns true, and false otherwise,
  // whatever it held before.
  for (const Case& k : {Case{false, false, false, false}, Case{true, false, false, true},
                        Case{false, true, false, true}, Case{false, false, true, true},
                        Case{true, true, true, true}}) {
    host().reset();
    host().ao_report = [&](const std::string& name, float) {
      return name == "a" ? k.report_a : k.report_b;
    };
    host().batch_result = k.batch;
    SmallDevice d;
    d.analog_signals = {"a", "b"};
    d.analog_values = {{"a", 1.0f}, {"b", 2.0f}};
    d.report_flag = true;  // left over from an earlier cycle
    CoutCapture out;
    d.RoundDone();
    EXPECT_EQ(d.report_flag, k.expected) << k.report_a << k.report_b << k.batch;
    // Both reports and the batch run whatever the flag already holds.
    EXPECT_EQ(host().of("CheckAOReport").size(), 2u);
    EXPECT_EQ(host().of("DoBatchCheckThreshold").size(), 1u);
  }
}

TEST_F(RoundDoneTest, NoAnalogSignalsStillRunsBatchAndPrintsZero) {
  SmallDevice d;
  CoutCapture out;
  d.RoundDone();
  // With no signals and no rules the printed count is 0, and only the pass calls CheckThreshold.
  EXPECT_EQ(out.text(), "rvSize is 0\n");
  EXPECT_TRUE(host().of("CheckAOReport").empty());
  EXPECT_EQ(host().of("CheckThreshold").size(), 1u);  // the pass's own
  EXPECT_EQ(host().of("DoBatchCheckThreshold").size(), 1u);
}

TEST_F(RoundDoneTest, HostExceptionPassesThroughAfterEarlierStepsTookEffect) {
  SmallDevice d;
  d.signal_counter = 99;
  d.batch_rules.resize(1);
  // Reset is the third host call: everything before it has taken effect and everything after it is
  // skipped.
  host().fail_on("Reset");
  CoutCapture out;
  EXPECT_THROW(d.RoundDone(), standin::InjectedFault);
  EXPECT_TRUE(d.data_ready);
  EXPECT_EQ(ops(), (std::vector<std::string>{"get_ttime", "SendSP", "Reset"}));
  EXPECT_EQ(d.signal_counter, 99) << "steps after the failing call did not run";
  EXPECT_EQ(d.batch_rules.size(), 1u);
  // The rule count is printed only later in the cycle, so a failure at Reset prints nothing.
  EXPECT_EQ(out.text(), "");

  host().reset();
  // With the failure moved to the last call, the counter reset has already happened but the rules
  // are still kept.
  host().fail_on("SaveDeviceHistory");
  EXPECT_THROW(d.RoundDone(), standin::InjectedFault);
  EXPECT_EQ(d.batch_rules.size(), 1u) << "the rules are cleared only after the history is saved";
  EXPECT_EQ(d.signal_counter, 1);
}

TEST_F(RoundDoneTest, NewDeviceIsZeroedInModeOne) {
  HGM9420N d;
  // A new record is all zero, in mode 1 and not ready, and construction makes no host call.
  EXPECT_EQ(image_of(d.data_), Bytes(511, 0));
  EXPECT_EQ(d.b_mode_, 1);
  EXPECT_FALSE(d.data_ready);
  EXPECT_TRUE(host().calls.empty());
}

TEST_F(RoundDoneTest, LoadFromCacheTakesExactly511Bytes) {
  HGM9420N d;
  d.data_.reg337 = 0x1234;
  const Bytes before = image_of(d.data_);
  // Sizes on both sides of 511 are refused by both overloads without touching the record.
  for (const std::size_t size : {0u, 1u, 510u, 512u, 1022u}) {
    const Bytes image(size, 0x5A);
    EXPECT_FALSE(d.LoadFromCache(image.data(), static_cast<int>(size))) << size;
    EXPECT_FALSE(d.LoadFromCache(std::string(size, 'x'))) << size;
  }
  EXPECT_FALSE(d.LoadFromCache(nullptr, 511)) << "no image is no image";
  // A negative length is refused even with a 511-byte buffer.
  EXPECT_FALSE(d.LoadFromCache(Bytes(511).data(), -511));
  EXPECT_EQ(image_of(d.data_), before);
  EXPECT_FALSE(d.data_ready);
  EXPECT_TRUE(host().calls.empty());
}

TEST_F(RoundDoneTest, LoadFromCacheRunsTheWholeClose) {
  Bytes image(511);
  // The pattern differs at every offset, so any shifted or missing byte fails the comparison.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 + 1);
  for (const bool as_text : {false, true}) {
    host().reset();
    HGM9420N d;
    CoutCapture out;
    const bool taken = as_text ? d.LoadFromCache(std::string(image.begin(), image.end()))
                               : d.LoadFromCache(image.data(), 511);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(d.data_ready);
    const Bytes now = image_of(d.data_);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 504, now.begin()))
        << "all but the time stamp as loaded, device number included";
    EXPECT_EQ(host().of("SendSP").size(), 1u);
    EXPECT_EQ(host().of("SaveDeviceHistory").size(), 1u);
    // 275 is the number of boolean threshold checks the HGM9420N pass makes on each close, as
    // counted here.
    EXPECT_EQ(host().of("CheckThresholdBool").size(), 275u);
    // Both the send and the history carry the record after stamping, not the image as loaded.
    EXPECT_EQ(std::get<Bytes>(host().of("SendSP")[0]->args[1]), now);
    EXPECT_EQ(std::get<Bytes>(host().of("SaveDeviceHistory")[0]->args[0]), now);
  }
}

}  // namespace
