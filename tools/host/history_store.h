// Where a service keeps its records: one file per device per UTC day in one folder
// ("hgm9420n-DEVICE-YYYY-MM-DD.bin", whole 511-byte records as the decoder reads them). Records
// reach the disk (fdatasync) at least every `sync_seconds` and on close; day files older than
// `keep_days` are removed. At start a file whose last record was cut short (the process or the
// power died mid-write) is repaired: the torn bytes are cut off and kept beside it, said once.
// A write that fails (a full disk, an I/O error) is said once and counted, and never stops
// polling; writing resumes when it can. Safe to use from several threads.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "tools/host/cycle_driver.h"

namespace benchhost {

class HistoryStore : public HistoryWriter {
 public:
  // `now` gives the wall clock (tests move it). Throws tools::BadInput when `dir` cannot be a
  // history folder (not a folder, cannot be made or written).
  HistoryStore(
      std::string dir, int keep_days, int sync_seconds, std::ostream& log,
      std::function<std::time_t()> now = [] { return std::time(nullptr); });
  ~HistoryStore() override;  // syncs and closes
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  void save(std::uint32_t device_no, const unsigned char* image, std::size_t size) override;
  // Syncs what is due and starts a new day when one began; call about once a second.
  void tick();
  // Every file to the disk now (on exit).
  void sync_all();

  long written() const;
  long lost() const;  // records that could not be written
  // The day file of `device_no` for the UTC day of `t`.
  std::string file_of(std::uint32_t device_no, std::time_t t) const;

 private:
  struct Open {
    int fd = -1;
    std::string path;
    bool dirty = false;
  };
  void repair(const std::string& path);
  void remove_old();
  void failed(const std::string& path, int error);
  void sync(Open& f);

  std::string dir_;
  int keep_days_, sync_seconds_;
  std::ostream& log_;
  std::function<std::time_t()> now_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Open> open_;
  std::string day_;  // the UTC day the open files are of
  std::time_t last_sync_ = 0;
  long written_ = 0, lost_ = 0;
  bool failing_ = false;  // said once, until writing works again
};

}  // namespace benchhost
