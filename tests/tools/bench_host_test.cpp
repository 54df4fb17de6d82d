// hgm9420n-host over the pseudo-terminal line: what it publishes and saves, with and without
// line faults, cache images, and its refusals of bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "far_end.h"
#include "hgm9420n_version.h"
#include "run_tool.h"
#include "support/record_from.h"

namespace {

using tool_test::json_lines;
using tool_test::read_file;
using tool_test::Result;
using tool_test::temp_path;
using tool_test::write_file;

// Each call starts the host with the built plug-in's path ahead of the test's own arguments. The
// refusal table below calls tool_test::run directly, so those runs name no library unless a case
// gives one.
Result host(const std::string& args) {
  return tool_test::run(HGM9420N_HOST, "--library " HGM9420N_PLUGIN_PATH " " + args);
}

// The simulated controller's registers.
const std::pair<int, std::uint16_t> kRegisterValues[] = {
    {0, 1},     {1, 32768}, {20, 1024}, {101, 4660}, {156, 2304}, {162, 2301},
    {201, 123}, {248, 245}, {277, 256}, {278, 1},    {337, 65535}};

// Builds the register map as one JSON object of register number to value. Right after the opening
// brace the string has size 1, so only the first entry goes without a leading comma. For example,
// {0, 1} and {1, 32768} give {"0": 1, "1": 32768, ...}.
std::string registers_json() {
  std::string json = "{";
  for (const auto& [reg, value] : kRegisterValues) {
    json +=
        (json.size() > 1 ? ", \"" : "\"") + std::to_string(reg) + "\": " + std::to_string(value);
  }
  return json + "}";
}

// The record the registers give, bytes 0..503, with device number 5.
std::string expected_record() {
  // Registers missing from the table stay 0 here.
  std::uint16_t regs[338] = {};
  for (const auto& [reg, value] : kRegisterValues) regs[reg] = value;
  // The record comes from the plug-in's own decoder, so these tests check what reaches the record,
  // the host and the files, not the decoding.
  HGM9420N_Data_t r = testing_support::record_from(regs);
  // Matches the --device-no 5 that the runs below pass.
  r.device_no = 5;
  // Only bytes 0..503 are kept. Published records are 511 bytes, so callers compare only their
  // first 504, and the cache image tests append 7 zero bytes to reach 511.
  return std::string(reinterpret_cast<const char*>(&r), 504);
}

// Turns each pair of hex digits into one byte, so "41ff" gives 'A' and the byte 0xff. A trailing
// odd digit is dropped because the loop needs i + 1 < size. std::stoi throws on a pair that is not
// hex.
std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  }
  return out;
}

// One polling cycle as the trace shows it.
struct Cycle {
  std::vector<std::string> calls;  // names of the calls, in trace order
  // The bytes of the SendSP payload and of the SaveDeviceHistory record. Each stays empty when
  // that call did not occur in the cycle.
  std::string published, saved;
  // Set as soon as any process_payload in the cycle returned 0.
  bool completed = false;
};

// Splits a trace into polling cycles, each starting at the host's RefreshStatus call.
std::vector<Cycle> cycles_of(const std::vector<Json::Value>& trace) {
  std::vector<Cycle> cycles;
  for (const Json::Value& line : trace) {
    const std::string name = line["call"].asString();
    // RefreshStatus appears twice per cycle (see the expected start below). Only the line that
    // carries neither "result" nor "error" opens a cycle, so the other line falls into the same
    // cycle.
    const bool into_plugin = line.isMember("result") || line.isMember("error");
    if (name == "RefreshStatus" && !into_plugin) cycles.emplace_back();
    // Lines before the first cycle, such as the opening InitSetting, belong to no cycle and are
    // skipped.
    if (cycles.empty()) continue;
    Cycle& c = cycles.back();
    c.calls.push_back(name);
    if (name == "SendSP") c.published = unhex(line["args"][1].asString());
    if (name == "SaveDeviceHistory") c.saved = unhex(line["args"][0].asString());
    if (name == "process_payload" && line["result"].asInt() == 0) c.completed = true;
  }
  return cycles;
}

