// Waited starts: the channel's interrupt set up once per channel and process through the generic
// interrupt routine, completed after each wait, torn down in order on release; every setup
// failure's message and a bounded answer; bus errors; the kernel's view of the process.
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>

#include "fixture.h"
#include "host/handles.h"
#include "host/interrupts/interrupts.h"
#include "host/loader.h"
#include "host/storage.h"
#include "host/sync/objects.h"
#include "platform/gate.h"
#include "platform/giisr.h"
#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "platform/objects.h"
#include "platform/registers.h"

namespace {

using dt::Reg;

// Slot numbers of the kernel routines that gate requests called, in order.
std::vector<int> GateSlotsCalled() {
  KernelServiceTable table{};
  DWORD req = GATE_REQUEST_TABLE, returned = 0;
  KernelIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, &req, 4, &table, sizeof table, &returned);
  std::map<uint32_t, int> bySlot;
  for (int i = 0; i < int(KERNEL_SERVICE_SLOTS); ++i)
    if (table.slot[i]) bySlot[table.slot[i]] = i;
  std::vector<int> out;
  for (const auto& e : vm::Trace()) {
    if (e.kind != vm::TraceEntry::GateRequest || e.address != GATE_REQUEST_CALL) continue;
    unsigned kind = 0, function = 0;
    if (std::sscanf(e.detail.c_str(), "%x %x", &kind, &function) != 2) continue;
    auto it = bySlot.find(function);
    out.push_back(it == bySlot.end() ? -1 : it->second);
  }
  return out;
}

// The kernel I/O controls made, by code, in order (the gate left out).
std::vector<std::string> IoControls() {
  std::vector<std::string> out;
  for (const auto& e : vm::Trace())
    if (e.kind == vm::TraceEntry::KernelCall && e.detail.rfind("KernelIoControl(", 0) == 0)
      out.push_back(e.detail.substr(16, 10) + " in " +
                    e.detail.substr(e.detail.find("in ") + 3, e.detail.find(" bytes") - e.detail.find("in ") - 3));
  return out;
}

// Gate calls by slot and the other kernel I/O controls, in the order they were made.
std::vector<std::string> KernelSteps() {
  std::vector<int> slots = GateSlotsCalled();
  std::vector<std::string> out;
  size_t nextSlot = 0;
  for (const auto& e : vm::Trace()) {
    if (e.kind == vm::TraceEntry::GateRequest && e.address == GATE_REQUEST_CALL && nextSlot < slots.size())
      out.push_back("slot " + std::to_string(slots[nextSlot++]));
    else if (e.kind == vm::TraceEntry::KernelCall && e.detail.rfind("KernelIoControl(", 0) == 0)
      out.push_back("ioctl " + e.detail.substr(16, 10));
  }
  return out;
}

class Waits : public dt::DmaTest {
 protected:
  void SetUp() override {
    DmaTest::SetUp();
    Prepare();
  }
  void Prepare() {
    DMAInit();
    vm::DmaSetNsPerByte(0);
    ASSERT_TRUE(DMAAllocBuffer(&src_, 10000));
    ASSERT_TRUE(DMAAllocBuffer(&dst_, 10000));
    for (int i = 0; i < 10000; ++i) Src()[i] = uint8_t(i ^ 0x5A);
    ASSERT_TRUE(DMACreateTransferDescriptors(src_.physAddr, dst_.physAddr, 10000,
                                             DCMD_INCSRCADDR | DCMD_INCTRGADDR, FALSE, &chain_));
  }
  void TearDown() override {
    DMADestroyTransferDescriptors(&chain_);
    DMAFreeBuffer(&src_);
    DMAFreeBuffer(&dst_);
    DmaTest::TearDown();
  }
  uint8_t* Src() { return reinterpret_cast<uint8_t*>(uintptr_t(src_.virtAddr)); }
  uint8_t* Dst() { return reinterpret_cast<uint8_t*>(uintptr_t(dst_.virtAddr)); }
  bool Copied(size_t n = 10000) { return std::memcmp(Src(), Dst(), n) == 0; }

  DmaBuffer src_{0, 0}, dst_{0, 0}, chain_{0, 0};
};

