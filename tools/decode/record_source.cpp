/*
 * Streams fixed-size record images from a list of inputs, with one input open at a time. The
 * constructor checks every named input before anything is read. next() hands out pointers into one
 * reusable buffer, refilling it with a poll followed by a read, and calls open_next() to move on
 * when an input ends. tail() either rejects or reports the bytes left over at the end of an input.
 * A pointer from next() points into the buffer, so the next call may move or overwrite those
 * bytes.
 */
#include "tools/decode/record_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "tools/common/input_files.h"
#include "tools/common/interrupt.h"
#include "tools/common/output_file.h"

namespace decode {

namespace {

using tools::BadInput;

// Messages name "-" as standard input.
std::string name_of(const std::string& input) {
  return input == "-" ? "standard input" : input;
}

// With whole = 3 and left = 100, this reads "100 bytes past the last whole record: whole records
// stop at byte offset 3·kImage (3 records)".
std::string where_whole_records_stop(std::uint64_t whole, std::size_t left) {
  return std::to_string(left) +
         " bytes past the last whole record: whole records stop at byte offset " +
         std::to_string(whole * kImage) + " (" + std::to_string(whole) + " records)";
}

}  // namespace

// The buffer holds 256 records. Standard input is skipped because its size is not known ahead, and
// only regular files get the size check; pipes and similar inputs are caught at their end by
// tail().
RecordSource::RecordSource(std::vector<std::string> inputs, bool partial)
    : inputs_(std::move(inputs)), partial_(partial), buffer_(kImage * 256) {
  for (const std::string& input : inputs_) {
    if (input == "-") continue;
    struct stat st {};
    if (stat(input.c_str(), &st) != 0) {
      throw BadInput(input + ": cannot be read: " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) throw BadInput(input + ": is a folder, not a history file");
    if (access(input.c_str(), R_OK) != 0) {
      throw BadInput(input + ": cannot be read: " + std::strerror(errno));
    }
    if (S_ISREG(st.st_mode) && !partial_) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (size % kImage != 0) {
        throw BadInput(input + ": its size, " + std::to_string(size) +
                       " bytes, is not a whole number of records: " +
                       where_whole_records_stop(size / kImage, size % kImage) +
                       " (--partial decodes them)");
      }
    }
  }
}

RecordSource::~RecordSource() {
  // The test is > 0 so that descriptor 0, used for "-", is never closed.
  if (fd_ > 0) close(fd_);
}

bool RecordSource::open_next() {
  if (fd_ > 0) close(fd_);
  fd_ = -1;
  // The first call stays on input 0, and each later call advances to the next input.
  if (started_) ++current_;
  started_ = true;
  if (current_ >= inputs_.size()) return false;
  const std::string& input = inputs_[current_];
  // Opening a FIFO waits for its writer; Ctrl-C ends the wait (handlers do not restart calls).
  fd_ = input == "-" ? 0 : open(input.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open becomes Interrupted only if the interrupt flag is set; every other failure is
  // BadInput.
  if (fd_ < 0 && errno == EINTR && tools::interrupted()) {
    throw tools::Interrupted("interrupted while opening " + input);
  }
  if (fd_ < 0) throw BadInput(input + ": cannot be read: " + std::strerror(errno));
  // Positions are reset for each input, so index() counts from 0 within each input.
  begin_ = end_ = 0;
  index_ = 0;
  offset_ = 0;
  return true;
}

void RecordSource::tail(std::uint64_t whole, std::size_t left) {
  const std::string what =
      name_of(inputs_[current_]) + ": " + where_whole_records_stop(whole, left);
  if (!partial_) throw BadInput(what);
  std::cerr << "hgm9420n-decode: " << what << "; the tail is skipped" << std::endl;
}

const unsigned char* RecordSource::next() {
  if (!started_ && !open_next()) return nullptr;
  for (;;) {
    // A whole record is waiting, so it is served. At offset_ = 2·kImage the record's index_ is 2,
    // and offset_ moves past it.
    if (end_ - begin_ >= kImage) {
      const unsigned char* image = buffer_.data() + begin_;
      begin_ += kImage;
      index_ = offset_ / kImage;
      offset_ += kImage;
      return image;
    }
    // Keep the partial record at the front and fill the rest.
    if (begin_ > 0) {
      // memmove is used because the leftover bytes and their new place may overlap.
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // A pipe or a terminal may hold its bytes back for ever: Ctrl-C ends the wait.
    if (tools::wait_for(fd_, POLLIN, -1) == tools::Wait::kInterrupted) {
      throw tools::Interrupted("interrupted while reading " + name_of(inputs_[current_]) +
                               " at byte offset " + std::to_string(offset_ + end_));
    }
    // Only the space after the leftover bytes is filled.
    const ssize_t n = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0) {
      // An interrupted or would-block read goes back to poll and tries again.
      if (errno == EINTR || errno == EAGAIN) continue;
      throw BadInput(name_of(inputs_[current_]) + ": read failed at byte offset " +
                     std::to_string(offset_ + end_) + ": " + std::strerror(errno));
    }
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      continue;
    }
    // A read of 0 means end of input. Any bytes still held are fewer than kImage, and offset_ /
    // kImage is the count of whole records served.
    if (end_ > 0) tail(offset_ / kImage, end_);
    if (offset_ == 0 && end_ == 0) {
      std::cerr << "hgm9420n-decode: " << name_of(inputs_[current_]) << ": empty, no records"
                << std::endl;
    }
    // Go on to the next input and keep looping; nullptr once every input is used up.
    if (!open_next()) return nullptr;
  }
}

}  // namespace decode
