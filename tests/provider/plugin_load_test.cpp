// Loads the built plug-in as the host does (dlopen, get_providers) and drives two devices through
// the host's base classes only.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "framework/provider.h"
#include "support/test_support.h"

namespace {

using testing_support::CoutCapture;
using testing_support::Registers;
using testing_support::run_cycle;
using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

class PluginLoadTest : public testing_support::HostTest {};

TEST_F(PluginLoadTest, LoadDriveUnload) {
  void* lib = dlopen(HGM9420N_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto get = reinterpret_cast<GetProviders>(dlsym(lib, "get_providers"));
  ASSERT_NE(get, nullptr) << dlerror();
  EXPECT_EQ(dlsym(lib, "_ZN8HGM9420N13RefreshStatusEv"), nullptr) << "internals stay hidden";
  {
    CoutCapture out;
    auto providers = get();
    ASSERT_EQ(providers.size(), 1u);
    auto* provider = dynamic_cast<SMDSPDeviceProvider*>(providers[0].get());
    ASSERT_NE(provider, nullptr) << "the host's provider base is reachable across the boundary";

    std::unique_ptr<VDeviceInterface> a(provider->create());
    std::unique_ptr<VDeviceInterface> b(provider->create());
    auto* ma = dynamic_cast<SPModbus*>(a.get());
    auto* mb = dynamic_cast<SPModbus*>(b.get());
    ASSERT_NE(ma, nullptr);
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(a->DeviceType(), "hgm9420n");
    a->device_no = 11;
    b->device_no = 12;
    EXPECT_TRUE(dynamic_cast<SMDVDevice*>(a.get())->InitSetting(Json::Value(Json::objectValue)));
    EXPECT_TRUE(dynamic_cast<SMDVDevice*>(b.get())->InitSetting(Json::Value(Json::objectValue)));

    Registers regs{};
    regs[156] = 0x0900;  // UAB 230.4
    regs[201] = 123;     // ACurrent 12.3
    for (int cycle = 0; cycle < 3; ++cycle) {
      EXPECT_EQ(run_cycle(*ma, regs), (std::vector<int>{1, 1, 1, 0}));
      EXPECT_EQ(run_cycle(*mb, regs), (std::vector<int>{1, 1, 1, 0}));
    }
    EXPECT_EQ(a->Get_Value(0, "UAB"), 230.4f);
    EXPECT_EQ(b->Get_Value(0, "ACurrent"), 12.3f);
    EXPECT_THROW(a->Get_Value(0, "nope"), std::out_of_range);
    const auto sends = host().of("SendSP");
    ASSERT_EQ(sends.size(), 6u);
    const auto& image = std::get<standin::Bytes>(sends.back()->args[1]);
    ASSERT_EQ(image.size(), 511u);
    EXPECT_EQ(image[0], 12);
    EXPECT_EQ(host().of("CheckThresholdBool").size(), 6u * 275u);

    // A cached image through the host's own text form.
    std::string cached(image.begin(), image.end());
    cached[0] = 99;
    EXPECT_TRUE(a->LoadFromCache(cached));
    EXPECT_FALSE(a->LoadFromCache(cached.substr(1)));
    EXPECT_EQ(std::get<standin::Bytes>(host().of("SaveDeviceHistory").back()->args[0])[0], 99);
    EXPECT_EQ(a->DataId(), 11u);

    a.reset();
    b.reset();
    providers.clear();
    EXPECT_TRUE(host().pending.empty()) << "devices destroyed through their base";
  }
  EXPECT_EQ(dlclose(lib), 0);
}

}  // namespace