TEST(BenchHost, CleanRunPublishesWhatTheRegistersImply) {
  const std::string trace = temp_path("trace.jsonl"), history = temp_path("history.bin");
  // The history file is appended to, so it is removed first; the check below compares the whole
  // file with this run's records.
  std::remove(history.c_str());
  const Result r = host("--registers " + write_file("regs.json", registers_json()) +
                        " --device-no 5 --cycles 3 --interval 0 --query UAB --query ACurrent"
                        " --output json --trace " +
                        trace + " --history " + history);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto shown = json_lines(r.out);
  // One JSON line for each of the three cycles.
  ASSERT_EQ(shown.size(), 3u) << r.out;
  for (const Json::Value& c : shown) {
    EXPECT_EQ(c["status"].asString(), "completed");
    EXPECT_EQ(c["device_no"].asUInt(), 5u);
    // Register 156 holds 2304, which shows as 230.4. Likewise 162 (2301) gives UA 230.1 and 201
    // (123) gives ACurrent 12.3, one tenth of the raw value.
    EXPECT_EQ(c["values"]["UAB"].asDouble(), 230.4);
    EXPECT_EQ(c["values"]["UA"].asDouble(), 230.1);
    EXPECT_EQ(c["values"]["ACurrent"].asDouble(), 12.3);
    EXPECT_EQ(c["values"].size(), 22u);
    EXPECT_EQ(c["queries"]["UAB"].asDouble(), 230.4);
    EXPECT_EQ(c["queries"]["ACurrent"].asDouble(), 12.3);
    // The common alarm, the manual-control state, ECU and BAC150CAN.
    ASSERT_EQ(c["alarms"].size(), 4u) << c;
    // The alarms are checked by position, so their order in the published list matters.
    const Json::Value& ecu = c["alarms"][2];
    EXPECT_EQ(ecu["signal"].asInt(), 22);
    EXPECT_EQ(ecu["text"].asString(), "ECU通信失败");
    const Json::Value& bac = c["alarms"][3];
    EXPECT_EQ(bac["signal"].asInt(), 274);
    EXPECT_EQ(bac["row"].asInt(), 275);
    EXPECT_EQ(bac["text"].asString(), "BAC150CAN通信失败");
  }
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5)
      << "the versions, the plug-in's three lines and the summary: " << r.err;
  EXPECT_NE(r.err.find("hgm9420n-host " HGM9420N_VERSION ": plug-in " HGM9420N_PLUGIN_PATH
                       " (hgm9420n " HGM9420N_VERSION ")\n"),
            std::string::npos)
      << r.err;

  const auto lines = json_lines(read_file(trace));
  ASSERT_FALSE(lines.empty());
  // The settings are read before the first cycle, which is why cycles_of skips this line.
  EXPECT_EQ(lines[0]["call"].asString(), "InitSetting");
  const auto cycles = cycles_of(lines);
  ASSERT_EQ(cycles.size(), 3u);
  const std::string expected = expected_record();
  std::string saved_all;
  for (const Cycle& c : cycles) {
    EXPECT_TRUE(c.completed);
    // Each published record is 511 bytes; its first 504 must equal the record decoded from the
    // same registers.
    ASSERT_EQ(c.published.size(), 511u);
    EXPECT_EQ(c.published.substr(0, 504), expected);
    EXPECT_EQ(c.saved, c.published);
    saved_all += c.saved;
    // RefreshStatus, the read it requests, then the four replies each requesting the next.
    const std::vector<std::string> start(c.calls.begin(), c.calls.begin() + 7);
    EXPECT_EQ(start,
              (std::vector<std::string>{"RefreshStatus", "modbus_read_registers", "RefreshStatus",
                                        "modbus_read_registers", "process_payload",
                                        "modbus_read_registers", "process_payload"}));
    // Each cycle checks every one of its 275 thresholds once.
    EXPECT_EQ(std::count(c.calls.begin(), c.calls.end(), "CheckThresholdBool"), 275);
    // Two lookups per cycle, as many as the --query options given.
    EXPECT_EQ(std::count(c.calls.begin(), c.calls.end(), "Get_Value"), 2);
  }
  // The history holds the saved records one after another, in cycle order.
  EXPECT_EQ(read_file(history), saved_all) << "the history holds every saved record";

  // The decoder reads the history back to the values and alarms the trace shows.
  const Result d = tool_test::run(HGM9420N_DECODE, history);
  ASSERT_EQ(d.status, 0) << d.err;
  const auto records = json_lines(d.out);
  ASSERT_EQ(records.size(), 3u);
  for (const Json::Value& rec : records) {
    EXPECT_EQ(rec["device_no"].asUInt(), 5u);
    EXPECT_EQ(static_cast<float>(rec["UAB"].asDouble()), 230.4f);
    EXPECT_EQ(static_cast<float>(rec["battery_voltage"].asDouble()), 24.5f);
    // The value the decoder reads from registers 277 and 278, which hold 256 and 1.
    EXPECT_EQ(rec["reg277_278"].asDouble(), 16777216.0);
    EXPECT_EQ(rec["alarms"].size(), 4u) << "common alarm, manual control, ECU, BAC150CAN";
    EXPECT_TRUE(rec["time_stamp"].isMember("time"));
  }
  std::size_t true_checks = 0;
  for (const Json::Value& line : lines) {
    if (line["call"].asString() == "CheckThresholdBool" && line["args"][5].asBool()) ++true_checks;
  }
  // Four thresholds come out true in each of the 3 cycles. These are the same four alarms each
  // cycle publishes.
  EXPECT_EQ(true_checks, 3u * 4u);
}

