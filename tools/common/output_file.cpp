/*
 * Opens a tool's outputs and checks every write. The path "-" means standard output: the stream
 * reserve_standard_output() kept, or else stdout, and this code never closes either one. A
 * kReplace output is written to a hidden temporary file beside its destination. commit() syncs
 * that file and renames it over the destination, and the destructor removes it if commit() did not
 * finish. Writes and flushes reset errno, so failed() can report the cause as Interrupted or
 * WriteFailed.
 */
#include "tools/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/input_files.h"
#include "tools/common/interrupt.h"

namespace tools {

namespace {
FILE* g_program_output = nullptr;  // standard output, when reserve_standard_output() kept it
}

void reserve_standard_output() {
  // Flushed first, so bytes already buffered for standard output reach it before descriptor 1 is
  // redirected.
  std::fflush(stdout);
  // The copy gets a descriptor of 3 or more and is closed across exec. If this fails, descriptor 1
  // is left as it was and "-" falls back to stdout.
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

// Builds the name used in messages. "r.html" with "--report" gives "--report r.html", and "-" with
// "--trace" gives "--trace (standard output)".
OutputFile::OutputFile(const std::string& path, const std::string& what, Mode mode)
    : what_(path != "-"                 ? what + " " + path
            : what == "standard output" ? what
                                        : what + " (standard output)") {
  if (path == "-") {
    file_ = g_program_output != nullptr ? g_program_output : stdout;
    return;
  }
  struct stat st {};
  // A missing path fails stat and is created below; only an existing folder is refused.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw BadInput(what_ + ": is a folder, not a file");
  }
  if (mode == Mode::kReplace) {
    // Beside the destination, so that the rename stays on one file system.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "out/r.html" the pattern is "out/.r.html.XXXXXX", and mkostemp replaces the six X
    // characters.
    std::string name = folder + "." + base + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw BadInput(what_ + ": cannot be written: " + std::strerror(errno));
    // The umask can only be read by setting it, so it is set and then restored. With a mask of 022
    // the file gets 0644, the mode fopen would give.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      const int e = errno;
      close(fd);
      unlink(name.c_str());
      throw BadInput(what_ + ": cannot be written: " + std::strerror(e));
    }
    path_ = path;
    temporary_ = name;
    return;
  }
  file_ = std::fopen(path.c_str(), mode == Mode::kAppend ? "ab" : "wb");
  if (file_ == nullptr) throw BadInput(what_ + ": cannot be written: " + std::strerror(errno));
}

OutputFile::~OutputFile() {
  if (file_ != nullptr && file_ != stdout && file_ != g_program_output) std::fclose(file_);
  // A non-empty temporary_ means commit() never renamed the file, so the destination keeps its old
  // contents.
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

void OutputFile::commit() {
  if (temporary_.empty()) return flush();
  flush();
  errno = 0;
  if (fsync(fileno(file_)) != 0) failed();
  // If the rename fails, temporary_ stays set and the destructor removes the file.
  if (rename(temporary_.c_str(), path_.c_str()) != 0) failed();
  temporary_.clear();
}

void OutputFile::failed() {
  const int e = errno;
  std::clearerr(file_);
  // EINTR while an interrupt is pending means the user stopped the run, so the device is not
  // reported as failed.
  if (e == EINTR && interrupted()) throw Interrupted(what_ + ": interrupted while writing");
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
  // ferror also catches an error left behind by an earlier buffered write.
  if (std::fflush(file_) != 0 || std::ferror(file_)) failed();
}

void OutputFile::write(const std::string& bytes) {
  write(bytes.data(), bytes.size());
}

namespace {

// The file a path names, when it is a regular file: "-" is standard input or output (`fd`).
bool regular_file(const std::string& path, int fd, struct stat& st) {
  const int r = path == "-" ? fstat(fd, &st) : stat(path.c_str(), &st);
  return r == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Once the output exists, inputs are matched by device and inode. Before that, only identical path
// strings match, and an output of "-" never matches by name.
void check_not_an_input(const NamedPath& output, const std::vector<NamedPath>& inputs) {
  if (output.path.empty()) return;
  struct stat out {};
  const bool exists = regular_file(output.path, STDOUT_FILENO, out);
  for (const NamedPath& input : inputs) {
    if (input.path.empty()) continue;
    struct stat in {};
    const bool same = exists ? regular_file(input.path, STDIN_FILENO, in) &&
                                   in.st_dev == out.st_dev && in.st_ino == out.st_ino
                             : output.path != "-" && input.path == output.path;
    if (!same) continue;
    const std::string name = output.path != "-" ? output.what + " " + output.path
                             : output.what == "standard output"
                                 ? output.what
                                 : output.what + " (standard output)";
    const std::string source = input.path == "-" ? "standard input" : input.what + " " + input.path;
    throw BadInput(name + ": the same file as " + source +
                   "; writing there would destroy what it holds");
  }
}

OutputFile& standard_output() {
  // Built on the first call, so reserve_standard_output() has to run before it.
  static OutputFile out("-", "standard output");
  return out;
}

}  // namespace tools
