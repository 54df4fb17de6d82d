#include "provider/hgm9420n_provider.h"

#include "controller/hgm9420n.h"
#include "hgm9420n_version.h"

// The library's version, for `strings` and for hosts that read it from the file; kept although
// nothing refers to it.
extern "C" __attribute__((used, retain, visibility("hidden"))) const char hgm9420n_version_text[] =
    "hgm9420n " HGM9420N_VERSION;

SMDSPDevice* HGM9420NProvider::create() const {
  return new HGM9420N();
}

std::vector<std::shared_ptr<Provider>> get_providers() {
  std::vector<std::shared_ptr<Provider>> providers;
  providers.push_back(std::shared_ptr<Provider>(std::make_shared<HGM9420NProvider>()));
  return providers;
}
