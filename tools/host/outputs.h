// What the bench host shows of each cycle on standard output:
//   screen  the measurements with units and the alarms present, redrawn in place (a terminal);
//   lines   one line per cycle: "cycle N completed TIME KEY=VALUE ... alarms=ROW,ROW";
//   json    one JSON object per cycle;
//   none    nothing (the trace or the history is what is wanted).
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/common/output_file.h"
#include "tools/host/cycle_driver.h"

namespace benchhost {

enum class OutputKind { kScreen, kLines, kJson, kNone };

// A device of the site: its number and its address on the line.
struct DeviceId {
  unsigned device_no = 1;
  int slave = 1;
};

// What receives every cycle of every device (the report names its device): the output on
// standard output, MQTT, the metrics.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void cycle(const CycleReport& report) = 0;
};

// A cache image handed to LoadFromCache: what it gave, and the lookups after it.
struct CacheReport {
  unsigned device_no = 1;
  std::string file;
  std::size_t bytes = 0;
  bool loaded = false;
  standin::Bytes record;  // the record published from it, when loaded
  std::vector<AlarmPresent> alarms;
  std::vector<Query> queries;
};

class Output : public Sink {
 public:
  virtual void cache(const CacheReport& report) = 0;
  // The line's state, for an output that shows it (before each cycle and while waiting).
  virtual void line(const LineState&) {}
  // About once a second while the host waits: an output that shows an age redraws.
  virtual void tick() {}
};

// One JSON value on one line, UTF-8, 15 significant digits (without the newline).
std::string json_text(const Json::Value& v);
// JSON of a float: its shortest text as a number (null for NaN and infinities).
Json::Value json_float(float v);
// JSON of the 22 measurements of a published record: {"UAB": 400.0, ...}.
Json::Value values_json(const standin::Bytes& record);
// JSON of the alarms present: [{"row", "signal", "id", "code", "text"}, ...].
Json::Value alarms_json(const std::vector<AlarmPresent>& alarms);

// The float32 at `offset` of a published record (0 when the record is not whole).
float record_float(const standin::Bytes& record, std::size_t offset);
// Values older than this are not current: the plug-in's own bound for lookups.
inline constexpr long kMaxAgeSeconds = 60;

// The output for the devices `ids` (several: the screen shows one row per device).
std::unique_ptr<Output> make_output(OutputKind kind, tools::OutputFile& out,
                                    const std::vector<DeviceId>& ids);

// Local time in ISO 8601 with the offset: 2026-12-15T15:29:30+01:00.
std::string iso_time(std::time_t t);

}  // namespace benchhost
