/*
 * Turns the host's reports into what is written to standard output. make_output picks one of five
 * Output classes by the requested kind and the number of devices. The host then calls cache() for
 * a cache image and cycle() for each cycle; for the screen kinds it also calls line() with the
 * line's state and tick() while it waits. The lines and JSON kinds write each report as it comes
 * and keep nothing. The two screen kinds keep the latest values, alarms and failure, and redraw
 * the whole screen from that state on every call except line(). The free functions at the end
 * build the JSON and read floats out of a published record for all of them.
 */
#include "tools/host/outputs.h"

#include <json/writer.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include "controller/hgm9420n_data.h"
#include "controller/measurement_keys.h"
#include "standin/ttime_layout.h"
#include "tools/common/float_text.h"
#include "tools/measurements.h"
#include "tools/record_info.h"

namespace benchhost {

using tools::float_text;

namespace {

using Status = CycleReport::Status;
using hgm9420n::info::Group;
using hgm9420n::info::Measurement;
using hgm9420n::info::measurement;

// The columns of the site's screen.
constexpr const Measurement& kUab = measurement("UAB");
// Each is looked up by key in a constant expression; the site screen reads these four from every
// device's record.
constexpr const Measurement& kGeneratorUab = measurement("Generator_UAB");
constexpr const Measurement& kACurrent = measurement("ACurrent");
constexpr const Measurement& kEarthCurrent = measurement("earthCurrent");

// Each JSON report ends with a newline, so the output is one object per line.
std::string json_line(const Json::Value& v) {
  return json_text(v) + "\n";
}

// Writes each report as one text line followed by one line per lookup, all in a single write so a
// report's lines stay together.
class LinesOutput : public Output {
 public:
  explicit LinesOutput(tools::OutputFile& out) : out_(out) {}
  void cache(const CacheReport& c) override {
    out_.write("cache image " + c.file + " (" + std::to_string(c.bytes) +
               " bytes): " + (c.loaded ? "loaded" : "refused") + "\n" + query_lines(c.queries));
  }
  void cycle(const CycleReport& r) override {
    std::string line = "device " + std::to_string(r.device_no) + " slave " +
                       std::to_string(r.slave) + " cycle " + std::to_string(r.cycle) + ' ';
    // A failed cycle carries only its reason; values and alarms are printed only for completed
    // cycles.
    if (r.status == Status::kFailed) {
      line += "failed " + iso_time(r.time) + ' ' + r.why + '\n';
    } else {
      line += "completed " + iso_time(r.time);
      // Every key of kMeasurementKeys in its order, read at its offset; a record of the wrong size
      // gives 0 for each.
      for (const auto& k : hgm9420n::kMeasurementKeys) {
        line += ' ' + std::string(k.key) + '=' + float_text(record_float(r.record, k.offset));
      }
      line += " alarms=";
      // Alarm rows are joined by commas with none trailing: rows 3, 7 and 12 give alarms=3,7,12,
      // and no alarms give alarms= alone.
      for (std::size_t i = 0; i < r.alarms.size(); ++i) {
        line += (i ? "," : "") + std::to_string(r.alarms[i].row);
      }
      line += '\n';
    }
    out_.write(line + query_lines(r.queries));
  }

 private:
  // A refused lookup is printed with its reason in place of a value.
  static std::string query_lines(const std::vector<Query>& queries) {
    std::string s;
    for (const Query& q : queries) {
      s += "query " + q.key +
           (q.answered ? " = " + float_text(q.value) : " refused: " + q.refusal) + '\n';
    }
    return s;
  }
  tools::OutputFile& out_;
};

// An answered lookup maps to its number and a refused one to an object holding its reason, as in
// {"A": 1.5, "B": {"refused": "..."}}.
Json::Value queries_json(const std::vector<Query>& queries) {
  Json::Value v(Json::objectValue);
  for (const Query& q : queries) {
    if (q.answered) {
      v[q.key] = json_float(q.value);
    } else {
      v[q.key]["refused"] = q.refusal;
    }
  }
  return v;
}

// Writes each report as one JSON object on its own line, through json_line.
class JsonOutput : public Output {
 public:
  explicit JsonOutput(tools::OutputFile& out) : out_(out) {}
  void cache(const CacheReport& c) override {
    Json::Value v(Json::objectValue);
    v["device_no"] = c.device_no;
    v["cache"]["file"] = c.file;
    v["cache"]["bytes"] = static_cast<Json::UInt64>(c.bytes);
    v["cache"]["loaded"] = c.loaded;
    // The queries member is left out when there were none, rather than written as an empty object.
    if (!c.queries.empty()) v["queries"] = queries_json(c.queries);
    out_.write(json_line(v));
  }
  void cycle(const CycleReport& r) override {
    Json::Value v(Json::objectValue);
    v["device_no"] = r.device_no;
    v["slave"] = r.slave;
    // cycle is a long; the cast selects jsoncpp's 64-bit integer constructor.
    v["cycle"] = static_cast<Json::Int64>(r.cycle);
    v["status"] = r.status == Status::kCompleted ? "completed" : "failed";
    v["time"] = iso_time(r.time);
    // A failed report has a reason and no values, alarms or queries; a completed one has no
    // reason.
    if (r.status == Status::kFailed) {
      v["reason"] = r.why;
    } else {
      v["values"] = values_json(r.record);
      v["alarms"] = alarms_json(r.alarms);
      if (!r.queries.empty()) v["queries"] = queries_json(r.queries);
    }
    out_.write(json_line(v));
  }

