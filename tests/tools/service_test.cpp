// The bench host as a site's service: the site file and its refusals, two lines of which one is
// gone, the history store (a torn record repaired, a full file system, day files and their
// removal), and the systemd notify protocol against a datagram socket of the test's own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "run_tool.h"
#include "support/record_from.h"
#include "tools/host/history_store.h"

namespace {

using tool_test::Background;
using tool_test::read_file;
using tool_test::Result;
using tool_test::temp_path;
using tool_test::write_file;

// Runs the bench host and its library against site files, a simulator and a missing line, and
// drives HistoryStore directly with a clock the test sets, so day changes and removal happen
// without waiting. The host runs either to completion through tool_test::run or, with Background,
// until it is stopped. The notify test listens on a Unix datagram socket of its own, passes its
// path and a one-second watchdog through the environment, and reads back each message the host
// sends. A refused site file must fail with status 2 and exactly one line on standard error that
// names the file and the offending key path.
Result host(const std::string& args) {
  return tool_test::run(HGM9420N_HOST, "--library " HGM9420N_PLUGIN_PATH " " + args);
}

TEST(Service, TheSiteFileAndItsRefusals) {
  const Result sample = host("--check-config " HGM9420N_SITE_SAMPLE);
  EXPECT_EQ(sample.status, 0) << sample.err;
  EXPECT_NE(sample.err.find("good: 2 lines, 4 devices"), std::string::npos) << sample.err;

  const std::string device = R"({"slave": 1})";
  // Closes the devices list before appending `members`, so line("") is a whole, valid line and
  // each case changes exactly one member of it.
  const auto line = [](const std::string& members) {
    return R"({"lines": [{"port": "/dev/ttyUSB0", "devices": [{"slave": 1}])" + members + "}]}";
  };
  const std::pair<std::string, std::string> cases[] = {
      {R"({"lines": [{"port": "/dev/x", "devices": [{"slave": 1}, {"slave": 300}]}]})",
       "lines[0].devices[1].slave: 300 is not an address (1..247)"},
      {line(R"(, "baudrate": 9600)"), "lines[0].baudrate: unknown key"},
      {line(R"(, "baud": 12345)"), "lines[0].baud: 12345 is not a standard rate"},
      {line(R"(, "parity": "X")"), "lines[0].parity: \"X\" is not N, E or O"},
      {R"({"lines": [{"port": "/dev/x", "devices": [{"slave": 2}, {"slave": 2}]}]})",
       "lines[0].devices[1].slave: 2 is already the address of lines[0].devices[0]"},
      {R"({"lines": [{"port": "/dev/x", "devices": [{"slave": 1}]},
                     {"tcp": "192.0.2.7:502", "devices": [{"slave": 1}]}]})",
       "lines[1].devices[0].device_no: 1 is already the number of lines[0].devices[0]"},
      {R"({"lines": [{"tcp": "192.0.2.7:502", "baud": 9600, "devices": [)" + device + "]}]}",
       "lines[0].baud: does not apply to a \"tcp\" line"},
      {R"({"lines": [{"port": "/dev/x", "tcp": "h:1", "devices": [)" + device + "]}]}",
       "lines[0]: give either \"port\""},
      {R"({"lines": []})", "lines: expected a list of one or more lines"},
      {R"({"lines": [{"port": "/dev/x", "devices": [{"slave": 1, "settings":
           {"appSetting": {"b_mode": [3]}}}]}]})",
       "lines[0].devices[0].settings: appSetting.b_mode: an array"},
      {R"({"lines": [{"port": "/dev/x", "devices": [)" + device + R"(]}], "history": {}})",
       "history: no \"dir\""},
      {R"({"lines": [{"port": "/dev/x", "devices": [)" + device +
           R"(]}], "mqtt": {"host": "b", "tpoic": "x"}})",
       "mqtt.tpoic: unknown key"},
      {R"({"lines": [{"port": "/dev/x", "devices": [)" + device +
           R"(]}], "metrics": {"listen": "127.0.0.1"}})",
       "metrics.listen: listen 127.0.0.1: the port is missing"},
      {"{\"lines\": [\n  {\"port\": }]}", "invalid JSON: line 2, column"},
  };
  // Each case is written to the same file name, so the file prefix in the message is checked
  // against this run's path.
  for (const auto& [text, message] : cases) {
    const std::string file = write_file("site.json", text);
    const Result r = host("--check-config " + file);
    EXPECT_EQ(r.status, 2) << text << "\n" << r.err;
    EXPECT_NE(r.err.find(file + ": " + message), std::string::npos) << text << "\n" << r.err;
    // Exactly one newline: each refusal is a single line, with no trailing usage text or second
    // error.
    EXPECT_EQ(tool_test::count_of(r.err, "\n"), 1) << r.err;
  }
  // A valid site file still fails when a per-device option such as --slave is given beside it.
  const Result mixed = host("--config " + write_file("site.json", line("")) + " --slave 2");
  EXPECT_EQ(mixed.status, 2);
  EXPECT_NE(mixed.err.find("--slave does not go with --config"), std::string::npos) << mixed.err;
}

