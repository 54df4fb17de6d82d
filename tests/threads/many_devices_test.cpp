// Many devices on many threads, as a host with one thread per serial line drives them: every
// device on one thread at a time, all of them at once. Built with ThreadSanitizer (the tsan
// preset) this shows that the devices share nothing unguarded, including the alarm strings that
// the first alarm pass of the process builds while several threads race into it.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

#include "controller/hgm9420n.h"
#include "support/test_support.h"

namespace {

using testing_support::Registers;

constexpr int kThreads = 8;
constexpr int kDevicesPerThread = 4;  // 32 devices
constexpr int kCycles = 1000;         // per device

// Swallows the plug-in's own lines from every thread.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Answers the device's pending read from `regs`.
int reply(SPModbus& device, const Registers& regs) {
  const standin::PendingRead p = standin::host().pending_read(&device);
  return standin::deliver(device, regs.data() + p.start, p.count);
}

TEST(ManyDevices, ThirtyTwoDevicesOnEightThreads) {
  standin::host().reset();
  standin::host().record = false;
  NullBuffer null;
  std::streambuf* const cout_buffer = std::cout.rdbuf(&null);

  std::mutex m;
  std::condition_variable go;
  int ready = 0;
  std::atomic<long> cycles_done{0}, lookups{0}, failures{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<HGM9420N>> devices;
      Registers regs{};
      regs[0] = 516;                                     // common warning
      regs[156] = static_cast<std::uint16_t>(2300 + t);  // UAB
      regs[201] = 123;                                   // ACurrent 12.3
      for (int d = 0; d < kDevicesPerThread; ++d) {
        devices.push_back(std::make_unique<HGM9420N>());
        devices.back()->device_no = static_cast<unsigned>(t * kDevicesPerThread + d);
      }
      Json::Value settings;
      settings["appSetting"]["b_mode"] = "1";
      {
        // Every thread starts its first cycle at the same moment: the first alarm pass of the
        // process runs on all of them at once.
        std::unique_lock<std::mutex> lock(m);
        if (++ready == kThreads) go.notify_all();
        go.wait(lock, [&] { return ready == kThreads; });
      }
      for (int cycle = 0; cycle < kCycles; ++cycle) {
        for (auto& device : devices) {
          device->RefreshStatus();
          int last = 1;
          for (int read = 0; read < 4; ++read) last = reply(*device, regs);
          if (last != 0) ++failures;
          ++cycles_done;
          if (std::abs(device->Get_Value(0, "UAB") - (230.0f + 0.1f * static_cast<float>(t))) >
              0.01f) {
            ++failures;
          }
          ++lookups;
          if (cycle % 100 == 0) {
            // A cached record handed back, and the settings read again.
            const auto* image = reinterpret_cast<const unsigned char*>(&device->data_);
            const std::vector<unsigned char> copy(image, image + sizeof(HGM9420N_Data_t));
            if (!device->LoadFromCache(copy.data(), static_cast<int>(copy.size()))) ++failures;
            device->InitSetting(settings);
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout.rdbuf(cout_buffer);
  standin::host().reset();
  standin::host().record = true;
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(cycles_done, static_cast<long>(kThreads) * kDevicesPerThread * kCycles);
  std::printf("%d devices on %d threads, %d cycles each: %ld cycles, %ld lookups in %.2f s\n",
              kThreads * kDevicesPerThread, kThreads, kCycles, cycles_done.load(), lookups.load(),
              seconds);
}

}  // namespace
