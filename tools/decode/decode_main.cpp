// hgm9420n-decode: reads stored HGM9420N records (511-byte images, concatenated) and tells what
// they hold: every record as JSON or CSV, the alarm events across histories, or a report page.
// Also exports the alarm vocabulary, the measurement keys and the record layout.
#include <json/json.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "alarms/alarm_table.h"
#include "controller/hgm9420n_data.h"
#include "controller/measurement_keys.h"
#include "standin/ttime_layout.h"
#include "tools/common/float_text.h"
#include "tools/common/input_files.h"
#include "tools/common/interrupt.h"
#include "tools/common/output_file.h"
#include "tools/common/tool_main.h"
#include "tools/decode/record_json.h"
#include "tools/decode/record_source.h"
#include "tools/decode/record_view.h"
#include "tools/decode/report.h"
#include "tools/hex.h"
#include "tools/record_info.h"

namespace {

using decode::kImage;
using hgm9420n::info::FieldInfo;
using hgm9420n::info::Kind;
using tools::BadInput;

std::string csv_field(const std::string& s) {
  // Quotes a cell only when it holds a comma, quote, tab or line break. Quotes inside are doubled,
  // so a"b becomes "a""b".
  if (s.find_first_of(",\"\n\r\t") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void write_csv_row(std::ostream& out, const std::vector<std::string>& cells) {
  // Cells are joined by commas and the row ends with a newline; an empty list gives a bare
  // newline.
  for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? "," : "") << csv_field(cells[i]);
  out << '\n';
}

void vocabulary(std::ostream& out) {
  write_csv_row(out, {"row", "signal", "register", "bit", "test", "identifier", "code", "text",
                      "second_text"});
  // Row 0 is the battery-voltage threshold check on register 248, which is not a row of the alarm
  // table.
  write_csv_row(out, {"0", "", "248", "", "threshold", hgm9420n::kBatteryVoltageName, "",
                      hgm9420n::kBatteryVoltageText, ""});
  // The counter starts at 1 and goes through take_signal row by row, as alarms_present does, so
  // the signal numbers printed here match those in the records.
  std::uint16_t counter = 1;
  for (std::size_t i = 0; i < hgm9420n::kAlarmRowCount; ++i) {
    const hgm9420n::AlarmRow& row = hgm9420n::kAlarmRows[i];
    const unsigned signal = hgm9420n::take_signal(row, counter);
    const std::string text = hgm9420n::alarm_text(row);
    write_csv_row(out,
                  {std::to_string(i + 1), std::to_string(signal), std::to_string(row.reg),
                   std::to_string(row.bit), row.test == hgm9420n::Test::kBitSet ? "set" : "not 1",
                   hgm9420n::alarm_id(row), hgm9420n::alarm_code(row), text,
                   row.second_text == hgm9420n::SecondText::kTab ? text + "\t" : text});
  }
}

void keys(std::ostream& out) {
  write_csv_row(out, {"key", "field", "offset", "unit"});
  for (const auto& k : hgm9420n::kMeasurementKeys) {
    const std::string key(k.key);
    // The field column repeats the key beside its offset and unit.
    write_csv_row(out, {key, key, std::to_string(k.offset), hgm9420n::info::unit_of(k.key)});
  }
}

struct Options {
  std::vector<std::string> inputs;
  bool csv = false;
  bool events = false;
  bool partial = false;
  std::string fields;
  std::string report;
  std::string from, to;
};

// Gives one CSV row as a string, for OutputFile::write.
std::string csv_line(const std::vector<std::string>& cells) {
  std::ostringstream out;
  write_csv_row(out, cells);
  return out.str();
}

// The columns --fields names: record fields with one value each.
std::vector<const FieldInfo*> chosen_fields(const std::string& list) {
  std::vector<const FieldInfo*> chosen;
  std::vector<std::string> names;
  // With no list, the columns are the measurement keys in table order. A list is split on commas,
  // so an empty name such as the one in "UAB,,x" is refused below.
  if (list.empty()) {
    for (const auto& k : hgm9420n::kMeasurementKeys) names.emplace_back(k.key);
  } else {
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');) names.push_back(name);
  }
  for (const std::string& name : names) {
    const FieldInfo* found = nullptr;
    for (const FieldInfo& f : hgm9420n::info::fields()) {
      // If several fields share a name, the last one wins. Time and array fields are left out
      // because a CSV cell holds one value.
      if (f.name == name && f.kind != Kind::kTime && f.kind != Kind::kUint16Array) found = &f;
    }
    if (found == nullptr) {
      throw BadInput("--fields: \"" + name +
                     "\" is not a field of the record with one value (see --layout; e.g. UAB, "
                     "battery_voltage, device_no)");
    }
    chosen.push_back(found);
  }
  return chosen;
}

std::string cell_text(const FieldInfo& f, const unsigned char* image) {
  // Floats go through tools::float_text. The other kinds use the text of their jsoncpp value.
  if (f.kind == Kind::kFloat32) return tools::float_text(decode::float_at(image, f.offset));
  return decode::field_value(f, image).asString();
}

std::string alarm_rows_text(const decode::AlarmSet& set) {
  std::string s;
  for (std::size_t i = 0; i < set.size(); ++i) {
    // Rows are numbered from 1 and separated by spaces, so bits 0 and 4 give "1 5".
    if (set.test(i)) s += (s.empty() ? "" : " ") + std::to_string(i + 1);
  }
  return s;
}

const char* const kTimeForm =
    "not a date and time that exists in the form YYYY-MM-DD[THH:MM[:SS][Z|+HH:MM]]";

int run(const Options& opt) {
  // The option combinations are checked first, so a misuse fails before any input is read.
  if (opt.report.empty() == false && (opt.events || opt.csv || !opt.fields.empty())) {
    throw BadInput(
        "--report writes the page only; it does not go with --events, --csv or --fields");
  }
  if (!opt.fields.empty() && (!opt.csv || opt.events)) {
    throw BadInput("--fields " + opt.fields +
                   " chooses the columns of --csv records; it does not apply here");
  }
  std::optional<standin::WallTime> from, to;
  // A time that cannot be parsed is bad input, exit status 2.
  if (!opt.from.empty() && !(from = decode::parse_time(opt.from, false))) {
    throw BadInput("--from " + opt.from + ": " + kTimeForm);
  }
  if (!opt.to.empty() && !(to = decode::parse_time(opt.to, true))) {
    throw BadInput("--to " + opt.to + ": " + kTimeForm);
  }
  // --from equal to --to is allowed and keeps the records of that one second.
  if (from && to && decode::seconds_of(*from) > decode::seconds_of(*to)) {
    throw BadInput("--from " + opt.from + " is after --to " + opt.to);
  }
  // The columns are resolved before the inputs are opened, so a bad --fields name fails first.
  const std::vector<const FieldInfo*> columns =
      opt.csv && !opt.events ? chosen_fields(opt.fields) : std::vector<const FieldInfo*>{};
  // Every input is checked before any output is opened, and no output may be one of them.
  decode::RecordSource source(opt.inputs, opt.partial);
  std::vector<tools::NamedPath> inputs;
  for (const std::string& input : opt.inputs) inputs.push_back({"the input", input});
  // Standard output is checked against the inputs even when --report is given.
  tools::check_not_an_input({"standard output", "-"}, inputs);
  std::unique_ptr<tools::OutputFile> report_file;
  if (!opt.report.empty()) {
    tools::check_not_an_input({"--report", opt.report}, inputs);
    // kReplace keeps an existing report untouched until the run reaches commit().
    report_file = std::make_unique<tools::OutputFile>(opt.report, "--report",
                                                      tools::OutputFile::Mode::kReplace);
  }

  tools::OutputFile& out = tools::standard_output();
  // Buffered, so each record does not cost a flush; flush() is called at the end and on interrupt.
  out.set_buffered(true);
  Json::StreamWriterBuilder builder;
  // Writes each object on one line, with 9 significant digits.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  builder["precision"] = 9;
  builder["precisionType"] = "significant";
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  // Indexed by alarm row number from 1, so row i uses signals[i + 1].
  const std::uint16_t* signals = decode::signal_numbers();
  decode::Report report;
  // Keyed by device number, so the transitions of devices whose records interleave stay apart.
  std::map<std::uint32_t, decode::AlarmSet> last;  // the alarms of each device's last record

  if (opt.csv && opt.events) {
    out.write(csv_line({"time", "event", "row", "signal", "identifier", "code", "text", "device_no",
                        "file", "index"}));
  } else if (opt.csv) {
    std::vector<std::string> header = {"time", "time_stamp_hex"};
    for (const FieldInfo* f : columns) header.push_back(f->name);
    header.push_back("alarms");
    out.write(csv_line(header));
  }
  std::uint64_t shown = 0;
  std::string line_text;
  while (const unsigned char* image = source.next()) {
    // Checked before each record; output written so far is flushed, and the message names the
    // input and record index.
    if (tools::interrupted()) {
      out.flush();
      throw tools::Interrupted("interrupted at " +
                               (source.input() == "-" ? "standard input" : source.input()) +
                               " record " + std::to_string(source.index()));
    }
    const auto time = decode::time_of(image);
    if (from || to) {
      // With a range, a record whose time stamp does not decode is skipped. Both bounds are
      // inclusive.
      if (!time) continue;
      const long long s = decode::seconds_of(*time);
      if ((from && s < decode::seconds_of(*from)) || (to && s > decode::seconds_of(*to))) continue;
    }
    ++shown;
    const std::string time_text = time ? decode::iso(*time) : std::string();
    if (opt.events || !opt.report.empty()) {
      std::uint32_t device_no;
      // The device number is the image's first four bytes, read in host byte order.
      std::memcpy(&device_no, image, sizeof device_no);
      const decode::AlarmSet now = decode::alarms_of(image);
      const auto before = last.find(device_no);
      const bool first = before == last.end();
      // XOR marks the rows that changed. With {3} before and {3,7} now, row 7 is "raised"; with
      // {3} before and {} now, row 3 is "cleared". In a device's first record every set row is
      // "present".
      const decode::AlarmSet changed = first ? now : (now ^ before->second);
      // The report gets every kept record, whatever its alarms.
      if (!opt.report.empty()) report.add_record(image, time);
      // With nothing changed, the loop ends at once.
      for (std::size_t i = 0; i < hgm9420n::kAlarmRowCount && changed.any(); ++i) {
        if (!changed.test(i)) continue;
        const hgm9420n::AlarmRow& row = hgm9420n::kAlarmRows[i];
        decode::EventRow e;
        e.time = time_text;
        e.timed = time.has_value();
        e.seconds = time ? decode::seconds_of(*time) : 0;
        e.kind = first ? "present" : now.test(i) ? "raised" : "cleared";
        e.row = static_cast<int>(i + 1);
        e.signal = signals[i + 1];
        e.device_no = device_no;
        e.id = hgm9420n::alarm_id(row);
        e.code = hgm9420n::alarm_code(row);
        e.text = hgm9420n::alarm_text(row);
        e.input = source.input();
        e.index = source.index();
        if (!opt.report.empty()) {
          report.add_event(e);
        } else if (opt.csv) {
          out.write(csv_line({e.time, e.kind, std::to_string(e.row), std::to_string(e.signal), e.id,
                              e.code, e.text, std::to_string(e.device_no), e.input,
                              std::to_string(e.index)}));
        } else {
          Json::Value v(Json::objectValue);
          // An event from a record with no decodable time gets a null time.
          v["time"] = e.timed ? Json::Value(e.time) : Json::Value();
          v["event"] = e.kind;
          v["row"] = e.row;
          v["signal"] = e.signal;
          v["id"] = e.id;
          v["code"] = e.code;
          v["text"] = e.text;
          v["device_no"] = e.device_no;
          v["file"] = e.input;
          v["index"] = static_cast<Json::UInt64>(e.index);
          std::ostringstream line;
          writer->write(v, &line);
          line << '\n';
          out.write(line.str());
        }
      }
      // Updated for every kept record, so transitions are measured only between records inside the
      // range.
      last[device_no] = now;
      continue;
    }
    if (opt.csv) {
      // The time cell is empty when the stamp does not decode; the 7 raw stamp bytes always follow
      // in hex.
      std::vector<std::string> row = {time_text,
                                      tools::hex(image + offsetof(HGM9420N_Data_t, time_stamp), 7)};
      for (const FieldInfo* f : columns) row.push_back(cell_text(*f, image));
      row.push_back(alarm_rows_text(decode::alarms_of(image)));
      out.write(csv_line(row));
      continue;
    }
    // One string is reused for every record, so its storage is allocated once instead of for each
    // line.
    line_text.clear();
    decode::append_record_json(line_text, image, source.input(), source.index());
    line_text += '\n';
    out.write(line_text);
  }
  out.flush();
  // The page is written only after every input has been read. An exception before this point
  // leaves the old report in place.
  if (report_file) {
    report_file->write(report.html(opt.inputs));
    report_file->commit();
  }
  if ((from || to) && shown == 0) {
    // The exit status is still 0; the message only says that the range matched nothing.
    std::cerr << "hgm9420n-decode: no record is stamped inside the range" << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Decodes stored HGM9420N records: each FILE (- for standard input) holds concatenated "
      "511-byte record images. Prints one JSON object per record, CSV with --csv, the alarm "
      "events with --events, or writes a report page with --report. Exit status: 0 success, 1 a "
      "failed write or an interrupted run, 2 bad input."};
  tools::one_line_usage_errors(app, "hgm9420n-decode");
  Options opt;
  bool want_vocabulary = false, want_keys = false, want_layout = false;
  app.add_option("FILE", opt.inputs, "histories: files of concatenated 511-byte record images");
  app.add_flag("--csv", opt.csv,
               "CSV: one row per record (time, time stamp in hex, --fields, alarm rows), or one "
               "per event with --events");
  app.add_option("--fields", opt.fields,
                 "KEY,...: the columns of --csv records (default: the 22 measurement keys)");
  app.add_flag("--events", opt.events,
               "the alarm transitions in record order: raised, cleared, and present in a "
               "device's first record");
  app.add_option("--report", opt.report,
                 "write a self-contained HTML report of the histories to FILE.html");
  app.add_option(
      "--from", opt.from,
      "keep the records stamped at or after TIME (YYYY-MM-DD[THH:MM[:SS]], local time; an "
      "offset such as +01:00 or Z as the bench host prints it is turned into local "
      "time)");
  app.add_option("--to", opt.to, "keep the records stamped at or before TIME");
  app.add_flag("--partial", opt.partial,
               "decode the whole records of an input whose size is not a multiple of 511");
  app.add_flag("--vocabulary", want_vocabulary,
               "write the alarm table and the battery-voltage check as CSV and exit");
  app.add_flag("--keys", want_keys, "write the 22 measurement keys as CSV and exit");
  app.add_flag("--layout", want_layout, "write the record layout as a Markdown table and exit");
  int status = 0;
  if (!tools::parse_command_line(app, "hgm9420n-decode", argc, argv, status)) return status;
  // Set up after parsing, so --help and usage errors never depend on it.
  tools::catch_interrupts();
  return tools::run_reporting("hgm9420n-decode", [&] {
    const int exports = want_vocabulary + want_keys + want_layout;
    if (exports > 0) {
      // The export to name in the message is chosen first; asking for more than one export is
      // refused on the next line.
      const char* which = want_vocabulary ? "--vocabulary" : want_keys ? "--keys" : "--layout";
      if (exports > 1) throw BadInput("--vocabulary, --keys and --layout: choose one");
      // Any other option given with an export is refused. An option with an empty name is reported
      // as FILE.
      for (const auto* o : app.get_options()) {
        const std::string name = o->get_name();
        if (o->count() > 0 && name != which) {
          throw BadInput(std::string(which) + " writes a table of the plug-in; " +
                         (name.empty() ? "FILE" : name) + " does not go with it");
        }
      }
      // The table is built in memory and written with a single checked write.
      std::ostringstream table;
      if (want_vocabulary) vocabulary(table);
      if (want_keys) keys(table);
      if (want_layout) table << hgm9420n::info::layout_markdown();
      tools::standard_output().write(table.str());
      return 0;
    }
    // No FILE is bad input, exit status 2; standard input has to be asked for with "-".
    if (opt.inputs.empty()) throw BadInput("no FILE given (- reads standard input; see --help)");
    return run(opt);
  });
}