TEST_F(Waits, FirstWaitSetsUpOnceLaterWaitsReuseItReleaseTearsDownInOrder) {
  LONG ch = DMAAllocChannelEx(255, 1);
  ASSERT_EQ(ch, 4);
  size_t handles = vm::OpenHandleCount();
  vm::ClearTrace();
  EXPECT_EQ(DMAStartTransferEx(4, &chain_, 0, TRUE), 1);
  EXPECT_TRUE(Copied());
  EXPECT_EQ(vm::InterruptChainLength(vm::kDmaIrq), 1u);
  std::vector<int> slots = GateSlotsCalled();
  // Chain, static mapping, disable of the new SYSINTR, configuration, the kernel's identity (no
  // slot: the library's own routine), InterruptInitialize, the processor's identification and
  // the duplicate closed (own routines), then the completion after the wait.
  EXPECT_EQ(slots, (std::vector<int>{27, 9, 21, 25, -1, 23, -1, -1, 22}));
  EXPECT_EQ(IoControls(), (std::vector<std::string>{"0x01010098 in 12"}));
  EXPECT_EQ(vm::OpenHandleCount(), handles + 2) << "routine and event; the kernel's duplicate is closed";
  EXPECT_FALSE(Reg(DMA_DCSR(4)) & DCSR_STOPIRQEN) << "cleared after the wait";
  EXPECT_FALSE(vm::InterruptLineMasked(vm::kDmaIrq)) << "the interrupt was completed";

  // The second waited start, and a waited short transfer, use what is set up.
  std::memset(Dst(), 0, 10000);
  vm::ClearTrace();
  EXPECT_EQ(DMAStartTransferEx(4, &chain_, 0, TRUE), 1);
  EXPECT_EQ(DMAStartShortTransferEx(4, src_.physAddr, dst_.physAddr + 20000 - 10000, 100,
                                    DCMD_INCSRCADDR | DCMD_INCTRGADDR, 0, TRUE), 1);
  EXPECT_TRUE(Copied());
  EXPECT_EQ(GateSlotsCalled(), (std::vector<int>{22, 22})) << "only the two completions";
  EXPECT_EQ(vm::InterruptChainLength(vm::kDmaIrq), 1u);

  vm::ClearTrace();
  DMAReleaseChannel(4);
  EXPECT_EQ(KernelSteps(), (std::vector<std::string>{"slot 16", "slot 21", "ioctl 0x010100d8"}))
      << "FreeIntChainHandler, InterruptDisable, SYSINTR release";
  EXPECT_EQ(vm::OpenHandleCount(), handles) << "the event is closed";
  EXPECT_EQ(vm::InterruptChainLength(vm::kDmaIrq), 0u);

  // Released and allocated again: set up afresh, and still working.
  ASSERT_EQ(DMAAllocChannelEx(255, 1), 4);
  vm::ClearTrace();
  EXPECT_EQ(DMAStartTransferEx(4, &chain_, 0, TRUE), 1);
  EXPECT_EQ(GateSlotsCalled().front(), 27);

  // Each release gives back what its setup took: more cycles than the kernel has SYSINTRs.
  DMAReleaseChannel(4);
  for (DWORD cycle = 0; cycle < SYSINTR_MAXIMUM; ++cycle) {
    ASSERT_EQ(DMAAllocChannelEx(255, 1), 4);
    ASSERT_EQ(DMAStartShortTransferEx(4, src_.physAddr, dst_.physAddr, 16,
                                      DCMD_INCSRCADDR | DCMD_INCTRGADDR, 0, TRUE), 1) << cycle;
    DMAReleaseChannel(4);
  }
  EXPECT_EQ(vm::OpenHandleCount(), handles);
}

TEST_F(Waits, ReleasingAChannelNeverSetUpMakesNoTeardownCall) {
  ASSERT_EQ(DMAAllocChannelEx(255, 1), 4);
  EXPECT_EQ(DMAStartTransferEx(4, &chain_, 0, FALSE), 1);
  vm::ClearTrace();
  DMAReleaseChannel(4);
  EXPECT_TRUE(GateSlotsCalled().empty());
  EXPECT_TRUE(IoControls().empty());
}

TEST_F(Waits, WaitedTransferEndsOnModuleTime) {
  vm::DmaSetNsPerByte(vm::kDmaDefaultNsPerByte);
  LONG ch = DMAAllocChannel(255);
  StartClock();
  uint64_t before = vm::NowNs();
  EXPECT_EQ(DMAStartTransferEx(ch, &chain_, 0, TRUE), 1);
  StopClock();
  EXPECT_GE(vm::NowNs() - before, vm::DmaTransferNs(10000)) << "it waited for the transfer's time";
  EXPECT_TRUE(Copied());
}

