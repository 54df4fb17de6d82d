// Swallows what is written to std::cout while it lives, without storing or allocating anything:
// for measuring and fuzzing code that prints diagnostic lines.
#pragma once

#include <iostream>
#include <streambuf>

namespace testing_support {

class DiscardCout {
 public:
  DiscardCout() : old_(std::cout.rdbuf(&null_)) {}
  ~DiscardCout() { std::cout.rdbuf(old_); }
  DiscardCout(const DiscardCout&) = delete;
  DiscardCout& operator=(const DiscardCout&) = delete;

 private:
  struct Null : std::streambuf {
    int overflow(int c) override { return c; }
  } null_;
  std::streambuf* old_;
};

}  // namespace testing_support
