// hgm9420n-sim: the bench host against it over a pseudo-terminal and Modbus TCP, a scenario whose
// alarm rises and clears, a request for another address, exception replies and bad input.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <chrono>

#include "run_tool.h"
#include "tools/sim/scenario.h"

namespace {

using tool_test::Background;
using tool_test::json_lines;
using tool_test::Result;
using tool_test::write_file;

// Registers of a line at 230.4 V phase-to-phase and an engine temperature alarm (register 2
// bit 8, row 28).
const char kRegisters[] = R"({"0": 512, "2": 256, "156": 2304, "162": 1330, "201": 57})";

// Runs the simulator in the background on a pseudo-terminal or a TCP port, reads the address it
// announces in its first line, then points the bench host at it with JSON output and checks the
// decoded values and alarm rows. A libmodbus client drives the simulator directly to see which
// requests it answers, refuses with an exception, or ignores, and its --log output is matched
// afterwards. Bad option and file cases each expect status 2 with one line of error. The scenario
// timing is also checked in-process through Scenario::advance against a Controller.
Result host(const std::string& args) {
  return tool_test::run(HGM9420N_HOST, "--library " HGM9420N_PLUGIN_PATH " --output json " + args);
}

// The rows in the order the cycle lists its alarms.
std::vector<int> rows_of(const Json::Value& cycle) {
  std::vector<int> rows;
  for (const Json::Value& a : cycle["alarms"]) rows.push_back(a["row"].asInt());
  return rows;
}

TEST(Simulator, TheBenchHostReadsWhatTheRegistersImplyOverAPtyAndTcp) {
  // The registers hold 2304, 1330 and 57, which the host reports as 230.4, 133.0 and 5.7, a tenth
  // of each raw value.
  const std::string regs = write_file("sim_regs.json", kRegisters);
  const std::string link = tool_test::temp_path("sim_link");
  const std::pair<std::string, std::string> lines[] = {
      {"--pty --link " + link, "--port " + link},
      {"--tcp 127.0.0.1:0", "--tcp "},
  };
  for (const auto& [listen, reach] : lines) {
    Background sim(HGM9420N_SIM " --registers " + regs + " " + listen);
    const std::string where = sim.line();  // "pty /dev/pts/N" or "tcp 127.0.0.1:PORT"
    ASSERT_FALSE(where.empty()) << sim.err();
    const std::string target = reach == "--tcp " ? reach + where.substr(4) : reach;
    const Result r = host(target + " --cycles 2 --interval 0");
    ASSERT_EQ(r.status, 0) << target << ": " << r.err;
    const auto cycles = json_lines(r.out);
    ASSERT_EQ(cycles.size(), 2u);
    for (const Json::Value& c : cycles) {
      EXPECT_EQ(c["status"].asString(), "completed");
      EXPECT_EQ(c["values"]["UAB"].asDouble(), 230.4);
      EXPECT_EQ(c["values"]["UA"].asDouble(), 133.0);
      EXPECT_EQ(c["values"]["ACurrent"].asDouble(), 5.7);
      EXPECT_EQ(rows_of(c), std::vector<int>{28});
      EXPECT_EQ(c["alarms"][0]["text"].asString(), "发动机温度高");
    }
    EXPECT_EQ(sim.stop(), 0);
    // 8 replies over 2 cycles is 4 requests per cycle.
    EXPECT_NE(sim.err().find("8 replies"), std::string::npos) << sim.err();
  }
  EXPECT_NE(access(link.c_str(), F_OK), 0) << "the link is removed on exit";
}

TEST(Simulator, AScenarioRaisesAndClearsAnAlarm) {
  // Overspeed shutdown: register 1 bit 1, row 9.
  const std::string scenario = write_file("sim_scenario.json", R"(// rises at 1 s, clears at 2 s
    [{"at": 0, "set": {"0": 512, "1": 0}}, {"at": 1, "set": {"1": 2}}, {"at": 2, "set": {"1": 0}}])");
  Background sim(HGM9420N_SIM " --scenario " + scenario);
  const std::string where = sim.line();
  ASSERT_EQ(where.rfind("pty ", 0), 0u) << where << sim.err();
  // 14 cycles at 0.2 s span about 2.8 s, enough to see the rise at 1 s and the clear at 2 s.
  const Result r = host("--port " + where.substr(4) + " --cycles 14 --interval 0.2");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<int>> seen;  // the alarm rows of each cycle, repeats folded
  for (const Json::Value& c : json_lines(r.out)) {
    if (seen.empty() || seen.back() != rows_of(c)) seen.push_back(rows_of(c));
  }
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{}, {9}, {}}));
}

