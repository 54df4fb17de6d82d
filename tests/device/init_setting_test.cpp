// Reading a device's settings: mode, alarm references, signal names and the trace lines.
#include <gtest/gtest.h>
#include <json/json.h>

#include "controller/hgm9420n.h"
#include "support/test_support.h"

namespace {

using testing_support::CoutCapture;
using Map = std::map<std::string, std::string>;

// Parses text as JSON; if the text is malformed it records a test failure with the reader's errors
// and still returns whatever was read.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

class InitSettingTest : public testing_support::HostTest {
 protected:
  // Applies `settings` and returns what was printed.
  std::string apply(const std::string& settings) {
    // Output is captured only while InitSetting runs, and the capture ends when this returns.
    CoutCapture out;
    EXPECT_TRUE(device.InitSetting(parse(settings)));
    return out.text();
  }
  void SetUp() override {
    HostTest::SetUp();
    // Set before each test so the device number copied into the record and printed in the trace is
    // always 7.
    device.device_no = 7;
  }
  HGM9420N device;
};

// Mode 3, given as text, plus one fully populated threshold entry.
const char* const kFull = R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": {
  "battery_voltage": {"SignalName": "Battery", "NMAlarmID": "A", "ID": "B", "SignalNumber": "C"}}})";

TEST_F(InitSettingTest, EmptyObjectSetsDeviceNumberOnly) {
  EXPECT_EQ(apply("{}"), "");
  // Even with no settings the device number reaches the record. The mode keeps its default of 1
  // and nothing is printed.
  EXPECT_EQ(std::uint32_t{device.data_.device_no}, 7u);
  EXPECT_EQ(device.b_mode_, 1);
  // The base class's InitSetting still receives the value, here serialized back as {}.
  ASSERT_EQ(host().of("SPModbus::InitSetting").size(), 1u);
  EXPECT_EQ(std::get<std::string>(host().of("SPModbus::InitSetting")[0]->args[0]), "{}");
}

TEST_F(InitSettingTest, ModeThreeReadsTheThresholdsWithTrace) {
  device.signal_levels["battery_voltage"] = 2;
  device.signal_values["battery_voltage"] = 12.5f;
  // The alarm reference joins NMAlarmID, ID and SignalNumber, each followed by ';'. The trace
  // reads the level and value from the host's maps by name.
  EXPECT_EQ(apply(kFull),
            "InitSetting 7 b_mode_:3\n"
            "here 1\n"
            "here 2\n"
            "here battery_voltage\n"
            "mobile:battery_voltage:A;B;C; level:2 value:12.5\n");
  EXPECT_EQ(device.b_mode_, 3);
  EXPECT_EQ(device.alarm_refs_, (Map{{"battery_voltage", "A;B;C;"}}));
  EXPECT_EQ(device.signal_names_, (Map{{"battery_voltage", "Battery"}}));
  // The whole value goes on to the host afterwards.
  EXPECT_EQ(host().calls.back().op, "SPModbus::InitSetting");
}

TEST_F(InitSettingTest, OtherModesSkipTheThresholds) {
  std::string settings = kFull;
  // Swaps the quoted mode to 2 in place.
  settings.replace(settings.find("\"3\""), 3, "\"2\"");
  EXPECT_EQ(apply(settings), "InitSetting 7 b_mode_:2\n");
  EXPECT_EQ(device.b_mode_, 2);
  EXPECT_TRUE(device.alarm_refs_.empty());
  EXPECT_TRUE(device.signal_names_.empty());
}

TEST_F(InitSettingTest, ModeIsDecimalTextConvertedLikeAtoi) {
  // The mode follows atoi: leading spaces are skipped and parsing stops at the first non-digit.
  // Text with no digits gives 0, and a sign is accepted.
  const std::pair<const char*, int> cases[] = {{"3", 3},   {" 3", 3}, {"03", 3},  {"3abc", 3},
                                               {"abc", 0}, {"", 0},   {"-2", -2}, {"12", 12}};
  for (const auto& [text, mode] : cases) {
    device.b_mode_ = 1;
    const std::string out = apply(std::string(R"({"appSetting": {"b_mode": ")") + text + "\"}}");
    EXPECT_EQ(device.b_mode_, mode) << '"' << text << '"';
    EXPECT_EQ(out.substr(0, out.find('\n')), "InitSetting 7 b_mode_:" + std::to_string(mode));
  }
}