TEST_F(Waits, PrivilegedCallerSetsUpDirectly) {
  vm::SetThreadPrivileged(true);
  LONG ch = DMAAllocChannel(255);
  vm::ClearTrace();
  EXPECT_EQ(DMAStartTransferEx(ch, &chain_, 0, TRUE), 1);
  EXPECT_EQ(DMAStartShortTransferEx(ch, src_.physAddr, dst_.physAddr, 16, DCMD_INCSRCADDR | DCMD_INCTRGADDR, 0, TRUE), 1);
  EXPECT_TRUE(GateSlotsCalled().empty());
  EXPECT_TRUE(Copied());
  DMAReleaseChannel(ch);
  EXPECT_EQ(vm::InterruptChainLength(vm::kDmaIrq), 0u);
  vm::SetThreadPrivileged(false);
}

TEST_F(Waits, BusErrorEndsTheWaitAndLaterWaitsStillWork) {
  LONG ch = DMAAllocChannelEx(255, 1);
  vm::DmaInjectBusError(dst_.physAddr + 5000, 16);
  vm::ClearDebugOutput();
  EXPECT_EQ(DMAStartTransferEx(ch, &chain_, 0, TRUE), -1);
  std::string out = vm::DebugOutput();
  EXPECT_EQ(out.rfind("DMA ERROR: bus error channel 4  dcsr: ", 0), 0u) << out;
  EXPECT_FALSE(Reg(DMA_DCSR(ch)) & DCSR_STOPIRQEN);
  EXPECT_FALSE(Reg(DMA_DCSR(ch)) & DCSR_BUSERRINTR) << "the cause was cleared with the enable";
  EXPECT_FALSE(vm::InterruptLineMasked(vm::kDmaIrq));

  vm::DmaInjectBusError(0, 0);
  vm::ClearDebugOutput();
  EXPECT_EQ(DMAStartTransferEx(ch, &chain_, 0, TRUE), 1);
  EXPECT_TRUE(Copied());
  EXPECT_EQ(vm::DebugOutput(), "");
}

// The writes to a channel's registers since the last ClearTrace, each with the value of that
// register the library read last before it (the base of a rewrite).
struct ChannelWrite {
  uint32_t offset, value, lastRead;
};
std::vector<ChannelWrite> ChannelWrites(DWORD ch) {
  std::vector<ChannelWrite> out;
  std::map<uint32_t, uint32_t> lastRead;
  for (const auto& e : vm::Trace()) {
    uint32_t off = e.address - vm::kDmaBase;
    bool mine = off == DMA_DCSR(ch) || (off >= DMA_DDADR(ch) && off <= DMA_DCMD(ch));
    if (e.address < vm::kDmaBase || !mine) continue;
    if (e.kind == vm::TraceEntry::RegisterRead) lastRead[off] = e.value;
    if (e.kind == vm::TraceEntry::RegisterWrite) out.push_back({off, e.value, lastRead[off]});
  }
  return out;
}

