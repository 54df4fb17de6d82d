// The report page: one self-contained HTML file (inline SVG and CSS, no script, no external
// resource) answering "what happened": for each device of the histories (a site's devices kept
// apart) the period covered, the record count, the gaps, and charts of the line and generator
// voltages, the currents and the battery voltage with markers where its alarms rose and cleared,
// each line broken where the device's records have a gap; then the table of alarm events with
// their device. Built while the records stream by: the charts keep at most kMaxPoints points a
// series and device (one per record up to that, evenly sampled beyond), the events table at
// most kMaxEvents rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "standin/ttime_layout.h"

namespace decode {

struct EventRow {
  std::string time;  // ISO 8601, or "" when the record has no time stamp
  long long seconds = 0;
  bool timed = false;
  std::string kind;  // raised, cleared or present
  int row = 0;
  int signal = 0;
  std::uint32_t device_no = 0;
  std::string id, code, text, input;
  std::uint64_t index = 0;
};

class Report {
 public:
  static constexpr std::size_t kMaxPoints = 4096;
  static constexpr std::size_t kMaxEvents = 10000;
  static constexpr std::size_t kMaxGaps = 1000;

  void add_record(const unsigned char* image, const std::optional<standin::WallTime>& time);
  void add_event(const EventRow& e);
  // The page, for the histories named.
  std::string html(const std::vector<std::string>& inputs) const;

 private:
  struct Point {
    long long seconds;
    std::vector<float> values;  // one per charted key
  };
  // What the page shows of one device.
  struct Device {
    std::vector<Point> points;
    std::uint64_t stride = 1, timed = 0, untimed = 0, records = 0;
    std::optional<standin::WallTime> first, last;
    long long last_seconds = 0;
    std::map<long long, std::uint64_t> intervals;  // seconds between records -> how often
    // The longest intervals seen: seconds -> the time the gap ended.
    std::multimap<long long, long long> gaps;

    void add(const unsigned char* image, const std::optional<standin::WallTime>& time);
    long long median_interval() const;
  };
  void device_section(std::ostream& o, std::uint32_t device_no, const Device& d) const;

  std::map<std::uint32_t, Device> devices_;
  std::uint64_t records_ = 0;
  std::vector<EventRow> events_;
  std::uint64_t events_total_ = 0;
};

}  // namespace decode
