// The README's record layout table is the one the field map gives.
#include "tools/record_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// The begin marker includes its newline, so the compared text starts on the line after it and runs
// up to the end marker. layout_markdown() must give exactly those bytes, trailing newline
// included, and the failure message names the command that regenerates the table.
TEST(RecordInfo, ReadmeLayoutTableMatchesTheFieldMap) {
  std::ifstream in(HGM9420N_README);
  ASSERT_TRUE(in) << HGM9420N_README;
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::string begin = "<!-- layout:begin -->\n", end = "<!-- layout:end -->";
  const auto from = readme.find(begin), to = readme.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()),
            hgm9420n::info::layout_markdown())
      << "regenerate with: build/bin/hgm9420n-decode --layout";
}

// Each row is matched whole, from the leading pipe to the newline, so a change in any column of
// these fields fails. The rows are samples; the size check then holds the map at 100 fields.
TEST(RecordInfo, LayoutRowsReadAsTheStoredFormat) {
  const std::string table = hgm9420n::info::layout_markdown();
  for (const char* row :
       {"| 0 | 4 | `device_no` | uint32 | — (the device's number) | — |\n",
        "| 5 | 1 | `reg0_bit9` | uint8 | 0 | BIT(9) |\n",
        "| 8 | 200 | `alarm_words` | uint16[100] | 1..60, then 101..140 | COPY |\n",
        "| 210 | 4 | `UAB` | float32 | 155 (high), 156 (low) | S32/10 |\n",
        "| 294 | 4 | `reg192` | float32 | 192 | U16/100 |\n",
        "| 366 | 4 | `reg233` | float32 | 233 | S16/1000 |\n",
        "| 414 | 2 | `reg267` | int16 | 267 | COPY |\n",
        "| 436 | 4 | `reg277_278` | float32 | 277 (high), 278 (low) | S32 |\n",
        "| 502 | 2 | `reg337` | uint16 | 337 | COPY |\n",
        "| 504 | 7 | `time_stamp` | host time value (7 bytes) | — | — |\n"}) {
    EXPECT_NE(table.find(row), std::string::npos) << row;
  }
  EXPECT_EQ(hgm9420n::info::fields().size(), 100u);
}

}  // namespace
