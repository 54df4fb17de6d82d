// One small synthetic history read as an analyst reads it: register images through the plug-in's
// decoding, stamped every 10 s with one 5-minute gap, a few alarms rising and clearing. Covers
// the events, CSV columns, time filtering and the report page, rendered in headless Chromium.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <regex>

#include "run_tool.h"
#include "standin/ttime_layout.h"
#include "support/record_from.h"

namespace {

using tool_test::json_lines;
using tool_test::Result;
using tool_test::write_file;

// Twelve records: 9 before the gap and 3 after it.
constexpr int kRecords = 12;

// Record k: UAB 400.0 + k V, ACurrent 10.0 + k A, battery 24.0 V; the common warning (row 3)
// until record 10, overspeed shutdown (row 9) in records 3..5, battery over-voltage (row 49) from
// record 9. Stamped 02:00:00 + 10 s a record, with 5 minutes more before record 9.
std::string history() {
  std::string bytes;
  for (int k = 0; k < kRecords; ++k) {
    std::uint16_t regs[338] = {};
    // 512 sets bit 9 of word 0, so manual control, raised while that bit is clear, stays off. 4 is
    // the common warning, set in records 0 to 10.
    regs[0] = static_cast<std::uint16_t>(512 | (k <= 10 ? 4 : 0));
    // 2 is bit 1 of word 1: overspeed shutdown in records 3 to 5.
    regs[1] = k >= 3 && k <= 5 ? 2 : 0;
    // 8192 is bit 13 of word 3: battery over-voltage from record 9 on.
    regs[3] = k >= 9 ? 8192 : 0;
    // Tenths: 4000 + 10k reads as 400.0 + k V, 100 + 10k as 10.0 + k A, and 240 as 24.0 V.
    regs[156] = static_cast<std::uint16_t>(4000 + 10 * k);
    regs[201] = static_cast<std::uint16_t>(100 + 10 * k);
    regs[248] = 240;
    HGM9420N_Data_t r = testing_support::record_from(regs);
    r.device_no = 3;
    // This is seconds past 02:00. Record 8 is at 80 s (02:01:20) and record 9 jumps to 90 + 300 =
    // 390 s (02:06:30). The last is 410 s, so s / 60 never passes 59 minutes.
    const int s = 10 * k + (k >= 9 ? 300 : 0);
    const auto stamp = standin::encode_ttime({2026, 12, 15, 2, s / 60, s % 60});
    std::memcpy(r.time_stamp, stamp.data(), 7);
    bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return bytes;
}

// An event as the tests compare it: time, kind (present, raised or cleared) and alarm row.
struct Event {
  std::string time, kind;
  int row;
  bool operator==(const Event& o) const { return time == o.time && kind == o.kind && row == o.row; }
};

std::vector<Event> events_of(const std::string& out) {
  std::vector<Event> e;
  for (const Json::Value& v : json_lines(out)) {
    e.push_back({v["time"].asString(), v["event"].asString(), v["row"].asInt()});
  }
  return e;
}

TEST(History, EventsInRecordOrder) {
  const std::string path = write_file("history.bin", history());
  const Result run = tool_test::run(HGM9420N_DECODE, "--events " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  // The warning is already on in record 0, so it is present, not raised. Overspeed rises at record
  // 3 (30 s) and clears at record 6 (60 s). Over-voltage rises at record 9 (390 s), and the
  // warning clears at record 11 (410 s), the first record without it.
  EXPECT_EQ(events_of(run.out), (std::vector<Event>{{"2026-12-15T02:00:00", "present", 3},
                                                    {"2026-12-15T02:00:30", "raised", 9},
                                                    {"2026-12-15T02:01:00", "cleared", 9},
                                                    {"2026-12-15T02:06:30", "raised", 49},
                                                    {"2026-12-15T02:06:50", "cleared", 3}}));
  const Json::Value first = json_lines(run.out)[1];
  EXPECT_EQ(first["signal"].asInt(), 8);
  EXPECT_EQ(first["id"].asString(), "HGM9420N_7");
  EXPECT_EQ(first["code"].asString(), "05001");
  EXPECT_EQ(first["text"].asString(), "超速停机告警");
  EXPECT_EQ(first["device_no"].asInt(), 3);
  EXPECT_EQ(first["index"].asInt(), 3);

  // Two histories read as one, in order; the same as CSV.
  const std::string first_half = write_file("h1.bin", history().substr(0, 5 * 511));
  const std::string second_half = write_file("h2.bin", history().substr(5 * 511));
  const Result csv =
      tool_test::run(HGM9420N_DECODE, "--events --csv " + first_half + " " + second_half);
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream in(csv.out);
  std::vector<std::string> rows;
  for (std::string l; std::getline(in, l);) rows.push_back(l);
  // Header and the same five events.
  ASSERT_EQ(rows.size(), 6u) << csv.out;
  EXPECT_EQ(rows[0], "time,event,row,signal,identifier,code,text,device_no,file,index");
  // The clear comes in record 6, which is index 1 of the second file, and the file column names
  // that file.
  EXPECT_EQ(rows[3], "2026-12-15T02:01:00,cleared,9,8,HGM9420N_7,05001,超速停机告警,3," +
                         second_half + ",1");
}

TEST(History, TimeRangeKeepsTheRecordsStampedInside) {
  const std::string path = write_file("history.bin", history());
  // The range takes records 3 to 6, stamped 02:00:30 to 02:01:00, with both ends included.
  const std::string range = " --from 2026-12-15T02:00:30 --to 2026-12-15T02:01:00 " + path;
  Result run = tool_test::run(HGM9420N_DECODE, "--events" + range);
  ASSERT_EQ(run.status, 0) << run.err;
  // The first kept record reports every alarm it holds as present. The clear at record 6 falls
  // inside the range and is kept.
  EXPECT_EQ(events_of(run.out), (std::vector<Event>{{"2026-12-15T02:00:30", "present", 3},
                                                    {"2026-12-15T02:00:30", "present", 9},
                                                    {"2026-12-15T02:01:00", "cleared", 9}}));
  run = tool_test::run(HGM9420N_DECODE, "--csv --fields UAB,ACurrent" + range);
  // For k = 3 to 6, UAB is 400 + k and ACurrent 10 + k. The alarms cell lists rows 3 and 9 until
  // overspeed clears.
  EXPECT_EQ(run.out,
            "time,time_stamp_hex,UAB,ACurrent,alarms\n"
            "2026-12-15T02:00:30,ea070c0f02001e,403,13,3 9\n"
            "2026-12-15T02:00:40,ea070c0f020028,404,14,3 9\n"
            "2026-12-15T02:00:50,ea070c0f020032,405,15,3 9\n"
            "2026-12-15T02:01:00,ea070c0f020100,406,16,3\n");
  // From 02:06:00 only records 9 to 11 (02:06:30 to 02:06:50) remain.
  run = tool_test::run(HGM9420N_DECODE, "--from 2026-12-15T02:06 " + path);
  EXPECT_EQ(json_lines(run.out).size(), 3u) << "the three records after the gap";
  // A range before every stamp is no error: status 0, no output and a note.
  run = tool_test::run(HGM9420N_DECODE, "--to 2026-12-14 " + path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("no record is stamped inside the range"), std::string::npos);
}

// The page rendered by a real browser: the DOM as Chromium builds it, and a screenshot.
TEST(History, ReportPageInABrowser) {
  const std::string path = write_file("history.bin", history());
  const std::string page = tool_test::temp_path("report.html");
  const Result run = tool_test::run(HGM9420N_DECODE, "--report " + page + " " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = tool_test::read_file(page);
  EXPECT_EQ(html.find("<script"), std::string::npos) << "no script";
  // The first "http" on the page must be the SVG namespace, so no link to another resource comes
  // before it.
  EXPECT_EQ(html.find("http://www.w3.org/2000/svg\""), html.find("http")) << "no external resource";

  // Without Chromium the browser half is skipped; the file checks above have already run.
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/chromium";
  const std::string profile = tool_test::temp_path("chromium-profile");
  const std::string chromium =
      "/usr/bin/chromium --headless --no-sandbox --disable-gpu "
      "--no-first-run --user-data-dir=" +
      profile + " ";
  const Result dom = tool_test::run(chromium + "--dump-dom", "file://" + page);
  ASSERT_EQ(dom.status, 0) << dom.err;
  // One point per record in every series of the four charts, each line broken at the gap: 9
  // points before it, 3 after.
  const std::regex polyline(
      "<polyline class=\"series\" data-key=\"([A-Za-z_]+)\"[^>]* points=\"([^\"]*)\"");
  std::map<std::string, std::vector<long>> stretches;
  for (auto m = std::sregex_iterator(dom.out.begin(), dom.out.end(), polyline);
       m != std::sregex_iterator(); ++m) {
    const std::string points = (*m)[2];
    stretches[(*m)[1]].push_back(std::count(points.begin(), points.end(), ','));
  }
  // There are 17 series keys over the four charts (6, 6, 4 and 1), each split into two polylines.
  EXPECT_EQ(stretches.size(), 6u + 6u + 4u + 1u);
  for (const auto& [key, counts] : stretches) {
    // Records 0 to 8 stand before the gap and 9 to 11 after it, hence 9 and 3 points.
    EXPECT_EQ(counts, (std::vector<long>{9, 3})) << key;
  }
  std::size_t rows = 0, raised = 0, cleared = 0;
  for (std::size_t at = dom.out.find("<tr class=\"event "); at != std::string::npos;
       at = dom.out.find("<tr class=\"event ", at + 1)) {
    ++rows;
  }
  for (std::size_t at = dom.out.find("<line class=\"marker raised\""); at != std::string::npos;
       at = dom.out.find("<line class=\"marker raised\"", at + 1)) {
    ++raised;
  }
  for (std::size_t at = dom.out.find("<line class=\"marker cleared\""); at != std::string::npos;
       at = dom.out.find("<line class=\"marker cleared\"", at + 1)) {
    ++cleared;
  }
  EXPECT_EQ(rows, 5u) << "one row per transition";
  // The rises are overspeed and over-voltage; the warning, present from the start, is no rise. The
  // clears are overspeed and the warning. Each is marked on each of the four charts.
  EXPECT_EQ(raised, 4u * 2u) << "two rises marked on each of the four charts";
  EXPECT_EQ(cleared, 4u * 2u);
  EXPECT_NE(dom.out.find("<td id=\"records\">12</td>"), std::string::npos);
  EXPECT_NE(dom.out.find("2026-12-15T02:00:00 to 2026-12-15T02:06:50"), std::string::npos);
  // The gap runs from the last stamp before it (record 8, 02:01:20) to the first after it (record
  // 9, 02:06:30).
  EXPECT_NE(
      dom.out.find("<tr class=\"gap\"><td>2026-12-15T02:01:20</td><td>2026-12-15T02:06:30</td>"),
      std::string::npos)
      << "the one gap";

  const Result shot = tool_test::run(
      chromium + "--window-size=1024,2600 --screenshot=" HGM9420N_REPORT_PNG, "file://" + page);
  EXPECT_EQ(shot.status, 0) << shot.err;
  EXPECT_GT(tool_test::read_file(HGM9420N_REPORT_PNG).size(), 10000u);
}

// A site's history: two devices' records interleaved, kept apart by the events and the report.
TEST(History, TwoDevicesKeptApart) {
  const std::string one = history();
  std::string both;
  for (int k = 0; k < kRecords; ++k) {
    // Record k of device 3 is followed by a device-7 record with the same stamp, so the two
    // devices alternate in the file.
    const std::string a = one.substr(static_cast<std::size_t>(k) * 511, 511);
    // Device 7, stamped alike, has the common warning throughout and nothing else.
    std::uint16_t regs[338] = {};
    regs[0] = 512 | 4;
    HGM9420N_Data_t r = testing_support::record_from(regs);
    r.device_no = 7;
    // The stamp is copied out of device 3's record at the struct's offset of time_stamp.
    std::memcpy(r.time_stamp, a.data() + offsetof(HGM9420N_Data_t, time_stamp), 7);
    both += a + std::string(reinterpret_cast<const char*>(&r), sizeof r);
  }
  const std::string path = write_file("site_history.bin", both);
  const Result run = tool_test::run(HGM9420N_DECODE, "--events " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<int, int> per_device;
  for (const Json::Value& e : json_lines(run.out)) ++per_device[e["device_no"].asInt()];
  // Device 3 shows the same five transitions as its history alone. Device 7's records in between
  // neither raise nor clear its alarms.
  EXPECT_EQ(per_device[3], 5) << "device 3's own transitions, as alone";
  EXPECT_EQ(per_device[7], 1) << "device 7: its warning present, nothing else";

  const std::string page = tool_test::temp_path("site_report.html");
  ASSERT_EQ(tool_test::run(HGM9420N_DECODE, "--report " + page + " " + path).status, 0);
  const std::string html = tool_test::read_file(page);
  const auto three = html.find("<section class=\"device\" id=\"device-3\">");
  const auto seven = html.find("<section class=\"device\" id=\"device-7\">");
  ASSERT_NE(three, std::string::npos);
  ASSERT_NE(seven, std::string::npos);
  // Device 3's section runs up to where device 7's starts, and device 7's runs to its own closing
  // tag.
  const std::string section3 = html.substr(three, seven - three);
  const std::string section7 = html.substr(seven, html.find("</section>", seven) - seven);
  EXPECT_NE(section3.find("<td class=\"records\">12</td>"), std::string::npos);
  EXPECT_NE(section7.find("<td class=\"records\">12</td>"), std::string::npos);
  EXPECT_NE(section3.find("marker raised"), std::string::npos) << "device 3's overspeed";
  EXPECT_EQ(section7.find("marker raised"), std::string::npos) << "none of device 3's markers";
  // The page summary counts both devices: 24 records.
  EXPECT_NE(html.find("<td id=\"records\">24</td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"device\">7</td>"), std::string::npos) << "the events' device";
}

// A history longer than the charts hold: every series keeps at most 4,096 points, evenly taken.
TEST(History, LongHistoriesAreSampledForTheCharts) {
  const std::string one = history().substr(0, 511);
  std::string bytes;
  // 10000 copies of record 0, stamped 10 s apart.
  for (int k = 0; k < 10000; ++k) {
    std::string r = one;
    // 8640 records of 10 s make one day. For example, k = 8641 gives day 16 at 00:00:10.
    const auto stamp =
        standin::encode_ttime({2026, 12, 15 + k / 8640, k % 8640 / 360, k % 360 / 6, k % 6 * 10});
    // Byte 504 is where the 7-byte stamp sits in the 511-byte record.
    std::memcpy(&r[504], stamp.data(), 7);
    bytes += r;
  }
  const std::string page = tool_test::temp_path("long.html");
  const Result run =
      tool_test::run(HGM9420N_DECODE, "--report " + page + " " + write_file("long.bin", bytes));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = tool_test::read_file(page);
  const auto at = html.find("data-key=\"UAB\"");
  ASSERT_NE(at, std::string::npos);
  const auto points = html.find("points=\"", at);
  // The text runs from the opening points=" to its closing quote, so its commas count the UAB
  // points.
  const std::string list = html.substr(points, html.find('"', points + 8) - points);
  const auto n = std::count(list.begin(), list.end(), ',');
  // The UAB series must be sampled to at most 4096 points yet keep over 2000 of the 10000, and the
  // page must state the count it drew.
  EXPECT_GT(n, 2000);
  EXPECT_LE(n, 4096);
  EXPECT_NE(html.find("The charts sample " + std::to_string(n) + " of 10000 records."),
            std::string::npos);
  EXPECT_NE(html.find("<td id=\"records\">10000</td>"), std::string::npos);
}

}  // namespace