 private:
  tools::OutputFile& out_;
};

// The text's width in terminal columns: one per character (the alarm texts' CJK characters take
// two, which only shortens what fits).
std::size_t columns(const std::string& s) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
  // character such as é counts as one column.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  return n;
}

std::string pad(const std::string& s, std::size_t width) {
  const std::size_t w = columns(s);
  // Text as wide as `width` or wider is returned whole, not cut, so a long key pushes the rest of
  // its row to the right.
  return w >= width ? s : s + std::string(width - w, ' ');
}

// The time of day of `t`: "15:29:30".
std::string time_of_day(std::time_t t) {
  char when[16];
  std::tm tm{};
  // localtime_r fills the caller's tm rather than a shared static one.
  localtime_r(&t, &tm);
  std::strftime(when, sizeof when, "%H:%M:%S", &tm);
  return when;
}

// The record's own time stamp as a clock time, when it holds one.
std::optional<std::time_t> record_time(const standin::Bytes& record) {
  // Only a whole record has the time stamp at this offset; any other size, or a stamp that does
  // not decode, gives no time.
  if (record.size() != sizeof(HGM9420N_Data_t)) return std::nullopt;
  const auto t = standin::decode_ttime_bytes(record.data() + offsetof(HGM9420N_Data_t, time_stamp));
  if (!t) return std::nullopt;
  std::tm tm{};
  tm.tm_year = t->year - 1900;
  tm.tm_mon = t->month - 1;
  tm.tm_mday = t->day;
  tm.tm_hour = t->hour;
  tm.tm_min = t->minute;
  tm.tm_sec = t->second;
  // -1 lets mktime decide from the local rules whether summer time applies on that date.
  tm.tm_isdst = -1;
  const std::time_t clock = std::mktime(&tm);
  // mktime returns -1 for a time it cannot represent, and that counts as no time stamp.
  if (clock == static_cast<std::time_t>(-1)) return std::nullopt;
  return clock;
}

// One device on a full screen: each report updates the kept state, then the whole screen is
// redrawn from it.
class ScreenOutput : public Output {
 public:
  ScreenOutput(tools::OutputFile& out, unsigned device_no) : out_(out), device_no_(device_no) {}

  void cache(const CacheReport& c) override {
    // The cache image's line stays in the header until the first cycle clears it; a refused image
    // changes the header and the lookups but keeps any values already shown.
    source_ = "cache image " + c.file + " (" + std::to_string(c.bytes) +
              " bytes): " + (c.loaded ? "loaded" : "refused");
    queries_ = c.queries;
    if (c.loaded) {
      record_ = c.record;
      alarms_ = c.alarms;
      values_from_ = "cache image " + c.file;
      // Cache values are dated by the record's own stamp, or by now when it has none, so their age
      // starts at 0.
      values_time_ = record_time(c.record).value_or(std::time(nullptr));
    }
    draw();
  }

  void cycle(const CycleReport& r) override {
    last_cycle_ = r.cycle;
    last_status_ = r.status;
    source_.clear();
    // Only a completed cycle replaces the values, alarms and lookups; a failed one keeps the last
    // good values on screen and records which cycle failed, when and why.
    if (r.status == Status::kCompleted) {
      record_ = r.record;
      alarms_ = r.alarms;
      values_time_ = r.time;
      values_from_ = "cycle " + std::to_string(r.cycle);
      queries_ = r.queries;
    } else {
      last_failure_ =
          "cycle " + std::to_string(r.cycle) + " at " + time_of_day(r.time) + ": " + r.why;
    }
    draw();
  }

