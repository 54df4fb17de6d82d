// An output of a tool (a file, or standard output for "-") whose every write is checked: a full
// disk, a closed pipe or a device error stops the tool with one line, never silently.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

// A write failed: reported in one line, exit status 1.
struct WriteFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Interrupted by Ctrl-C or SIGTERM in the middle of a wait or a write: exit status 1.
struct Interrupted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class OutputFile {
 public:
  // kTruncate: a stream written as the run goes (a trace).
  // kAppend:   records added to what the file holds (a history); never truncated.
  // kReplace:  a file written whole (a report): written beside its destination and renamed into
  //            place by commit(), so that a failed or interrupted run leaves the old file as it
  //            was.
  enum class Mode { kTruncate, kAppend, kReplace };
  // `what` names the output in messages ("--trace", "standard output"). Throws BadInput when the
  // file cannot be opened.
  OutputFile(const std::string& path, const std::string& what, Mode mode = Mode::kTruncate);
  // Without commit(), a kReplace output's temporary file is removed and the destination is left
  // as it was.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes (and flushes, unless buffered); throws WriteFailed.
  void write(const std::string& bytes);
  void write(const void* p, std::size_t n);
  // Buffered, a write is flushed when the buffer fills and by flush(): for long outputs.
  void set_buffered(bool buffered) { buffered_ = buffered; }
  void flush();
  // kReplace: flushes the whole file to the disk and renames it into place; throws WriteFailed.
  void commit();
  FILE* file() const { return file_; }

 private:
  [[noreturn]] void failed();

  FILE* file_ = nullptr;
  std::string what_;
  bool buffered_ = false;
  std::string path_, temporary_;  // kReplace: the destination and the file written beside it
};

// An input of a run, for checking that no output is one of them: `what` names it in messages
// ("--settings"), `path` is "-" for standard input.
struct NamedPath {
  std::string what, path;
};

// Refuses (tools::BadInput) an output that is one of the inputs: the same file, by device and
// inode, or the same path before it exists. `output` "-" is standard output, checked when it is
// a regular file. Only regular files are compared: a terminal or /dev/null may well be both.
void check_not_an_input(const NamedPath& output, const std::vector<NamedPath>& inputs);

// The standard output of the process, checked.
OutputFile& standard_output();

// Keeps standard output for this program's own output and sends whatever else writes to file
// descriptor 1 (a loaded library's std::cout, printf, puts) to standard error. Call it once,
// before standard_output() is first used.
void reserve_standard_output();

}  // namespace tools
