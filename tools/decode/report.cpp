/*
 * Builds a self-contained HTML report from records and alarm events passed in one at a time.
 * add_record files each record under the 32-bit device number in its first four bytes. Device::add
 * keeps, per device, counts, a histogram of intervals, the largest gaps and a thinned sample of
 * the charted values. add_event stores up to kMaxEvents events but counts all of them. html()
 * writes a summary, a section per device (gaps and SVG charts with alarm markers), then the event
 * table, so every record and event must be added before html() is called.
 */
#include "tools/decode/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "controller/hgm9420n_data.h"
#include "tools/common/float_text.h"
#include "tools/decode/record_view.h"
#include "tools/measurements.h"
#include "tools/record_info.h"

namespace decode {

namespace {

// One SVG chart. Its keys give the order of this chart's slice of each Point's values.
struct Chart {
  std::string title;
  std::string unit;
  std::vector<std::string> keys;
};

// The measurement table's groups that are charted (the phase angles are not), then the battery.
const std::vector<Chart>& charts() {
  using hgm9420n::info::Group;
  static const std::vector<Chart> c = [] {
    // The chart's unit comes from the last matching measurement.
    const auto of = [](std::initializer_list<Group> groups, const char* title) {
      Chart chart{title, "", {}};
      for (const auto& m : hgm9420n::info::kMeasurements) {
        for (Group g : groups) {
          if (m.group != g) continue;
          chart.keys.emplace_back(m.key);
          chart.unit = std::string(m.unit);
        }
      }
      return chart;
    };
    // The battery is not in the measurement groups, so it is added by hand.
    return std::vector<Chart>{
        of({Group::kLineVoltage}, "Line voltages"),
        of({Group::kGeneratorVoltage}, "Generator voltages"),
        of({Group::kCurrent, Group::kEarthCurrent}, "Currents"),
        Chart{"Battery voltage", "V", {"battery_voltage"}},
    };
  }();
  return c;
}

// The record offsets of the charted keys, in chart order.
const std::vector<std::size_t>& charted_offsets() {
  // Offsets are pushed in the same order as the chart keys, so that values[series + k] in
  // device_section is key k of a chart. This holds only while each key names exactly one field.
  static const std::vector<std::size_t> offsets = [] {
    std::vector<std::size_t> o;
    for (const Chart& c : charts()) {
      for (const std::string& key : c.keys) {
        for (const auto& f : hgm9420n::info::fields()) {
          if (f.name == key) o.push_back(f.offset);
        }
      }
    }
    return o;
  }();
  return offsets;
}

const char* const kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#17becf"};

// Escapes text for HTML content and for double-quoted attributes.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// For example, 90061 s gives "1 d 01:01:01", and 3725 s gives "01:02:05".
std::string duration_text(long long s) {
  char buf[64];
  if (s >= 86400) {
    std::snprintf(buf, sizeof buf, "%lld d %02lld:%02lld:%02lld", s / 86400, s % 86400 / 3600,
                  s % 3600 / 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s % 3600 / 60, s % 60);
  }
  return buf;
}

// The inverse of seconds_of. For example, −1 gives days = −1 and rest = 86399, which is
// 1969-12-31T23:59:59.
std::string iso_of_seconds(long long s) {
  // Back from seconds since 1970 (read as UTC) to the wall time.
  long long days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  const long long rest = s - days * 86400;
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  return iso(standin::WallTime{y, m, d, static_cast<int>(rest / 3600),
                               static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60)});
}

}  // namespace

void Report::add_record(const unsigned char* image, const std::optional<standin::WallTime>& time) {
  ++records_;
  std::uint32_t device_no;
  // The device number is the first four bytes of the image, in host byte order.
  std::memcpy(&device_no, image, sizeof device_no);
  devices_[device_no].add(image, time);
}

