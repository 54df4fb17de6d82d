// The cycle driver: one polling cycle of one device, as the monitoring host runs it.
// RefreshStatus asks for the first read; each reply goes to process_payload, which asks for the
// next; the fourth completes the cycle (published, checked, saved). A reply that does not come,
// or does not answer the read, goes to on_error and fails the cycle; a line that is gone is
// handed to the LineKeeper to reopen.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "framework/device_framework.h"
#include "standin/standin_host.h"
#include "tools/common/output_file.h"
#include "tools/host/line_keeper.h"
#include "tools/host/trace.h"

namespace benchhost {

struct AlarmPresent {
  int row;  // 1..275, the boolean check's row in call order
  std::int64_t signal;
  std::string id, code, text;
};

struct Query {
  std::string key;
  bool answered = false;
  float value = 0;
  std::string refusal;  // the plug-in's reason, when not answered
};

struct CycleReport {
  enum class Status { kCompleted, kFailed, kInterrupted };
  unsigned device_no = 1;  // the device the cycle was of
  int slave = 1;           // its address on the line
  long cycle = 0;          // the device's own count
  Status status = Status::kFailed;
  bool line_gone = false;  // failed because the line itself failed, not the controller
  bool absent = false;     // the controller is taken as absent (polled only now and then)
  std::string why;         // why it failed
  std::time_t time = 0;    // when it ended (wall clock)
  standin::Bytes record;   // the published record, when completed
  std::vector<AlarmPresent> alarms;
  std::vector<Query> queries;
};

// Where the records the plug-in saves go: the bench's one file, or the service's store.
class HistoryWriter {
 public:
  virtual ~HistoryWriter() = default;
  virtual void save(std::uint32_t device_no, const unsigned char* image, std::size_t size) = 0;
};

class CycleDriver {
 public:
  // The device `device_no` at address `slave`; its calls into the host come here, and its reads
  // go to that address. `history`, when given, receives every record the plug-in saves.
  CycleDriver(SMDSPDevice& device, unsigned device_no, int slave, Trace& trace,
              std::vector<std::string> queries, HistoryWriter* history);
  // On a site of several devices, the trace names this device on each of its lines.
  void name_in_trace() { trace_device_ = device_no_; }
  // The trace's lines from now on are this device's.
  void traced() { trace_.device(trace_device_); }
  CycleDriver(const CycleDriver&) = delete;
  CycleDriver& operator=(const CycleDriver&) = delete;
  ~CycleDriver();

  CycleReport run(long cycle, LineKeeper& keeper);
  // Looks every --query key up with Get_Value.
  std::vector<Query> query_all();
  // The last record published and its alarms (after a cache load, too).
  const standin::Bytes& published() const { return published_; }
  const std::vector<AlarmPresent>& alarms() const { return alarms_; }

 private:
  void observe(const standin::Call& c);

  SMDSPDevice& device_;
  SPModbus* modbus_;
  unsigned device_no_;
  unsigned trace_device_ = 0;
  int slave_;
  Trace& trace_;
  std::vector<std::string> queries_;
  HistoryWriter* history_;
  Line* line_ = nullptr;
  standin::Bytes published_;
  std::vector<AlarmPresent> alarms_;
  int row_ = 0;
};

}  // namespace benchhost
