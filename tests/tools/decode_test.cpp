// hgm9420n-decode on record files: values from known registers, alarms present, time stamps,
// truncated and empty files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "run_tool.h"
#include "standin/ttime_layout.h"
#include "support/record_from.h"
#include "tools/decode/record_view.h"

namespace {

using tool_test::json_lines;
using tool_test::Result;
using tool_test::write_file;

// Runs the built decoder with all arguments as one string. The tests rely on shell text passing
// through, as the `>/dev/full` case shows. It returns the exit status, standard output and
// standard error.
Result decode(const std::string& args) {
  return tool_test::run(HGM9420N_DECODE, args);
}
// The tests read the JSON output as one value per line, one per decoded record or event.
std::vector<Json::Value> lines(const std::string& out) {
  return json_lines(out);
}

// A record decoded from a known register image, with a stamp in the stand-in host's layout.
std::string record_bytes(std::uint32_t device_no) {
  // Registers left at zero still count. A clear bit 9 of word 0 raises manual control, which is
  // why three alarms appear for two set alarm bits.
  std::uint16_t regs[338] = {};
  regs[0] = 0x0001;    // common alarm; bit 9 clear: manual control
  regs[1] = 0x8000;    // ECU communication failure
  // Values are in tenths. 0x0900 is 2304, read as 230.4, and 123 reads as 12.3.
  regs[156] = 0x0900;  // UAB 230.4
  regs[201] = 123;     // ACurrent 12.3
  // Read as a signed word, 0xFFFF is -1, so in tenths the battery voltage comes out as -0.1.
  regs[248] = 0xFFFF;  // battery_voltage -0.1
  regs[277] = 0x0100;
  regs[278] = 0x0001;  // reg277_278 16777216
  // record_from builds the record from the register image. The device number and stamp are set
  // afterwards, so they do not depend on the registers.
  HGM9420N_Data_t r = testing_support::record_from(regs);
  r.device_no = device_no;
  // The encoder's seven stamp bytes sit at byte 504 of the record, which is where the CSV test
  // overwrites them.
  const auto stamp = standin::encode_ttime({2026, 12, 15, 14, 30, 5});
  std::memcpy(r.time_stamp, stamp.data(), 7);
  // The raw bytes of the struct are the record as a history file holds it. Concatenating calls
  // makes a multi-record file.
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
  // The hex field is the seven stamp bytes as stored. The time field is the same stamp read as a
  // wall-clock time.
  EXPECT_EQ(r["time_stamp"]["hex"].asString(), "ea070c0f0e1e05");
  EXPECT_EQ(r["time_stamp"]["time"].asString(), "2026-12-15 14:30:05");
  EXPECT_EQ(static_cast<float>(r["UAB"].asDouble()), 230.4f);
  EXPECT_EQ(static_cast<float>(r["ACurrent"].asDouble()), 12.3f);
  EXPECT_EQ(static_cast<float>(r["battery_voltage"].asDouble()), -0.1f);
  EXPECT_EQ(r["reg277_278"].asDouble(), 16777216.0);
  // alarm_words[0] holds register 1 (0x8000, the ECU failure), not register 0.
  EXPECT_EQ(r["alarm_words"][0].asUInt(), 0x8000u);
  // JSON numbers are printed with 9 significant digits, so 230.4 held as a float shows as
  // 230.399994. The checks above compare as floats for that reason.
  EXPECT_NE(run.out.find("\"UAB\":230.399994"), std::string::npos) << "9 significant digits";
  const Json::Value& alarms = r["alarms"];
  // The alarms come in row order: common alarm and manual control, both on signal 1, then the ECU
  // failure on signal 22.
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

TEST(Decode, CsvForSpreadsheets) {
  std::string untimed = record_bytes(9);
  // Filling from byte 504 to the end replaces the 7-byte stamp with 0xff bytes, which give no
  // time. The row keeps its hex but gets an empty time cell.
  std::fill(untimed.begin() + 504, untimed.end(), '\xff');
  const std::string path = write_file("csv.bin", record_bytes(7) + untimed);
  Result run = decode("--csv " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream in(run.out);
  std::vector<std::string> rows;
  for (std::string l; std::getline(in, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            "time,time_stamp_hex,UAB,UBC,UCA,UA,UB,UC,UA_Phase,UB_Phase,UC_Phase,Generator_UAB,"
            "Generator_UBC,Generator_UCA,Generator_UA,Generator_UB,Generator_UC,"
            "Generator_UA_Phase,Generator_UB_Phase,Generator_UC_Phase,ACurrent,BCurrent,CCurrent,"
            "earthCurrent,alarms");
  // The common alarm (row 1), manual control (row 7) and the ECU failure (row 23).
  EXPECT_EQ(rows[1],
            "2026-12-15T14:30:05,ea070c0f0e1e05,230.4,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
            "12.3,0,0,0,1 7 23");
  // rfind at position 0 checks that the row starts with an empty time cell followed by the raw
  // hex.
  EXPECT_EQ(rows[2].rfind(",ffffffffffffff,230.4,", 0), 0u) << "no time: an empty cell";

  // --fields replaces only the columns between the stamp hex and the alarm list. CSV prints values
  // in short form (-0.1, 230.4), unlike the 9 digits of JSON.
  run = decode("--csv --fields device_no,battery_voltage,reg277_278 " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "time,time_stamp_hex,device_no,battery_voltage,reg277_278,alarms\n"
            "2026-12-15T14:30:05,ea070c0f0e1e05,7,-0.1,16777216,1 7 23\n"
            ",ffffffffffffff,9,-0.1,16777216,1 7 23\n");
}

TEST(Decode, InputsThatAreNoWholeHistories) {
  // 511 + 100 = 611 bytes: one whole record and 100 bytes of the next.
  const std::string truncated =
      write_file("cut.bin", record_bytes(7) + record_bytes(8).substr(0, 100));
  // A file's size is judged before anything is written, so a torn tail means no record is printed
  // and the status is 2.
  Result run = decode(truncated);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("its size, 611 bytes, is not a whole number of records: 100 bytes past "
                         "the last whole record: whole records stop at byte offset 511"),
            std::string::npos)
      << run.err;

  // With --partial the same tail becomes a note: the one whole record is decoded and the status is
  // 0.
  run = decode("--partial " + truncated);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(lines(run.out).size(), 1u);
  EXPECT_NE(run.err.find("whole records stop at byte offset 511 (1 records); the tail is skipped"),
            std::string::npos)
      << run.err;

  // Standard input streams: the records before the tail are out when it shows.
  const auto from_stdin = [](const std::string& args, const std::string& file) {
    // The redirection inside sh -c hands the file over as standard input, whose size cannot be
    // known in advance.
    return tool_test::run("sh -c '" HGM9420N_DECODE " " + args + " < " + file + "'", "");
  };
  // Read as a stream, the whole record is already out when the tail shows, and status 2 still
  // follows.
  run = from_stdin("-", truncated);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(lines(run.out).size(), 1u);
  EXPECT_NE(run.err.find("standard input: 100 bytes past the last whole record"), std::string::npos)
      << run.err;
  run = from_stdin("--csv -", write_file("one.bin", record_bytes(7)));
  EXPECT_EQ(run.status, 0) << run.err;
  // From standard input, CSV still gives the header and one row, so two newlines.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;

  // An empty file is no error: status 0, no output and a note.
  run = decode(write_file("empty.bin", ""));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("empty, no records"), std::string::npos);
}

TEST(Decode, BadInputIsOneLineAndStatusTwo) {
  const std::string one = write_file("one.bin", record_bytes(7));
  const std::string folder = ::testing::TempDir();
  // Each pair is the arguments and part of the expected message. Dates are refused both as
  // calendar dates (month 13, February 30) and as syntax (hour 25, a bad offset, a word).
  // alarm_words is no CSV field.
  const std::pair<std::string, std::string> cases[] = {
      {folder, folder + ": is a folder"},
      {::testing::TempDir() + "no-such-file.bin", "no-such-file.bin: cannot be read: No such file"},
      {"", "no FILE given"},
      {"--vocabulary " + one,
       "--vocabulary writes a table of the plug-in; FILE does not go with it"},
      {"--keys --layout", "choose one"},
      {"--fields UAB " + one, "--fields UAB chooses the columns of --csv records"},
      {"--csv --fields UAB,nope " + one, "--fields: \"nope\" is not a field"},
      {"--csv --fields alarm_words " + one, "--fields: \"alarm_words\" is not a field"},
      {"--events --report r.html " + one, "--report writes the page only"},
      {"--from 2026-13-01 " + one, "--from 2026-13-01: not a date and time that exists"},
      {"--from 2026-02-30 " + one, "--from 2026-02-30: not a date and time that exists"},
      {"--to 2026-12-16T25:00 " + one, "--to 2026-12-16T25:00: not a date and time"},
      {"--to 2026-12-16T04:29:50+0x:00 " + one, "--to 2026-12-16T04:29:50+0x:00: not a date"},
      {"--to yesterday " + one, "--to yesterday: not a date and time"},
      {"--from 2026-12-16 --to 2026-12-15 " + one, "is after --to"},
      {"--report " + folder + " " + one, "--report " + folder + ": is a folder"},
  };
  // Every refusal exits with status 2, writes exactly one line to standard error and nothing to
  // standard output.
  for (const auto& [args, message] : cases) {
    const Result r = decode(args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << args;
  }
  // Writes to /dev/full fail with ENOSPC. That failure is status 1, kept apart from the 2 of bad
  // input.
  const Result full = decode(one + " >/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("standard output: write failed: No space left on device"),
            std::string::npos)
      << full.err;
}

TEST(Decode, CtrlCEndsAWaitOnAnInputThatStaysOpen) {
  const std::string old_report = "<p>the report of yesterday</p>";
  const std::string report = write_file("kept.html", old_report);
  const std::string fifo = tool_test::temp_path("history.fifo");
  // Standard input from a pipe, a FIFO whose writer never comes, a FIFO written and held open.
  struct Case {
    std::string args;
    bool fifo, writer;
  };
  // The two FIFO cases differ. Without a writer the decoder stays blocked opening the FIFO; with
  // one it opens it and then waits for more data.
  const Case cases[] = {{"-", false, false},
                        {"--report " + report + " -", false, false},
                        {"--csv " + fifo, true, false},
                        {"--csv " + fifo, true, true}};
  for (const Case& c : cases) {
    // Each case gets a fresh pipe. Its write end stays open until after the signal, so the
    // decoder's standard input never reaches its end.
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    // Removing the FIFO first gives each FIFO case a new one.
    unlink(fifo.c_str());
    if (c.fifo) {
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    tool_test::Spawned decoder(HGM9420N_DECODE " " + c.args, in[0], open("/dev/null", O_WRONLY));
    int writer = -1;
    // Opening a FIFO for writing blocks until a reader opens it, so this returns once the decoder
    // has opened its end.
    if (c.writer) writer = open(fifo.c_str(), O_WRONLY);
    const std::string one = record_bytes(3);
    // In the FIFO case without a writer, writer is -1 and this write fails, leaving the decoder
    // waiting to open. The result is not checked.
    [[maybe_unused]] const ssize_t w = write(c.fifo ? writer : in[1], one.data(), one.size());
    usleep(300000);  // reading, or waiting to open
    decoder.signal(SIGINT);
    // After SIGINT the decoder must end within the wait with status 1 and name the interruption.
    EXPECT_EQ(decoder.wait(1000), 1) << c.args << ": ends at once, a failure";
    EXPECT_NE(decoder.err().find("hgm9420n-decode: interrupted"), std::string::npos)
        << c.args << ": " << decoder.err();
    if (writer >= 0) close(writer);
    close(in[0]);
    close(in[1]);
  }
  // The report run never finished, so kept.html must still hold what the test wrote into it.
  EXPECT_EQ(tool_test::read_file(report), old_report) << "an interrupted report replaces nothing";
}

TEST(Decode, TimesInTheFormsTheToolsPrint) {
  // Offsets are turned into this machine's local time; here UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  // Worked examples: 04:29:50+01:00 is 03:29:50, and -0130 adds an hour and a half to give
  // 05:59:50. 00:30+01:00 falls back into the previous day. A date alone means its midnight.
  const std::pair<std::string, std::string> taken[] = {
      {"2026-12-16", "2026-12-16T00:00:00"},
      {"2026-12-16T04:29", "2026-12-16T04:29:00"},
      {"2026-12-16 04:29:50", "2026-12-16T04:29:50"},
      {"2026-12-16T04:29:50+00:00", "2026-12-16T04:29:50"},
      {"2026-12-16T04:29:50Z", "2026-12-16T04:29:50"},
      {"2026-12-16T04:29:50+01:00", "2026-12-16T03:29:50"},
      {"2026-12-16T04:29:50-0130", "2026-12-16T05:59:50"},
      {"2026-12-16T00:30+01:00", "2026-12-15T23:30:00"},
      {"2024-02-29", "2024-02-29T00:00:00"},
  };
  for (const auto& [text, wall] : taken) {
    const auto t = decode::parse_time(text, false);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(decode::iso(*t), wall) << text;
  }
  // With true, the text is taken as the end of what it names: a date runs to 23:59:59 and a minute
  // to its 59th second, after the offset is applied.
  EXPECT_EQ(decode::iso(*decode::parse_time("2026-12-16", true)), "2026-12-16T23:59:59");
  EXPECT_EQ(decode::iso(*decode::parse_time("2026-12-16T04:29+01:00", true)),
            "2026-12-16T03:29:59");
  // These are refused: days that do not exist (2025 is no leap year), hour 24, minute 60, a bare
  // T, an offset on a date alone or beyond 24 hours, a trailing space and a two-digit year.
  for (const char* refused : {"2026-02-30", "2025-02-29", "2026-04-31", "2026-12-16T24:00",
                              "2026-12-16T04:60", "2026-12-16T", "2026-12-16+01:00",
                              "2026-12-16T04:29:50+25:00", "2026-12-16T04:29:50 ", "26-12-16"}) {
    EXPECT_FALSE(decode::parse_time(refused, false).has_value()) << refused;
  }
}

TEST(Decode, VocabularyAndKeys) {
  Result run = decode("--vocabulary");
  ASSERT_EQ(run.status, 0);
  std::istringstream in(run.out);
  std::vector<std::string> rows;
  for (std::string l; std::getline(in, l);) rows.push_back(l);
  // rows[k] holds number k - 1: row 0 is the threshold on register 248, and rows 1 to 275 match
  // the alarm rows of the decode output.
  ASSERT_EQ(rows.size(), 277u) << "header, battery voltage, 275 rows";
  EXPECT_EQ(rows[1], "0,,248,,threshold,battery_voltage,,启动电池电压,");
  // Row 7 is the manual-control alarm of the decode test: word 0, bit 9, rule "not 1", on signal
  // 1, with the id and code the JSON gave.
  EXPECT_EQ(rows[8], "7,1,0,9,not 1,HGM9420N_5,05023,手动控制状态,手动控制状态");
  // This text ends in a tab. One column holds it without the tab, while the last holds the tab and
  // is quoted.
  EXPECT_EQ(rows[187],
            "186,185,13,0,set,HGM9420N_38,05024,AIN24 2传感器23开路,\"AIN24 2传感器23开路\t\"");
  EXPECT_EQ(rows[276], "275,274,20,10,set,HGM9420N_39,05024,BAC150CAN通信失败,BAC150CAN通信失败");

  run = decode("--keys");
  ASSERT_EQ(run.status, 0);
  // Each --keys line names a key twice, then a number and its unit. These are keys from the CSV
  // header.
  EXPECT_NE(run.out.find("UAB,UAB,210,V\n"), std::string::npos);
  EXPECT_NE(run.out.find("Generator_UA_Phase,Generator_UA_Phase,274,°\n"), std::string::npos);
  EXPECT_NE(run.out.find("earthCurrent,earthCurrent,314,A\n"), std::string::npos);
}

}  // namespace