void Report::Device::add(const unsigned char* image, const std::optional<standin::WallTime>& time) {
  ++records;
  // Untimed records count toward the totals but have no intervals and are not charted.
  if (!time) {
    ++untimed;
    return;
  }
  const long long s = seconds_of(*time);
  // Intervals are measured between timed records in the order they arrive, so out-of-order input
  // gives zero or negative values.
  if (timed > 0) {
    const long long gap = s - last_seconds;
    ++intervals[gap];
    gaps.emplace(gap, s);
    // Once more than kMaxGaps are held, the first element is dropped.
    if (gaps.size() > kMaxGaps) gaps.erase(gaps.begin());
  } else {
    first = time;
  }
  last = time;
  last_seconds = s;
  // Only every stride-th timed record becomes a chart point. The post-increment means record 0 is
  // always sampled.
  if (timed++ % stride != 0) return;
  Point p{s, {}};
  for (std::size_t offset : charted_offsets()) p.values.push_back(float_at(image, offset));
  points.push_back(std::move(p));
  if (points.size() >= kMaxPoints) {
    // Keep every other point and take every other record from now on.
    std::size_t kept = 0;
    // Keeps even indices in place. Since kept ≤ i, each move goes forward onto a slot already
    // read, and doubling stride keeps new points at the same spacing.
    for (std::size_t i = 0; i < points.size(); i += 2, ++kept) {
      if (i != kept) points[kept] = std::move(points[i]);
    }
    points.resize(kept);
    stride *= 2;
  }
}

// Returns the first interval at which the running count reaches half the total. Counts of 10 s × 3
// and 60 s × 1 give a total of 4, and 10 s already reaches 3 ≥ 2, so the result is 10 s. No
// intervals gives 0.
long long Report::Device::median_interval() const {
  std::uint64_t count = 0;
  for (const auto& [gap, n] : intervals) count += n;
  std::uint64_t seen = 0;
  for (const auto& [gap, n] : intervals) {
    seen += n;
    if (2 * seen >= count) return gap;
  }
  return 0;
}

void Report::add_event(const EventRow& e) {
  ++events_total_;
  // Events past kMaxEvents are counted but not stored, so they get neither a table row nor a chart
  // marker.
  if (events_.size() < kMaxEvents) events_.push_back(e);
}

std::string Report::html(const std::vector<std::string>& inputs) const {
  std::ostringstream o;
  o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
       "<title>HGM9420N history report</title><style>"
       "body{font-family:sans-serif;margin:24px;color:#222}"
       "table{border-collapse:collapse;font-size:13px}td,th{border:1px solid #ccc;"
       "padding:2px 6px;text-align:left}th{background:#eee}"
       ".raised td.kind{color:#c00}.cleared td.kind{color:#080}"
       "section.device{border-top:2px solid #888;margin-top:24px}"
       "svg{display:block;margin:8px 0 20px;background:#fafafa;border:1px solid #ddd}"
       "svg text{font-size:11px;fill:#444}.marker.raised{stroke:#d62728}"
       ".marker.cleared{stroke:#2ca02c}.marker{stroke-width:1;stroke-dasharray:3,3}"
       "</style></head><body>\n<h1>HGM9420N history report</h1>\n";
  o << "<p id=\"inputs\">Histories: ";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    o << (i ? ", " : "") << escape(inputs[i] == "-" ? "standard input" : inputs[i]);
  }
  o << "</p>\n<table id=\"summary\">";
  o << "<tr><th>records</th><td id=\"records\">" << records_ << "</td></tr>";
  o << "<tr><th>devices</th><td id=\"devices\">";
  // Each device number links to its section, whose id is device-N.
  for (auto d = devices_.begin(); d != devices_.end(); ++d) {
    o << (d == devices_.begin() ? "" : ", ") << "<a href=\"#device-" << d->first << "\">"
      << d->first << "</a>";
  }
  o << "</td></tr>";
  o << "<tr><th>alarm events</th><td id=\"event-count\">" << events_total_ << "</td></tr>";
  o << "</table>\n";
  for (const auto& [device_no, d] : devices_) device_section(o, device_no, d);

  o << "<h2>Alarm events</h2>\n<table id=\"events\"><tr><th>time</th><th>event</th><th>row</th>"
       "<th>signal</th><th>identifier</th><th>code</th><th>text</th><th>device</th></tr>";
  for (const EventRow& e : events_) {
    // Untimed events show a dash instead of a time.
    o << "<tr class=\"event " << e.kind << "\"><td>" << (e.timed ? e.time : "—")
      << "</td><td class=\"kind\">" << e.kind << "</td><td>" << e.row << "</td><td>" << e.signal
      << "</td><td>" << escape(e.id) << "</td><td>" << escape(e.code) << "</td><td>"
      << escape(e.text) << "</td><td class=\"device\">" << e.device_no << "</td></tr>";
  }
  o << "</table>\n";
  // The table shows only the stored events; this line reports how many more exist.
  if (events_total_ > events_.size()) {
    o << "<p>" << events_total_ - events_.size()
      << " more events are not shown (hgm9420n-decode --events lists them all).</p>\n";
  }
  o << "</body></html>\n";
  return o.str();
}

