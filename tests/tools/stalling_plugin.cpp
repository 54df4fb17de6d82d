// A plug-in whose device hangs in its second RefreshStatus for a few seconds, as a driver stuck
// in a call would: the bench host's watchdog must stop while the line's thread makes no progress.
// Every cycle is one read of one register.
#include <unistd.h>

#include <memory>
#include <vector>

#include "framework/provider.h"

namespace {

class StallingDevice : public SPModbus {
 public:
  int RefreshStatus() override {
    if (++refreshes_ == 2) sleep(kStallSeconds);
    return modbus_read_registers(0, 1);
  }
  int process_payload(tab_type, unsigned int) override { return 0; }
  bool LoadFromCache(const unsigned char*, int) override { return false; }
  void RoundDone() override {}

  static constexpr unsigned kStallSeconds = 5;

 private:
  int refreshes_ = 0;
};

class StallingProvider : public SMDSPDeviceProvider {
 public:
  SMDSPDevice* create() const override { return new StallingDevice(); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
  return {std::make_shared<StallingProvider>()};
}
