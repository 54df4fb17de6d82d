// The alarm pass of every completed record: the battery-voltage threshold check, then one boolean
// check per row of the alarm table, in table order.
#include <string>
#include <vector>

#include "alarms/alarm_table.h"
#include "controller/hgm9420n.h"

namespace hgm9420n {
namespace {

// The host takes every text as const std::string&. The strings are built on the first pass and
// kept for the life of the process, so later passes allocate nothing.
struct AlarmStrings {
  std::string battery_name{kBatteryVoltageName};
  std::string battery_text{kBatteryVoltageText};
  std::vector<std::string> table;   // the table's distinct strings, by index
  std::vector<std::string> tabbed;  // second texts of the kTab rows, in row order
  // The four strings of each row's call, in row order.
  struct RowStrings {
    const std::string* id;
    const std::string* code;
    const std::string* text;
    const std::string* text2;
  };
  std::vector<RowStrings> rows;

  AlarmStrings() {
    table.reserve(alarm_string_count());
    for (std::size_t i = 0; i < alarm_string_count(); ++i) {
      table.emplace_back(alarm_string(static_cast<std::uint16_t>(i)));
    }
    std::size_t tabs = 0;
    for (const AlarmRow& row : kAlarmRows) tabs += row.second_text == SecondText::kTab ? 1 : 0;
    tabbed.reserve(tabs);  // no reallocation: rows point into it
    rows.reserve(kAlarmRowCount);
    for (const AlarmRow& row : kAlarmRows) {
      const std::string* text2 = &table[row.text];
      if (row.second_text == SecondText::kTab) {
        tabbed.push_back(table[row.text] + '\t');
        text2 = &tabbed.back();
      }
      rows.push_back({&table[row.id], &table[row.code], &table[row.text], text2});
    }
  }
};

const AlarmStrings& alarm_strings() {
  static const AlarmStrings strings;
  return strings;
}

}  // namespace
}  // namespace hgm9420n

void HGM9420N::RunCheckThreshold() {
  using namespace hgm9420n;
  const AlarmStrings& s = alarm_strings();
  // The record's field is unaligned; the host gets an aligned copy for the call.
  const float battery_voltage = data_.battery_voltage;
  CheckThreshold(s.battery_name, s.battery_text, battery_voltage, 1);
  const unsigned char* record = bytes();
  const AlarmStrings::RowStrings* strings = s.rows.data();
  for (const AlarmRow& row : kAlarmRows) {
    const bool state = alarm_state(row, record);
    const unsigned short signal_no = take_signal(row, signal_counter);
    const AlarmStrings::RowStrings& str = *strings++;
    CheckThresholdBool(1, *str.id, *str.code, *str.text, *str.text2, state, signal_no);
  }
}
