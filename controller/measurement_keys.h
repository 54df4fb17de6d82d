// The measurement keys of Get_Value, in the order in which they are compared, with the record
// field each one returns. Every key names a float32 field of the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "controller/hgm9420n_data.h"

namespace hgm9420n {

struct MeasurementKey {
  std::string_view key;
  std::uint16_t offset;
};

#define HGM9420N_KEY(field)                  \
  MeasurementKey {                           \
#field, offsetof(HGM9420N_Data_t, field) \
  }
inline constexpr MeasurementKey kMeasurementKeys[] = {
    HGM9420N_KEY(UAB),
    HGM9420N_KEY(UBC),
    HGM9420N_KEY(UCA),
    HGM9420N_KEY(UA),
    HGM9420N_KEY(UB),
    HGM9420N_KEY(UC),
    HGM9420N_KEY(UA_Phase),
    HGM9420N_KEY(UB_Phase),
    HGM9420N_KEY(UC_Phase),
    HGM9420N_KEY(Generator_UAB),
    HGM9420N_KEY(Generator_UBC),
    HGM9420N_KEY(Generator_UCA),
    HGM9420N_KEY(Generator_UA),
    HGM9420N_KEY(Generator_UB),
    HGM9420N_KEY(Generator_UC),
    HGM9420N_KEY(Generator_UA_Phase),
    HGM9420N_KEY(Generator_UB_Phase),
    HGM9420N_KEY(Generator_UC_Phase),
    HGM9420N_KEY(ACurrent),
    HGM9420N_KEY(BCurrent),
    HGM9420N_KEY(CCurrent),
    HGM9420N_KEY(earthCurrent),
};
#undef HGM9420N_KEY

inline constexpr std::size_t kMeasurementKeyCount =
    sizeof kMeasurementKeys / sizeof kMeasurementKeys[0];
static_assert(kMeasurementKeyCount == 22, "22 measurement keys");

}  // namespace hgm9420n
