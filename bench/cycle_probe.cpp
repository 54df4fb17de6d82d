// hgm9420n-cycle-probe: one steady-state polling cycle of the plug-in, and libmodbus's RTU client
// reading the same four blocks from the simulated controller over a pseudo-terminal, each marked
// for callgrind (run under valgrind --tool=callgrind --collect-atstart=no). Also counts the heap
// allocations of a steady cycle and the memory of a device. Prints "name value" lines.
#include <modbus/modbus.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "support/counting_allocator.h"
#include "tools/sim/endpoint.h"

namespace {

// Runs the simulated controller in a child process (so callgrind counts only the client) and
// returns its serial port; the child ends when `keepalive` is closed.
std::string start_simulator(const tools::RegisterImage& regs, int& keepalive, pid_t& child) {
  int port_pipe[2], alive_pipe[2];
  if (pipe(port_pipe) != 0 || pipe(alive_pipe) != 0) return "";
  child = fork();
  if (child == 0) {
    close(port_pipe[0]);
    close(alive_pipe[1]);
    {
      std::vector<std::unique_ptr<sim::Controller>> one;
      one.push_back(std::make_unique<sim::Controller>(regs, sim::Faults{}, 1));
      sim::Site site(std::move(one), sim::Pacing{});
      const auto endpoint = sim::open_pty(1, 9600);
      const std::string port = endpoint->address();
      if (write(port_pipe[1], port.c_str(), port.size() + 1) < 0) _exit(1);
      pollfd alive{alive_pipe[0], POLLIN, 0};
      while (poll(&alive, 1, 0) == 0) endpoint->serve(site, 20);
    }
    _exit(0);
  }
  close(port_pipe[1]);
  close(alive_pipe[0]);
  keepalive = alive_pipe[1];
  char name[256] = {};
  std::size_t n = 0;
  while (n < sizeof name - 1 && read(port_pipe[0], name + n, 1) == 1 && name[n] != '\0') ++n;
  close(port_pipe[0]);
  return std::string(name, n);
}

}  // namespace

int main() {
  const auto regs = bench::registers();
  bench::quiet_host();

  // Memory of one device.
  long construct_allocations = 0, construct_bytes = 0;
  HGM9420N* device = nullptr;
  {
    counting_allocator::Scope scope;
    device = new HGM9420N();
    construct_allocations = scope.count() - 1;  // the object itself
    construct_bytes = scope.bytes_allocated() - static_cast<long>(sizeof(HGM9420N));
  }
  std::printf("device_bytes %zu\n", sizeof(HGM9420N));
  std::printf("device_member_allocations %ld\n", construct_allocations);
  std::printf("device_member_bytes %ld\n", construct_bytes);

  {
    bench::DiscardCout quiet;
    for (int i = 0; i < 3; ++i) bench::cycle(*device, regs);
    long steady = 0;
    {
      counting_allocator::Scope scope;
      for (int i = 0; i < 10; ++i) bench::cycle(*device, regs);
      steady = scope.count();
    }
    CALLGRIND_TOGGLE_COLLECT;
    bench::cycle(*device, regs);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("plugin-cycle");

    std::printf("allocations_per_cycle %ld\n", steady / 10);
  }
  delete device;

  tools::RegisterImage image{};
  std::copy(regs.begin(), regs.end(), image.begin());
  int keepalive = -1;
  pid_t child = -1;
  const std::string port = start_simulator(image, keepalive, child);
  modbus_t* ctx = modbus_new_rtu(port.c_str(), 9600, 'N', 8, 1);
  if (ctx == nullptr || modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "cannot open %s\n", port.c_str());
    return 1;
  }
  modbus_set_slave(ctx, 1);
  modbus_set_response_timeout(ctx, 5, 0);
  std::uint16_t out[125];
  int ok = 0;
  // The cycle's four reads: once to warm up, then once counted.
  const auto read_all = [&] {
    for (const hgm9420n::PollStep& read : hgm9420n::kPollSteps) {
      ok += modbus_read_registers(ctx, read.first_reg, read.count, out) == read.count;
    }
  };
  read_all();
  CALLGRIND_TOGGLE_COLLECT;
  read_all();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("transport-reads");
  std::printf("transport_reads_ok %d\n", ok);
  modbus_close(ctx);
  modbus_free(ctx);
  close(keepalive);
  waitpid(child, nullptr, 0);
  return ok == 8 ? 0 : 1;
}