TEST(Service, ALineThatIsGoneHoldsUpNoOther) {
  const std::string link = temp_path("service_line");
  Background sim(HGM9420N_SIM " --slave 1,2 --link " + link);
  ASSERT_FALSE(sim.line().empty()) << sim.err();
  const std::string site =
      write_file("two_lines.json", R"({"lines": [{"port": ")" + link +
                                       R"(", "devices": [{"slave": 1, "interval": 0.2},
                                             {"slave": 2, "interval": 0.2}]},
                                  {"port": ")" +
                                       temp_path("no-such-line") +
                                       R"(", "devices": [{"slave": 3, "name": "far away"}]}]})");
  // timeout sends TERM after 4 s, and --preserve-status makes the result the host's own exit
  // status, so status 0 means the host treats TERM as an orderly end.
  const Result r =
      tool_test::run("timeout --preserve-status -s TERM 4 " HGM9420N_HOST,
                     "--library " HGM9420N_PLUGIN_PATH " --output json --config " + site);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<unsigned, int> completed;
  for (const Json::Value& c : tool_test::json_lines(r.out)) {
    if (c["status"].asString() == "completed") ++completed[c["device_no"].asUInt()];
  }
  EXPECT_GE(completed[1], 5) << r.err;
  EXPECT_GE(completed[2], 5) << r.err;
  EXPECT_EQ(completed[3], 0);
  // The missing port is reported once, not once per cycle.
  EXPECT_EQ(tool_test::count_of(r.err, "no-such-line is gone"), 1) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
}

// A record image as the plug-in saves it (only its size matters to the store).
std::string record() {
  // 511 bytes per record; the store's repair and the full-disk counts below all work in multiples
  // of this size.
  return std::string(511, '\x5a');
}

TEST(Service, ATornLastRecordIsRepairedAtStart) {
  const std::string dir = temp_path("torn_history");
  mkdir(dir.c_str(), 0750);
  std::ostringstream log;
  // A fixed clock keeps file_of and the later save on the same day file.
  const auto now = [] { return static_cast<std::time_t>(1797400000); };  // 2026-12-16
  std::string day_file;
  {
    // Opened and closed only to learn the day file's path; the store is gone before the file is
    // written by hand.
    benchhost::HistoryStore store(dir, 90, 10, log, now);
    day_file = store.file_of(4, now());
  }
  // Two whole records and 100 bytes of a third: the power went mid-write.
  const std::string before = record() + record();
  { std::ofstream(day_file, std::ios::binary) << before << std::string(100, '\x77'); }
  {
    // A second store on the same directory finds the 2 × 511 + 100 = 1122-byte file: 1122 mod 511
    // leaves 100 bytes, which move to ".torn" before the save appends a whole record, giving 3 ×
    // 511 bytes.
    benchhost::HistoryStore store(dir, 90, 10, log, now);
    store.save(4, reinterpret_cast<const unsigned char*>(record().data()), 511);
  }
  EXPECT_EQ(read_file(day_file), before + record()) << "every whole record stays";
  EXPECT_EQ(read_file(day_file + ".torn"), std::string(100, '\x77')) << "the torn bytes kept";
  EXPECT_EQ(tool_test::count_of(log.str(), "its last record was cut short (100 bytes"), 1)
      << log.str();
  // Through the bench host: a whole file is left as it is.
  const Result r = host("--cycles 1 --interval 0 --output none --device-no 4 --history-dir " + dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tool_test::count_of(r.err, "cut short"), 0) << r.err;
}

TEST(Service, DayFilesAndTheirRemovalAsTheClockMoves) {
  const std::string dir = temp_path("day_history");
  std::ostringstream log;
  std::time_t clock = 1797400000;  // 2026-12-16, 12:26 UTC
  // The clock is captured by reference, so each `clock +=` is seen by the store on its next call;
  // the second argument is the number of days files are kept.
  benchhost::HistoryStore store(dir, 2, 10, log, [&] { return clock; });
  const auto save = [&](std::uint32_t device) {
    store.save(device, reinterpret_cast<const unsigned char*>(record().data()), 511);
  };
  save(1);
  save(2);
  clock += 86400;  // the next UTC day
  // tick lets the store notice the new UTC day before the next save, so device 1's third record
  // goes to a file named for 2026-12-17.
  store.tick();
  save(1);
  EXPECT_EQ(read_file(dir + "/hgm9420n-1-2026-12-16.bin").size(), 511u);
  EXPECT_EQ(read_file(dir + "/hgm9420n-1-2026-12-17.bin").size(), 511u);
  EXPECT_EQ(read_file(dir + "/hgm9420n-2-2026-12-16.bin").size(), 511u);
  clock += 2 * 86400;  // 2026-12-19: the 16th is more than 2 days old
  // At the 19th, the 16th's files for both devices are removed and the 17th's stays.
  store.tick();
  EXPECT_NE(access((dir + "/hgm9420n-1-2026-12-16.bin").c_str(), F_OK), 0);
  EXPECT_NE(access((dir + "/hgm9420n-2-2026-12-16.bin").c_str(), F_OK), 0);
  EXPECT_EQ(access((dir + "/hgm9420n-1-2026-12-17.bin").c_str(), F_OK), 0) << "within 2 days";
  // The counters keep their totals across day changes and removals: three saves, none lost.
  EXPECT_EQ(store.written(), 3);
  EXPECT_EQ(store.lost(), 0);
}