TEST_F(InitSettingTest, ModeUntouchedWithoutAppSettingObjectOrBMode) {
  // Each of these leaves the mode alone and prints nothing, not even the mode line: a non-object
  // or null appSetting, a missing or null b_mode, and a key in the wrong case.
  for (const char* settings :
       {R"({"appSetting": "b_mode=3"})", R"({"appSetting": null})", R"({"appSetting": {}})",
        R"({"appSetting": {"b_mode": null}})", R"({"appsetting": {"b_mode": "3"}})"}) {
    device.b_mode_ = 5;
    EXPECT_EQ(apply(settings), "") << settings;
    EXPECT_EQ(device.b_mode_, 5) << settings;
  }
}

TEST_F(InitSettingTest, MissingOrNullPartsAreReportedAndLeftEmpty) {
  // An empty object reports all three reference parts missing, and a null counts as missing. A
  // non-object entry is announced but adds nothing. A missing SignalName is never reported.
  EXPECT_EQ(apply(R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": {
                        "bare": {}, "nulls": {"NMAlarmID": null, "ID": "x", "SignalName": null},
                        "scalar": 5}})"),
            "InitSetting 7 b_mode_:3\n"
            "here 1\n"
            "here 2\n"
            "here bare\n"
            "7 NMAlarmID is missing\n"
            "7 ID is missing\n"
            "7 SignalNumber is missing\n"
            "mobile:bare:;;; level:0 value:0\n"
            "here nulls\n"
            "7 NMAlarmID is missing\n"
            "7 SignalNumber is missing\n"
            "mobile:nulls:;x;; level:0 value:0\n"
            "here scalar\n");
  // Missing parts become empty text between the separators, and a name with no SignalName gets no
  // signal_names_ entry.
  EXPECT_EQ(device.alarm_refs_, (Map{{"bare", ";;;"}, {"nulls", ";x;;"}}));
  EXPECT_TRUE(device.signal_names_.empty());
  // The host's maps are read by subscript: unknown names gain zero entries.
  EXPECT_EQ(device.signal_levels, (std::map<std::string, int>{{"bare", 0}, {"nulls", 0}}));
  EXPECT_EQ(device.signal_values, (std::map<std::string, float>{{"bare", 0.0f}, {"nulls", 0.0f}}));
}

TEST_F(InitSettingTest, ModeThreeWithoutThresholdSetting) {
  // A null thresholdSetting stops after the first trace line, before 'here 2'.
  EXPECT_EQ(apply(R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": null})"),
            "InitSetting 7 b_mode_:3\nhere 1\n");
}

TEST_F(InitSettingTest, SecondCallKeepsModeAndEarlierEntries) {
  apply(R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": {
             "a": {"SignalName": "A1", "NMAlarmID": "1", "ID": "2", "SignalNumber": "3"},
             "b": {"SignalName": "B1", "NMAlarmID": "4", "ID": "5", "SignalNumber": "6"}}})");
  device.device_no = 8;
  apply(R"({"thresholdSetting": {"a": {"SignalName": "A2", "NMAlarmID": "9", "ID": "9",
            "SignalNumber": "9"}}})");
  // Without appSetting the stored mode stays 3, so thresholds are still read. Entry a is replaced
  // and entry b survives.
  EXPECT_EQ(device.b_mode_, 3);
  // The device number is copied again on every call.
  EXPECT_EQ(std::uint32_t{device.data_.device_no}, 8u);
  EXPECT_EQ(device.alarm_refs_, (Map{{"a", "9;9;9;"}, {"b", "4;5;6;"}}));
  EXPECT_EQ(device.signal_names_, (Map{{"a", "A2"}, {"b", "B1"}}));
}

TEST_F(InitSettingTest, JsonErrorsLeaveAndSkipTheHost) {
  CoutCapture out;
  // An object b_mode cannot be converted to text, so jsoncpp throws out of InitSetting.
  EXPECT_THROW(device.InitSetting(parse(R"({"appSetting": {"b_mode": {"x": 1}}})")),
               Json::LogicError);
  EXPECT_EQ(std::uint32_t{device.data_.device_no}, 7u) << "stored before the error";
  // The throw happens before the base class is called, so the host records no InitSetting.
  EXPECT_TRUE(host().of("SPModbus::InitSetting").empty());
}

}  // namespace
