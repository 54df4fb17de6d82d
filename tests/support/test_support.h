// Helpers shared by the tests: a register image of the controller, a driver that runs polling
// cycles through the stand-in host, and capture of standard output.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "standin/standin_host.h"

namespace testing_support {

// Holding registers 0..337 of a simulated controller.
using Registers = std::array<std::uint16_t, 338>;

// Answers the pending read of `device` from `regs`, as the host's Modbus layer would.
inline int reply(SPModbus& device, const Registers& regs) {
  const standin::PendingRead p = standin::host().pending.at(&device);
  return standin::deliver(device, regs.data() + p.start, p.count);
}

// RefreshStatus and four replies; returns the results of the four replies.
inline std::vector<int> run_cycle(SPModbus& device, const Registers& regs) {
  device.RefreshStatus();
  std::vector<int> results;
  for (int i = 0; i < 4; ++i) results.push_back(reply(device, regs));
  return results;
}

template <typename T>
std::vector<unsigned char> image_of(const T& record) {
  const auto* p = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(p, p + sizeof(T));
}

inline float float_at(const std::vector<unsigned char>& image, std::size_t offset) {
  float v;
  std::memcpy(&v, image.data() + offset, sizeof v);
  return v;
}

// Captures what is written to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(out_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::streambuf* old_;
};

// Resets the stand-in host before and after each test.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::host().reset(); }
  void TearDown() override { standin::host().reset(); }
  standin::Host& host() { return standin::host(); }

  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : standin::host().calls) out.push_back(c.op);
    return out;
  }
};

}  // namespace testing_support
