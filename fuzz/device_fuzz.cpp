// Fuzz target: the device's whole surface as the host drives it. An input is a sequence of host
// actions: RefreshStatus, replies with arbitrary registers, kind and count, cache images of any
// length, lookups with arbitrary keys, and the clock moving. Invariants are checked on the way.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "controller/hgm9420n.h"
#include "standin/standin_host.h"
#include "support/discard_cout.h"

namespace {

// Any broken invariant stops the run with a trap, which the fuzzer reports as a crash together
// with the input that caused it.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The record bytes a reply at `step` may write (RoundDone adds the time stamp after step 4).
bool may_write(int step, std::size_t byte) {
  // Each step owns its own byte range: step 1 owns 4 to 127, step 2 owns 128 to 207, step 3 owns
  // 208 to 413 and step 4 owns 414 to 510, the record's last byte. Bytes 0 to 3 belong to no step,
  // so no reply may change them. Any other step, such as 0 before the first RefreshStatus, may
  // write nothing. For example, byte 200 may change only in a reply at step 2.
  switch (step) {
    case 1:
      return byte >= 4 && byte < 128;
    case 2:
      return byte >= 128 && byte < 208;
    case 3:
      return byte >= 208 && byte < 414;
    case 4:
      return byte >= 414 && byte < 511;
    default:
      return false;
  }
}

// A copy of the record's image, so that the bytes before and after an action can be compared.
std::vector<unsigned char> image(const HGM9420N& d) {
  return std::vector<unsigned char>(d.bytes(), d.bytes() + sizeof(HGM9420N_Data_t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing_support::DiscardCout quiet;  // "rvSize is" lines

  standin::Host& host = standin::host();
  host.reset();
  // Calls are not stored in the host's log, so a long input does not grow it. The observer below
  // still sees them.
  host.record = false;
  std::vector<unsigned char> published;
  long published_count = 0, saved_count = 0;
  // Each publication's image is kept, and the next saved history must be exactly those bytes;
  // RoundDone changes nothing between the two.
  host.observer = [&](const standin::Call& c) {
    if (c.op == "SendSP") {
      published = std::get<standin::Bytes>(c.args[1]);
      check(published.size() == 511);
      ++published_count;
    } else if (c.op == "SaveDeviceHistory") {
      check(std::get<standin::Bytes>(c.args[0]) == published);
      ++saved_count;
    }
  };

  FuzzedDataProvider in(data, size);
  HGM9420N device;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0:
        // Wherever the cycle stood, a refresh reports 1 and restarts at step 1.
        check(device.RefreshStatus() == 1);
        check(device.poll_step == 1);
        break;
      case 1: {
        const int step = device.poll_step;
        const auto before = image(device);
        const long cycles = published_count;
        // Every register, the table kind and the count are arbitrary, including counts past the
        // buffer's 125 registers.
        for (std::uint16_t& r : device.reg_buffer) r = in.ConsumeIntegral<std::uint16_t>();
        const auto kind = static_cast<SPModbus::tab_type>(in.ConsumeIntegralInRange<int>(0, 3));
        const int result = device.process_payload(kind, in.ConsumeIntegral<unsigned>());
        const auto after = image(device);
        for (std::size_t i = 0; i < after.size(); ++i)
          check(before[i] == after[i] || may_write(step, i));
        // Only a reply at step 4 ends the cycle: it returns 0 and publishes exactly once. Every
        // other reply returns 1 and publishes nothing.
        check(result == (step == 4 ? 0 : 1));
        check(published_count == cycles + (step == 4 ? 1 : 0));
        break;
      }
      case 2: {
        // Lengths run from 0 to 600, so inputs fall on both sides of the record's 511 bytes.
        const auto bytes =
            in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<std::size_t>(0, 600));
        const bool null = in.ConsumeBool();
        const auto before = image(device);
        const bool taken =
            device.LoadFromCache(null ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
        check(taken == (!null && bytes.size() == 511));
        const auto after = image(device);
        if (taken) {
          // The load runs RoundDone, which stamps the record, so only the first 504 bytes must
          // equal the loaded image.
          check(std::equal(bytes.begin(), bytes.begin() + 504, after.begin()));
          check(device.data_ready);
        } else {
          check(after == before);
        }
        break;
      }
      case 3: {
        const std::string key = in.ConsumeRandomLengthString(32);
        try {
          // A lookup either returns, which is allowed only once data is ready, or throws one of
          // the three messages. Before any data is ready, only the first message may appear.
          device.Get_Value(in.ConsumeIntegral<unsigned>(), key);
          check(device.data_ready);
        } catch (const std::out_of_range& e) {
          const std::string what = e.what();
          check(what == "数据未就绪" || what == "数据已超时" || what == "不支持变量");
          check(device.data_ready || what == "数据未就绪");
        }
        break;
      }
      case 4:
        // Moving the last update back ages the data, and a negative count moves it forward. Before
        // any cycle the time is special and is left alone.
        if (!device.last_update_time.is_special()) {
          device.last_update_time -=
              boost::posix_time::seconds(in.ConsumeIntegralInRange<long>(-100000, 100000));
        }
        break;
    }
  }
  // Over the whole input, each publication was followed by exactly one saved history.
  check(published_count == saved_count);
  // Drops the observer, whose captures are this call's locals.
  host.reset();
  return 0;
}