TEST(BenchHost, FaultyLinePublishesOnlyWholeCycles) {
  const std::string trace = temp_path("faults.jsonl"), history = temp_path("faults.bin");
  std::remove(history.c_str());
  // Twelve cycles with a short timeout, and drop and corrupt faults from a fixed seed, so the run
  // meets both failed and completed cycles.
  const Result r = host("--registers " + write_file("regs.json", registers_json()) +
                        " --device-no 5 --cycles 12 --interval 0 --timeout-ms 100"
                        " --faults drop=0.05,corrupt=0.15,seed=7 --trace " +
                        trace + " --history " + history);
  // Status 1 means that at least one cycle failed.
  ASSERT_EQ(r.status, 1) << "cycles failed: " << r.err;
  const auto cycles = cycles_of(json_lines(read_file(trace)));
  ASSERT_EQ(cycles.size(), 12u);
  const std::string expected = expected_record();
  std::size_t completed = 0, failed = 0;
  bool recovered = false;
  std::string saved_all;
  for (const Cycle& c : cycles) {
    // A cycle counts as failed when on_error was called in it.
    const bool error = std::count(c.calls.begin(), c.calls.end(), "on_error") > 0;
    const auto replies = std::count(c.calls.begin(), c.calls.end(), "process_payload");
    if (c.completed) {
      ++completed;
      // Becomes true on the first completed cycle that follows a failed one.
      recovered = recovered || failed > 0;
      EXPECT_FALSE(error);
      EXPECT_EQ(replies, 4);
      EXPECT_EQ(c.published.substr(0, 504), expected);
      EXPECT_EQ(c.saved, c.published);
      saved_all += c.saved;
    } else {
      ++failed;
      EXPECT_TRUE(error);
      EXPECT_LT(replies, 4);
      EXPECT_TRUE(c.published.empty()) << "a partial cycle is never published";
      EXPECT_TRUE(c.saved.empty());
    }
  }
  EXPECT_GT(failed, 0u) << "the faults did strike";
  EXPECT_TRUE(recovered) << "polling went on after a failed cycle";
  EXPECT_EQ(read_file(history), saved_all);
  EXPECT_NE(r.err.find(std::to_string(completed) + " cycles completed, " + std::to_string(failed) +
                       " failed"),
            std::string::npos)
      << r.err;
  // Worked through: 9 completed and 3 failed cycles should give 9 + 2 × 3 + 2 = 17 lines on
  // standard error.
  EXPECT_EQ(static_cast<std::size_t>(std::count(r.err.begin(), r.err.end(), '\n')),
            completed + 2 * failed + 2)
      << "each failed cycle said once, with the plug-in's lines (one for each cycle and its "
         "on_error), the versions and the summary: "
      << r.err;
}

