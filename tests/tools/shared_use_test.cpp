// The tools beside each other and beside the files they are given: a run refused for its input,
// or one whose output would be one of its inputs, leaves every file as it was; a listening port,
// a serial device and a simulator's link serve one process at a time.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "far_end.h"
#include "run_tool.h"

namespace {

using tool_test::Background;
using tool_test::read_file;
using tool_test::Result;
using tool_test::temp_path;
using tool_test::write_file;

// Checks that the decoder, bench host and simulator refuse conflicting input or output files, and
// already taken ports, serial devices and links, while leaving the resources and the first user
// alone. Files are made with write_file and read back around each run, so any change to their
// bytes shows up. TakenPort holds a loopback port open for as long as it lives. Background runs a
// second tool beside the one under test and yields its lines of output.
const std::string kTools = std::string("--library ") + HGM9420N_PLUGIN_PATH;

Result host(const std::string& args) {
  return tool_test::run(HGM9420N_HOST, kTools + " " + args);
}

// A port something listens on, for as long as the object lives.
class TakenPort {
 public:
  // Binding with a zeroed address has the kernel pick a free loopback port, and getsockname reads
  // back which one.
  TakenPort() : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(socket_, 1);
    socklen_t len = sizeof a;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TakenPort() { close(socket_); }
  int port() const { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

TEST(SharedUse, ARefusedRunLeavesEveryFileAsItWas) {
  // Two whole records, so only the arguments make each run a refusal.
  const std::string history = write_file("kept_history.bin", std::string(2 * 511, '\x01'));
  const std::string report = write_file("kept_report.html", "<p>yesterday's report</p>");
  const std::string trace = write_file("kept_trace.txt", "{\"call\":\"yesterday\"}\n");
  const std::string settings = write_file("kept_settings.json", "{}");
  // Not a multiple of 511 bytes, so given as input it is refused.
  const std::string text = write_file("not_records.html", "<p>not a history</p>");
  const std::string refused =
      write_file("refused_settings.json", R"({"appSetting": {"b_mode": [3]}})");
  const TakenPort taken;
  struct Case {
    const char* tool;
    std::string args, message;
  };
  // Each case is expected to exit 2 with `message` on standard error.
  const Case cases[] = {
      // The arguments the wrong way round, and an output that is its own input.
      {HGM9420N_DECODE, "--report " + history + " " + text, "not a whole number of records"},
      {HGM9420N_DECODE, "--report " + history + " " + history, "the same file as the input"},
      {HGM9420N_DECODE, "--report " + report + " --from 2026-02-30 " + history, "--from"},
      {HGM9420N_DECODE, history + " >>" + history, "standard output: the same file as"},
      {HGM9420N_HOST, "--trace " + trace + " --port /no/such/folder/tty", "No such file"},
      {HGM9420N_HOST, "--trace " + history + " --history " + history,
       "--trace " + history + ": the same file as --history"},
      {HGM9420N_HOST, "--trace " + settings + " --settings " + settings,
       "the same file as --settings"},
      {HGM9420N_HOST, "--history " + history + " --load-cache " + history,
       "the same file as --load-cache"},
      {HGM9420N_HOST, "--trace " + trace + " --history " + history + " --settings " + refused,
       "appSetting.b_mode"},
      {HGM9420N_HOST, "--trace " + trace + " --metrics " + std::to_string(taken.port()), "in use"},
  };
  // Only these four are checked; the input-only files need no comparison.
  const std::string files[] = {history, report, trace, settings};
  std::string before[4];
  for (std::size_t i = 0; i < 4; ++i) before[i] = read_file(files[i]);
  for (const Case& c : cases) {
    // Compared as strings, since the two pointers may differ even for the same text.
    const bool bench_host = c.tool == std::string(HGM9420N_HOST);
    // The host gets the library and --cycles 1, so a run that were not refused would end after one
    // cycle rather than poll on.
    const Result r = tool_test::run(c.tool, bench_host ? kTools + " --cycles 1 " + c.args : c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(read_file(files[i]), before[i]) << c.args << " changed " << files[i];
    }
  }
}

TEST(SharedUse, AReportReplacesTheOldOneOnlyWhenComplete) {
  const std::string report = write_file("replaced.html", "old");
  const std::string history = write_file("whole.bin", std::string(511, '\0'));
  const Result r = tool_test::run(HGM9420N_DECODE, "--report " + report + " " + history);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(report).find("<html"), std::string::npos);
  // Nothing is left beside it.
  const std::string name = report.substr(report.rfind('/') + 1);
  int beside = 0;
  DIR* folder = opendir(::testing::TempDir().c_str());
  ASSERT_NE(folder, nullptr);
  while (const dirent* e = readdir(folder))
    beside += std::string(e->d_name).find(name) != std::string::npos;
  closedir(folder);
  EXPECT_EQ(beside, 1) << "the temporary file is gone";
}

TEST(SharedUse, AListeningPortServesOneHost) {
  int port = 0;
  {
    // Found free and released at the end of this scope, so the first host can bind the same port.
    const TakenPort free_now;
    port = free_now.port();
  }
  const std::string metrics = std::to_string(port);
  Background first(HGM9420N_HOST " " + kTools + " --output lines --interval 0.2 --metrics " +
                   metrics);
  // Waiting for the first completed cycle means the first host is running before the second
  // starts.
  ASSERT_NE(first.line().find("cycle 1 completed"), std::string::npos) << first.err();
  const Result second = host("--cycles 1 --metrics " + metrics);
  EXPECT_EQ(second.status, 2) << second.err;
  EXPECT_NE(second.err.find("--metrics: cannot listen on 127.0.0.1:" + metrics + ": in use"),
            std::string::npos)
      << second.err;
}

TEST(SharedUse, ASerialDeviceServesOneProgram) {
  tool_test::FarEnd far;
  Background first(HGM9420N_HOST " " + kTools + " --output lines --interval 0.2 --port " +
                   far.path());
  ASSERT_NE(first.line().find("cycle 1 completed"), std::string::npos) << first.err();
  const Result second = host("--cycles 1 --port " + far.path());
  EXPECT_EQ(second.status, 2) << second.err;
  EXPECT_NE(second.err.find("--port " + far.path() + ": in use by another program"),
            std::string::npos)
      << second.err;
  // Reading another line shows the first host went on polling after the second was refused.
  EXPECT_NE(first.line().find("completed"), std::string::npos) << "the first polls on";

  // Two simulators on one serial device.
  int master = -1, other = -1;
  char name[256] = {};
  // openpty yields a terminal pair; `name` is the path of the side the simulators open.
  ASSERT_EQ(openpty(&master, &other, name, nullptr, nullptr), 0);
  Background sim(HGM9420N_SIM " --port " + std::string(name));
  ASSERT_EQ(sim.line(), "port " + std::string(name)) << sim.err();
  const Result again = tool_test::run(HGM9420N_SIM, "--port " + std::string(name));
  EXPECT_EQ(again.status, 2) << again.err;
  EXPECT_NE(again.err.find("in use by another program"), std::string::npos) << again.err;
  close(master);
  close(other);
}

TEST(SharedUse, ALinkBelongsToOneSimulator) {
  const std::string link = temp_path("shared_link");
  unlink(link.c_str());
  auto first = std::make_unique<Background>(HGM9420N_SIM " --link " + link);
  // The first simulator's first line starts with "pty " once its link exists.
  ASSERT_EQ(first->line().rfind("pty ", 0), 0u) << first->err();
  const Result second = tool_test::run(HGM9420N_SIM, "--link " + link);
  EXPECT_EQ(second.status, 2) << second.err;
  EXPECT_NE(second.err.find("--link " + link + ": in use"), std::string::npos) << second.err;
  // The refused second simulator did not disturb the link the first one serves.
  EXPECT_EQ(host("--cycles 1 --interval 0 --port " + link).status, 0) << "the first still serves";

  // Taken over after it was removed: the first one's exit leaves the new link alone.
  unlink(link.c_str());
  Background next(HGM9420N_SIM " --link " + link);
  ASSERT_EQ(next.line().rfind("pty ", 0), 0u) << next.err();
  // The first simulator removes only a link that is still its own, so its exit leaves the new link
  // in place.
  EXPECT_EQ(first->stop(), 0);
  first.reset();
  EXPECT_EQ(host("--cycles 1 --interval 0 --port " + link).status, 0) << "the link survived";
  EXPECT_EQ(next.stop(), 0);
  EXPECT_NE(access(link.c_str(), F_OK), 0) << "removed by its owner";
  char target[64];
  // readlink fails too, so not even a dangling symbolic link is left; access alone would fail for
  // a dangling link as well.
  EXPECT_LT(readlink(link.c_str(), target, sizeof target), 0);

  // A dangling link, left by a simulator that died, is replaced.
  ASSERT_EQ(symlink("/dev/pts/no-such-terminal", link.c_str()), 0);
  Background third(HGM9420N_SIM " --link " + link);
  ASSERT_EQ(third.line().rfind("pty ", 0), 0u) << third.err();
  EXPECT_EQ(host("--cycles 1 --interval 0 --port " + link).status, 0);
}

}  // namespace