TEST(Simulator, AnotherAddressIsNotAnsweredAndOtherRequestsGetExceptions) {
  Background sim(HGM9420N_SIM " --tcp 127.0.0.1:0 --log");
  const std::string where = sim.line();
  ASSERT_EQ(where.rfind("tcp 127.0.0.1:", 0), 0u) << where << sim.err();
  const std::string port = where.substr(where.rfind(':') + 1);

  // The simulator answers only slave 1 here, so slave 2 gets no reply; status 1 marks a failed
  // cycle, apart from the 2 used for bad input.
  const Result r = host("--tcp 127.0.0.1:" + port + " --slave 2 --cycles 1 --timeout-ms 200");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cycle 1 failed: no reply within 200 ms"), std::string::npos) << r.err;

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", std::stoi(port));
  ASSERT_EQ(modbus_connect(ctx), 0);
  modbus_set_slave(ctx, 1);
  std::uint16_t regs[125];
  EXPECT_EQ(modbus_read_input_registers(ctx, 0, 1, regs), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  // Registers 330 to 339 run past the last register, 337, so the range is refused.
  EXPECT_EQ(modbus_read_registers(ctx, 330, 10, regs), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_write_register(ctx, 0, 1), -1) << "the controller is read only";
  EXPECT_EQ(errno, EMBXILFUN);
  // 328 + 10 − 1 = 337, the last register, so this range is answered.
  EXPECT_EQ(modbus_read_registers(ctx, 328, 10, regs), 10);
  modbus_close(ctx);
  modbus_free(ctx);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sim.stop(), 0);
  // Stopping must not hang even after a client has connected and gone.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const std::string log = sim.err();
  // The host's first request reads 61 registers from 0; the simulator logs it as ignored rather
  // than replying.
  EXPECT_NE(log.find("slave 2 function 3 register 0 count 61 ignored (another address)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("slave 1 function 4 register 0 count 1 exception 1 (illegal function)"),
            std::string::npos);
  EXPECT_NE(log.find("function 3 register 330 count 10 exception 2 (illegal data address)"),
            std::string::npos);
  EXPECT_NE(log.find("function 3 register 328 count 10 answered"), std::string::npos);
}

TEST(Simulator, BadInputIsOneLineAndStatusTwo) {
  Background busy(HGM9420N_SIM " --tcp 127.0.0.1:0");
  // The busy simulator holds this address, so the "--tcp" case finds it in use.
  const std::string taken = busy.line().substr(4);
  const std::pair<std::string, std::string> cases[] = {
      {"--scenario " + write_file("s1.json", R"({"at": 1})"), "unknown member \"at\""},
      {"--scenario " + write_file("s2.json", R"([{"at": 1, "set": {"400": 1}}])"),
       "step 1: \"400\" is not a register number from 0 to 337"},
      {"--scenario " + write_file("s3.json", R"([{"at": -1, "set": {}}])"),
       "step 1: \"at\" must be a number of seconds"},
      {"--scenario " + write_file("s4.json", R"({"repeat": 5, "steps": [{"at": 6, "set": {}}]})"),
       "\"at\" must come before \"repeat\""},
      {"--scenario " + write_file("s5.json", "[1, 2]"), "step 1: expected {"},
      {"--registers " + write_file("r1.json", R"({"1": 65536})"), "register 1 must hold"},
      {"--tcp " + taken, "--tcp: cannot listen on " + taken + ": in use"},
      {"--tcp nosuch.invalid:0", "--tcp: nosuch.invalid does not resolve"},
      {"--faults drop=0.5,drop=0.1", "drop is given twice"},
      {"--scenario " + write_file("s6.json", R"([{"at": 1, "set": {}, "sett": {}}])"),
       "step 1: unknown member \"sett\" (at, set, silent)"},
      {"--slave abc", "--slave abc: \"abc\" is not an address from 1 to 247"},
      {"--slave 1,2,2", "--slave 1,2,2: address 2 is given twice"},
      {"--slave 1,2 --absent 3", "--absent 3: 3 is not one of the addresses"},
      {"--slave 1,2 --registers 3=x.json", "--registers 3=x.json: 3 is not one of the addresses"},
      {"--registers a.json --registers b.json", "a second file for every controller"},
      {"--turnaround-ms 3", "--turnaround-ms goes with --paced"},
      {"--scenario " + write_file("s7.json", R"([{"at": 1, "silent": "yes"}])"),
       "step 1: \"silent\" must be true or false"},
      {"--slvae 2", "unknown option --slvae (did you mean --slave?)"},
      {"--tcp 127.0.0.1:99999", "the port must be from 0 to 65535"},
      {"--tcp 0 --baud 19200", "--baud does not apply to --tcp"},
      {"--pty --tcp 0", "choose one"},
      {"--port /dev/null", "is not a serial device"},
      {"--faults delay=-5", "delay must be whole milliseconds"},
  };
  for (const auto& [args, message] : cases) {
    const Result r = tool_test::run(HGM9420N_SIM, args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << "\n" << r.err;
  }
}

TEST(Simulator, ScenarioStepsComeDueInOrderAndRepeat) {
  // Register 7 starts at 0, so each expected value below comes from a step.
  sim::Controller c({}, {}, 1);
  // Steps are listed out of order; advance applies them by their "at" times within each 10 s
  // round.
  sim::Scenario s(tools::parse_json(R"({"repeat": 10, "steps": [
      {"at": 5, "set": {"7": 2}}, {"at": 0, "set": {"7": 1}}]})",
                                    "scenario"),
                  "scenario");
  const struct {
    double at;
    int applied;
    std::uint16_t reg7;
  } timeline[] = {{0, 1, 1}, {4.9, 0, 1}, {5, 1, 2}, {9.9, 0, 2}, {10, 1, 1}, {31, 4, 1}};
  for (const auto& t : timeline) {
    EXPECT_EQ(s.advance(t.at, c), t.applied) << t.at;
    EXPECT_EQ(c.registers()[7], t.reg7) << t.at;
  }
  // Days later (the machine slept): the current round, not a million missed ones.
  EXPECT_EQ(s.advance(1e7 + 6, c), 2);
  EXPECT_EQ(c.registers()[7], 2);
}

}  // namespace

namespace {

TEST(Simulator, TheDocumentedPairStartsTogether) {
  // hgm9420n-sim --link X & followed at once by hgm9420n-host --port X.
  const std::string link = tool_test::temp_path("pair-link");
  // Five tries to catch a race on start-up; the host starts without waiting for the simulator's
  // first line.
  for (int i = 0; i < 5; ++i) {
    // Clears any link left from an earlier try.
    unlink(link.c_str());
    tool_test::Background sim(HGM9420N_SIM " --link " + link);
    const tool_test::Result r = tool_test::run(
        HGM9420N_HOST, "--library " HGM9420N_PLUGIN_PATH " --cycles 1 --port " + link);
    EXPECT_EQ(r.status, 0) << "run " << i << ": " << r.err;
  }
}

}  // namespace
