/*
 * Keeps one append-mode descriptor per device in open_, reopening it when the UTC day in the file
 * name changes; save, tick, sync_all and the counters share one mutex. The constructor makes and
 * checks the folder, repairs torn day files, then notes the day and sync time and removes old
 * days. tick later flushes dirty files once sync_seconds have passed, and repeats the removal each
 * time the UTC day changes. A failed write is cut back to the file's previous end, so day files
 * keep holding whole records.
 */
#include "tools/host/history_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/common/input_files.h"

namespace benchhost {

namespace {

// repair cuts files back to a multiple of this size, so it has to equal the decoder's record size.
constexpr std::size_t kRecord = 511;
constexpr const char* kPrefix = "hgm9420n-";

std::string utc_day(std::time_t t) {
  std::tm tm{};
  // gmtime_r keeps day boundaries and file names in UTC, whatever the local time zone.
  gmtime_r(&t, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  return day;
}

// The day of a file name "hgm9420n-DEVICE-YYYY-MM-DD.bin", or "" when it is no day file.
std::string day_of(const std::string& name) {
  // The shortest accepted name is 25 characters: the 9-character prefix, a device digit and its
  // dash, a 10-character day, and ".bin". Only the day's digit-and-dash pattern is checked, not
  // the device part.
  if (name.rfind(kPrefix, 0) != 0 || name.size() < 9 + 2 + 10 + 4) return "";
  if (name.compare(name.size() - 4, 4, ".bin") != 0) return "";
  const std::string day = name.substr(name.size() - 14, 10);
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? day[i] != '-' : (day[i] < '0' || day[i] > '9')) return "";
  }
  return day;
}

// Retries after EINTR and continues after short writes. A write of zero bytes returns false
// instead of looping.
bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

HistoryStore::HistoryStore(std::string dir, int keep_days, int sync_seconds, std::ostream& log,
                           std::function<std::time_t()> now)
    : dir_(std::move(dir)),
      keep_days_(keep_days),
      sync_seconds_(sync_seconds),
      log_(log),
      now_(std::move(now)) {
  const std::string what = "history folder " + dir_;
  // EEXIST is accepted because the folder may already exist; the stat that follows rejects a file
  // of that name.
  if (mkdir(dir_.c_str(), 0750) != 0 && errno != EEXIST) {
    throw tools::BadInput(what + ": cannot be made: " + std::strerror(errno));
  }
  struct stat st {};
  if (stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw tools::BadInput(what + ": is not a folder");
  }
  if (access(dir_.c_str(), W_OK | X_OK) != 0) {
    throw tools::BadInput(what + ": cannot be written: " + std::strerror(errno));
  }
  DIR* d = opendir(dir_.c_str());
  if (d == nullptr) throw tools::BadInput(what + ": cannot be read: " + std::strerror(errno));
  // The names are collected before any repair, because repair creates ".torn" files in this same
  // folder while readdir would still be reading it.
  std::vector<std::string> files;
  while (const dirent* e = readdir(d)) {
    if (!day_of(e->d_name).empty()) files.push_back(dir_ + "/" + e->d_name);
  }
  closedir(d);
  for (const std::string& f : files) repair(f);
  day_ = utc_day(now_());
  last_sync_ = now_();
  remove_old();
}

HistoryStore::~HistoryStore() {
  sync_all();
  for (auto& [device, f] : open_) close(f.fd);
}

std::string HistoryStore::file_of(std::uint32_t device_no, std::time_t t) const {
  return dir_ + "/" + kPrefix + std::to_string(device_no) + "-" + utc_day(t) + ".bin";
}

// For example, a 1100-byte file has 78 torn bytes. They are appended to path.torn and synced, and
// only then is the file truncated to 1022 bytes. If saving them fails, the file is left as it was
// and the failure is reported.
void HistoryStore::repair(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t torn = size % kRecord;
  if (torn == 0) return;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<unsigned char> tail(torn);
  const bool read_ok =
      pread(fd, tail.data(), torn, static_cast<off_t>(size - torn)) == static_cast<ssize_t>(torn);
  const std::string kept = path + ".torn";
  const int out = open(kept.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  const bool saved = read_ok && out >= 0 && write_all(out, tail.data(), torn) && fsync(out) == 0;
  if (out >= 0) close(out);
  if (saved && ftruncate(fd, static_cast<off_t>(size - torn)) == 0 && fsync(fd) == 0) {
    log_ << "hgm9420n-host: history " << path << ": its last record was cut short (" << torn
         << " bytes, kept in " << kept << "); the " << size / kRecord
         << " whole records before it are kept" << std::endl;
  } else {
    log_ << "hgm9420n-host: history " << path << ": its last record was cut short (" << torn
         << " bytes) and could not be repaired: " << std::strerror(errno) << std::endl;
  }
  close(fd);
}

void HistoryStore::remove_old() {
  // Day files whose day is more than keep_days before today's go.
  const std::string oldest_kept = utc_day(now_() - static_cast<std::time_t>(keep_days_) * 86400);
  DIR* d = opendir(dir_.c_str());
  if (d == nullptr) return;
  std::vector<std::string> old;
  while (const dirent* e = readdir(d)) {
    const std::string day = day_of(e->d_name);
    if (!day.empty() && day < oldest_kept) old.push_back(dir_ + "/" + e->d_name);
  }
  closedir(d);
  for (const std::string& f : old) {
    if (unlink(f.c_str()) == 0)
      log_ << "hgm9420n-host: history " << f << ": removed (older than " << keep_days_ << " days)"
           << std::endl;
  }
}

void HistoryStore::failed(const std::string& path, int error) {
  // lost_ counts every failed record, but only the first failure of a run of failures is reported.
  ++lost_;
  if (failing_) return;
  failing_ = true;
  log_ << "hgm9420n-host: history " << path << ": write failed: " << std::strerror(error)
       << "; polling and publishing go on, the records that cannot be written are counted"
       << std::endl;
}

void HistoryStore::save(std::uint32_t device_no, const unsigned char* image, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::time_t now = now_();
  // A device seen for the first time gets an entry whose fd is -1, so it is opened below.
  Open& f = open_[device_no];
  const std::string path = file_of(device_no, now);
  // A different path means the UTC day changed, so the old day's file is synced and closed before
  // the new one opens.
  if (f.fd >= 0 && f.path != path) {  // a new day
    sync(f);
    close(f.fd);
    f.fd = -1;
  }
  if (f.fd < 0) {
    f.path = path;
    f.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (f.fd < 0) return failed(path, errno);
  }
  // The end offset before writing is where a failed write is cut back to. If that truncation
  // fails, the descriptor is closed so the next save reopens the file.
  const off_t before = lseek(f.fd, 0, SEEK_END);
  if (!write_all(f.fd, image, size)) {
    // When write returned 0, errno may still be 0, so ENOSPC stands in as the reason.
    const int error = errno != 0 ? errno : ENOSPC;
    // No part of a record stays behind: the file holds whole records only.
    if (before >= 0 && ftruncate(f.fd, before) != 0) {
      close(f.fd);
      f.fd = -1;
    }
    return failed(path, error);
  }
  f.dirty = true;
  ++written_;
  // The first good write after failures ends the failing state and reports how many records were
  // lost so far.
  if (failing_) {
    failing_ = false;
    log_ << "hgm9420n-host: history " << path << ": writing again (" << lost_
         << " records could not be written)" << std::endl;
  }
}

void HistoryStore::sync(Open& f) {
  if (f.fd >= 0 && f.dirty) {
    // The fdatasync result is not checked; dirty is cleared either way.
    fdatasync(f.fd);
    f.dirty = false;
  }
}

void HistoryStore::tick() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::time_t now = now_();
  // With sync_seconds 5, the first tick at least 5 seconds after last_sync_ flushes every dirty
  // file and restarts the count.
  if (now - last_sync_ >= sync_seconds_) {
    for (auto& [device, f] : open_) sync(f);
    last_sync_ = now;
  }
  const std::string today = utc_day(now);
  if (today != day_) {
    day_ = today;
    remove_old();
  }
}

void HistoryStore::sync_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [device, f] : open_) sync(f);
  last_sync_ = now_();
}

long HistoryStore::written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

long HistoryStore::lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

}  // namespace benchhost
