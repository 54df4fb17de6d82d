// The plug-in library, loaded as the monitoring host loads it: dlopen, get_providers, the
// serial-port device provider.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/provider.h"

namespace benchhost {

class Plugin {
 public:
  // Throws tools::BadInput when the library does not load or provides no serial-port device.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const SMDSPDeviceProvider& provider() const { return *provider_; }

 private:
  void* handle_ = nullptr;
  std::vector<std::shared_ptr<Provider>> providers_;
  SMDSPDeviceProvider* provider_ = nullptr;
};

// The version text a plug-in file carries ("hgm9420n 1.0.0"), or "" when it carries none.
std::string library_version(const std::string& path);

// The plug-in beside the tool: ../lib/hgm9420n.so from the executable's folder, or
// ../lib/hgm9420n/plugins/hgm9420n.so where the package installs it.
std::string default_library(const char* argv0);

}  // namespace benchhost
