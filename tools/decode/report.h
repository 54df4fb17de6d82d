// The report page: one self-contained HTML file (inline SVG and CSS, no script, no external
// resource) answering "what happened": the period covered, the record count, the gaps, charts of
// the line and generator voltages, the currents and the battery voltage with markers where
// alarms rose and cleared, and the table of alarm events. Built while the records stream by:
// the charts keep at most kMaxPoints points a series (one per record up to that, evenly sampled
// beyond), the events table at most kMaxEvents rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
  std::vector<Point> points_;
  std::uint64_t stride_ = 1, timed_ = 0, untimed_ = 0, records_ = 0;
  std::optional<standin::WallTime> first_, last_;
  long long last_seconds_ = 0;
  std::map<long long, std::uint64_t> intervals_;  // seconds between records -> how often
  // The longest intervals seen: seconds -> the time the gap ended.
  std::multimap<long long, long long> gaps_;
  std::vector<EventRow> events_;
  std::uint64_t events_total_ = 0;
};

}  // namespace decode
