// An output of a tool (a file, or standard output for "-") whose every write is checked: a full
// disk, a closed pipe or a device error stops the tool with one line, never silently.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace tools {

// A write failed: reported in one line, exit status 1.
struct WriteFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class OutputFile {
 public:
  enum class Mode { kTruncate, kAppend };
  // `what` names the output in messages ("--trace", "standard output"). Throws BadInput when the
  // file cannot be opened.
  OutputFile(const std::string& path, const std::string& what, Mode mode = Mode::kTruncate);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes (and flushes, unless buffered); throws WriteFailed.
  void write(const std::string& bytes);
  void write(const void* p, std::size_t n);
  // Buffered, a write is flushed when the buffer fills and by flush(): for long outputs.
  void set_buffered(bool buffered) { buffered_ = buffered; }
  void flush();
  FILE* file() const { return file_; }

 private:
  [[noreturn]] void failed();

  FILE* file_ = nullptr;
  std::string what_;
  bool buffered_ = false;
};

// The standard output of the process, checked.
OutputFile& standard_output();

// Keeps standard output for this program's own output and sends whatever else writes to file
// descriptor 1 (a loaded library's std::cout, printf, puts) to standard error. Call it once,
// before standard_output() is first used.
void reserve_standard_output();

}  // namespace tools
