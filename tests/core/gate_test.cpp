// Processor mode, the privileged-call gate, the service table and processor identification.
#include <cstddef>

#include "core_fixture.h"
#include "platform/cpu.h"
#include "platform/kernel.h"

using coretest::CoreTest;
using coretest::GateShape;
using Shape = std::vector<std::pair<uint32_t, uint32_t>>;

// Layouts that cross to the OEM layer.
static_assert(offsetof(GateCopyRequest, destination) == 4 &&
                  offsetof(GateCopyRequest, source) == 8 && offsetof(GateCopyRequest, size) == 12 &&
                  offsetof(GateCopyRequest, flags) == 16,
              "kind 1 words");
// A kind 0 request is the kind, the function and then the arguments, a 4-byte word each, so its
// length follows from the argument count: one argument makes 4 + 4 + 4 = 12 bytes and five make
// 28, the two kind 0 sizes expected below.
static_assert(offsetof(GateCallRequest, function) == 4 && offsetof(GateCallRequest, args) == 8,
              "kind 0 words");
// Entries are 4 bytes wide, so a full table of 200 bytes has room for 50 of them and an 8-byte one
// covers only slots 0 and 1.
static_assert(offsetof(KernelServiceTable, slot) == 0 && sizeof(KernelServiceTable) == 200,
              "table slots");
static_assert(offsetof(KernelCallRecord, argument0) == 4 &&
                  offsetof(KernelCallRecord, argument1) == 8,
              "trampoline record");
static_assert(offsetof(PageSlot, cached) == 4 && offsetof(PageSlot, window) == 8, "page slot");

namespace {

// One gated operation of each kind the core has, with the requests it issues once the gate is open.
struct GatedOp {
  const char* name;
  void (*run)();
  // (kind, bytes) pairs in issue order, without the {2, 4} table fetch that precedes them on a
  // closed gate; the tests add that themselves.
  Shape own;
};

// Captureless lambdas convert to the plain function pointer in GatedOp. An ASSERT inside one
// returns from the lambda only, so the calling test carries on with its own checks after such a
// failure.
const GatedOp kGatedOps[] = {
    {"ReadMainIdRegister", [] { ReadMainIdRegister(); }, {{0, 12}}},
    {"ReadClockConfigRegister", [] { ReadClockConfigRegister(); }, {{0, 12}}},
    {"WriteClockConfigRegister", [] { WriteClockConfigRegister(0x123); }, {{0, 12}}},
    {"MapRegisterWindow", [] { ASSERT_NE(MapRegisterWindow(0x41300000), nullptr); }, {{1, 20}}},
    {"MapPhysicalPage",
     [] {
       // The tests run each operation twice in one boot and expect the same requests both times,
       // so the address must move on between calls: 0x40A00000, then 0x40A01000, wrapping after
       // CORE_PAGE_SLOTS pages. A fixed address would find its page kept on the second run.
       static DWORD page = 0;  // a page not kept yet, each time
       ASSERT_NE(MapPhysicalPage(0x40A00000 + (page++ % CORE_PAGE_SLOTS) * 0x1000, 0), nullptr);
     },
     {{1, 20}}},
    {"AllocPhysMemCompat",
     [] {
       DWORD phys = 0;
       ASSERT_NE(AllocPhysMemCompat(0x1000, PAGE_READWRITE, 0, 0, &phys), nullptr);
     },
     {{0, 28}, {1, 20}, {0, 12}}},
};

}  // namespace

// All operations share one boot here, so the empty trace and the zeroed table at the end cover
// every run, the repeated ones included.
TEST_F(CoreTest, PrivilegedCallerNeverUsesTheGate) {
  Boot(vm::ModuleConfig(), /*privileged=*/true);
  EXPECT_NE(IsPrivilegedMode(), 0u);
  for (const auto& op : kGatedOps) {
    SCOPED_TRACE(op.name);
    op.run();
    op.run();
  }
  DWORD phys = 0;
  LPVOID mem = AllocPhysMemCompat(0x2000, PAGE_READWRITE, 0, 0, &phys);
  ASSERT_NE(mem, nullptr);
  EXPECT_TRUE(FreePhysMemCompat(mem));
  EXPECT_TRUE(GateShape().empty());
  EXPECT_EQ(CoreInstanceState().gateReady, 0u);
  for (DWORD slot : CoreInstanceState().serviceTable.slot) EXPECT_EQ(slot, 0u);
}