TEST(BenchHost, CacheImagesGoodAndBad) {
  // The 504 record bytes and 7 zero bytes make the 511-byte image the host accepts.
  const std::string image = expected_record() + std::string(7, '\0');
  // With --cycles 0 no polling runs, so the queried UAB can only come from the image.
  Result r = host("--cycles 0 --query UAB --load-cache " + write_file("good.bin", image));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(511 bytes): loaded"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("query UAB = 230.4"), std::string::npos);

  // One byte short of a whole record, so the image is refused.
  r = host("--cycles 1 --interval 0 --query UAB --load-cache " +
           write_file("bad.bin", image.substr(0, 510)));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(510 bytes): refused"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("query UAB refused: 数据未就绪"), std::string::npos);
  // The run gives no --registers, so its one cycle reports UAB as 0; the line shows the cycle
  // still ran after the refused image.
  EXPECT_NE(r.out.find("query UAB = 0\n"), std::string::npos) << "polling went on";
}

TEST(BenchHost, BadInputIsOneLineAndStatusTwo) {
  // Paths that name a folder rather than a file must each be refused by name.
  const std::string folder = ::testing::TempDir();
  // An empty register map. It goes with the --rs485 case, which the host must refuse because a
  // simulated controller is no serial adapter.
  const std::string regs = " --registers " + write_file("ok.json", "{}");
  const std::pair<std::string, std::string> cases[] = {
      {"--settings " + write_file("bad.json", "{\"appSetting\": \n  }"),
       "invalid JSON: line 2, column 3:"},
      {"--settings " + temp_path("missing.json"), "cannot be read: No such file"},
      {"--settings " + folder, "--settings " + folder + ": is a folder"},
      {"--registers " + folder, "--registers " + folder + ": is a folder"},
      {"--load-cache " + folder, "--load-cache " + folder + ": is a folder"},
      {"--settings " + write_file("s1.json", "[1, 2]"),
       "settings " + temp_path("s1.json") + ": the settings must be a JSON object"},
      {"--settings " + write_file("s2.json", R"({"appSetting": {"b_mode": [1]}})"),
       "appSetting.b_mode: an array, where the plug-in reads text"},
      {"--settings " + write_file("s3.json",
                                  R"({"appSetting": {"b_mode": "3"},
                                      "thresholdSetting": {"bv": {"ID": "1", "SignalNumber": {}}}})"),
       "thresholdSetting.bv.SignalNumber: an object, where the plug-in reads text"},
      {"--settings " +
           write_file("s4.json", R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": [{}]})"),
       "thresholdSetting: an array, where the plug-in reads an object"},
      {"--registers " + write_file("r1.json", R"({"338": 1})"), "not a register number"},
      {"--registers " + write_file("r2.json", R"({"-1": 1})"), "not a register number"},
      {"--registers " + write_file("r3.json", R"({"12": 70000})"),
       "register 12 must hold an integer from 0 to 65535"},
      {"--registers " + write_file("r5.json", R"({"0": 18446744073709551615})"),
       "register 0 must hold"},
      {"--registers " + write_file("r4.json", R"([1, 2])"), "expected a JSON object"},
      {"--faults drop=2", "--faults drop=2: drop must be a probability"},
      {"--faults seed=-1", "seed must be a whole number"},
      {"--port /dev/no-such-serial-port", "--port /dev/no-such-serial-port: No such file"},
      {"--port ''", "--port: the path is empty"},
      {"--port /dev/null", "is not a serial device"},
      {"--port /dev/ttyS99 --registers x.json", "--registers is for the simulated controller"},
      {"--tcp 127.0.0.1:1502 --faults drop=0.1", "--faults is for the simulated controller"},
      {"--tcp 127.0.0.1:1502 --baud 19200", "--baud does not apply to --tcp"},
      {"--tcp 127.0.0.1", "expected HOST:PORT"},
      {"--tcp 127.0.0.1:70000", "the port must be from 1 to 65535"},
      {"--tcp 127.0.0.1:1502 --port /dev/ttyS0", "choose one line"},
      {"--rs485" + regs, "--rs485 applies to a serial adapter"},
      {"--baud 12345", "--baud"},
      {"--parity X", "--parity"},
      {"--data-bits 9", "--data-bits"},
      {"--interval nan", "--interval"},
      {"--interval inf", "--interval"},
      {"--interval 1e300", "--interval"},
      {"--cycles -3", "--cycles: -3 is not from 0 to 1000000000"},
      {"--cycles abc", "--cycles: abc is not a whole number"},
      {"--intreval 0", "unknown option --intreval (did you mean --interval?)"},
      {"--metrics 127.0.0.1", "--metrics 127.0.0.1: the port is missing"},
      {"--metrics 19999 --metrics-web-config " +
           write_file("web1.yml", "http_server_config:\n  http2: true\n"),
       "web1.yml: line 1: \"http_server_config\" is not supported here"},
      {"--metrics 19999 --metrics-web-config " +
           write_file("web2.yml", "basic_auth_users:\n  prometheus: plain-text\n"),
       "web2.yml: line 2: the password of \"prometheus\" must be a bcrypt hash"},
      {"--metrics-web-config " + write_file("web3.yml", ""), "goes with --metrics"},
      {"--output fancy", "--output"},
      {"--trace - --output json", "--output json: standard output carries the trace"},
      {"--history " + write_file("short.bin", std::string(100, 'x')),
       "its size, 100 bytes, is not a whole number of 511-byte records"},
      {"--library /no/such/hgm9420n.so", "cannot load the plug-in"},
      {"--library " HGM9420N_NOT_A_PLUGIN, "has no get_providers"},
  };
  // Every case also gets --interval 0 --cycles 1, so a case that was accepted would poll once and
  // not hang.
  for (const auto& [args, message] : cases) {
    const Result r = tool_test::run(HGM9420N_HOST, args + " --interval 0 --cycles 1");
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
    // Exactly one line on standard error: the refusal alone, with no version line or summary.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << "\n" << r.err;
    // The plug-in prints "rvSize" while polling (see StandardOutputStaysJsonLines), so its absence
    // shows that the refusal came before any cycle.
    EXPECT_EQ(r.err.find("rvSize"), std::string::npos) << "stopped before polling: " << args;
  }
}

