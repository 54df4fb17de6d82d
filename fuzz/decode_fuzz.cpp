// Fuzz target: the decoder's inputs. The first line is a --from text, the second a --to text,
// the rest a history of arbitrary bytes: its records go through everything the decoder makes of
// them (times, alarms, the JSON line, the events, the report page).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "tools/common/input_files.h"
#include "tools/decode/record_json.h"
#include "tools/decode/record_source.h"
#include "tools/decode/record_view.h"
#include "tools/decode/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto first = input.find('\n');
  const auto second = first == std::string::npos ? first : input.find('\n', first + 1);
  if (second == std::string::npos) return 0;
  const auto from = decode::parse_time(input.substr(0, first), false);
  const auto to = decode::parse_time(input.substr(first + 1, second - first - 1), true);
  if (from) (void)decode::seconds_of(*from);
  if (to) (void)decode::seconds_of(*to);

  static const bool quiet = [] {
    std::cerr.rdbuf(nullptr);  // the tails and empty inputs said on the way
    return true;
  }();
  (void)quiet;
  static const std::string history = [] {
    char dir[] = "/tmp/decode_fuzz_XXXXXX";
    return std::string(mkdtemp(dir)) + "/history.bin";
  }();
  if (FILE* f = std::fopen(history.c_str(), "wb")) {
    std::fwrite(input.data() + second + 1, 1, input.size() - second - 1, f);
    std::fclose(f);
  }
  try {
    decode::RecordSource source({history}, true);
    decode::Report report;
    std::map<std::uint32_t, decode::AlarmSet> last;
    std::string line;
    while (const unsigned char* image = source.next()) {
      const auto time = decode::time_of(image);
      if (time) decode::iso(*time);
      line.clear();
      decode::append_record_json(line, image, history, source.index());
      report.add_record(image, time);
      std::uint32_t device_no;
      std::memcpy(&device_no, image, sizeof device_no);
      const decode::AlarmSet now = decode::alarms_of(image);
      const auto before = last.find(device_no);
      const decode::AlarmSet changed = before == last.end() ? now : now ^ before->second;
      for (std::size_t i = 0; i < changed.size(); ++i) {
        if (!changed.test(i)) continue;
        decode::EventRow e;
        e.time = time ? decode::iso(*time) : "";
        e.timed = time.has_value();
        e.seconds = time ? decode::seconds_of(*time) : 0;
        e.kind = now.test(i) ? "raised" : "cleared";
        e.row = static_cast<int>(i + 1);
        e.device_no = device_no;
        report.add_event(e);
      }
      last[device_no] = now;
    }
    (void)report.html({history});
  } catch (const tools::BadInput&) {
  }
  return 0;
}
