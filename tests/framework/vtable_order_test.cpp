// The device's virtual operations must sit in the vtable in the host's order: the host calls the
// plug-in through these slots. Under the Itanium C++ ABI a pointer to a virtual member function
// holds the slot's byte offset in the vtable: as 1 + offset in its first word, or, on MIPS and
// ARM (whose function addresses may be odd), as the offset itself with the low bit of the second
// word set.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "controller/hgm9420n.h"
#include "framework/provider.h"

namespace {

template <typename F>
std::ptrdiff_t slot(F member) {
  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t), "Itanium member function pointer");
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &member, sizeof raw);
#if defined(__mips__) || defined(__arm__)
  EXPECT_EQ(raw[1] & 1, 1) << "not a virtual function";
  const std::ptrdiff_t offset = raw[0];
#else
  EXPECT_EQ(raw[0] & 1, 1) << "not a virtual function";
  const std::ptrdiff_t offset = raw[0] - 1;
#endif
  return offset / static_cast<std::ptrdiff_t>(sizeof(void*));
}

using Device = HGM9420N;

TEST(VtableOrder, DeviceOperationsSitInHostOrder) {
  // Slots 8 and 9 are the destructor (complete and deleting).
  EXPECT_EQ(slot(&Device::Get_Value), 0);
  EXPECT_EQ(slot(static_cast<bool (VDeviceInterface::*)(const std::string&)>(
                &VDeviceInterface::LoadFromCache)),
            1);
  EXPECT_EQ(slot(static_cast<bool (VDeviceInterface::*)(const unsigned char*, int)>(
                &VDeviceInterface::LoadFromCache)),
            2);
  EXPECT_EQ(slot(&Device::DataId), 3);
  EXPECT_EQ(slot(&Device::DeviceType), 4);
  EXPECT_EQ(slot(&Device::DeviceIoControl), 5);
  EXPECT_EQ(slot(&Device::RoundDone), 6);
  EXPECT_EQ(slot(&Device::UseControllerDb), 7);
  EXPECT_EQ(slot(&Device::Reset), 10);
  EXPECT_EQ(slot(&Device::InitV), 11);
  EXPECT_EQ(slot(&Device::Init), 12);
  EXPECT_EQ(slot(&Device::InitSetting), 13);
  EXPECT_EQ(slot(&Device::IsSupportDevice), 14);
  EXPECT_EQ(slot(&Device::GetChildVDevice), 15);
  EXPECT_EQ(slot(&Device::GetAllChildVDevices), 16);
  EXPECT_EQ(slot(&Device::SendSP), 17);
  EXPECT_EQ(slot(&Device::SendDelayData), 18);
  EXPECT_EQ(slot(&Device::SendDoData), 19);
  EXPECT_EQ(slot(&Device::ReadDi), 20);
  EXPECT_EQ(slot(&Device::ReadAi), 21);
  EXPECT_EQ(slot(&Device::Get_SP_Value), 22);
  EXPECT_EQ(slot(&Device::RefreshStatus), 23);
  EXPECT_EQ(slot(&Device::process), 24);
  EXPECT_EQ(slot(&Device::IsProcessing), 25);
  EXPECT_EQ(slot(&Device::IsStalled), 26);
  EXPECT_EQ(slot(&Device::SendData), 27);
  EXPECT_EQ(slot(&Device::SendParityData), 28);
  EXPECT_EQ(slot(&Device::OpenPort), 29);
  EXPECT_EQ(slot(&Device::ClosePort), 30);
  EXPECT_EQ(slot(&Device::process_payload), 31);
  EXPECT_EQ(slot(&Device::on_error), 32);
  EXPECT_EQ(slot(&Device::RunCheckThreshold), 33);
}

TEST(VtableOrder, ProviderCreateFollowsTheDestructor) {
  EXPECT_EQ(slot(&SMDSPDeviceProvider::create), 2);
}

// The device is one object of single inheritance: every host base starts at the same address.
TEST(VtableOrder, HostBasesShareTheDeviceAddress) {
  HGM9420N device;
  const void* self = &device;
  EXPECT_EQ(static_cast<const void*>(static_cast<VDeviceInterface*>(&device)), self);
  EXPECT_EQ(static_cast<const void*>(static_cast<SMDVDevice*>(&device)), self);
  EXPECT_EQ(static_cast<const void*>(static_cast<SMDSPDevice*>(&device)), self);
  EXPECT_EQ(static_cast<const void*>(static_cast<SPModbus*>(&device)), self);
}

}  // namespace
