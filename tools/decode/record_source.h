// The records of one or more histories, streamed: each input (a file, or "-" for standard
// input) holds concatenated 511-byte record images, read a block at a time, so memory does not
// grow with the input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controller/hgm9420n_data.h"

namespace decode {

inline constexpr std::size_t kImage = sizeof(HGM9420N_Data_t);

class RecordSource {
 public:
  // Checks every input before the first record is read: a folder, a file that cannot be opened,
  // or (without `partial`) a file whose size is not a whole number of records is bad input
  // (tools::BadInput, naming the input, the cause and the byte offset where whole records stop).
  RecordSource(std::vector<std::string> inputs, bool partial);
  ~RecordSource();
  RecordSource(const RecordSource&) = delete;
  RecordSource& operator=(const RecordSource&) = delete;

  // The next record image, or nullptr after the last. A read error, or a stream (standard input,
  // a pipe) that ends inside a record without `partial`, throws tools::BadInput; with `partial`
  // the tail is said once on standard error and skipped.
  const unsigned char* next();
  // The input and the record's index in it, of the record next() returned.
  const std::string& input() const { return inputs_[current_]; }
  std::uint64_t index() const { return index_; }

 private:
  bool open_next();
  void tail(std::uint64_t whole, std::size_t left);

  std::vector<std::string> inputs_;
  bool partial_;
  std::size_t current_ = 0;
  bool started_ = false;
  int fd_ = -1;
  std::vector<unsigned char> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // unread bytes in the buffer
  std::uint64_t index_ = 0, offset_ = 0;
};

}  // namespace decode