TEST(BenchHost, AFailedWriteStopsWithOneLineAndStatusOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"--history /dev/full", "--history /dev/full: write failed: No space left on device"},
      {"--trace /dev/full", "--trace /dev/full: write failed: No space left on device"},
      {"--output lines >/dev/full", "standard output: write failed: No space left on device"},
      {"--output json >/dev/full", "standard output: write failed: No space left on device"},
  };
  for (const auto& [args, message] : cases) {
    const Result r = host(args + " --interval 0 --cycles 2");
    EXPECT_EQ(r.status, 1) << args << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
    const auto said = r.err.find(message);
    ASSERT_NE(said, std::string::npos);
    // The line holding the message must start with "hgm9420n-host: ". When no newline comes before
    // the message, rfind gives npos and npos + 1 is 0, so the message must then be on the first
    // line.
    EXPECT_EQ(r.err.rfind("hgm9420n-host: ", said), r.err.rfind('\n', said) + 1)
        << "one line of the tool's own: " << r.err;
    // A second search from just past the first match must find nothing, so the failure is reported
    // once.
    EXPECT_EQ(r.err.find(message, said + 1), std::string::npos) << "said once: " << r.err;
  }
}

TEST(BenchHost, StandardOutputStaysJsonLines) {
  // The plug-in's lines come with every cycle, and with every failed one ("SPModbus get error").
  for (const std::string args :
       {"--output json", "--trace -", "--output json --faults drop=0.3,seed=2 --timeout-ms 50"}) {
    const Result r = host(args + " --interval 0 --cycles 4 --query UAB");
    // Only the run with dropped replies may end with status 1.
    ASSERT_EQ(r.status, args.find("drop") != std::string::npos ? 1 : 0) << r.err;
    std::istringstream lines(r.out);
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
      // Every line, including any line the plug-in prints, must start with '{'.
      ASSERT_FALSE(line.empty() || line[0] != '{') << args << ": " << line;
    }
    // json_lines must give one value for each line counted, so no line is lost.
    EXPECT_EQ(json_lines(r.out).size(), n);
    EXPECT_GE(n, 2u);
    EXPECT_NE(r.err.find("rvSize is 0"), std::string::npos) << "the plug-in's lines on stderr";
    if (r.status == 1) {
      EXPECT_NE(r.err.find("SPModbus get error"), std::string::npos) << r.err;
    }
  }
}

