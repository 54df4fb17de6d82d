// The HGM9420N genset controller device: polls the controller in four holding-register reads,
// decodes them into the data record and answers value lookups by key.
#pragma once

#include <string>

#include "controller/hgm9420n_data.h"
#include "device/uni_data_device.h"
#include "framework/device_framework.h"

// Data identifier under which the record is published.
inline constexpr int kHGM9420NDataId = 5068;

class HGM9420N : public UniDataDevice<HGM9420N_Data_t, SPModbus, kHGM9420NDataId> {
 public:
  HGM9420N();
  float Get_Value(unsigned int index, const std::string& key) const override;
  ~HGM9420N() override;
  int RefreshStatus() override;
  int process_payload(SPModbus::tab_type kind, unsigned int count) override;
  void RunCheckThreshold() override;
};

// The most seconds a record may age before lookups are refused.
inline constexpr long long kHGM9420NMaxAgeSeconds = 60;
