// The alarm pass of every completed record: the battery-voltage threshold check, then one boolean
// check per row of the alarm table, in table order.
#include <string>

#include "alarms/alarm_table.h"
#include "controller/hgm9420n.h"

namespace hgm9420n {
namespace {

// The host takes every text as const std::string&. The strings are built on the first pass and
// kept for the life of the process, so later passes allocate nothing.
struct AlarmStrings {
  std::string battery_name{kBatteryVoltageName};
  std::string battery_text{kBatteryVoltageText};
  std::string id[kAlarmRowCount];
  std::string code[kAlarmRowCount];
  std::string text[kAlarmRowCount];
  std::string text2[kAlarmRowCount];  // empty where the second text is the text

  AlarmStrings() {
    for (std::size_t i = 0; i < kAlarmRowCount; ++i) {
      const AlarmRow& row = kAlarmRows[i];
      id[i] = row.id;
      code[i] = row.code;
      text[i] = row.text;
      if (row.second_text == SecondText::kTab) text2[i] = text[i] + '\t';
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
  for (std::size_t i = 0; i < kAlarmRowCount; ++i) {
    const AlarmRow& row = kAlarmRows[i];
    const bool state = alarm_state(row, data_);
    unsigned short signal_no = 1;
    if (row.numbering == Numbering::kRunning) signal_no = signal_counter++;
    CheckThresholdBool(1, s.id[i], s.code[i], s.text[i],
                       row.second_text == SecondText::kSame ? s.text[i] : s.text2[i], state,
                       signal_no);
  }
}