TEST_F(Waits, WaitedStartsRewriteTheStatusTheyReadWithTheirBits) {
  ASSERT_EQ(DMAAllocChannelEx(255, 1), 4);
  ASSERT_EQ(DMAStartTransferEx(4, &chain_, 0, TRUE), 1);  // the setup, out of the way
  const uint32_t dcsr = DMA_DCSR(4);

  // Descriptors that end with ENDINTR set: the enabling rewrite clears that cause as any
  // rewrite of what was read does; only a bus error is kept for the test after the wait.
  DmaBuffer ends{0, 0};
  ASSERT_TRUE(DMACreateTransferDescriptors(src_.physAddr, dst_.physAddr, 64,
                                           DCMD_INCSRCADDR | DCMD_INCTRGADDR | 0x00200000u, FALSE,
                                           &ends));
  vm::ClearTrace();
  EXPECT_EQ(DMAStartTransferEx(4, &ends, 0x00800000u, TRUE), 1);
  std::vector<ChannelWrite> w = ChannelWrites(4);
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0].offset, dcsr);
  EXPECT_EQ(w[0].value, w[0].lastRead | DCSR_EORINT);
  EXPECT_EQ(w[1].offset, DMA_DDADR(4));
  EXPECT_EQ(w[1].value, ends.physAddr);
  EXPECT_EQ(w[2].offset, dcsr);
  EXPECT_EQ(w[2].value, 0x84800000u);
  ASSERT_TRUE(w[3].lastRead & 0x4u) << "ENDINTR was set when the enables were written";
  EXPECT_EQ(w[3].offset, dcsr);
  EXPECT_EQ(w[3].value, w[3].lastRead | DCSR_STOPIRQEN | DCSR_EORIRQEN);
  EXPECT_EQ(w[4].offset, dcsr);
  EXPECT_EQ(w[4].value, w[4].lastRead & ~DCSR_STOPIRQEN) << "EORIRQEN stays set";
  EXPECT_TRUE(Reg(dcsr) & DCSR_EORIRQEN);
  DMADestroyTransferDescriptors(&ends);

  // A waited short transfer that meets a bus error: the stop interrupt is enabled on what was
  // read, bus error included (this start does not look for one), and the start answers 1.
  vm::DmaInjectBusError(dst_.physAddr, 16);
  vm::ClearTrace();
  EXPECT_EQ(DMAStartShortTransferEx(4, src_.physAddr, dst_.physAddr, 16,
                                    DCMD_INCSRCADDR | DCMD_INCTRGADDR, 0, TRUE), 1);
  w = ChannelWrites(4);
  ASSERT_EQ(w.size(), 7u);
  EXPECT_EQ(w[0].offset, dcsr);
  EXPECT_EQ(w[0].value, DCSR_NODESCFETCH);
  EXPECT_EQ(w[3].offset, DMA_DCMD(4));
  EXPECT_EQ(w[3].value, 0xC0000010u);
  EXPECT_EQ(w[4].value, DCSR_RUN | DCSR_NODESCFETCH);
  ASSERT_TRUE(w[5].lastRead & DCSR_BUSERRINTR);
  EXPECT_EQ(w[5].offset, dcsr);
  EXPECT_EQ(w[5].value, w[5].lastRead | DCSR_STOPIRQEN);
  EXPECT_EQ(w[6].offset, dcsr);
  EXPECT_EQ(w[6].value, w[6].lastRead & ~DCSR_STOPIRQEN);
  vm::DmaInjectBusError(0, 0);
}

// Each failing step of the setup: its message, the start's -1 without waiting, and what a
// second waited start does. One module per case, booted before the library first opens the gate
// (the library keeps the service table it fetched first).
struct SetupFailure {
  const char* what;
  std::vector<int> missingSlots;
  bool failLoad;
  bool exhaustSysIntr;
  std::string message;  // before the wait's own message
  bool retriedByNextWait;
};
std::ostream& operator<<(std::ostream& os, const SetupFailure& c) { return os << c.what; }

class SetupFailures : public Waits, public ::testing::WithParamInterface<SetupFailure> {
 protected:
  void SetUp() override {
    vm::ModuleConfig cfg;
    cfg.segmentName = dt::UniqueSegment("fail");
    cfg.virtualTime = true;
    cfg.missingSlots = GetParam().missingSlots;
    vm::Boot(cfg);
    Prepare();
  }
};