// A real line whose far end misbehaves.
TEST(BenchHost, LineFaultsAreFailedCyclesAndStatusOne) {
  tool_test::FarEnd far;
  // The far end answers from another address; each cycle must fail, and the reason must name that
  // address.
  far.mode = tool_test::FarEnd::Mode::kOtherAddress;
  const Result r =
      host("--port " + far.path() + " --timeout-ms 200 --cycles 2 --interval 0 --output json");
  EXPECT_EQ(r.status, 1) << r.err;
  const auto cycles = json_lines(r.out);
  ASSERT_EQ(cycles.size(), 2u) << r.out;
  for (const Json::Value& c : cycles) {
    EXPECT_EQ(c["status"].asString(), "failed");
    EXPECT_NE(c["reason"].asString().find("a reply from address 2 does not answer"),
              std::string::npos);
    // A failed cycle publishes a status and a reason but no values.
    EXPECT_FALSE(c.isMember("values")) << "no values of a failed cycle";
  }
  EXPECT_NE(r.err.find("cycle 2 failed: a reply from address 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0 cycles completed, 2 failed"), std::string::npos) << r.err;

  // A pseudo-terminal is no RS-485 adapter: the driver refuses, and says so.
  const Result rs485 = host("--port " + far.path() + " --rs485 --cycles 1");
  // Refusing RS-485 mode is bad input, status 2, not a failed cycle.
  EXPECT_EQ(rs485.status, 2) << rs485.err;
  EXPECT_NE(rs485.err.find("--rs485: " + far.path() + ": the driver refuses RS-485 mode"),
            std::string::npos)
      << rs485.err;
}

