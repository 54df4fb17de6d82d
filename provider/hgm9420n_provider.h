// The plug-in's provider: makes HGM9420N devices for the host.
#pragma once

#include <memory>
#include <vector>

#include "framework/provider.h"

class HGM9420NProvider : public SMDSPDeviceProvider {
 public:
  HGM9420NProvider() {}
  ~HGM9420NProvider() override {}
  SMDSPDevice* create() const override;
};

// The plug-in's only exported entry: one new provider per call. Its symbol is the plain name; the
// host calls it as a C++ function returning the vector.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