TEST_P(SetupFailures, HaveTheirMessageAndABoundedAnswer) {
  const SetupFailure& c = GetParam();
  if (c.failLoad) vm::InjectFault(vm::Fault::LoadLibrary);
  if (c.exhaustSysIntr) {
    vm::SetThreadPrivileged(true);
    DWORD irq = 25, s = 0;
    while (KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, 4, &s, 4, nullptr)) {
    }
    vm::SetThreadPrivileged(false);
  }
  LONG ch = DMAAllocChannelEx(255, 1);
  vm::ClearDebugOutput();
  vm::ClearTrace();
  EXPECT_EQ(DMAStartTransferEx(ch, &chain_, 0, TRUE), -1);
  EXPECT_EQ(vm::DebugOutput(), c.message + "DMA: Wait faild dma channel 4\r\n");
  EXPECT_TRUE(Copied()) << "the transfer was started all the same";
  EXPECT_FALSE(Reg(DMA_DCSR(ch)) & DCSR_STOPIRQEN) << "no interrupt left enabled that nobody answers";
  if (c.exhaustSysIntr) {
    EXPECT_EQ(IoControls(), (std::vector<std::string>{"0x01010098 in 12", "0x01010098 in 4"}));
  }
  vm::ClearDebugOutput();
  vm::ClearTrace();
  // A failed chaining is tried again by the next waited start (here it succeeds); after any
  // later step the channel keeps failing its waits until it is released.
  LONG again = DMAStartShortTransferEx(ch, src_.physAddr, dst_.physAddr, 16,
                                       DCMD_INCSRCADDR | DCMD_INCTRGADDR, 0, TRUE);
  std::vector<int> slots = GateSlotsCalled();
  bool setUpAgain = !slots.empty() && slots.front() == 27;
  EXPECT_EQ(setUpAgain, c.retriedByNextWait);
  EXPECT_EQ(again, c.retriedByNextWait ? 1 : -1);
  EXPECT_EQ(vm::DebugOutput(), c.retriedByNextWait ? "" : "DMA: Wait faild dma channel 4\r\n");
  DMAReleaseChannel(ch);
  EXPECT_EQ(vm::InterruptChainLength(vm::kDmaIrq), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SetupFailures,
    ::testing::Values(
        SetupFailure{"chaining", {}, true, false, "LoadIntChainHandler failed!\r\n", true},
        SetupFailure{"sysintr", {}, false, true, "DMA: RequestSysInterrupt failed!\r\n", false},
        SetupFailure{"configuration", {25}, false, false,
                     "DMA Lib: KernelLibIoControlCompat call failed.\r\n", false},
        SetupFailure{"static_mapping", {9}, false, false, "", false},
        SetupFailure{"kernel_initialize", {23}, false, false, "", false}),
    [](const ::testing::TestParamInfo<SetupFailure>& i) { return std::string(i.param.what); });

TEST_F(Waits, OldTegraImageKeepsTheDuplicateAndSaysSoOnce) {
  DMADestroyTransferDescriptors(&chain_);
  DMAFreeBuffer(&src_);
  DMAFreeBuffer(&dst_);
  DMADeInit();
  BootModule(vm::kMainIdTegra2, 168);
  Prepare();
  LONG a = DMAAllocChannel(255), b = DMAAllocChannel(255);
  vm::ClearDebugOutput();
  size_t handles = vm::OpenHandleCount();
  EXPECT_EQ(DMAStartTransferEx(a, &chain_, 0, TRUE), 1);
  EXPECT_EQ(vm::DebugOutput(), "IntLib: please Update Image Version\n\r");
  EXPECT_EQ(vm::OpenHandleCount(), handles + 3) << "routine, event and the kernel's duplicate";
  vm::ClearDebugOutput();
  EXPECT_EQ(DMAStartTransferEx(b, &chain_, 0, TRUE), 1);
  EXPECT_EQ(vm::DebugOutput(), "");
  EXPECT_TRUE(Copied());
}

TEST_F(Waits, TegraImageWithSlot42ClosesTheDuplicateThere) {
  DMADestroyTransferDescriptors(&chain_);
  DMAFreeBuffer(&src_);
  DMAFreeBuffer(&dst_);
  DMADeInit();
  BootModule(vm::kMainIdTegra3, 172);
  Prepare();
  LONG a = DMAAllocChannel(255);
  size_t handles = vm::OpenHandleCount();
  vm::ClearTrace();
  EXPECT_EQ(DMAStartTransferEx(a, &chain_, 0, TRUE), 1);
  std::vector<int> slots = GateSlotsCalled();
  EXPECT_NE(std::find(slots.begin(), slots.end(), 42), slots.end()) << "closed through slot 42";
  EXPECT_EQ(vm::OpenHandleCount(), handles + 2);
}

TEST_F(Waits, ProcessIdentityWithAndWithoutTheSystemLibraryEntry) {
  EXPECT_EQ(vm::UserKDataWord(USER_KDATA_PROCESS_ID), GetCurrentProcessId());
  EXPECT_EQ(*reinterpret_cast<const volatile DWORD*>(PUserKData + USER_KDATA_PROCESS_ID),
            uint32_t(getpid()));
  vm::SetThreadPrivileged(true);
  EXPECT_EQ(*reinterpret_cast<const volatile DWORD*>(PUserKData + USER_KDATA_PROCESS_ID),
            vm::kKernelProcessId);
  EXPECT_EQ(vm::UserKDataWord(USER_KDATA_PROCESS_ID), vm::kKernelProcessId);
  vm::SetThreadPrivileged(false);

  vm::SetCoreDllFunctionPresent(u"__GetUserKData", false);
  LONG ch = DMAAllocChannel(255);
  size_t handles = vm::OpenHandleCount();
  EXPECT_EQ(DMAStartTransferEx(ch, &chain_, 0, TRUE), 1) << "identities from the data page";
  EXPECT_EQ(vm::OpenHandleCount(), handles + 2);
  EXPECT_TRUE(Copied());
  vm::SetCoreDllFunctionPresent(u"__GetUserKData", true);
}