TEST_F(CoreTest, FirstGatedOperationFetchesTheTableOnce) {
  for (const auto& op : kGatedOps) {
    SCOPED_TRACE(op.name);
    // Booting per operation clears the core state and closes the gate again. Without it only the
    // first operation in the list would show the fetch.
    Boot(vm::ModuleConfig());
    EXPECT_EQ(IsPrivilegedMode(), 0u);
    op.run();
    Shape first = {{2, 4}};
    first.insert(first.end(), op.own.begin(), op.own.end());
    EXPECT_EQ(GateShape(), first);
    EXPECT_EQ(CoreInstanceState().gateReady, 1u);
    EXPECT_NE(KernelServiceSlot(KERNEL_SERVICE_ALLOC_PHYS_MEM), 0u);
    EXPECT_NE(KernelServiceSlot(KERNEL_SERVICE_FREE_PHYS_MEM), 0u);
    // Only the trace is cleared, not the core state, so the second run meets an open gate. For
    // MapRegisterWindow the shape goes from {2, 4}, {1, 20} to {1, 20} alone.
    vm::ClearTrace();
    op.run();
    EXPECT_EQ(GateShape(), op.own);
  }
}

// An OEM layer without a table, or with a short one, or without slot 2: the fetch happens once;
// a kind 0 request through an absent slot returns 0 without reaching the I/O control.
TEST_F(CoreTest, AbsentServiceSlotsGiveZeroWithoutAGateRequest) {
  // Each case leaves the allocation service's slot at zero by a different route: nothing filled, a
  // table that ends before slot 2, and a full table with that one entry absent.
  struct Case {
    const char* name;
    uint32_t tableBytes;
    std::vector<int> missing;
    DWORD expectInit;
  } cases[] = {
      {"no table", 0, {}, 0},
      {"table of two slots", 8, {}, 1},
      {"slot 2 left out", 200, {2}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vm::ModuleConfig config;
    config.serviceTableBytes = c.tableBytes;
    config.missingSlots = c.missing;
    Boot(config);
    EXPECT_EQ(ReadMainIdRegister(), vm::kMainIdPxa270);
    // The register read still works because it does not depend on the service table, and the
    // failed or partial fetch is followed by the normal kind 0 request.
    EXPECT_EQ(GateShape(), (Shape{{2, 4}, {0, 12}}));
    EXPECT_EQ(KernelServiceSlot(KERNEL_SERVICE_ALLOC_PHYS_MEM), 0u);
    vm::ClearTrace();

    // Laid out by hand as kind 0, function, five arguments; the looked-up slot is 0, so the
    // function word is null.
    DWORD request[7] = {0, KernelServiceSlot(KERNEL_SERVICE_ALLOC_PHYS_MEM), 0x1000, 4, 0, 0, 0};
    EXPECT_EQ(KernelGateCall(request, sizeof(request)), 0u);
    EXPECT_TRUE(GateShape().empty());
    vm::ClearDebugOutput();
    DWORD phys = 0xDEADBEEF;
    EXPECT_EQ(AllocPhysMemCompat(0x1000, PAGE_READWRITE, 0, 0, &phys), nullptr);
    EXPECT_EQ(vm::DebugOutput(),
              "AllocPhysMemCompat ERROR: On Nvidia Tegra CPUs, this function only works with "
              "WinCE 6/7 V1.2beta2 and later!\n\r");
    EXPECT_TRUE(GateShape().empty()) << "no fetch retried, no mapping, nothing to release";
    EXPECT_EQ(InitKernelGate(), c.expectInit) << "nonzero only when the OEM layer filled bytes";
  }
}

TEST_F(CoreTest, TableFetchThatFailsIsNotRetried) {
  // The injected fault is used up by one request. Here that is the table fetch, which is still
  // traced, and the register read after it succeeds.
  vm::InjectFault(vm::Fault::GateRequest);
  EXPECT_EQ(ReadMainIdRegister(), vm::kMainIdPxa270);
  EXPECT_EQ(GateShape(), (Shape{{2, 4}, {0, 12}}));
  EXPECT_EQ(KernelServiceSlot(KERNEL_SERVICE_ALLOC_PHYS_MEM), 0u);
  vm::ClearTrace();
  EXPECT_EQ(ReadMainIdRegister(), vm::kMainIdPxa270);
  EXPECT_EQ(GateShape(), (Shape{{0, 12}}));
}

TEST_F(CoreTest, FailedGateRequestReadsAsZero) {
  // Opening the gate first makes the fault land on the operation's own request instead of on the
  // table fetch.
  OpenKernelGate();
  vm::InjectFault(vm::Fault::GateRequest);
  EXPECT_EQ(ReadMainIdRegister(), 0u);
  vm::InjectFault(vm::Fault::GateRequest);
  EXPECT_EQ(MapRegisterWindow(0x41300000), nullptr);
  // The address range reserved for the window must be given back when the mapping request fails.
  EXPECT_EQ(vm::ReservationCount(), 0u);
}

TEST_F(CoreTest, RunInKernelRunsTheTrampolineInKernelMode) {
  struct Probe {
    static DWORD ModeAndSum(DWORD a, DWORD b) {
      return (IsPrivilegedMode() ? 0x10000u : 0u) + a + b;
    }
  };
  OpenKernelGate();
  vm::ClearTrace();
  // The record holds the function and its two arguments, and only its address crosses the gate.
  // That is why a two-argument call still shows as a single 12-byte request. Addr keeps 32 bits,
  // so the function and the record must lie at addresses that fit.
  KernelCallRecord inner = {coretest::Addr(reinterpret_cast<void*>(&Probe::ModeAndSum)), 40, 2};
  EXPECT_EQ(RunInKernel(coretest::Addr(reinterpret_cast<void*>(&KernelCallTrampoline)),
                        coretest::Addr(&inner)),
            0x10000u + 42);
  EXPECT_EQ(GateShape(), (Shape{{0, 12}}));
  EXPECT_EQ(IsPrivilegedMode(), 0u) << "the caller is back in user mode";
  EXPECT_EQ(RunInKernel(0, 1), 0u);
  EXPECT_EQ(GateShape().size(), 1u) << "a null function never reaches the gate";
}

TEST_F(CoreTest, ProcessorIdentification) {
  // With architecture 5 in bits 19..16, the code is the product number in bits 9..4: 0x69054237
  // gives 0x423 & 0x3F = 0x23. For other architectures it is the main ID shifted right by 4,
  // dropping the revision: 0x412FC090 gives 0x412FC09. The class is 0 for a code that belongs to
  // neither known group.
  struct Case {
    uint32_t mainId;
    DWORD code;
    DWORD cls;
  } cases[] = {
      {vm::kMainIdPxa270, 17, 1},
      {0x00050110, 17, 1},  // architecture 5, product 0x11, nothing else
      {0xFFF5F11F, 17, 1},  // the same with every other bit set
      {0xFFF5FD1F, 17, 1},  // ... including bits 11..10, just above the product number
      {0x69052110, 17, 1},
      {0x69054237, 0x23, 0},    // all six bits of the product number count
      {0x000D0110, 0xD011, 0},  // architecture 0xD is not 5: no product number taken
      {vm::kMainIdPxa320, 2, 1},
      {vm::kMainIdPxa3xxCode7, 7, 1},
      {vm::kMainIdPxa300, 8, 1},
      {vm::kMainIdPxa310, 9, 1},
      {0x69054137, 0x13, 0},  // an XScale product that no library knows
      {vm::kMainIdTegra2, 0x411FC09, 2},
      {vm::kMainIdTegra3, 0x412FC09, 2},
      {0x412FC090, 0x412FC09, 2},
      {vm::kMainIdCortexA9r3, 0x413FC09, 0},
      {vm::kMainIdUnknown, 0x410FB76, 0},
  };
  // Both modes must agree, since the ID is read directly in one and through the gate in the other.
  for (bool privileged : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << "main ID 0x" << c.mainId
                                      << (privileged ? " privileged" : " user mode"));
      vm::ModuleConfig config;
      config.mainId = c.mainId;
      Boot(config, privileged);
      EXPECT_EQ(ReadMainIdRegister(), c.mainId);
      EXPECT_EQ(GetCpuId(), c.code);
      EXPECT_EQ(GetCpuClass(), c.cls);
    }
  }
  EXPECT_TRUE(vm::GuestErrors().empty());
}

