// Heap allocations of the plug-in's own code per polling cycle: the alarm strings are built on the
// first pass; every later cycle allocates nothing.
#include <gtest/gtest.h>

#include <optional>

#include "controller/hgm9420n.h"
#include "support/counting_allocator.h"
#include "support/discard_cout.h"
#include "support/test_support.h"

namespace {

using testing_support::Registers;

// One cycle, with nothing allocated on the test's side.
void run_cycle(HGM9420N& device, const Registers& regs) {
  device.RefreshStatus();
  for (int i = 0; i < 4; ++i) testing_support::reply(device, regs);
}

TEST(Allocations, LaterCyclesAllocateNothing) {
  standin::Host& host = standin::host();
  host.reset();
  host.record = false;  // a host that does no work of its own per call
  Registers regs{};
  for (std::size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<std::uint16_t>(i * 977);

  HGM9420N device;
  std::optional<testing_support::DiscardCout> quiet(std::in_place);
  device.RefreshStatus();  // the host's first request registers the device's pending read
  long first = 0;
  {
    counting_allocator::Scope scope;
    run_cycle(device, regs);
    first = scope.count();
  }
  long later = 0;
  {
    counting_allocator::Scope scope;
    for (int i = 0; i < 10; ++i) run_cycle(device, regs);
    later = scope.count();
  }
  HGM9420N second_device;
  second_device.RefreshStatus();
  long other_device = 0;
  {
    counting_allocator::Scope scope;
    run_cycle(second_device, regs);
    other_device = scope.count();
  }
  quiet.reset();
  std::cout << "heap allocations: first cycle " << first << ", next 10 cycles " << later
            << ", first cycle of a second device " << other_device << "\n";
  RecordProperty("first_cycle_allocations", static_cast<int>(first));
  EXPECT_GT(first, 0) << "the first pass builds the alarm strings";
  EXPECT_EQ(later, 0);
  EXPECT_EQ(other_device, 0) << "the strings are shared by all devices";
  host.record = true;
}

}  // namespace
