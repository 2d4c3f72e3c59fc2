// The module's clock and injected faults.
#include "fixture.h"
#include "platform/gate.h"

namespace {

using TimeAndFaults = kt::Module;

TEST_F(TimeAndFaults, VirtualTimeMovesOnlyWhenDriven) {
  EXPECT_EQ(vm::NowNs(), 0u);
  vm::AdvanceTime(1500000);
  EXPECT_EQ(vm::NowNs(), 1500000u);
  // Ticks are whole milliseconds of virtual time, rounded down: 1500000 ns reads as 1. Sleep(10)
  // then moves the clock by exactly 10000000 ns, giving 11500000 ns and tick 11.
  EXPECT_EQ(GetTickCount(), 1u);
  Sleep(10);
  EXPECT_EQ(vm::NowNs(), 11500000u);
  EXPECT_EQ(GetTickCount(), 11u);
  vm::Boot(Config());
  EXPECT_EQ(vm::NowNs(), 0u);
}

TEST(RealTime, ClockRunsAndSleepSleeps) {
  vm::Boot(vm::ModuleConfig());
  uint64_t a = vm::NowNs();
  Sleep(5);
  uint64_t b = vm::NowNs();
  EXPECT_GE(b - a, 5000000u);
  vm::AdvanceTime(2000000000ull);
  // Only a lower bound can be checked here, since real time keeps running on top of the two
  // seconds added.
  EXPECT_GE(vm::NowNs() - b, 2000000000u);
}

TEST_F(TimeAndFaults, FaultsFailTheChosenCalls) {
  // Reserve: the second and third reservations fail.
  vm::InjectFault(vm::Fault::Reserve, 1, 2);
  // The plan lets 1 call through and then fails 2, so the fourth reservation succeeds again once
  // it is used up.
  void* a = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS), nullptr);
  EXPECT_NE(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS), nullptr);

  // VirtualCopy and AllocPhysMem refuse user mode, so without this they would fail for a reason
  // other than the injected fault.
  kt::Privileged p;
  vm::InjectFault(vm::Fault::VirtualCopy);
  // A plan without counts fails just the next call. Repeating the same arguments successfully
  // shows that the fault, not the request, caused the failure.
  EXPECT_FALSE(VirtualCopy(a, reinterpret_cast<void*>(uintptr_t(0xA0000000u >> 8)), 0x1000, 0x604));
  EXPECT_TRUE(VirtualCopy(a, reinterpret_cast<void*>(uintptr_t(0xA0000000u >> 8)), 0x1000, 0x604));

  DWORD phys;
  vm::InjectFault(vm::Fault::PhysAlloc);
  EXPECT_EQ(AllocPhysMem(0x1000, 4, 0, 0, &phys), nullptr);
  void* k = AllocPhysMem(0x1000, 4, 0, 0, &phys);
  EXPECT_NE(k, nullptr);
  FreePhysMem(k);

  vm::InjectFault(vm::Fault::GateRequest);
  // The odd starting values of count and slot[0] reveal whether a failed request touches the
  // caller's buffers.
  DWORD req = GATE_REQUEST_TABLE, count = 0x99;
  KernelServiceTable t;
  t.slot[0] = 0x1234;
  EXPECT_FALSE(KernelIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, &req, 4, &t, 200, &count));
  EXPECT_EQ(count, 0x99u);
  EXPECT_EQ(t.slot[0], 0x1234u);
  EXPECT_TRUE(KernelIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, &req, 4, &t, 200, &count));

  // LoadLibrary is stored for the loader to consume; ClearFaults (and Boot) drop every plan.
  vm::InjectFault(vm::Fault::LoadLibrary, 0, 1);
  EXPECT_TRUE(vm::ConsumeFault(vm::Fault::LoadLibrary));
  EXPECT_FALSE(vm::ConsumeFault(vm::Fault::LoadLibrary));
  // Five failures are planned, so a false result afterwards can only mean the plan was dropped.
  vm::InjectFault(vm::Fault::LoadLibrary, 0, 5);
  vm::ClearFaults();
  EXPECT_FALSE(vm::ConsumeFault(vm::Fault::LoadLibrary));
  vm::InjectFault(vm::Fault::Reserve);
  vm::Boot(Config());
  EXPECT_NE(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS), nullptr);
}

TEST_F(TimeAndFaults, KernelCallsEnterTheTrace) {
  vm::ClearTrace();
  void* r = VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS);
  VirtualFree(r, 0, MEM_RELEASE);
  auto t = vm::Trace();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].kind, vm::TraceEntry::KernelCall);
  // rfind with position 0 tests for a prefix; the text stops at "0x" because the returned address
  // is not fixed.
  EXPECT_EQ(t[0].detail.rfind("VirtualAlloc(0x00000000, 0x2000, 0x2000, 0x1) = 0x", 0), 0u);
  EXPECT_EQ(t[1].detail.rfind("VirtualFree(", 0), 0u);
  EXPECT_EQ(t[1].value, 1u);
}

}  // namespace
