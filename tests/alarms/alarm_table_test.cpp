// The alarm vocabulary: facts the table must hold, checked against fixed points of the vocabulary.
#include "alarms/alarm_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using hgm9420n::AlarmRow;
using hgm9420n::kAlarmRows;
using hgm9420n::Numbering;
using hgm9420n::SecondText;

// Rows are numbered from 1; at() throws for any n outside 1..275.
const AlarmRow& row(int n) {
  return kAlarmRows.at(static_cast<std::size_t>(n - 1));
}

TEST(AlarmTable, SpotRowsCarryTheirVocabulary) {
  struct Spot {
    int row, reg, bit;
    const char* id;
    const char* code;
    const char* text;
  };
  // Row 73 (register 5, bit 15) reports under HGM9420N_0 like row 1, although it is far from
  // register 0.
  const Spot spots[] = {
      {1, 0, 0, "HGM9420N_0", "05024", "公共报警"},
      {6, 0, 7, "HGM9420N_4", "05024", "公共闭锁报警"},
      {7, 0, 9, "HGM9420N_5", "05023", "手动控制状态"},
      {8, 1, 0, "HGM9420N_6", "05006", "紧急停机告警"},
      {16, 1, 8, "HGM9420N_14", "05016", "启动失败故障告警"},
      {23, 1, 15, "HGM9420N_21", "05024", "ECU通信失败"},
      {37, 3, 1, "HGM9420N_32", "05024", "燃油位低"},
      {73, 5, 15, "HGM9420N_0", "05024", "开关转换失败"},
      {74, 6, 0, "HGM9420N_38", "05024", "开关量输入口1"},
      {154, 11, 0, "HGM9420N_38", "05024", "AIN24 传感器23低"},
      {186, 13, 0, "HGM9420N_38", "05024", "AIN24 2传感器23开路"},
      {200, 15, 13, "HGM9420N_39", "05024", "SGE02-4G通信失败"},
      {201, 16, 0, "HGM9420N_38", "05024", "AIN16M02 1通信失败"},
      {275, 20, 10, "HGM9420N_39", "05024", "BAC150CAN通信失败"},
  };
  for (const Spot& s : spots) {
    const AlarmRow& r = row(s.row);
    EXPECT_EQ(r.reg, s.reg) << s.row;
    EXPECT_EQ(r.bit, s.bit) << s.row;
    // Identifier, code and text are looked up through the row, not stored as plain fields checked
    // here.
    EXPECT_STREQ(hgm9420n::alarm_id(r), s.id) << s.row;
    EXPECT_STREQ(hgm9420n::alarm_code(r), s.code) << s.row;
    EXPECT_STREQ(hgm9420n::alarm_text(r), s.text) << s.row;
  }
}

TEST(AlarmTable, OnlyRowSevenIsInvertedAndFixed) {
  for (int n = 1; n <= 275; ++n) {
    // Row 7 alone is both inverted and numbered with a fixed 1; row 186 alone has the tab second
    // text.
    EXPECT_EQ(row(n).test == hgm9420n::Test::kNotOne, n == 7) << n;
    EXPECT_EQ(row(n).numbering == Numbering::kFixed1, n == 7) << n;
    EXPECT_EQ(row(n).second_text == SecondText::kTab, n == 186) << n;
  }
}

TEST(AlarmTable, CodesAndIdentifiers) {
  std::map<std::string, int> codes;
  for (const AlarmRow& r : kAlarmRows) ++codes[hgm9420n::alarm_code(r)];
  // The shared code covers 266 rows, and the nine single codes below cover one row each. That
  // makes 275 rows and 10 codes in all.
  EXPECT_EQ(codes["05024"], 266);
  const std::map<std::string, int> single = {{"05001", 9},  {"05002", 10}, {"05006", 8},
                                             {"05016", 16}, {"05023", 7},  {"05025", 14},
                                             {"05026", 15}, {"05028", 12}, {"05029", 13}};
  for (const auto& [code, at] : single) {
    EXPECT_EQ(codes[code], 1) << code;
    // Each single code must sit on exactly the row listed, not merely occur once.
    EXPECT_STREQ(hgm9420n::alarm_code(row(at)), code.c_str());
  }
  EXPECT_EQ(codes.size(), 10u);

  std::set<std::string> ids;
  for (const AlarmRow& r : kAlarmRows) ids.insert(hgm9420n::alarm_id(r));
  std::set<std::string> expected;
  for (int i = 0; i <= 39; ++i) {
    // 39 identifiers: 0..39 with 31 left out.
    if (i != 31) expected.insert("HGM9420N_" + std::to_string(i));
  }
  EXPECT_EQ(ids, expected);
  // From register 6 on, bits 0..3 carry HGM9420N_38 and bits 4..15 HGM9420N_39.
  for (int n = 74; n <= 275; ++n) {
    EXPECT_STREQ(hgm9420n::alarm_id(row(n)), row(n).bit < 4 ? "HGM9420N_38" : "HGM9420N_39") << n;
    EXPECT_STREQ(hgm9420n::alarm_code(row(n)), "05024") << n;
  }
  // Register 5 reports under HGM9420N_0, like row 1.
  for (int n = 65; n <= 73; ++n) EXPECT_STREQ(hgm9420n::alarm_id(row(n)), "HGM9420N_0") << n;
}

TEST(AlarmTable, TextsAreUniqueAndRowsFollowRegisterAndBitOrder) {
  std::set<std::string> texts;
  for (const AlarmRow& r : kAlarmRows) texts.insert(hgm9420n::alarm_text(r));
  // All 275 texts differ, so a text alone names its row.
  EXPECT_EQ(texts.size(), 275u);
  std::set<std::pair<int, int>> sources;
  for (int n = 2; n <= 275; ++n) {
    const AlarmRow& a = row(n - 1);
    const AlarmRow& b = row(n);
    // A strict (register, bit) order between neighbours already rules out duplicates; the set
    // below checks the same from the other side.
    EXPECT_TRUE(a.reg < b.reg || (a.reg == b.reg && a.bit < b.bit)) << n;
  }
  for (const AlarmRow& r : kAlarmRows) sources.insert({r.reg, r.bit});
  EXPECT_EQ(sources.size(), 275u) << "no bit is tested twice";
}

}  // namespace
