#include "provider/hgm9420n_provider.h"

#include "controller/hgm9420n.h"

SMDSPDevice* HGM9420NProvider::create() const {
  return new HGM9420N();
}

std::vector<std::shared_ptr<Provider>> get_providers() {
  std::vector<std::shared_ptr<Provider>> providers;
  providers.push_back(std::shared_ptr<Provider>(std::make_shared<HGM9420NProvider>()));
  return providers;
}
