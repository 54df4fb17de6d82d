// Loads the built plug-in as the host does (dlopen, get_providers) and drives two devices through
// the host's base classes only.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>

#include "framework/provider.h"
#include "hgm9420n_version.h"
#include "support/test_support.h"

namespace {

using testing_support::CoutCapture;
using testing_support::Registers;
using testing_support::run_cycle;
using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

class PluginLoadTest : public testing_support::HostTest {};

TEST_F(PluginLoadTest, LoadDriveUnload) {
  // RTLD_NOW resolves every symbol at load, so a missing one fails here. RTLD_LOCAL keeps the
  // library's symbols out of later global lookups.
  void* lib = dlopen(HGM9420N_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto get = reinterpret_cast<GetProviders>(dlsym(lib, "get_providers"));
  ASSERT_NE(get, nullptr) << dlerror();
  // Only exported symbols can be found, so a member function's mangled name must not be.
  EXPECT_EQ(dlsym(lib, "_ZN8HGM9420N13RefreshStatusEv"), nullptr) << "internals stay hidden";
  {
    CoutCapture out;
    auto providers = get();
    ASSERT_EQ(providers.size(), 1u);
    // The cast succeeds only if the library and the test share the host's type information for the
    // provider base.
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
    // InitSetting is reached through the host's SMDVDevice base and copies each device's number
    // into its record.
    EXPECT_TRUE(dynamic_cast<SMDVDevice*>(a.get())->InitSetting(Json::Value(Json::objectValue)));
    EXPECT_TRUE(dynamic_cast<SMDVDevice*>(b.get())->InitSetting(Json::Value(Json::objectValue)));

    Registers regs{};
    regs[156] = 0x0900;  // UAB 230.4
    regs[201] = 123;     // ACurrent 12.3
    for (int cycle = 0; cycle < 3; ++cycle) {
      // Each cycle returns one result per read step, the same for both devices; three cycles each
      // give six sends.
      EXPECT_EQ(run_cycle(*ma, regs), (std::vector<int>{1, 1, 1, 0}));
      EXPECT_EQ(run_cycle(*mb, regs), (std::vector<int>{1, 1, 1, 0}));
    }
    EXPECT_EQ(a->Get_Value(0, "UAB"), 230.4f);
    EXPECT_EQ(b->Get_Value(0, "ACurrent"), 12.3f);
    // An unknown name throws std::out_of_range.
    EXPECT_THROW(a->Get_Value(0, "nope"), std::out_of_range);
    const auto sends = host().of("SendSP");
    ASSERT_EQ(sends.size(), 6u);
    const auto& image = std::get<standin::Bytes>(sends.back()->args[1]);
    ASSERT_EQ(image.size(), 511u);
    // The last send came from device b, whose number 12 is the record's first byte.
    EXPECT_EQ(image[0], 12);
    EXPECT_EQ(host().of("CheckThresholdBool").size(), 6u * 275u);

    // A cached image through the host's own text form.
    std::string cached(image.begin(), image.end());
    // Changing the device number byte marks this image as the one that was loaded.
    cached[0] = 99;
    EXPECT_TRUE(a->LoadFromCache(cached));
    // One byte short, 510 bytes, is refused.
    EXPECT_FALSE(a->LoadFromCache(cached.substr(1)));
    EXPECT_EQ(std::get<standin::Bytes>(host().of("SaveDeviceHistory").back()->args[0])[0], 99);
    // DataId still gives the object's own number, 11, not the 99 loaded into the record.
    EXPECT_EQ(a->DataId(), 11u);

    // Devices and providers are released before dlclose, because their code and vtables live in
    // the library.
    a.reset();
    b.reset();
    providers.clear();
    EXPECT_TRUE(host().pending.empty()) << "devices destroyed through their base";
  }
  EXPECT_EQ(dlclose(lib), 0);
}

// Exceptions thrown inside the library reach the host with their types: the refusals of
// Get_Value as std::out_of_range, jsoncpp's errors from InitSetting as jsoncpp's own classes.
TEST_F(PluginLoadTest, ExceptionsKeepTheirTypesAcrossTheBoundary) {
  void* lib = dlopen(HGM9420N_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  {
    CoutCapture out;
    auto providers = reinterpret_cast<GetProviders>(dlsym(lib, "get_providers"))();
    auto* provider = dynamic_cast<SMDSPDeviceProvider*>(providers[0].get());
    ASSERT_NE(provider, nullptr);
    std::unique_ptr<VDeviceInterface> device(provider->create());
    std::string refusal;
    try {
      device->Get_Value(0, "UAB");
    } catch (const std::out_of_range& e) {
      refusal = e.what();
    }
    // A device with no finished cycle refuses Get_Value with this message.
    EXPECT_EQ(refusal, "数据未就绪");

    auto* settings = dynamic_cast<SMDVDevice*>(device.get());
    Json::Value bad_mode;
    bad_mode["appSetting"]["b_mode"].append(1);
    for (const Json::Value& v : {Json::Value(Json::arrayValue), bad_mode}) {
      Json::Value value = v;
      // The array root gets one element; reading appSetting from any array throws.
      if (value.isArray() && value.empty()) value.append(1);
      bool caught = false;
      try {
        settings->InitSetting(value);
      } catch (const Json::LogicError&) {
        caught = true;
      }
      EXPECT_TRUE(caught) << value;
    }
    device.reset();
    providers.clear();
  }
  EXPECT_EQ(dlclose(lib), 0);
}

// The library carries its version as text.
TEST(PluginFile, CarriesItsVersion) {
  std::ifstream in(HGM9420N_PLUGIN_PATH, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The version is stored as NUL-terminated text after 'hgm9420n ', so the file's bytes are
  // searched for that exact string.
  EXPECT_NE(bytes.find(std::string("hgm9420n ") + HGM9420N_VERSION + '\0'), std::string::npos);
}

}  // namespace