TEST(Service, AFullDiskLosesRecordsButNotThePolling) {
  const std::string dir = temp_path("full_disk");
  mkdir(dir.c_str(), 0750);
  // Mounting needs privileges, so without them the test is skipped rather than failed.
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  // 20 cycles against an 8 KiB file system: only some of the 511-byte records fit.
  const Result r = host("--cycles 20 --interval 0 --output json --history-dir " + dir);
  std::size_t stored = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // rfind with position 0 is a prefix test: only history files are counted.
      if (name.rfind("hgm9420n-", 0) == 0) stored += read_file(dir + "/" + name).size();
    }
    closedir(d);
  }
  // Unmounted right after the count, before any expectation is checked.
  umount(dir.c_str());
  EXPECT_EQ(r.status, 0) << "every cycle completed: " << r.err;
  EXPECT_EQ(tool_test::json_lines(r.out).size(), 20u) << "published on";
  // A failed write leaves no partial record behind.
  EXPECT_EQ(stored % 511, 0u) << "whole records only";
  const long written = static_cast<long>(stored / 511);
  // At least one record fits and not all 20 do, so both a write and a failure happened.
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 20);
  // The first failure is logged once; later failures are only counted.
  EXPECT_EQ(tool_test::count_of(r.err, "write failed: No space left on device"), 1) << r.err;
  // The summary's two numbers add to 20, the records written plus those lost.
  EXPECT_NE(r.err.find("history: " + std::to_string(written) + " records written, " +
                       std::to_string(20 - written) + " could not be written"),
            std::string::npos)
      << r.err;
}

// A datagram socket as systemd's notify socket, collecting what the host says.
class NotifySocket {
 public:
  NotifySocket() : path_(temp_path("notify.sock")) {
    // Removes a socket file left by an earlier run, since bind fails on an existing path.
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // snprintf cuts the path to fit sun_path and always terminates it.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // The messages that came within `ms`, each with when it came (ms from the call).
  std::vector<std::pair<long, std::string>> collect(int ms) {
    std::vector<std::pair<long, std::string>> got;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
      if (passed >= ms) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(ms - passed)) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0)
        got.emplace_back(static_cast<long>(passed), std::string(buf, static_cast<std::size_t>(n)));
    }
    return got;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(Service, TheNotifyProtocol) {
  NotifySocket systemd;
  // WATCHDOG_USEC=1000000 asks for a ping within each second.
  const std::string env = "NOTIFY_SOCKET=" + systemd.path() + " WATCHDOG_USEC=1000000 ";
  {
    Background running("env " + env +
                       HGM9420N_HOST " --library " HGM9420N_PLUGIN_PATH
                                     " --output none --interval 0.2 --slave 1,2");
    const auto said = systemd.collect(3000);
    EXPECT_EQ(running.stop(), 0) << running.err();
    // STOPPING=1 is sent during shutdown, so it is collected after stop().
    const auto after = systemd.collect(300);
    ASSERT_FALSE(said.empty());
    // rfind with position 0 tests a prefix: the first datagram both signals readiness and reports
    // the device and line counts.
    EXPECT_EQ(said.front().second.rfind("READY=1\nSTATUS=started: 2 devices on 1 line", 0), 0u)
        << said.front().second;
    int pings = 0;
    bool answering = false;
    for (const auto& [at, message] : said) {
      // A bool adds as 0 or 1, so this counts watchdog pings.
      pings += message == "WATCHDOG=1";
      answering = answering || message == "STATUS=2 of 2 devices answer";
    }
    // At a ping every half second, 3 s should give about 6, so 4 allows for start-up.
    EXPECT_GE(pings, 4) << "every half second";
    EXPECT_TRUE(answering);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().second, "STOPPING=1");
  }
  // A line whose thread hangs in a call: the pings stop, and systemd would restart the service.
  Background stuck("env " + env +
                   HGM9420N_HOST " --library " HGM9420N_STALLING_PLUGIN
                                 " --output none --interval 0.3");
  const auto said = systemd.collect(4000);
  long last_ping = -1;
  for (const auto& [at, message] : said) {
    if (message == "WATCHDOG=1") last_ping = at;
  }
  ASSERT_GE(last_ping, 0) << "pinged before the hang";
  // Pings must stop at least about 700 ms before the end of the 4 s window once the stalled call
  // blocks.
  EXPECT_LT(last_ping, 3300) << "no ping once the line's thread made no progress";
  stuck.stop();
}

}  // namespace