  // The line state is only stored; it appears at the next redraw, from a cycle or a tick.
  void line(const LineState& state) override { line_ = state; }
  void tick() override { draw(); }

 private:
  void draw() {
    // Off a terminal, no clear sequence is written and the alarm list is not cut; the row count
    // only sizes that list on a terminal.
    const bool terminal = isatty(fileno(out_.file())) != 0;
    winsize ws{};
    const int rows = terminal && ioctl(fileno(out_.file()), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0
                         ? ws.ws_row
                         : 24;
    const std::time_t now = std::time(nullptr);
    std::ostringstream s;
    // Cursor home, then clear to the end of the screen, so each draw replaces the last in place.
    if (terminal) s << "\x1b[H\x1b[J";
    s << "HGM9420N device " << device_no_ << "  ";
    if (!source_.empty()) {
      s << source_;
    } else if (last_cycle_ == 0) {
      s << "no cycle yet";
    } else {
      s << "cycle " << last_cycle_ << ' '
        << (last_status_ == Status::kFailed ? "FAILED" : "completed");
    }
    s << '\n';
    // Counts the lines written so far, so the alarm list can be sized to the rows that are left.
    int used = 1;
    // The line, and the last failure: on the screen itself, not drawn over.
    if (!line_.name.empty()) {
      s << "line " << line_.name << ": ";
      if (line_.open) {
        s << "open";
      } else if (line_.since == 0) {
        s << "not opened";
      } else {
        // Seconds until the next reopening, rounded up so 0.2 s left shows as 1 s; zero or less
        // means the attempt is due, shown as with the next cycle.
        const auto in = std::chrono::ceil<std::chrono::seconds>(line_.next_attempt -
                                                                std::chrono::steady_clock::now())
                            .count();
        s << "GONE since " << time_of_day(line_.since) << ", reopening "
          << (in > 0 ? "in " + std::to_string(in) + " s" : std::string("with the next cycle"));
      }
      s << '\n';
      ++used;
      // The reason is shown only while the line is lost.
      if (!line_.open && line_.since != 0) {
        s << "  " << line_.why << '\n';
        ++used;
      }
    }
    if (!last_failure_.empty()) {
      s << "last failure: " << last_failure_ << '\n';
      ++used;
    }
    if (record_.empty()) {
      s << "no values yet\n";
      ++used;
    } else {
      const long age = static_cast<long>(std::difftime(now, values_time_));
      // Values are stale when the last cycle failed (unless the cache image is still what is
      // shown), or when older than kMaxAgeSeconds: 61 s is stale, 60 s is not.
      const bool stale =
          (last_status_ == Status::kFailed && source_.empty()) || age > kMaxAgeSeconds;
      s << "values of " << time_of_day(values_time_) << " (" << values_from_ << "), " << age
        << " s old" << (stale ? "  STALE" : "") << '\n';
      s << std::string(78, '-') << '\n';
      used += 2;
      // Line on the left, generator on the right; the currents below, two to a row.
      std::vector<const Measurement*> line, generator, currents;
      // Each measurement goes to one of three columns by its group; kMeasurements' order is kept,
      // so row i pairs the i-th line value with the i-th generator value.
      for (const Measurement& m : hgm9420n::info::kMeasurements) {
        switch (m.group) {
          case Group::kLineVoltage:
          case Group::kLinePhaseAngle:
            line.push_back(&m);
            break;
          case Group::kGeneratorVoltage:
          case Group::kGeneratorPhaseAngle:
            generator.push_back(&m);
            break;
          case Group::kCurrent:
          case Group::kEarthCurrent:
            currents.push_back(&m);
            break;
        }
      }
      // Pairs stop at the shorter list, so a line value without a generator partner is not drawn.
      for (std::size_t i = 0; i < line.size() && i < generator.size(); ++i) {
        s << cell(*line[i]) << "    " << cell(*generator[i]) << '\n';
        ++used;
      }
      // Two currents to a row: five currents give rows of 2, 2 and 1.
      for (std::size_t i = 0; i < currents.size(); i += 2) {
        s << cell(*currents[i]);
        if (i + 1 < currents.size()) s << "    " << cell(*currents[i + 1]);
        s << '\n';
        ++used;
      }
    }
    for (const Query& q : queries_) {
      s << "query " << q.key
        << (q.answered ? " = " + float_text(q.value) : " refused: " + q.refusal) << '\n';
      ++used;
    }
    s << "alarms present: " << alarms_.size() << "   (row / signal)\n";
    ++used;
    // The values stay on the screen; the alarm list is cut where the screen ends.
    const std::size_t room =
        terminal ? static_cast<std::size_t>(std::max(rows - used - 1, 1)) : alarms_.size();
    for (std::size_t i = 0; i < alarms_.size(); ++i) {
      // When the list does not fit, the last line of the room tells how many remain: 20 alarms in
      // a room of 13 show 12 alarms, then "... and 8 more".
      if (i + 1 == room && alarms_.size() > room) {
        s << "  ... and " << alarms_.size() - i << " more (--output json lists them all)\n";
        break;
      }
      char head[32];
      // Row and signal right-aligned in three columns each, then the alarm's text.
      std::snprintf(head, sizeof head, "  %3d / %3lld  ", alarms_[i].row,
                    static_cast<long long>(alarms_[i].signal));
      s << head << alarms_[i].text << '\n';
    }
    out_.write(s.str());
  }

  // Key padded to 21 columns, the value to one decimal in 10 plus a space, and the unit padded to
  // 2: 34 columns, so two cells and the four-space gap fit in 80.
  std::string cell(const Measurement& m) const {
    char v[32];
    std::snprintf(v, sizeof v, "%10.1f ", static_cast<double>(record_float(record_, m.offset)));
    return pad("  " + std::string(m.key), 21) + v + pad(std::string(m.unit), 2);
  }

  tools::OutputFile& out_;
  unsigned device_no_;
  // 0 until the first cycle report; until then the header says no cycle yet.
  long last_cycle_ = 0;
  Status last_status_ = Status::kCompleted;
  std::string source_;        // the cache image shown, until the first cycle
  std::string last_failure_;  // the last failed cycle: which, when and why
  std::string values_from_;   // where the values shown came from
  LineState line_;
  standin::Bytes record_;
  std::vector<AlarmPresent> alarms_;
  std::vector<Query> queries_;
  std::time_t values_time_ = 0;
};

// Several devices: one row each, within 80 columns.
class SiteScreenOutput : public Output {
 public:
  // One row per id, in the given order; each starts at cycle 0 with no record, which draws as
  // waiting with dashes.
  SiteScreenOutput(tools::OutputFile& out, const std::vector<DeviceId>& ids) : out_(out) {
    for (const DeviceId& id : ids) rows_.push_back(Row{id, {}, 0, 0, false, false, 0});
  }

