// hgm9420n-bench: what the plug-in's work costs, piece by piece, against a no-op host.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include "bench/bench_support.h"
#include "controller/field_map.h"

namespace {

// Runs after ReadyDevice has finished one cycle, so each iteration times a steady cycle:
// RefreshStatus plus four decoded replies.
void BM_FullCycle(benchmark::State& state) {
  bench::ReadyDevice ready;
  const auto regs = bench::registers();
  for (auto _ : state) bench::cycle(ready.device, regs);
}
BENCHMARK(BM_FullCycle);

void BM_DecodeBlock(benchmark::State& state) {
  const int step = static_cast<int>(state.range(0));
  const auto regs = bench::registers();
  HGM9420N_Data_t record{};
  for (auto _ : state) {
    // The pointer is offset so that regs[k] holds register first_reg + k, as decode_step requires.
    // For block 1, that is regs.data() + 101.
    hgm9420n::decode_step(reinterpret_cast<unsigned char*>(&record), step,
                          regs.data() + hgm9420n::kPollSteps[step].first_reg);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_DecodeBlock)->DenseRange(0, 3)->ArgName("block");

void BM_AlarmPass(benchmark::State& state) {
  bench::ReadyDevice ready;
  for (auto _ : state) {
    ready.device.signal_counter = 1;
    ready.device.RunCheckThreshold();
  }
}
BENCHMARK(BM_AlarmPass);

void BM_GetValueLastKey(benchmark::State& state) {
  bench::ReadyDevice ready;
  // earthCurrent is the last of the 22 keys, so each lookup compares the key against every entry
  // before it matches.
  const std::string key = "earthCurrent";
  for (auto _ : state) benchmark::DoNotOptimize(ready.device.Get_Value(0, key));
}
BENCHMARK(BM_GetValueLastKey);

void BM_InitSetting20Signals(benchmark::State& state) {
  // Mode "3" makes InitSetting read all 20 signals. Every iteration rebuilds the same 20
  // references on one device.
  bench::quiet_host();
  Json::Value settings(Json::objectValue);
  settings["appSetting"]["b_mode"] = "3";
  for (int i = 0; i < 20; ++i) {
    Json::Value& s = settings["thresholdSetting"]["signal_" + std::to_string(i)];
    s["SignalName"] = "Signal " + std::to_string(i);
    s["NMAlarmID"] = std::to_string(1000 + i);
    s["ID"] = std::to_string(i);
    s["SignalNumber"] = std::to_string(i + 1);
  }
  HGM9420N device;
  // Swallows the trace lines InitSetting prints, so writing them costs little.
  bench::DiscardCout quiet;
  for (auto _ : state) device.InitSetting(settings);
}
BENCHMARK(BM_InitSetting20Signals);

}  // namespace

BENCHMARK_MAIN();