TEST_F(CoreTest, ClockConfigurationRoundTrip) {
  for (bool privileged : {false, true}) {
    SCOPED_TRACE(privileged ? "privileged" : "user mode");
    vm::ModuleConfig config;
    // The starting value differs from the 0xD written later, so a write that did nothing could not
    // pass the second read.
    config.clockConfig = 0x2;
    Boot(config, privileged);
    EXPECT_EQ(ReadClockConfigRegister(), 0x2u);
    WriteClockConfigRegister(0xD);   // without the frequency-change bit, which reads back clear
    EXPECT_EQ(ReadClockConfigRegister(), 0xDu);
    // Gate requests must be absent exactly when the caller is privileged.
    EXPECT_EQ(GateShape().empty(), privileged);
  }
  EXPECT_TRUE(vm::GuestErrors().empty()) << "no privileged instruction ran in user mode";
}

TEST_F(CoreTest, InterruptMaskOnlyInPrivilegedModes) {
  Boot(vm::ModuleConfig(), /*privileged=*/true);
  EXPECT_EQ(DisableInterrupts() & ARM_CPSR_IRQ_MASK, ARM_CPSR_IRQ_MASK);
  EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_IRQ_MASK, ARM_CPSR_IRQ_MASK);
  // The returned value is the status after the change: the mask was just seen set, and here it
  // must be clear.
  DWORD enabled = EnableInterrupts();
  EXPECT_EQ(enabled & ARM_CPSR_IRQ_MASK, 0u);
  EXPECT_EQ(enabled & ARM_MODE_MASK, ARM_MODE_SYSTEM) << "the mode is kept";

  Boot(vm::ModuleConfig(), /*privileged=*/false);
  // In user mode both calls must leave the status register alone and return it as it stands,
  // without going through the gate to change it.
  DWORD before = ArmReadCpsr();
  EXPECT_EQ(DisableInterrupts(), before);
  EXPECT_EQ(EnableInterrupts(), before);
  EXPECT_TRUE(GateShape().empty());
  EXPECT_TRUE(vm::GuestErrors().empty());
}
