// The record that a full polling cycle stores for a register image, through the plug-in's own
// decoder: for tests that check what reaches the record, the host or a file, not the decoding.
#pragma once

#include <cstdint>

#include "controller/field_map.h"
#include "controller/hgm9420n_data.h"

namespace testing_support {

// `regs` holds registers 0..337.
inline HGM9420N_Data_t record_from(const std::uint16_t* regs) {
  HGM9420N_Data_t r{};
  for (int step = 0; step < 4; ++step) {
    hgm9420n::decode_step(reinterpret_cast<unsigned char*>(&r), step,
                          regs + hgm9420n::kPollSteps[step].first_reg);
  }
  return r;
}

}  // namespace testing_support
