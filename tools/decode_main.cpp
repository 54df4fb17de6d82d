// hgm9420n-decode: reads stored HGM9420N records (511-byte images, concatenated) and prints what
// they hold: values, the alarms present and when. Also exports the alarm vocabulary, the
// measurement keys and the record layout.
#include <json/json.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alarms/alarm_table.h"
#include "controller/hgm9420n_data.h"
#include "controller/measurement_keys.h"
#include "standin/ttime_layout.h"
#include "tools/hex.h"
#include "tools/record_info.h"

namespace {

using hgm9420n::info::FieldInfo;
using hgm9420n::info::Kind;
// A file is cut into pieces of this size. Whatever is left over decides whether the file is
// refused or, with --partial, only its whole records are decoded.
constexpr std::size_t kImage = sizeof(HGM9420N_Data_t);

// memcpy copies the bytes into a T, so a field at an odd offset in the byte image is read without
// an unaligned access, in the host's byte order.
template <typename T>
T read_at(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A field at f.offset becomes a JSON value by its kind: integers widen to unsigned or int, a float
// becomes a double, and a word array becomes f.size/2 unsigned words (a 6-byte field gives 3).
// Time fields end up as a null value, and the callers skip them.
Json::Value field_value(const FieldInfo& f, const unsigned char* image) {
  const unsigned char* p = image + f.offset;
  switch (f.kind) {
    case Kind::kUint8:
      return Json::Value(static_cast<unsigned>(*p));
    case Kind::kUint16:
      return Json::Value(static_cast<unsigned>(read_at<std::uint16_t>(p)));
    case Kind::kInt16:
      return Json::Value(static_cast<int>(read_at<std::int16_t>(p)));
    case Kind::kUint32:
      return Json::Value(read_at<std::uint32_t>(p));
    case Kind::kFloat32:
      return Json::Value(static_cast<double>(read_at<float>(p)));
    case Kind::kUint16Array: {
      Json::Value words(Json::arrayValue);
      for (std::size_t i = 0; i < f.size / 2; ++i) {
        words.append(static_cast<unsigned>(read_at<std::uint16_t>(p + 2 * i)));
      }
      return words;
    }
    case Kind::kTime:
      break;
  }
  return Json::Value();
}

// Floats get %.9g, nine significant digits, which is enough for a float to read back to the same
// value; every other kind goes through asString.
std::string scalar_text(const FieldInfo& f, const unsigned char* image) {
  const Json::Value v = field_value(f, image);
  if (f.kind != Kind::kFloat32) return v.asString();
  char out[32];
  std::snprintf(out, sizeof out, "%.9g", v.asDouble());
  return out;
}

// The stamp's 7 bytes always go out as hex. "time" is added only when decode_ttime_bytes accepts
// the bytes, so a rejected stamp still shows what it held.
Json::Value time_stamp(const unsigned char* image) {
  const unsigned char* t = image + offsetof(HGM9420N_Data_t, time_stamp);
  Json::Value out(Json::objectValue);
  out["hex"] = tools::hex(t, 7);
  if (const auto w = standin::decode_ttime_bytes(t)) out["time"] = standin::format_wall_time(*w);
  return out;
}

// The rows of the alarm table whose state the record makes true, with the signal numbers the
// alarm pass gives them.
Json::Value alarms_present(const HGM9420N_Data_t& record) {
  Json::Value out(Json::arrayValue);
  // take_signal is given the counter for every row before the state test, so a row's signal number
  // does not depend on which alarms are present. It matches the number vocabulary() lists for that
  // row.
  std::uint16_t counter = 1;
  for (std::size_t i = 0; i < hgm9420n::kAlarmRowCount; ++i) {
    const hgm9420n::AlarmRow& row = hgm9420n::kAlarmRows[i];
    const unsigned signal = hgm9420n::take_signal(row, counter);
    if (!hgm9420n::alarm_state(row, record)) continue;
    Json::Value a(Json::objectValue);
    // Rows are 1-based: row 1 is kAlarmRows[0], and the vocabulary's row 0 is the battery-voltage
    // check.
    a["row"] = static_cast<unsigned>(i + 1);
    a["id"] = hgm9420n::alarm_id(row);
    a["code"] = hgm9420n::alarm_code(row);
    a["text"] = hgm9420n::alarm_text(row);
    a["signal"] = signal;
    out.append(a);
  }
  return out;
}

std::string csv_field(const std::string& s) {
  // A cell is quoted only when it holds a comma, quote, newline, carriage return or tab. Each
  // inner quote is doubled: a,"b becomes "a,""b".
  if (s.find_first_of(",\"\n\r\t") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void write_csv_row(std::ostream& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? "," : "") << csv_field(cells[i]);
  out << '\n';
}

void vocabulary(std::ostream& out) {
  write_csv_row(out, {"row", "signal", "register", "bit", "test", "identifier", "code", "text",
                      "second_text"});
  // Row 0 is the battery-voltage threshold check on register 248. It is listed ahead of the alarm
  // table and has no signal, bit or code.
  write_csv_row(out, {"0", "", "248", "", "threshold", hgm9420n::kBatteryVoltageName, "",
                      hgm9420n::kBatteryVoltageText, ""});
  // The counter is walked exactly as in alarms_present, so the signal column here names the same
  // signals the decoded records report.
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
    write_csv_row(out, {key, key, std::to_string(k.offset), hgm9420n::info::unit_of(k.key)});
  }
}

struct Options {
  std::vector<std::string> files;
  bool csv = false;
  bool partial = false;
};

// Decodes one file; returns false when it could not be decoded whole.
bool decode_file(const std::string& path, const Options& opt, Json::StreamWriter& writer,
                 bool& header_written) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "hgm9420n-decode: " << path << ": cannot be read\n";
    return false;
  }
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  // For example, 1100 bytes of 511-byte images give 2 whole records and 78 bytes left over.
  // Without --partial the file is refused and nothing of it is printed; with it, the 2 records are
  // decoded and the file counts as good.
  const std::size_t whole = data.size() / kImage;
  const std::size_t tail = data.size() % kImage;
  if (tail != 0) {
    std::cerr << "hgm9420n-decode: " << path << ": size " << data.size() << " is not a multiple of "
              << kImage << " (" << whole << " whole records, " << tail << " bytes left over)"
              << (opt.partial ? "; decoding the whole records\n" : "\n");
    if (!opt.partial) return false;
  } else if (whole == 0) {
    std::cerr << "hgm9420n-decode: " << path << ": empty, no records\n";
  }
  const auto& fields = hgm9420n::info::fields();
  // header_written is shared across files, so the CSV header is written once per run. Its columns
  // are filtered with the same kind test as each row, so headers and cells line up.
  if (opt.csv && !header_written) {
    std::vector<std::string> header = {"file", "index", "time_stamp"};
    for (const FieldInfo& f : fields) {
      if (f.kind != Kind::kTime && f.kind != Kind::kUint16Array) header.push_back(f.name);
    }
    write_csv_row(std::cout, header);
    header_written = true;
  }
  for (std::size_t i = 0; i < whole; ++i) {
    const unsigned char* image = data.data() + i * kImage;
    HGM9420N_Data_t record;
    // The copy gives alarm_state an aligned HGM9420N_Data_t. Field reads keep using the raw image
    // by offset.
    std::memcpy(static_cast<void*>(&record), image, kImage);
    const Json::Value stamp = time_stamp(image);
    if (opt.csv) {
      std::vector<std::string> row = {path, std::to_string(i),
                                      stamp.get("time", stamp["hex"]).asString()};
      for (const FieldInfo& f : fields) {
        if (f.kind != Kind::kTime && f.kind != Kind::kUint16Array) {
          row.push_back(scalar_text(f, image));
        }
      }
      write_csv_row(std::cout, row);
      // CSV rows stop here, so they carry no alarm list.
      continue;
    }
    Json::Value line(Json::objectValue);
    line["file"] = path;
    line["index"] = static_cast<Json::UInt64>(i);
    line["time_stamp"] = stamp;
    for (const FieldInfo& f : fields) {
      // JSON lines keep the word arrays and drop only the time field, which is already given as
      // time_stamp.
      if (f.kind != Kind::kTime) line[f.name] = field_value(f, image);
    }
    line["alarms"] = alarms_present(record);
    writer.write(line, &std::cout);
    std::cout << '\n';
  }
  return true;
}

}  // namespace