// The configuration record the routine is given, seen by a stand-in for the generic routine.
GIISR_INFO g_seen;
DWORD SeenCreate() { return 1; }
BOOL SeenIoControl(DWORD, DWORD code, LPVOID in, DWORD size, LPVOID, DWORD, LPDWORD) {
  if (code != IOCTL_GIISR_INFO || size != sizeof g_seen) return FALSE;
  std::memcpy(&g_seen, in, sizeof g_seen);
  return TRUE;
}
DWORD SeenHandler(DWORD) {
  DWORD dint = READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(uintptr_t(g_seen.PortAddr)));
  return (dint & g_seen.Mask) ? g_seen.SysIntr : SYSINTR_CHAIN;
}

// "giisr.dll" replaced by a stand-in with the given configuration entry.
FARPROC g_standInIoControl;
void UseStandInGiisr(FARPROC ioControl) {
  g_standInIoControl = ioControl;
  vm::RegisterLibrary(u"giisr.dll", [](const std::u16string& n) -> FARPROC {
    if (n == u"CreateInstance") return reinterpret_cast<FARPROC>(&SeenCreate);
    if (n == u"IOControl") return g_standInIoControl;
    if (n == u"ISRHandler") return reinterpret_cast<FARPROC>(&SeenHandler);
    return nullptr;
  });
}

// A stand-in whose configuration binds the SYSINTR to an event of its own, as another driver
// might: the library's own InterruptInitialize then fails.
HANDLE g_otherEvent;
BOOL BindingIoControl(DWORD, DWORD code, LPVOID in, DWORD size, LPVOID, DWORD, LPDWORD) {
  if (code != IOCTL_GIISR_INFO || size != sizeof g_seen) return FALSE;
  std::memcpy(&g_seen, in, sizeof g_seen);
  g_otherEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  return InterruptInitialize(static_cast<const GIISR_INFO*>(in)->SysIntr, g_otherEvent, nullptr, 0);
}

TEST_F(Waits, FailedDirectInterruptInitializeSaysSoAndDoesNotWait) {
  UseStandInGiisr(reinterpret_cast<FARPROC>(&BindingIoControl));
  vm::SetThreadPrivileged(true);
  ASSERT_EQ(DMAAllocChannelEx(255, 1), 4);
  vm::ClearDebugOutput();
  EXPECT_EQ(DMAStartTransferEx(4, &chain_, 0, TRUE), -1);
  EXPECT_EQ(vm::DebugOutput(), "DMA Interrupt Initialize faild \r\nDMA: Wait faild dma channel 4\r\n");
  EXPECT_TRUE(Copied()) << "the transfer was started all the same";
  DMAReleaseChannel(4);
  CloseHandle(g_otherEvent);
  vm::SetThreadPrivileged(false);
}

TEST_F(Waits, ChannelFiveIsConfiguredForItsDintBit) {
  UseStandInGiisr(reinterpret_cast<FARPROC>(&SeenIoControl));
  ASSERT_EQ(DMAAllocChannelEx(255, 1), 4);
  ASSERT_EQ(DMAAllocChannelEx(255, 1), 5);
  EXPECT_EQ(DMAStartTransferEx(5, &chain_, 0, TRUE), 1);
  EXPECT_EQ(g_seen.Mask, 0x20u);
  EXPECT_EQ(g_seen.PortSize, 4u);
  EXPECT_EQ(g_seen.CheckPort, TRUE);
  EXPECT_EQ(g_seen.PortIsIO, FALSE);
  EXPECT_EQ(g_seen.UseMaskReg, FALSE);
  vm::SetThreadPrivileged(true);
  void* mapping = CreateStaticMapping(0x400000, 0x1000);
  vm::SetThreadPrivileged(false);
  EXPECT_EQ(g_seen.PortAddr, uint32_t(uintptr_t(mapping)) + 0xF0);
  EXPECT_NE(g_seen.SysIntr, 0u);
}

}  // namespace
