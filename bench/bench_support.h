// What the benchmarks share: a register image, a no-op host, and one polling cycle driven as the
// host drives it.
#pragma once

#include <array>
#include <cstdint>
#include <iostream>

#include "controller/field_map.h"
#include "controller/hgm9420n.h"
#include "standin/standin_host.h"
#include "support/discard_cout.h"

namespace bench {

// Holding registers 0..337 with every value distinct and a few alarm bits set.
inline std::array<std::uint16_t, 338> registers() {
  std::array<std::uint16_t, 338> regs{};
  for (std::size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<std::uint16_t>(i * 977 + 13);
  return regs;
}

// A host that records nothing and answers false: only the plug-in's own work remains, plus the
// host's call overhead.
inline void quiet_host() {
  standin::host().reset();
  standin::host().record = false;
}

using DiscardCout = testing_support::DiscardCout;

// RefreshStatus and the four replies, as the host's Modbus layer delivers them.
inline void cycle(HGM9420N& device, const std::array<std::uint16_t, 338>& regs) {
  device.RefreshStatus();
  for (const hgm9420n::PollStep& read : hgm9420n::kPollSteps) {
    std::copy(regs.begin() + read.first_reg, regs.begin() + read.first_reg + read.count,
              device.reg_buffer);
    device.process_payload(SPModbus::HOLDING_REGISTERS, read.count);
  }
}

// A device on the no-op host that has completed a cycle (its alarm strings are built), with its
// diagnostic lines discarded.
struct ReadyDevice {
  ReadyDevice() {
    quiet_host();
    cycle(device, registers());
  }
  DiscardCout quiet;
  HGM9420N device;
};

}  // namespace bench
