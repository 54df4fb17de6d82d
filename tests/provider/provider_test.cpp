// The provider, in-process: one new provider per call, new zeroed devices per create().
#include <gtest/gtest.h>

#include "controller/hgm9420n.h"
#include "provider/hgm9420n_provider.h"
#include "support/test_support.h"

namespace {

class ProviderTest : public testing_support::HostTest {};

TEST_F(ProviderTest, EachCallMakesOneNewProvider) {
  const auto first = get_providers();
  const auto second = get_providers();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // The two calls give distinct providers, each held only by the returned vector, as use_count 1
  // shows.
  EXPECT_NE(first[0], second[0]);
  EXPECT_NE(dynamic_cast<HGM9420NProvider*>(first[0].get()), nullptr);
  EXPECT_EQ(first[0].use_count(), 1);
}

TEST_F(ProviderTest, CreateMakesDistinctZeroedDevicesOwnedByTheCaller) {
  const auto providers = get_providers();
  const auto* provider = dynamic_cast<const SMDSPDeviceProvider*>(providers[0].get());
  ASSERT_NE(provider, nullptr);
  SMDSPDevice* a = provider->create();
  SMDSPDevice* b = provider->create();
  ASSERT_NE(a, b);
  // Each device starts zeroed, in mode 1, at 9600 baud.
  for (SMDSPDevice* d : {a, b}) {
    auto* device = dynamic_cast<HGM9420N*>(d);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(testing_support::image_of(device->data_), standin::Bytes(511, 0));
    EXPECT_EQ(device->b_mode_, 1);
    EXPECT_EQ(d->DeviceType(), "hgm9420n");
    EXPECT_EQ(d->baud_rate, 9600);
  }
  a->RefreshStatus();
  // RefreshStatus puts the device into the host's pending set. Deleting through the
  // VDeviceInterface base removes it only if the whole virtual destructor chain runs.
  EXPECT_EQ(host().pending.count(a), 1u);
  delete static_cast<VDeviceInterface*>(a);  // the host's own base pointer
  EXPECT_EQ(host().pending.count(a), 0u) << "the whole destructor chain ran";
  // b is deleted through the SMDSPDevice pointer the provider returned; the caller owns both
  // devices.
  delete b;
}

}  // namespace