// The export flags are tested in the order --vocabulary, --keys, --layout, and the first one set
// wins, ignoring any FILE. Exit status is 0 on success or help, and 2 on a parse error, when no
// FILE is given, or when any file could not be decoded.
int main(int argc, char** argv) {
  CLI::App app{
      "Decodes stored HGM9420N records: each FILE holds one or more concatenated 511-byte "
      "images. Prints one JSON object per image (device number, time stamp, every field, the "
      "alarms present), or CSV with --csv."};
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("hgm9420n-decode: ") + e.what() + " (see --help)\n";
  });
  Options opt;
  bool want_vocabulary = false, want_keys = false, want_layout = false;
  app.add_option("FILE", opt.files, "files of concatenated 511-byte record images");
  app.add_flag("--csv", opt.csv, "write the measurements as CSV, one row per image");
  app.add_flag("--partial", opt.partial,
               "decode the whole records of a file whose size is not a multiple of 511");
  app.add_flag("--vocabulary", want_vocabulary,
               "write the alarm table and the battery-voltage check as CSV and exit");
  app.add_flag("--keys", want_keys, "write the 22 measurement keys as CSV and exit");
  app.add_flag("--layout", want_layout, "write the record layout as a Markdown table and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error. A zero result (help) stays 0, and every other result
    // becomes 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (want_vocabulary) {
    vocabulary(std::cout);
    return 0;
  }
  if (want_keys) {
    keys(std::cout);
    return 0;
  }
  if (want_layout) {
    std::cout << hgm9420n::info::layout_markdown();
    return 0;
  }
  if (opt.files.empty()) {
    std::cerr << "hgm9420n-decode: no FILE given (see --help)\n";
    return 2;
  }
  Json::StreamWriterBuilder builder;
  // Empty indentation makes each object come out on a single line. Precision 9 significant matches
  // the %.9g of the CSV, so both formats print a float the same way.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  builder["precision"] = 9;
  builder["precisionType"] = "significant";
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  bool all_ok = true, header_written = false;
  for (const std::string& path : opt.files) {
    // decode_file is called before the && so every file is tried even after one fails.
    all_ok = decode_file(path, opt, *writer, header_written) && all_ok;
  }
  return all_ok ? 0 : 2;
}
