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

  AlarmStrings() {
    table.reserve(alarm_string_count());
    for (std::size_t i = 0; i < alarm_string_count(); ++i) {
      table.emplace_back(alarm_string(static_cast<std::uint16_t>(i)));
    }
    for (const AlarmRow& row : kAlarmRows) {
      if (row.second_text == SecondText::kTab) tabbed.push_back(table[row.text] + '\t');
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
  std::size_t tabbed = 0;
  for (const AlarmRow& row : kAlarmRows) {
    const bool state = alarm_state(row, data_);
    unsigned short signal_no = 1;
    if (row.numbering == Numbering::kRunning) signal_no = signal_counter++;
    const std::string& text = s.table[row.text];
    CheckThresholdBool(1, s.table[row.id], s.table[row.code], text,
                       row.second_text == SecondText::kSame ? text : s.tabbed[tabbed++], state,
                       signal_no);
  }
}
