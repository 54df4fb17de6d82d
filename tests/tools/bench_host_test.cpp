// hgm9420n-host over the pseudo-terminal line: what it publishes and saves, with and without
// line faults, cache images, and its refusals of bad input.
#include <gtest/gtest.h>

#include <cstring>

#include "run_tool.h"
#include "support/record_from.h"

namespace {

using tool_test::json_lines;
using tool_test::read_file;
using tool_test::Result;
using tool_test::temp_path;
using tool_test::write_file;

Result host(const std::string& args) {
  return tool_test::run(HGM9420N_HOST, "--library " HGM9420N_PLUGIN_PATH " " + args);
}

// The simulated controller's registers.
const std::pair<int, std::uint16_t> kRegisterValues[] = {
    {0, 1},     {1, 32768}, {20, 1024}, {101, 4660}, {156, 2304}, {162, 2301},
    {201, 123}, {248, 245}, {277, 256}, {278, 1},    {337, 65535}};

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
  std::uint16_t regs[338] = {};
  for (const auto& [reg, value] : kRegisterValues) regs[reg] = value;
  HGM9420N_Data_t r = testing_support::record_from(regs);
  r.device_no = 5;
  return std::string(reinterpret_cast<const char*>(&r), 504);
}

std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  }
  return out;
}

struct Cycle {
  std::vector<std::string> calls;  // names of the calls, in trace order
  std::string published, saved;
  bool completed = false;
};

// Splits a trace into polling cycles, each starting at the host's RefreshStatus call.
std::vector<Cycle> cycles_of(const std::vector<Json::Value>& trace) {
  std::vector<Cycle> cycles;
  for (const Json::Value& line : trace) {
    const std::string name = line["call"].asString();
    const bool into_plugin = line.isMember("result") || line.isMember("error");
    if (name == "RefreshStatus" && !into_plugin) cycles.emplace_back();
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
  std::remove(history.c_str());
  const Result r = host("--registers " + write_file("regs.json", registers_json()) +
                        " --device-no 5 --cycles 3 --interval 0 --query UAB --query ACurrent"
                        " --trace " +
                        trace + " --history " + history);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("query UAB = 230.4\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("query ACurrent = 12.3\n"), std::string::npos);
  EXPECT_NE(r.out.find("[22] ECU通信失败"), std::string::npos);
  EXPECT_NE(r.out.find("[274] BAC150CAN通信失败"), std::string::npos);

  const auto lines = json_lines(read_file(trace));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["call"].asString(), "InitSetting");
  const auto cycles = cycles_of(lines);
  ASSERT_EQ(cycles.size(), 3u);
  const std::string expected = expected_record();
  std::string saved_all;
  for (const Cycle& c : cycles) {
    EXPECT_TRUE(c.completed);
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
    EXPECT_EQ(std::count(c.calls.begin(), c.calls.end(), "CheckThresholdBool"), 275);
    EXPECT_EQ(std::count(c.calls.begin(), c.calls.end(), "Get_Value"), 2);
  }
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
    EXPECT_EQ(rec["reg277_278"].asDouble(), 16777216.0);
    EXPECT_EQ(rec["alarms"].size(), 4u) << "common alarm, manual control, ECU, BAC150CAN";
    EXPECT_TRUE(rec["time_stamp"].isMember("time"));
  }
  std::size_t true_checks = 0;
  for (const Json::Value& line : lines) {
    if (line["call"].asString() == "CheckThresholdBool" && line["args"][5].asBool()) ++true_checks;
  }
  EXPECT_EQ(true_checks, 3u * 4u);
}

TEST(BenchHost, FaultyLinePublishesOnlyWholeCycles) {
  const std::string trace = temp_path("faults.jsonl"), history = temp_path("faults.bin");
  std::remove(history.c_str());
  const Result r = host("--registers " + write_file("regs.json", registers_json()) +
                        " --device-no 5 --cycles 12 --interval 0 --timeout-ms 100"
                        " --faults drop=0.05,corrupt=0.15,seed=7 --trace " +
                        trace + " --history " + history);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto cycles = cycles_of(json_lines(read_file(trace)));
  ASSERT_EQ(cycles.size(), 12u);
  const std::string expected = expected_record();
  std::size_t completed = 0, failed = 0;
  bool recovered = false;
  std::string saved_all;
  for (const Cycle& c : cycles) {
    const bool error = std::count(c.calls.begin(), c.calls.end(), "on_error") > 0;
    const auto replies = std::count(c.calls.begin(), c.calls.end(), "process_payload");
    if (c.completed) {
      ++completed;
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
  EXPECT_NE(r.err.find(std::to_string(completed) + " cycles completed"), std::string::npos)
      << r.err;
}

TEST(BenchHost, CacheImagesGoodAndBad) {
  const std::string image = expected_record() + std::string(7, '\0');
  Result r = host("--cycles 0 --query UAB --load-cache " + write_file("good.bin", image));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(511 bytes): loaded"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("query UAB = 230.4"), std::string::npos);

  r = host("--cycles 1 --interval 0 --query UAB --load-cache " +
           write_file("bad.bin", image.substr(0, 510)));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(510 bytes): refused"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("query UAB refused: 数据未就绪"), std::string::npos);
  EXPECT_NE(r.out.find("query UAB = 0"), std::string::npos) << "polling went on";
}

TEST(BenchHost, BadInputIsOneLineAndStatusTwo) {
  const std::pair<std::string, std::string> cases[] = {
      {"--settings " + write_file("bad.json", "{\"appSetting\": "), "invalid JSON"},
      {"--settings " + temp_path("missing.json"), "cannot be read"},
      {"--registers " + write_file("r1.json", R"({"338": 1})"), "not a register number"},
      {"--registers " + write_file("r2.json", R"({"-1": 1})"), "not a register number"},
      {"--registers " + write_file("r3.json", R"({"12": 70000})"), "from 0 to 65535"},
      {"--registers " + write_file("r4.json", R"([1, 2])"), "expected a JSON object"},
      {"--faults drop=2", "probability"},
      {"--port /dev/no-such-serial-port", "does not exist"},
      {"--library /no/such/hgm9420n.so", "cannot load the plug-in"},
      {"--library " HGM9420N_NOT_A_PLUGIN, "has no get_providers"},
      {"--cycles -3", "--cycles"},
  };
  for (const auto& [args, message] : cases) {
    const Result r = tool_test::run(HGM9420N_HOST, args + " --interval 0 --cycles 1");
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << "\n" << r.err;
  }
}

}  // namespace
