// hgm9420n-decode on record files: values from known registers, alarms present, time stamps,
// truncated and empty files.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "run_tool.h"
#include "standin/ttime_layout.h"
#include "support/record_from.h"

namespace {

using tool_test::json_lines;
using tool_test::Result;
using tool_test::write_file;

Result decode(const std::string& args) {
  return tool_test::run(HGM9420N_DECODE, args);
}
std::vector<Json::Value> lines(const std::string& out) {
  return json_lines(out);
}

// A record decoded from a known register image, with a stamp in the stand-in host's layout.
std::string record_bytes(std::uint32_t device_no) {
  std::uint16_t regs[338] = {};
  regs[0] = 0x0001;    // common alarm; bit 9 clear: manual control
  regs[1] = 0x8000;    // ECU communication failure
  regs[156] = 0x0900;  // UAB 230.4
  regs[201] = 123;     // ACurrent 12.3
  regs[248] = 0xFFFF;  // battery_voltage -0.1
  regs[277] = 0x0100;
  regs[278] = 0x0001;  // reg277_278 16777216
  HGM9420N_Data_t r = testing_support::record_from(regs);
  r.device_no = device_no;
  const auto stamp = standin::encode_ttime({2026, 12, 15, 14, 30, 5});
  std::memcpy(r.time_stamp, stamp.data(), 7);
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

TEST(Decode, KnownRegistersDecodeToTheirValuesAndAlarms) {
  const std::string path = write_file("two.bin", record_bytes(7) + record_bytes(8));
  const Result run = decode(path);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto records = lines(run.out);
  ASSERT_EQ(records.size(), 2u);
  const Json::Value& r = records[0];
  EXPECT_EQ(r["device_no"].asUInt(), 7u);
  EXPECT_EQ(records[1]["device_no"].asUInt(), 8u);
  EXPECT_EQ(r["time_stamp"]["hex"].asString(), "ea070c0f0e1e05");
  EXPECT_EQ(r["time_stamp"]["time"].asString(), "2026-12-15 14:30:05");
  EXPECT_EQ(static_cast<float>(r["UAB"].asDouble()), 230.4f);
  EXPECT_EQ(static_cast<float>(r["ACurrent"].asDouble()), 12.3f);
  EXPECT_EQ(static_cast<float>(r["battery_voltage"].asDouble()), -0.1f);
  EXPECT_EQ(r["reg277_278"].asDouble(), 16777216.0);
  EXPECT_EQ(r["alarm_words"][0].asUInt(), 0x8000u);
  EXPECT_NE(run.out.find("\"UAB\":230.399994"), std::string::npos) << "9 significant digits";
  const Json::Value& alarms = r["alarms"];
  ASSERT_EQ(alarms.size(), 3u);
  EXPECT_EQ(alarms[0]["text"].asString(), "公共报警");
  EXPECT_EQ(alarms[0]["signal"].asUInt(), 1u);
  EXPECT_EQ(alarms[1]["text"].asString(), "手动控制状态");
  EXPECT_EQ(alarms[1]["id"].asString(), "HGM9420N_5");
  EXPECT_EQ(alarms[1]["code"].asString(), "05023");
  EXPECT_EQ(alarms[1]["signal"].asUInt(), 1u);
  EXPECT_EQ(alarms[2]["text"].asString(), "ECU通信失败");
  EXPECT_EQ(alarms[2]["signal"].asUInt(), 22u);
}

TEST(Decode, CsvHasOneRowPerImage) {
  const std::string path = write_file("csv.bin", record_bytes(7) + record_bytes(9));
  const Result run = decode("--csv " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream in(run.out);
  std::string header, first, second, extra;
  std::getline(in, header);
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_FALSE(std::getline(in, extra));
  EXPECT_EQ(header.rfind("file,index,time_stamp,device_no,common_alarm_flags,", 0), 0u) << header;
  EXPECT_NE(first.find(",2026-12-15 14:30:05,7,1,0,0,0,0,0,230.399994,"), std::string::npos)
      << first;
  EXPECT_NE(second.find(",9,"), std::string::npos);
}

TEST(Decode, TruncatedEmptyAndMissingFiles) {
  const std::string truncated =
      write_file("cut.bin", record_bytes(7) + record_bytes(8).substr(0, 100));
  Result run = decode(truncated);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("size 611 is not a multiple of 511"), std::string::npos) << run.err;

  run = decode("--partial " + truncated);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(lines(run.out).size(), 1u);
  EXPECT_NE(run.err.find("100 bytes left over"), std::string::npos) << run.err;

  run = decode(write_file("empty.bin", ""));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("empty"), std::string::npos);

  run = decode(::testing::TempDir() + "no-such-file.bin");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot be read"), std::string::npos);
}

TEST(Decode, VocabularyAndKeys) {
  Result run = decode("--vocabulary");
  ASSERT_EQ(run.status, 0);
  std::istringstream in(run.out);
  std::vector<std::string> rows;
  for (std::string l; std::getline(in, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), 277u) << "header, battery voltage, 275 rows";
  EXPECT_EQ(rows[1], "0,,248,,threshold,battery_voltage,,启动电池电压,");
  EXPECT_EQ(rows[8], "7,1,0,9,not 1,HGM9420N_5,05023,手动控制状态,手动控制状态");
  EXPECT_EQ(rows[187],
            "186,185,13,0,set,HGM9420N_38,05024,AIN24 2传感器23开路,\"AIN24 2传感器23开路\t\"");
  EXPECT_EQ(rows[276], "275,274,20,10,set,HGM9420N_39,05024,BAC150CAN通信失败,BAC150CAN通信失败");

  run = decode("--keys");
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("UAB,UAB,210,V\n"), std::string::npos);
  EXPECT_NE(run.out.find("Generator_UA_Phase,Generator_UA_Phase,274,°\n"), std::string::npos);
  EXPECT_NE(run.out.find("earthCurrent,earthCurrent,314,A\n"), std::string::npos);
}

}  // namespace