void Report::device_section(std::ostream& o, std::uint32_t device_no, const Device& d) const {
  o << "<section class=\"device\" id=\"device-" << device_no << "\">\n<h2>Device " << device_no
    << "</h2>\n<table class=\"summary\">";
  o << "<tr><th>records</th><td class=\"records\">" << d.records << "</td></tr>";
  if (d.first) {
    o << "<tr><th>period</th><td class=\"period\">" << iso(*d.first) << " to " << iso(*d.last)
      << " (" << duration_text(seconds_of(*d.last) - seconds_of(*d.first)) << ")</td></tr>";
  }
  if (d.untimed > 0) {
    o << "<tr><th>without a time stamp</th><td>" << d.untimed << " (not charted)</td></tr>";
  }
  // The median interval, and the gaps: intervals longer than three times it.
  const long long median = d.median_interval();
  // Pairs are stored as (end, length) so that sorting puts the gaps in time order.
  std::vector<std::pair<long long, long long>> gaps;  // (end, length)
  for (const auto& [length, end] : d.gaps) {
    // Only intervals longer than three times the median count as gaps. With a median of 60 s, that
    // means intervals over 180 s.
    if (!d.intervals.empty() && length > 3 * median) gaps.emplace_back(end, length);
  }
  std::sort(gaps.begin(), gaps.end());
  o << "<tr><th>median interval</th><td>" << median << " s</td></tr>";
  o << "</table>\n<h3>Gaps</h3>\n";
  if (gaps.empty()) {
    o << "<p class=\"gaps\">No gap longer than three times the median interval.</p>\n";
  } else {
    o << "<table class=\"gaps\"><tr><th>from</th><th>to</th><th>length</th></tr>";
    for (const auto& [end, length] : gaps) {
      o << "<tr class=\"gap\"><td>" << iso_of_seconds(end - length) << "</td><td>"
        << iso_of_seconds(end) << "</td><td>" << duration_text(length) << "</td></tr>";
    }
    o << "</table>\n";
  }

  // Charts: time across, values up; markers where this device's alarms rose and cleared; a line
  // breaks where two charted points are further apart than a gap (three median intervals, times
  // the sampling stride).
  const std::vector<Point>& points = d.points;
  const double width = 960, height = 240, left = 60, right = 20, top = 16, bottom = 28;
  // With no points the axis runs from 0 to 1. t1 is at least t0 + 1, which keeps x_of from
  // dividing by zero.
  const long long t0 = points.empty() ? 0 : points.front().seconds;
  const long long t1 = points.empty() ? 1 : std::max(points.back().seconds, t0 + 1);
  // Sampled points lie stride records apart, so the break distance grows with stride. A median
  // below 1 s is treated as 1 s.
  const long long apart = 3 * std::max(median, 1LL) * static_cast<long long>(d.stride);
  const auto x_of = [&](long long s) {
    return left +
           (width - left - right) * static_cast<double>(s - t0) / static_cast<double>(t1 - t0);
  };
  std::size_t series = 0;
  for (const Chart& chart : charts()) {
    // series is the index of this chart's first key within each Point's values.
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const Point& p : points) {
      for (std::size_t k = 0; k < chart.keys.size(); ++k) {
        const double v = p.values[series + k];
        if (std::isfinite(v)) {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
    }
    // No finite value gives a range of 0 to 1. A flat range is widened by 1 on each side, so y_of
    // never divides by zero.
    if (!(lo <= hi)) lo = 0, hi = 1;
    if (hi - lo < 1e-6) lo -= 1, hi += 1;
    const auto y_of = [&](double v) {
      // SVG y grows downward, so hi is placed at the top margin.
      return top + (height - top - bottom) * (hi - v) / (hi - lo);
    };
    o << "<h3>" << chart.title << " (" << chart.unit << ")</h3>\n";
    o << "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width
      << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << ' ' << height << "\">";
    o << "<text x=\"4\" y=\"" << top + 4 << "\">" << tools::float_text(static_cast<float>(hi))
      << "</text><text x=\"4\" y=\"" << height - bottom << "\">"
      << tools::float_text(static_cast<float>(lo)) << "</text>";
    if (!points.empty()) {
      o << "<text x=\"" << left << "\" y=\"" << height - 8 << "\">"
        << iso_of_seconds(points.front().seconds) << "</text><text x=\"" << width - right - 130
        << "\" y=\"" << height - 8 << "\">" << iso_of_seconds(points.back().seconds) << "</text>";
    }
    for (const EventRow& e : events_) {
      // Markers are drawn only for this device's timed "raised" or "cleared" events that fall
      // within the charted time span.
      if (e.device_no != device_no || !e.timed || e.kind == "present" || e.seconds < t0 ||
          e.seconds > t1) {
        continue;
      }
      const double x = x_of(e.seconds);
      o << "<line class=\"marker " << e.kind << "\" x1=\"" << x << "\" x2=\"" << x << "\" y1=\""
        << top << "\" y2=\"" << height - bottom << "\"><title>" << e.kind << " row " << e.row
        << ": " << escape(e.text) << "</title></line>";
    }
    for (std::size_t k = 0; k < chart.keys.size(); ++k) {
      // One polyline per stretch without a gap.
      bool open = false;
      long long previous = 0;
      for (const Point& p : points) {
        const double v = p.values[series + k];
        // A non-finite value is skipped without breaking the line.
        if (!std::isfinite(v)) continue;
        // A jump longer than apart closes the current polyline, and the next point starts a new
        // one.
        if (open && p.seconds - previous > apart) {
          o << "\"/>";
          open = false;
        }
        char xy[64];
        std::snprintf(xy, sizeof xy, "%.1f,%.1f", x_of(p.seconds), y_of(v));
        if (!open) {
          o << "<polyline class=\"series\" data-key=\"" << chart.keys[k]
            << "\" fill=\"none\" stroke-width=\"1.5\" stroke=\"" << kColours[k % 6]
            << "\" points=\"" << xy;
          open = true;
        } else {
          o << ' ' << xy;
        }
        previous = p.seconds;
      }
      if (open) o << "\"/>";
      // Labels sit 120 px apart, and colours repeat after six keys.
      o << "<text x=\"" << left + 10 + 120 * static_cast<double>(k) << "\" y=\"" << top - 4
        << "\" fill=\"" << kColours[k % 6] << "\">" << chart.keys[k] << "</text>";
    }
    o << "</svg>\n";
    series += chart.keys.size();
  }
  // This note appears only when sampling dropped some timed records.
  if (d.timed > points.size() && !points.empty()) {
    o << "<p>The charts sample " << points.size() << " of " << d.timed << " records.</p>\n";
  }
  o << "</section>\n";
}

}  // namespace decode
