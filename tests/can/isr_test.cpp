// The CAN interrupt routine, called as the kernel calls it, against the SJA1000 model.
#include <gtest/gtest.h>

#include <cstring>

#include "host/device.h"
#include "platform/interrupts.h"
#include "tests/can/can_bench.h"

extern "C" {
DWORD CreateInstance(void);
void DestroyInstance(DWORD instance);
BOOL IOControl(DWORD instance, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
               DWORD outSize, LPDWORD bytesReturned);
DWORD ISRHandler(DWORD instance);
}

namespace {

TEST(CanIsrInstances, EightInstancesThenRefusalAndTheLowestFreeNumberIsReused) {
  vm::Boot(vm::ModuleConfig());
  for (DWORD i = 0; i < 8; ++i) EXPECT_EQ(CreateInstance(), i);
  EXPECT_EQ(CreateInstance(), 0xFFFFFFFFu);
  DestroyInstance(8);           // out of range: no change
  DestroyInstance(0xFFFFFFFFu);
  EXPECT_EQ(CreateInstance(), 0xFFFFFFFFu);
  DestroyInstance(3);
  DestroyInstance(3);           // already free: no change
  DestroyInstance(5);
  EXPECT_EQ(CreateInstance(), 3u);
  EXPECT_EQ(CreateInstance(), 5u);
  EXPECT_EQ(CreateInstance(), 0xFFFFFFFFu);
  for (DWORD i = 0; i < 8; ++i) DestroyInstance(i);  // the next test starts with none
}

TEST(CanIsrInstances, TheCachedRegionReadOnDestroyIsTheModulesRam) {
  vm::Boot(vm::ModuleConfig());
  const uint32_t ramBase = vm::Config().ramBase;
  ASSERT_EQ(static_cast<const volatile void*>(KernelCachedRegionBase()),
            vm::PhysToHost(ramBase, KERNEL_CACHED_REGION_MIN_BYTES));
  DWORD marker = 0x5A5A1234;
  ASSERT_TRUE(vm::PhysWrite(ramBase + KERNEL_CACHED_REGION_MIN_BYTES - 4, &marker, 4));
  EXPECT_EQ(KernelCachedRegionBase()[KERNEL_CACHED_REGION_MIN_BYTES / 4 - 1], marker);
  DestroyInstance(CreateInstance());
}

class CanIsr : public CanBench {
 protected:
  void SetUp() override {
    CanBench::SetUp();
    instance_ = CreateInstance();
    ASSERT_EQ(instance_, 0u);
  }
  void TearDown() override { DestroyInstance(instance_); }
  void Configure(const CanIsrConfig& c) {
    DWORD returned = 0xAAAA;
    ASSERT_TRUE(IOControl(instance_, 0, const_cast<CanIsrConfig*>(&c), sizeof c, nullptr, 0,
                          &returned));
    EXPECT_EQ(returned, 0u);
  }
  DWORD instance_ = 0;
};

TEST_F(CanIsr, RefusedConfigurationsChangeNothingAndStillReportZeroBytes) {
  Configure(Config(1));
  struct Case {
    const char* what;
    DWORD code;
    DWORD size;
    bool nullInput;
    DWORD slot;
  } cases[] = {
      {"code 1", 1, 32, false, 0},       {"size 28", 0, 28, false, 0},
      {"size 36", 0, 36, false, 0},      {"no input", 0, 32, true, 0},
      {"slot 8", 0, 32, false, 8},       {"slot 0xFFFFFFFF", 0, 32, false, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    CanIsrConfig other = Config(1, c.slot);
    other.sysIntr = 0x30;
    DWORD returned = 0xAAAA;
    EXPECT_FALSE(IOControl(instance_, c.code, c.nullInput ? nullptr : &other, c.size, nullptr, 0,
                           &returned))
        << c.what;
    EXPECT_EQ(returned, 0u) << c.what;
  }
  EXPECT_FALSE(IOControl(instance_, 1, nullptr, 0, nullptr, 0, nullptr));  // no count address

  // The first configuration still holds: a transmit interrupt returns its SYSINTR.
  vm::Sja1000RaiseEvents(0, 0x02);
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
}

TEST_F(CanIsr, ThreeFramesBelowOrAtTheThreshold) {
  struct Case {
    DWORD threshold;
    DWORD result;
    DWORD flags;
  } cases[] = {{4, 0, 0}, {3, kSysIntr, 0x01}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    MakeRing(8);
    shared_[CANISR_FLAGS_WORD(0)] = 0;
    Configure(Config(c.threshold));
    Receive({StdFrame(0x100, {1}), StdFrame(0x101, {2, 3}), StdFrame(0x7FF, {})});
    EXPECT_EQ(ISRHandler(instance_), c.result);
    EXPECT_EQ(ring()->writeIndex, 3u);
    EXPECT_EQ(shared_[CANISR_FLAGS_WORD(0)], c.flags);
    EXPECT_EQ(ring()->overflow, 0u);
    EXPECT_EQ(vm::Sja1000PeekRegister(0, SJA_SR) & SJA_SR_RBS, 0) << "every frame released";
    EXPECT_EQ(entry(0).identifier, 0x100u);
    EXPECT_EQ(entry(1).identifier, 0x101u);
    EXPECT_EQ(entry(1).length, 2u);
    EXPECT_EQ(entry(1).data[0], 2);
    EXPECT_EQ(entry(1).data[1], 3);
    EXPECT_EQ(entry(2).identifier, 0x7FFu);
    EXPECT_EQ(entry(2).length, 0u);
    EXPECT_EQ(entry(3).identifier, 0xEEEEEEEEu) << "no fourth entry";
    EXPECT_TRUE(GuardIntact());
  }
}

TEST_F(CanIsr, AFullRingDropsTheFrameMarksOverflowAndCarriesOn) {
  MakeRing(4, 3, 0);  // three frames queued: one entry free
  Configure(Config(8));
  Receive({StdFrame(0x123, {0xAA}), StdFrame(0x124, {0xBB})});
  EXPECT_EQ(ISRHandler(instance_), 0u);
  EXPECT_EQ(ring()->overflow, 1u);
  EXPECT_EQ(ring()->writeIndex, 3u);
  EXPECT_EQ(entry(3).identifier, 0xEEEEEEEEu);
  EXPECT_EQ(vm::Sja1000PeekRegister(0, 29), 0) << "both dropped frames released";

  // Once the driver has taken two frames, the next frame is stored again; overflow stays set.
  ring()->readIndex = 2;
  Receive({StdFrame(0x125, {0xCC})});
  ISRHandler(instance_);
  EXPECT_EQ(ring()->writeIndex, 0u) << "wraps at capacity";
  EXPECT_EQ(entry(3).identifier, 0x125u);
  EXPECT_EQ(ring()->overflow, 1u);
  EXPECT_TRUE(GuardIntact());
}

TEST_F(CanIsr, FrameFormats) {
  struct Case {
    const char* what;
    vm::CanBusFrame frame;
    DWORD extended, identifier, remote, length, bytes;
  };
  auto ext = [](uint32_t id, std::vector<uint8_t> data) {
    vm::CanBusFrame f = StdFrame(id, data);
    f.extended = true;
    return f;
  };
  auto remote = [](vm::CanBusFrame f, uint8_t dlc) {
    f.remote = true;
    f.dlc = dlc;
    return f;
  };
  auto dlc = [](vm::CanBusFrame f, uint8_t code) {
    f.dlc = code;
    return f;
  };
  const std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  Case cases[] = {
      {"extended 0x2468ACF, 8 bytes", ext(0x2468ACF, eight), 1, 0x2468ACF, 0, 8, 8},
      {"extended all ones", ext(0x1FFFFFFF, {9}), 1, 0x1FFFFFFF, 0, 1, 1},
      {"standard 0x555", StdFrame(0x555, {0x10, 0x20, 0x30}), 0, 0x555, 0, 3, 3},
      {"standard remote, code 5", remote(StdFrame(0x123, {}), 5), 0, 0x123, 1, 0, 0},
      {"extended remote, code 8", remote(ext(0x12345, {}), 8), 1, 0x12345, 1, 0, 0},
      {"code 9 carries 8", dlc(StdFrame(0x10, eight), 9), 0, 0x10, 0, 9, 8},
      {"code 15 carries 8, extended", dlc(ext(0x10, eight), 15), 1, 0x10, 0, 15, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeRing(2);  // one frame fits; a second entry would be the guard's business
    Configure(Config(1));
    Receive({c.frame});
    vm::ClearTrace();
    EXPECT_EQ(ISRHandler(instance_), kSysIntr);
    // Data registers selected: exactly the bytes carried, never beyond the eighth.
    const uint32_t firstData = c.extended ? 21 : 19;
    int dataSelects = 0;
    for (const auto& t : vm::Trace())
      if (t.kind == vm::TraceEntry::RegisterWrite && t.address == vm::Sja1000Base(0) &&
          t.value >= firstData && t.value <= 28)
        ++dataSelects;
    EXPECT_EQ(dataSelects, static_cast<int>(c.bytes));
    const CanFrame& e = entry(0);
    EXPECT_EQ(e.extended, c.extended);
    EXPECT_EQ(e.identifier, c.identifier);
    EXPECT_EQ(e.remote, c.remote);
    EXPECT_EQ(e.length, c.length);
    EXPECT_EQ(e.reserved0, 0u);
    EXPECT_EQ(e.reserved1, 0u);
    EXPECT_EQ(e.reserved2, 0u);
    for (DWORD i = 0; i < 8; ++i)
      EXPECT_EQ(e.data[i], i < c.bytes ? c.frame.data[i] : kGuard) << "byte " << i;
    EXPECT_EQ(entry(1).extended, 0xEEEEEEEEu) << "nothing stored past the frame";
    EXPECT_TRUE(GuardIntact());
    EXPECT_EQ(vm::Sja1000PeekRegister(0, 29), 0);
  }
}

TEST_F(CanIsr, EventFlagsWakeTheDriverOnlyForTransmitErrorWarningAndOverrun) {
  struct Case {
    uint8_t raised;
    DWORD result;
    DWORD recorded;
  } cases[] = {{0x02, kSysIntr, 0x02}, {0x04, kSysIntr, 0x04}, {0x08, kSysIntr, 0x08},
               {0x10, 0, 0},           {0xF0, 0, 0},           {0x12, kSysIntr, 0x12}};
  Configure(Config(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raised);
    Reg(SJA_IER, 0xFF);
    shared_[CANISR_FLAGS_WORD(0)] = 0x100;  // the driver's earlier flags accumulate
    vm::Sja1000RaiseEvents(0, c.raised);
    EXPECT_EQ(ISRHandler(instance_), c.result);
    EXPECT_EQ(shared_[CANISR_FLAGS_WORD(0)], 0x100u | c.recorded);
    EXPECT_EQ(ring()->writeIndex, 0u) << "no frame read";
  }

  // A frame waits, but the flags carry no receive interrupt: the routine leaves it alone.
  Reg(SJA_IER, 0x0E);
  Receive({StdFrame(0x321, {1})});
  shared_[CANISR_FLAGS_WORD(0)] = 0;
  vm::Sja1000RaiseEvents(0, 0x02);
  vm::ClearTrace();
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
  EXPECT_EQ(shared_[CANISR_FLAGS_WORD(0)], 0x02u);
  EXPECT_EQ(ring()->writeIndex, 0u);
  EXPECT_EQ(vm::Sja1000PeekRegister(0, 29), 1) << "the frame is still in the controller";
  for (const auto& t : vm::Trace()) {
    if (t.kind == vm::TraceEntry::RegisterWrite && t.address == vm::Sja1000Base(0)) {
      EXPECT_TRUE(t.value == SJA_IR || t.value == SJA_IER || t.value == 0) << t.value;
    }
  }
}

TEST_F(CanIsr, AtExitTheAddressPortHoldsTheShadowAndInterruptsAreEnabledAsAtEntry) {
  for (uint8_t ier : {0x0F, 0x0B, 0x01}) {
    SCOPED_TRACE(ier);
    Configure(Config(1, 5));
    shared_[CANISR_SHADOW_WORD(5)] = 0x06;  // the driver had selected bus timing 0
    Reg(SJA_IER, ier);
    Receive({StdFrame(0x42, {7})});
    ISRHandler(instance_);
    EXPECT_EQ(vm::Sja1000AddressLatch(0), 0x06);
    EXPECT_EQ(vm::Sja1000PeekRegister(0, SJA_IER), ier);
    EXPECT_EQ(ring()->writeIndex, 1u);
    MakeRing(8);
  }
}

// One access to a controller port, as the register trace shows it.
struct Access {
  bool write;
  bool dataPort;
  uint32_t value;  // written (reads: not compared)
  unsigned width;
  bool operator==(const Access& o) const {
    return write == o.write && dataPort == o.dataPort && width == o.width &&
           (!write || value == o.value);
  }
};
void PrintTo(const Access& a, std::ostream* os) {
  *os << (a.write ? "write " : "read ") << (a.dataPort ? "data" : "address") << "/" << a.width;
  if (a.write) *os << " " << a.value;
}

// The controller accesses of whole runs, in order: every register selected once per access,
// 16-bit accesses throughout except the byte read of the frame information.
TEST_F(CanIsr, EachRunSelectsEveryRegisterOnceWithSixteenBitPortAccesses) {
  auto sel = [](uint32_t index) { return Access{true, false, index, 16}; };
  auto rd = [](unsigned width = 16) { return Access{false, true, 0, width}; };
  auto wr = [](uint32_t value) { return Access{true, true, value, 16}; };
  const uint32_t base = vm::Sja1000Base(0);
  auto accesses = [&] {
    std::vector<Access> out;
    for (const auto& t : vm::Trace()) {
      if (t.kind != vm::TraceEntry::RegisterRead && t.kind != vm::TraceEntry::RegisterWrite)
        continue;
      if (t.address != base && t.address != base + 4) continue;
      out.push_back(Access{t.kind == vm::TraceEntry::RegisterWrite, t.address == base + 4, t.value,
                           t.width});
    }
    return out;
  };
  Configure(Config(1, 2));
  shared_[CANISR_SHADOW_WORD(2)] = 0x06;

  // A transmit interrupt alone.
  vm::Sja1000RaiseEvents(0, 0x02);
  vm::ClearTrace();
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
  EXPECT_EQ(accesses(), (std::vector<Access>{sel(3), rd(), sel(4), rd(), wr(0), sel(4),
                                             wr(0x0F), sel(0x06)}));

  // One standard frame with one data byte.
  Receive({StdFrame(0x42, {7})});
  vm::ClearTrace();
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
  EXPECT_EQ(accesses(),
            (std::vector<Access>{sel(3), rd(), sel(4), rd(), wr(0),                  // entry
                                 sel(2), rd(), sel(16), rd(8), sel(17), rd(), sel(18), rd(),
                                 sel(19), rd(), sel(1), wr(4), sel(2), rd(),          // the frame
                                 sel(4), wr(0x0F), sel(0x06)}));                      // exit
}

TEST_F(CanIsr, ARingHeadOutsideItsCapacityNeverLetsTheRoutineWriteOutsideTheRing) {
  struct Case {
    const char* what;
    DWORD capacity, writeIndex, readIndex;
  } cases[] = {{"capacity 0", 0, 0, 0},
               {"writeIndex at capacity", 4, 4, 0},
               {"writeIndex far beyond", 4, 0x10000, 0},
               {"readIndex beyond", 4, 1, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeRing(4, c.writeIndex, c.readIndex);
    ring()->capacity = c.capacity;
    Configure(Config(2));
    Receive({StdFrame(0x1, {1, 2, 3, 4, 5, 6, 7, 8}), StdFrame(0x2, {1})});
    EXPECT_EQ(ISRHandler(instance_), kSysIntr) << "the driver is told to repair its ring";
    EXPECT_EQ(ring()->overflow, 1u);
    EXPECT_EQ(ring()->writeIndex, c.writeIndex);
    for (DWORD k = 0; k < 4; ++k) EXPECT_EQ(entry(k).identifier, 0xEEEEEEEEu);
    EXPECT_TRUE(GuardIntact());
    EXPECT_EQ(vm::Sja1000PeekRegister(0, 29), 0) << "frames released all the same";
  }
}

// A free-running 32-bit counter that moves `step` counts at every read.
class StepCounter : public vm::RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x0C800000u;
  const char* Name() const override { return "test counter"; }
  uint32_t Base() const override { return kBase; }
  uint32_t Size() const override { return 4; }
  void Reset() override { reads.clear(); }
  uint32_t Read(uint32_t, unsigned) override {
    reads.push_back(value);
    uint32_t v = value;
    value += step;
    return v;
  }
  void Write(uint32_t, uint32_t, unsigned) override {}
  uint32_t value = 0, step = 1;
  std::vector<uint32_t> reads;
};

StepCounter* Counter() {
  static StepCounter* c = [] {
    auto* block = new StepCounter();
    vm::AddRegisterBlock(block);
    return block;
  }();
  return c;
}

TEST_F(CanIsr, EntryDelayWaitsMoreThan420CountsAlsoAcrossTheWrap) {
  StepCounter* counter = Counter();
  BYTE* window = MapRegisters(StepCounter::kBase);
  struct Case {
    const char* what;
    uint32_t start, step;
  } cases[] = {{"plain", 1000, 1},        {"coarse steps", 5000, 7},
               {"wraps", 0xFFFFFF00u, 3}, {"start + 420 just overflows", 0xFFFFFE5Cu, 1},
               {"starts at the top", 0xFFFFFFFFu, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    counter->value = c.start;
    counter->step = c.step;
    counter->reads.clear();
    CanIsrConfig cfg = Config(1);
    cfg.delayCounter = static_cast<DWORD>(reinterpret_cast<uintptr_t>(window));
    Configure(cfg);
    vm::Sja1000RaiseEvents(0, 0x02);
    EXPECT_EQ(ISRHandler(instance_), kSysIntr);
    ASSERT_GE(counter->reads.size(), 2u);
    const uint32_t first = counter->reads.front();
    const uint32_t last = counter->reads.back();
    const uint32_t beforeLast = counter->reads[counter->reads.size() - 2];
    EXPECT_GT(last - first, 420u);
    EXPECT_LE(beforeLast - first, 420u) << "the wait ends at the first read past 420 counts";
  }

  // A counter that never moves ends the wait all the same.
  counter->step = 0;
  counter->reads.clear();
  CanIsrConfig stuck = Config(1);
  stuck.delayCounter = static_cast<DWORD>(reinterpret_cast<uintptr_t>(window));
  Configure(stuck);
  vm::Sja1000RaiseEvents(0, 0x02);
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
  EXPECT_EQ(counter->reads.size(), CANISR_ENTRY_DELAY_MAX_READS + 1);

  // Without a counter nothing is read and the routine runs at once.
  counter->reads.clear();
  Configure(Config(1));
  vm::Sja1000RaiseEvents(0, 0x02);
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
  EXPECT_TRUE(counter->reads.empty());
}

TEST_F(CanIsr, ADataPortFurtherAwayIsReachedThroughTheConfiguredOffset) {
  vm::Sja1000SetDataPortOffset(0, 4);  // the board wires the data port 8 bytes up
  CanIsrConfig c = Config(1);
  c.dataPortOffset = 4;
  Configure(c);
  // Interrupt enable still set from the bench's set-up, through the old wiring.
  Receive({StdFrame(0x321, {0x55})});
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
  EXPECT_EQ(entry(0).identifier, 0x321u);
  EXPECT_EQ(entry(0).data[0], 0x55);
  EXPECT_TRUE(vm::GuestErrors().empty());
}

}  // namespace
