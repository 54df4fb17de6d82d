// A site on one line: several controllers at their own addresses, polled in turn by one bench
// host; a silent one taken as absent and back; replies never crossing over between devices; the
// paced simulator's reply time against the wire arithmetic.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "far_end.h"
#include "run_tool.h"
#include "tools/common/modbus_frame.h"

namespace {

using tool_test::Background;
using tool_test::json_lines;
using tool_test::Result;
using tool_test::write_file;

Result host(const std::string& args) {
  return tool_test::run(HGM9420N_HOST, "--library " HGM9420N_PLUGIN_PATH " --output json " + args);
}

TEST(Site, ThreeControllersEachWithItsOwnImage) {
  // UAB 100.0, 200.0, 300.0 V (register 156, 0.1 V) and one alarm row each (register 0 with
  // bit 9 set, so no manual control): the common alarm (row 1, bit 0), the common warning (row 3,
  // bit 2), the common shutdown (row 2, bit 1).
  const std::string a = write_file("site_a.json", R"({"0": 513, "156": 1000})");
  const std::string b = write_file("site_b.json", R"({"0": 516, "156": 2000})");
  const std::string c = write_file("site_c.json", R"({"0": 514, "156": 3000})");
  const std::string link = tool_test::temp_path("site_link");
  Background sim(HGM9420N_SIM " --slave 4,7,9 --link " + link + " --registers 4=" + a +
                 " --registers 7=" + b + " --registers 9=" + c);
  ASSERT_FALSE(sim.line().empty()) << sim.err();
  const std::string history = tool_test::temp_path("site_history.bin");
  unlink(history.c_str());
  const Result r = host("--port " + link + " --slave 4,7,9 --device-no 40,70,90 --cycles 3 " +
                        "--interval 0 --history " + history);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<unsigned, std::pair<double, int>> expected = {
      {40, {100.0, 1}}, {70, {200.0, 3}}, {90, {300.0, 2}}};
  const std::map<unsigned, int> slave_of = {{40, 4}, {70, 7}, {90, 9}};
  std::map<unsigned, int> cycles;
  std::vector<unsigned> order;
  for (const Json::Value& cycle : json_lines(r.out)) {
    const unsigned device = cycle["device_no"].asUInt();
    order.push_back(device);
    ++cycles[device];
    EXPECT_EQ(cycle["slave"].asInt(), slave_of.at(device)) << cycle;
    EXPECT_EQ(cycle["status"].asString(), "completed") << cycle;
    EXPECT_EQ(cycle["values"]["UAB"].asDouble(), expected.at(device).first) << cycle;
    ASSERT_EQ(cycle["alarms"].size(), 1u) << cycle;
    EXPECT_EQ(cycle["alarms"][0]["row"].asInt(), expected.at(device).second) << cycle;
  }
  EXPECT_EQ(order, (std::vector<unsigned>{40, 70, 90, 40, 70, 90, 40, 70, 90})) << "in turn";
  // The history holds every device's records, each with its own number.
  const std::string saved = tool_test::read_file(history);
  ASSERT_EQ(saved.size(), 9u * 511u);
  for (std::size_t i = 0; i < 9; ++i) {
    std::uint32_t no = 0;
    std::memcpy(&no, saved.data() + i * 511, 4);
    EXPECT_EQ(no, order[i]);
  }
  EXPECT_NE(r.err.find("device 70 (slave 7): 3 completed, 0 failed"), std::string::npos) << r.err;
}

TEST(Site, ASilentControllerIsAbsentAndComesBack) {
  const std::string link = tool_test::temp_path("absent_link");
  // Address 3 is silent from the start and answers again after 2.5 s.
  const std::string back = write_file("comes_back.json", R"([{"at": 2.5, "silent": false}])");
  Background sim(HGM9420N_SIM " --slave 1,2,3 --absent 3 --scenario 3=" + back + " --link " + link);
  ASSERT_FALSE(sim.line().empty()) << sim.err();
  const auto start = std::chrono::steady_clock::now();
  const Result r =
      host("--port " + link + " --slave 1,2,3 --cycles 7 --interval 0.3 --timeout-ms 100");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1) << r.err;
  std::map<int, std::pair<int, int>> outcome;  // slave -> completed, failed
  for (const Json::Value& cycle : json_lines(r.out)) {
    auto& o = outcome[cycle["slave"].asInt()];
    (cycle["status"].asString() == "completed" ? o.first : o.second)++;
  }
  EXPECT_EQ(outcome[1], std::make_pair(7, 0)) << "the others complete every cycle";
  EXPECT_EQ(outcome[2], std::make_pair(7, 0));
  // Three failures make it absent; a probe finds it back (after 1 s, or 2 s more, as the clock
  // of the simulator's scenario and the host's start fall), then it runs its cycles.
  EXPECT_GE(outcome[3].second, 3) << r.err;
  EXPECT_GE(outcome[3].first, 1) << r.err;
  EXPECT_EQ(outcome[3].first + outcome[3].second, 7) << r.err;
  EXPECT_EQ(tool_test::count_of(r.err, "device 3 (slave 3) is absent: no reply within 100 ms"), 1)
      << r.err;
  EXPECT_EQ(tool_test::count_of(r.err, "device 3 (slave 3) answers again"), 1) << r.err;
  EXPECT_EQ(tool_test::count_of(r.err, " is gone"), 0)
      << "a silent controller is no lost line: " << r.err;
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST(Site, AReplyFromAnotherAddressLandsOnNoDevice) {
  tool_test::FarEnd far;
  far.regs[156] = 2304;
  far.mode = tool_test::FarEnd::Mode::kOtherAddress;  // the reply to N comes from N + 1
  const Result r =
      host("--port " + far.path() + " --slave 1,2 --cycles 2 --interval 0 " + "--timeout-ms 200");
  EXPECT_EQ(r.status, 1) << r.err;
  for (const Json::Value& cycle : json_lines(r.out)) {
    EXPECT_EQ(cycle["status"].asString(), "failed") << cycle;
    const std::string from = std::to_string(cycle["slave"].asInt() + 1);
    EXPECT_EQ(cycle["reason"].asString().rfind("a reply from address " + from, 0), 0u) << cycle;
  }
  EXPECT_EQ(tool_test::count_of(r.err, " is gone"), 0) << r.err;
}

// How long the paced simulator takes to answer a read of 61 registers (a reply of 127 bytes).
double reply_ms(const std::string& framing) {
  const std::string link = tool_test::temp_path("paced_link");
  Background sim(HGM9420N_SIM " --paced --turnaround-ms 5 --link " + link + " " + framing);
  if (sim.line().empty()) return -1;
  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  const auto request = tools::rtu_frame(1, {0x03, 0x00, 0x00, 0x00, 61});
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    if (write(fd, request.data(), request.size()) != 8) break;
    std::size_t got = 0;
    std::uint8_t reply[256];
    while (got < 127) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = read(fd, reply + got, sizeof reply - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != 127) break;
    best = std::min(
        best,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
  }
  close(fd);
  return best;
}

TEST(Site, ThePacedSimulatorAnswersAtTheWiresPace) {
  // Request 8 bytes, the silence that ends it (3.5 characters), the turnaround, the reply's 127
  // bytes: at 9600 8N1 (10 bits a character) 8.33 + 3.65 + 5 + 132.29 = 149.3 ms; at 9600 8E1
  // (11 bits) 9.17 + 4.01 + 5 + 145.52 = 163.7 ms; at 115200 8N1 0.69 + 1.75 + 5 + 11.02 =
  // 18.5 ms (the silence is 1.75 ms above 19200 baud).
  const std::pair<std::string, double> cases[] = {
      {"--baud 9600", 149.3}, {"--baud 9600 --parity E", 163.7}, {"--baud 115200", 18.5}};
  for (const auto& [framing, expected] : cases) {
    const double ms = reply_ms(framing);
    EXPECT_GE(ms, expected - 0.5) << framing;
    EXPECT_LT(ms, expected + 10.0) << framing;
  }
}

}  // namespace
