#include "tools/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/input_files.h"

namespace tools {

namespace {
FILE* g_program_output = nullptr;  // standard output, when reserve_standard_output() kept it
}

void reserve_standard_output() {
  std::fflush(stdout);
  const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return;
  FILE* out = fdopen(kept, "w");
  if (out == nullptr) {
    close(kept);
    return;
  }
  dup2(STDERR_FILENO, STDOUT_FILENO);
  g_program_output = out;
}

OutputFile::OutputFile(const std::string& path, const std::string& what, Mode mode)
    : what_(path != "-"                 ? what + " " + path
            : what == "standard output" ? what
                                        : what + " (standard output)") {
  if (path == "-") {
    file_ = g_program_output != nullptr ? g_program_output : stdout;
    return;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw BadInput(what_ + ": is a folder, not a file");
  }
  file_ = std::fopen(path.c_str(), mode == Mode::kAppend ? "ab" : "wb");
  if (file_ == nullptr) throw BadInput(what_ + ": cannot be written: " + std::strerror(errno));
}

OutputFile::~OutputFile() {
  if (file_ != nullptr && file_ != stdout && file_ != g_program_output) std::fclose(file_);
}

void OutputFile::failed() {
  const int e = errno;
  std::clearerr(file_);
  throw WriteFailed(
      what_ + ": write failed: " + (e != 0 ? std::strerror(e) : "the device reported an error"));
}

void OutputFile::write(const void* p, std::size_t n) {
  errno = 0;
  if (n > 0 && std::fwrite(p, 1, n, file_) != n) failed();
  if (!buffered_) flush();
}

void OutputFile::flush() {
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) failed();
}

void OutputFile::write(const std::string& bytes) {
  write(bytes.data(), bytes.size());
}

OutputFile& standard_output() {
  static OutputFile out("-", "standard output");
  return out;
}

}  // namespace tools
