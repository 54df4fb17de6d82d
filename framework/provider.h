// The host's provider classes: a plug-in hands the host providers, and providers make devices.
#pragma once

#include "framework/device_framework.h"

class SMD_HOST_API Provider {
 public:
  virtual ~Provider();
};

// Base of the providers of serial-port devices. The device returned by create() belongs to the
// caller.
class SMD_HOST_API SMDSPDeviceProvider : public Provider {
 public:
  ~SMDSPDeviceProvider() override;
  virtual SMDSPDevice* create() const = 0;
};