  // Cache images are not shown on the site screen.
  void cache(const CacheReport&) override {}

  void cycle(const CycleReport& r) override {
    // A report updates every row with its device number; a failure keeps the row's last values and
    // sets the one failure line shared by all devices.
    for (Row& row : rows_) {
      if (row.id.device_no != r.device_no) continue;
      row.cycle = r.cycle;
      row.failed = r.status == Status::kFailed;
      row.absent = r.absent;
      if (!row.failed) {
        row.record = r.record;
        row.alarms = r.alarms.size();
        row.values_time = r.time;
      } else {
        last_failure_ = "device " + std::to_string(r.device_no) + " cycle " +
                        std::to_string(r.cycle) + " at " + time_of_day(r.time) + ": " + r.why;
      }
    }
    draw();
  }

  void line(const LineState& state) override { line_ = state; }
  void tick() override { draw(); }

 private:
  struct Row {
    DeviceId id;
    standin::Bytes record;
    long cycle;
    std::size_t alarms;
    bool failed, absent;
    std::time_t values_time;
  };

  void draw() {
    const bool terminal = isatty(fileno(out_.file())) != 0;
    const std::time_t now = std::time(nullptr);
    std::ostringstream s;
    if (terminal) s << "\x1b[H\x1b[J";
    s << "HGM9420N site: " << rows_.size() << " devices";
    if (!line_.name.empty()) {
      s << " on " << line_.name << ": ";
      if (line_.open) {
        s << "open";
      } else if (line_.since == 0) {
        s << "not opened";
      } else {
        s << "GONE since " << time_of_day(line_.since) << " (" << line_.why << ")";
      }
    }
    s << '\n';
    if (!last_failure_.empty()) s << "last failure: " << last_failure_ << '\n';
    // The header's columns follow the field widths of the snprintf formats below.
    s << "device  addr  state          UAB  Gen_UAB  ACurrent  earthCur  alarms      age\n";
    for (const Row& row : rows_) {
      const long age =
          row.record.empty() ? -1 : static_cast<long>(std::difftime(now, row.values_time));
      // The first case that holds names the state: no cycle yet is waiting, absent outranks
      // failed, and STALE is only checked for a cycle that did not fail.
      const char* state = row.cycle == 0         ? "waiting"
                          : row.absent           ? "absent"
                          : row.failed           ? "failed"
                          : age > kMaxAgeSeconds ? "STALE"
                                                 : "completed";
      char line[128];
      // Without values every field is a dash, so the age of -1 is never printed.
      if (row.record.empty()) {
        std::snprintf(line, sizeof line, "%6u  %4d  %-9s  %8s %8s  %8s  %8s  %6s  %7s\n",
                      row.id.device_no, row.id.slave, state, "-", "-", "-", "-", "-", "-");
      } else {
        // A trailing ! marks values kept from an earlier cycle because the last one failed while
        // the device was present.
        const std::string age_text =
            std::to_string(age) + " s" + (row.failed && !row.absent ? "!" : "");
        std::snprintf(line, sizeof line, "%6u  %4d  %-9s  %8.1f %8.1f  %8.1f  %8.1f  %6zu  %7s\n",
                      row.id.device_no, row.id.slave, state, static_cast<double>(value(row, kUab)),
                      static_cast<double>(value(row, kGeneratorUab)),
                      static_cast<double>(value(row, kACurrent)),
                      static_cast<double>(value(row, kEarthCurrent)), row.alarms, age_text.c_str());
      }
      s << line;
    }
    s << "(values in V and A; age of the values shown; --output json gives every value and "
         "alarm)\n";
    out_.write(s.str());
  }