TEST(BenchHost, ALineThatVanishesIsReopenedAndPollingGoesOn) {
  // The far end lives at a path this test names, so it can disappear and come back at that same
  // path.
  const std::string link = temp_path("vanishing-line");
  tool_test::FarEnd far(link);
  far.regs[156] = 2304;
  std::thread unplug([&] {
    while (far.requests < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    far.vanish();  // after two whole cycles
    // Gone for 2.5 s, longer than the 0.2 s interval and the 300 ms timeout, so the next cycle
    // fails before the line comes back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    far.come_back();
  });
  const Result r = host("--port " + link +
                        " --timeout-ms 300 --cycles 5 --interval 0.2"
                        " --output json");
  unplug.join();
  EXPECT_EQ(r.status, 1) << r.err;
  const auto cycles = json_lines(r.out);
  ASSERT_EQ(cycles.size(), 5u) << r.out << r.err;
  // Only the third cycle fails; the line is reopened before the fourth.
  const char* expected[] = {"completed", "completed", "failed", "completed", "completed"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(cycles[i]["status"].asString(), expected[i]) << cycles[i];
  }
  EXPECT_EQ(cycles[4]["values"]["UAB"].asDouble(), 230.4);
  // True when the text appears exactly once on standard error.
  const auto once = [&](const std::string& what) {
    const auto at = r.err.find(what);
    return at != std::string::npos && r.err.find(what, at + 1) == std::string::npos;
  };
  EXPECT_TRUE(once(link + " is gone (")) << r.err;
  EXPECT_TRUE(once(link + " is back (reopened after ")) << r.err;
  EXPECT_TRUE(once("cycle 3 failed: ")) << r.err;
  EXPECT_NE(r.err.find("4 cycles completed, 1 failed"), std::string::npos) << r.err;
  // The far end was created at this path, so the path is removed once the test is done with it.
  unlink(link.c_str());
}

TEST(BenchHost, CtrlCEndsALongWaitWithTheSummary) {
  tool_test::FarEnd far;
  far.mode = tool_test::FarEnd::Mode::kSilent;
  const auto start = std::chrono::steady_clock::now();
  // timeout sends SIGINT after 0.5 s, and --preserve-status makes the exit status the host's own.
  const Result r = tool_test::run(
      "timeout --preserve-status -s INT 0.5 " HGM9420N_HOST,
      "--library " HGM9420N_PLUGIN_PATH " --port " + far.path() + " --timeout-ms 60000");
  const auto took = std::chrono::steady_clock::now() - start;
  // A cycle cut short by the interrupt is counted neither completed nor failed, so the status
  // stays 0.
  EXPECT_EQ(r.status, 0) << "a cycle cut short is no failed cycle: " << r.err;
  EXPECT_LT(took, std::chrono::seconds(20)) << "the 60 s wait did not run out";
  EXPECT_NE(r.err.find("0 cycles completed, 0 failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// The screens a terminal showed, read from its pseudo-terminal until `done` holds for the last
// whole one, or for at most `ms`.
std::vector<std::string> screens_until(int master, int ms,
                                       const std::function<bool(const std::string&)>& done) {
  std::string text;
  std::vector<std::string> screens;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    // Waits at most 20 ms at a time. A timeout or a poll error just loops until the deadline
    // passes.
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[8192];
    const ssize_t n = read(master, buf, sizeof buf);
    // End of data or a read error ends the reading.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Each screen starts with the clearing sequence; the last one may still be coming.
    screens.clear();
    // Each screen begins with the ANSI cursor-home and clear-screen sequence.
    for (std::size_t at = text.find("\x1b[H\x1b[J"); at != std::string::npos;) {
      const std::size_t next = text.find("\x1b[H\x1b[J", at + 1);
      // When there is no next screen, a length of npos takes the rest of the text.
      screens.push_back(text.substr(at, next == std::string::npos ? next : next - at));
      at = next;
    }
    // The last screen may still be arriving, so done is asked about the one before it. On a match
    // the partial screen is dropped, so back() is the screen that matched. If the time runs out,
    // the last screen is kept as it is.
    if (screens.size() >= 2 && done(screens[screens.size() - 2])) {
      screens.pop_back();
      break;
    }
  }
  return screens;
}

// done never holds, so this reads for the whole ms.
std::vector<std::string> screens_for(int master, int ms) {
  return screens_until(master, ms, [](const std::string&) { return false; });
}

// "values of 15:29:30 (cycle 2), 7 s old" -> 7
long age_on(const std::string& screen) {
  // Gives -1 when the screen shows no age.
  const auto old = screen.find(" s old");
  if (old == std::string::npos) return -1;
  // The number begins after the last ", " before " s old"; std::stol throws if no number is there.
  return std::stol(screen.substr(screen.rfind(", ", old) + 2));
}

TEST(BenchHost, TheScreenShowsTheLinesStateAndCountsTheAge) {
  const std::string link = temp_path("screen-line");
  tool_test::FarEnd far(link);
  int master = -1, terminal = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  // 40 rows by 80 columns, set on the terminal side before the host starts drawing.
  winsize size{40, 80, 0, 0};
  ioctl(terminal, TIOCSWINSZ, &size);
  tool_test::Spawned shown(HGM9420N_HOST " --library " HGM9420N_PLUGIN_PATH " --port " + link +
                               " --interval 3 --timeout-ms 200 --output screen",
                           open("/dev/null", O_RDONLY), terminal);
  // The parent closes its copy of the terminal side, so the host holds the only one.
  close(terminal);
  // Between two cycles 3 s apart the age counts on.
  std::vector<std::string> screens =
      screens_until(master, 10000, [](const std::string& s) { return age_on(s) >= 2; });
  ASSERT_GE(screens.size(), 3u) << "redrawn every second";
  EXPECT_NE(screens.front().find("line " + link + ": open"), std::string::npos) << screens.front();
  // The first screen follows right after a cycle, so its values are 0 s old.
  EXPECT_EQ(age_on(screens.front()), 0) << screens.front();
  EXPECT_GE(age_on(screens.back()), 2) << screens.back();

  // The far end goes: the screen itself says so, and how long until the line is tried again.
  far.vanish();
  // Waits until the screen reports the line GONE and the values are at least 6 s old, more than
  // two 3 s intervals.
  screens = screens_until(master, 15000, [](const std::string& s) {
    return s.find("GONE since") != std::string::npos && age_on(s) >= 6;
  });
  ASSERT_FALSE(screens.empty());
  const std::string& last = screens.back();
  EXPECT_NE(last.find(" FAILED"), std::string::npos) << last;
  EXPECT_NE(last.find("line " + link + ": GONE since "), std::string::npos) << last;
  EXPECT_NE(last.find("reopening "), std::string::npos) << last;
  EXPECT_NE(last.find("last failure: cycle "), std::string::npos) << last;
  EXPECT_NE(last.find("STALE"), std::string::npos) << last;
  EXPECT_GE(age_on(last), 6) << last;
  shown.signal(SIGINT);
  // The host stops on the interrupt. Its failed cycles make the exit status 1.
  EXPECT_EQ(shown.wait(2000), 1) << shown.err();
  close(master);
  unlink(link.c_str());
}

TEST(BenchHost, TheScreenShowsACacheImageAsTheValuesSource) {
  int master = -1, terminal = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  const std::string image =
      write_file("screen_cache.bin", expected_record() + std::string(7, '\0'));
  tool_test::Spawned shown(HGM9420N_HOST " --library " HGM9420N_PLUGIN_PATH " --load-cache " +
                               image + " --cycles 0 --query UAB --output screen",
                           open("/dev/null", O_RDONLY), terminal);
  close(terminal);
  // The host exits by itself with --cycles 0, and its screens are then read from what the
  // pseudo-terminal still holds.
  EXPECT_EQ(shown.wait(5000), 0) << shown.err();
  const std::vector<std::string> screens = screens_for(master, 300);
  ASSERT_FALSE(screens.empty());
  const std::string& s = screens.back();
  EXPECT_NE(s.find("cache image " + image + " (511 bytes): loaded"), std::string::npos) << s;
  // The values' source is the cache image, not a cycle, and they are 0 s old.
  EXPECT_NE(s.find("(cache image " + image + "), 0 s old"), std::string::npos) << s;
  EXPECT_NE(s.find("UAB                     230.4 V"), std::string::npos) << s;
  EXPECT_NE(s.find("query UAB = 230.4"), std::string::npos) << s;
  EXPECT_EQ(s.find("no values yet"), std::string::npos) << s;
  // No cycle ran, so no screen may show one.
  EXPECT_EQ(s.find("cycle 0"), std::string::npos) << s;
  close(master);
}

}  // namespace
