/*
 * Runs one polling cycle of one plug-in device over a Modbus line, and watches that device's calls
 * into the host. The constructor registers the driver with the shared standin host under the
 * device's SPModbus pointer: calls go to observe, and read requests go to send_read on whatever
 * line run has set at that moment, so a read asked while no cycle runs is dropped. observe
 * rebuilds the published record and its alarm list from SendSP and the boolean checks, and hands
 * saved records to the history writer. run feeds each reply to process_payload until it returns 0,
 * then gathers the record, the alarms and the query answers.
 */
#include "tools/host/cycle_driver.h"

#include <stdexcept>

namespace benchhost {

CycleDriver::CycleDriver(SMDSPDevice& device, unsigned device_no, int slave, Trace& trace,
                         std::vector<std::string> queries, HistoryWriter* history)
    : device_(device),
      modbus_(dynamic_cast<SPModbus*>(&device)),
      device_no_(device_no),
      slave_(slave),
      trace_(trace),
      queries_(std::move(queries)),
      history_(history) {
  // This device's calls, and only its, come here: several devices share the host.
  standin::host().attach(
      modbus_, [this](const standin::Call& c) { observe(c); },
      [this](SPModbus&, int start, int count) {
        if (line_ != nullptr) line_->send_read(slave_, start, count);
      });
}

// Detaching here means the host keeps no callback into a destroyed driver.
CycleDriver::~CycleDriver() {
  standin::host().detach(modbus_);
}

void CycleDriver::observe(const standin::Call& c) {
  trace_.host_call(c);
  // SendSP starts a new publication, so the alarm list and the row count start over and rows count
  // the boolean checks made after it.
  if (c.op == "SendSP") {
    published_ = std::get<standin::Bytes>(c.args[1]);
    alarms_.clear();
    row_ = 0;
  } else if (c.op == "CheckThresholdBool") {
    // row_ rises for every boolean check, raised or not, so a present alarm's row is its place in
    // call order.
    ++row_;
    if (std::get<bool>(c.args[5])) {
      alarms_.push_back({row_, std::get<std::int64_t>(c.args[6]), std::get<std::string>(c.args[1]),
                         std::get<std::string>(c.args[2]), std::get<std::string>(c.args[3])});
    }
  } else if (c.op == "SaveDeviceHistory" && history_ != nullptr) {
    const auto& image = std::get<standin::Bytes>(c.args[0]);
    history_->save(device_no_, image.data(), image.size());
  }
}

std::vector<Query> CycleDriver::query_all() {
  traced();
  std::vector<Query> out;
  for (const std::string& key : queries_) {
    Json::Value args(Json::arrayValue);
    args.append(0);
    args.append(key);
    Query q;
    q.key = key;
    try {
      q.value = trace_.plugin_call("Get_Value", args, [&] { return device_.Get_Value(0, key); });
      q.answered = true;
    } catch (const std::out_of_range& e) {
      q.refusal = e.what();
    }
    out.push_back(q);
  }
  return out;
}

CycleReport CycleDriver::run(long cycle, LineKeeper& keeper) {
  CycleReport report;
  report.device_no = device_no_;
  report.slave = slave_;
  report.cycle = cycle;
  traced();
  line_ = keeper.line();
  if (line_ == nullptr) {
    report.status = CycleReport::Status::kInterrupted;
    return report;
  }
  // published_ is emptied so that only a SendSP made during this cycle fills report.record; a
  // failed or interrupted cycle puts the previous record back, so published() still shows the last
  // good one.
  const standin::Bytes before = published_;
  published_.clear();
  auto fail = [&](std::string why, bool gone) {  // a copy: the line may go with it
    trace_.plugin_call("on_error", Json::Value(Json::arrayValue),
                       [&] { return modbus_->on_error(); });
    if (gone) keeper.lost(why);
    line_ = nullptr;
    report.status = CycleReport::Status::kFailed;
    report.line_gone = gone;
    report.why = why;
    report.time = std::time(nullptr);
    published_ = before;
    return report;
  };
  trace_.plugin_call("RefreshStatus", Json::Value(Json::arrayValue),
                     [&] { return device_.RefreshStatus(); });
  for (;;) {
    // Having no pending read means the plug-in stopped asking before it finished. If the line
    // reports an error, the line is treated as lost; otherwise the cycle just fails.
    if (!line_->pending()) {
      if (!line_->error().empty()) return fail(line_->error(), true);
      return fail("the plug-in asked for no read", false);
    }
    const int count = line_->pending_count();
    std::uint16_t regs[SPModbus::kMaxRegisters];
    switch (line_->receive(regs)) {
      case Line::Reply::kData:
        break;
      case Line::Reply::kFailed:
        return fail(line_->error(), false);
      case Line::Reply::kGone:
        return fail(line_->error(), true);
      case Line::Reply::kInterrupted:
        line_ = nullptr;
        report.status = CycleReport::Status::kInterrupted;
        published_ = before;
        return report;
    }
    // Only the registers that were asked for are copied into reg_buffer; process_payload is then
    // told the same count.
    std::copy(regs, regs + count, modbus_->reg_buffer);
    Json::Value args(Json::arrayValue);
    args.append(static_cast<int>(SPModbus::HOLDING_REGISTERS));
    args.append(count);
    const int r = trace_.plugin_call("process_payload", args, [&] {
      return modbus_->process_payload(SPModbus::HOLDING_REGISTERS, static_cast<unsigned>(count));
    });
    // A return of 0 ends the cycle. Any other value loops round, and the loop fails the cycle if
    // the plug-in asked for no new read.
    if (r == 0) break;
  }
  line_ = nullptr;
  report.status = CycleReport::Status::kCompleted;
  report.time = std::time(nullptr);
  report.record = published_;
  report.alarms = alarms_;
  // The queries run after completion, so they see the state of the record just published.
  report.queries = query_all();
  return report;
}

}  // namespace benchhost