  // Goes through record_float, so a row whose record has the wrong size shows 0.
  static float value(const Row& row, const Measurement& m) {
    return record_float(row.record, m.offset);
  }

  tools::OutputFile& out_;
  std::vector<Row> rows_;
  LineState line_;
  std::string last_failure_;
};

// Drops every report; line() and tick() keep the base class's versions, which do nothing.
class NoOutput : public Output {
 public:
  void cache(const CacheReport&) override {}
  void cycle(const CycleReport&) override {}
};

}  // namespace

std::string json_text(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  b["precision"] = 15;
  b["precisionType"] = "significant";
  return Json::writeString(b, v);
}

Json::Value json_float(float v) {
  if (!std::isfinite(v)) return Json::Value();  // null: JSON has no NaN or infinity
  // The float goes through float_text and back through strtod, so the number carries that text and
  // not the float widened to double; otherwise 0.1f would print as 0.100000001490116.
  return Json::Value(std::strtod(float_text(v).c_str(), nullptr));
}

Json::Value values_json(const standin::Bytes& record) {
  Json::Value values(Json::objectValue);
  // Keys in kMeasurementKeys' order; a record of the wrong size gives 0 for every key.
  for (const auto& k : hgm9420n::kMeasurementKeys) {
    values[std::string(k.key)] = json_float(record_float(record, k.offset));
  }
  return values;
}

Json::Value alarms_json(const std::vector<AlarmPresent>& alarms) {
  Json::Value out(Json::arrayValue);
  for (const AlarmPresent& a : alarms) {
    Json::Value one(Json::objectValue);
    one["row"] = a.row;
    one["signal"] = static_cast<Json::Int64>(a.signal);
    one["id"] = a.id;
    one["code"] = a.code;
    one["text"] = a.text;
    out.append(one);
  }
  return out;
}

float record_float(const standin::Bytes& record, std::size_t offset) {
  float v = 0;
  // memcpy reads the float at any offset with no alignment needed, in the host's byte order; a
  // record of any other size leaves 0.
  if (record.size() == sizeof(HGM9420N_Data_t)) std::memcpy(&v, record.data() + offset, sizeof v);
  return v;
}

std::string iso_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  // +0100 -> +01:00
  std::string s = buf;
  // %z gives +0100, and a colon goes before its last two digits to give +01:00; the size check
  // skips the insert for text too short to hold an offset.
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

std::unique_ptr<Output> make_output(OutputKind kind, tools::OutputFile& out,
                                    const std::vector<DeviceId>& ids) {
  // Several devices on the screen get the site screen, one row each; a single device gets the full
  // screen under the first id's number. kNone gives an output that writes nothing.
  switch (kind) {
    case OutputKind::kScreen:
      if (ids.size() > 1) return std::make_unique<SiteScreenOutput>(out, ids);
      return std::make_unique<ScreenOutput>(out, ids.front().device_no);
    case OutputKind::kLines:
      return std::make_unique<LinesOutput>(out);
    case OutputKind::kJson:
      return std::make_unique<JsonOutput>(out);
    case OutputKind::kNone:
      break;
  }
  return std::make_unique<NoOutput>();
}

}  // namespace benchhost
