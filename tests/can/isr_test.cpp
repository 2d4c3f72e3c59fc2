// The CAN interrupt routine, called as the kernel calls it, against the SJA1000 model.
#include <gtest/gtest.h>

#include <cstring>

#include "host/device.h"
#include "host/interlocked.h"
#include "platform/interlocked.h"
#include "platform/interrupts.h"
#include "tests/can/can_bench.h"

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
  // Ring capacities the routine cannot address: 134217723 entries end 11 bytes below 2^32 from
  // address 0, so from the ring's own address; one more and the byte count itself wraps.
  struct Case {
    const char* what;
    DWORD code;
    DWORD size;
    bool nullInput;
    void (*edit)(CanIsrConfig&);
    DWORD ringCapacity;
  } cases[] = {
      {"code 1", 1, 32, false, nullptr, 8},
      {"size 28", 0, 28, false, nullptr, 8},
      {"size 36", 0, 36, false, nullptr, 8},
      {"no input", 0, 32, true, nullptr, 8},
      {"slot 8", 0, 32, false, [](CanIsrConfig& c) { c.slot = 8; }, 8},
      {"slot 0xFFFFFFFF", 0, 32, false, [](CanIsrConfig& c) { c.slot = 0xFFFFFFFFu; }, 8},
      {"no shared area", 0, 32, false, [](CanIsrConfig& c) { c.sharedArea = 0; }, 8},
      {"no address port", 0, 32, false, [](CanIsrConfig& c) { c.addressPort = 0; }, 8},
      {"no ring", 0, 32, false, [](CanIsrConfig& c) { c.rxRing = 0; }, 8},
      {"ring capacity 0", 0, 32, false, nullptr, 0},
      {"ring ends beyond 2^32", 0, 32, false, nullptr, 134217723u},
      {"ring byte count wraps", 0, 32, false, nullptr, 134217724u},
      {"ring capacity 0xFFFFFFFF", 0, 32, false, nullptr, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    CanIsrConfig other = Config(1);
    other.sysIntr = 0x30;
    other.dataPortOffset = 6;
    if (c.edit) c.edit(other);
    ring()->capacity = c.ringCapacity;
    DWORD returned = 0xAAAA;
    EXPECT_FALSE(IOControl(instance_, c.code, c.nullInput ? nullptr : &other, c.size, nullptr, 0,
                           &returned))
        << c.what;
    EXPECT_EQ(returned, 0u) << c.what;
  }
  EXPECT_FALSE(IOControl(instance_, 1, nullptr, 0, nullptr, 0, nullptr));  // no count address

  // The first configuration still holds: its SYSINTR, data port, shared area and ring.
  ring()->capacity = 8;
  vm::Sja1000RaiseEvents(0, 0x02);
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
  Receive({StdFrame(0x77, {1})});
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
  EXPECT_EQ(entry(0).identifier, 0x77u);
  EXPECT_EQ(shared_[CANISR_FLAGS_WORD(0)], 0x03u);
  EXPECT_TRUE(vm::GuestErrors().empty());
}

TEST_F(CanIsr, AnInstanceNotYetConfiguredTouchesNothing) {
  // The previous test's configuration of instance 0 must not carry over to the new instance.
  Configure(Config(1));
  DestroyInstance(instance_);
  instance_ = CreateInstance();
  ASSERT_EQ(instance_, 0u);
  vm::Sja1000RaiseEvents(0, 0x02);
  vm::ClearTrace();
  EXPECT_EQ(ISRHandler(instance_), 0u);
  for (const auto& t : vm::Trace())
    EXPECT_NE(t.kind, vm::TraceEntry::RegisterWrite) << "wrote 0x" << std::hex << t.address;
  EXPECT_EQ(shared_[CANISR_FLAGS_WORD(0)], 0u);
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

// The ring's size is taken from its head when the routine is configured; a head that says
// otherwise later, or places an index outside it, takes no frame.
TEST_F(CanIsr, ARingHeadThatDisagreesWithTheConfiguredRingTakesNoFrame) {
  struct Case {
    const char* what;
    DWORD entries;  // memory given for the ring, and its capacity at configuration
    DWORD capacity, writeIndex, readIndex;
  } cases[] = {
      {"capacity 16 over 2 entries, write index 5", 2, 16, 5, 0},
      // Entry 0xFFFFFFE0 of a ring that big lies 876 bytes below the ring, modulo 2^32.
      {"capacity near 2^32", 4, 0xFFFFFFF8u, 0xFFFFFFE0u, 0},
      {"capacity shrunk to 4 over 8 entries", 8, 4, 1, 0},
      {"capacity 0", 4, 0, 0, 0},
      {"write index at capacity", 4, 4, 4, 0},
      {"write index far beyond", 4, 4, 0x10000, 0},
      {"read index beyond", 4, 4, 1, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeRing(c.entries);
    Configure(Config(2));
    ring()->capacity = c.capacity;
    ring()->writeIndex = c.writeIndex;
    ring()->readIndex = c.readIndex;
    Receive({StdFrame(0x1, {1, 2, 3, 4, 5, 6, 7, 8}), StdFrame(0x2, {1})});
    EXPECT_EQ(ISRHandler(instance_), kSysIntr) << "the driver is told to repair its ring";
    EXPECT_EQ(ring()->overflow, 1u);
    EXPECT_EQ(ring()->writeIndex, c.writeIndex);
    for (DWORD k = 0; k < c.entries; ++k) EXPECT_EQ(entry(k).identifier, 0xEEEEEEEEu);
    EXPECT_TRUE(GuardIntact());
    EXPECT_EQ(vm::Sja1000PeekRegister(0, 29), 0) << "frames released all the same";
  }

  // Put right, the head takes frames again.
  ring()->capacity = 4;
  ring()->writeIndex = ring()->readIndex = 3;
  Receive({StdFrame(0x3, {3})});
  EXPECT_EQ(ISRHandler(instance_), 0u) << "one frame queued, below the threshold of 2";
  EXPECT_EQ(entry(3).identifier, 0x3u);
  EXPECT_EQ(ring()->writeIndex, 0u);
  EXPECT_TRUE(GuardIntact());
}

// A controller port with no working chip behind it: every read gives `value` for `reads` reads,
// then 0 (so that a routine without a bound ends at last and the test can fail instead of hang).
class StuckController : public vm::RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x0C900000u;
  static constexpr uint32_t kRecoverAfter = 200000;
  const char* Name() const override { return "stuck controller"; }
  uint32_t Base() const override { return kBase; }
  uint32_t Size() const override { return 0x100; }
  void Reset() override {}
  uint32_t Read(uint32_t offset, unsigned) override {
    ++accesses;
    if (accesses > kRecoverAfter) return 0;
    if (offset == 0) return 0xFFFF;
    return byIndex ? byIndex(latch) : 0xFFFF;
  }
  void Write(uint32_t offset, uint32_t value, unsigned) override {
    ++accesses;
    if (offset == 0) {
      latch = value & 0xFF;
      lastLatch = value;
    } else {
      if (latch == SJA_CMR && value == SJA_CMR_RRB) ++releases;
      if (latch == SJA_IER) lastIer = value;
    }
  }
  uint32_t (*byIndex)(uint32_t index) = nullptr;  // null: 0xFFFF everywhere
  uint32_t latch = 0, lastLatch = 0, lastIer = 0xDEAD, accesses = 0, releases = 0;
};

TEST_F(CanIsr, AnAbsentOrStuckControllerEndsTheInterruptAfterAFullFifoOfFrames) {
  static StuckController* stuck = [] {
    auto* block = new StuckController();
    vm::AddRegisterBlock(block);
    return block;
  }();
  BYTE* window = MapRegisters(StuckController::kBase);
  struct Case {
    const char* what;
    uint32_t (*byIndex)(uint32_t);
    DWORD flags;  // recorded in pendingFlags
    DWORD extended;
  } cases[] = {
      // 21 queued frames stay below the threshold of 30: the receive flag is not recorded, but
      // the bound wakes the driver.
      {"absent: every register 0xFF", nullptr, 0xFEu | CANISR_PENDING_RX_BOUND, 1},
      // Receive interrupt and a waiting frame for ever, a standard empty frame in the window.
      {"stuck receive buffer status",
       [](uint32_t index) -> uint32_t { return index == SJA_IR || index == SJA_SR ? 1 : 0; },
       CANISR_PENDING_RX_BOUND, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeRing(64);
    stuck->byIndex = c.byIndex;
    stuck->accesses = stuck->releases = 0;
    stuck->lastIer = 0xDEAD;
    shared_[CANISR_FLAGS_WORD(0)] = 0;
    shared_[CANISR_SHADOW_WORD(0)] = 0x06;
    CanIsrConfig cfg = Config(30);
    cfg.addressPort = static_cast<DWORD>(reinterpret_cast<uintptr_t>(window));
    Configure(cfg);  // the configuration reads no register, so it cannot hang on one
    EXPECT_EQ(stuck->accesses, 0u);

    EXPECT_EQ(ISRHandler(instance_), kSysIntr);
    EXPECT_EQ(stuck->releases, CANISR_MAX_FRAMES_PER_INTERRUPT);
    EXPECT_LT(stuck->accesses, 21u * 40u) << "far fewer accesses than a recovering port allows";
    EXPECT_EQ(shared_[CANISR_FLAGS_WORD(0)], c.flags);
    EXPECT_EQ(ring()->writeIndex, CANISR_MAX_FRAMES_PER_INTERRUPT);
    EXPECT_EQ(entry(20).extended, c.extended);
    EXPECT_EQ(entry(20).length, 0u);
    EXPECT_EQ(entry(21).identifier, 0xEEEEEEEEu);
    // It leaves as after any run: interrupt enable written back, the shadow selected.
    EXPECT_EQ(stuck->lastIer, c.byIndex ? 0u : 0xFFu);
    EXPECT_EQ(stuck->lastLatch, 0x06u);
    EXPECT_TRUE(GuardIntact());
  }
  stuck->byIndex = nullptr;
}

// A full FIFO is 21 frames of the shortest kind: all of them are taken in one run, and the run
// ends as usual, without the bound's flag.
TEST_F(CanIsr, AFullFifoOfEmptyFramesIsTakenInOneRunWithoutTheBoundsFlag) {
  MakeRing(32);
  Configure(Config(21));
  std::vector<vm::CanBusFrame> frames;
  for (uint32_t n = 0; n < 21; ++n) frames.push_back(StdFrame(0x100 + n, {}));
  Receive(frames);
  EXPECT_EQ(vm::Sja1000FifoFreeBytes(0), 1u);
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
  EXPECT_EQ(ring()->writeIndex, 21u);
  EXPECT_EQ(entry(20).identifier, 0x114u);
  EXPECT_EQ(shared_[CANISR_FLAGS_WORD(0)], 0x01u);
  EXPECT_EQ(vm::Sja1000PeekRegister(0, 29), 0);
}

// What the routine's barriers and interlocked steps let the driver see, observed at each one.
class CanIsrOrdering : public CanIsr {
 protected:
  void TearDown() override {
    vm::SetInterlockedObserver(nullptr, nullptr);
    CanIsr::TearDown();
  }
};

TEST_F(CanIsrOrdering, AFramesBytesAreInTheRingBeforeTheIndexThatPublishesIt) {
  MakeRing(8, 2, 2);
  Configure(Config(1));
  Receive({StdFrame(0x5A5, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8})});
  // At each barrier: whether entry 2 holds the whole frame, whether it is still untouched, and
  // the write index.
  struct Seen {
    bool complete, untouched;
    DWORD writeIndex;
  };
  struct Probe {
    const CanFrame* entry;
    const CanRxRing* ring;
    std::vector<Seen> seen;
  } probe{&entry(2), ring(), {}};
  vm::SetInterlockedObserver(
      [](vm::InterlockedOp op, volatile LONG*, void* context) {
        if (op != vm::InterlockedOp::Barrier) return;
        auto* p = static_cast<Probe*>(context);
        const CanFrame& e = *p->entry;
        bool complete = e.identifier == 0x5A5 && e.length == 8 && e.extended == 0;
        for (int i = 0; i < 8; ++i) complete = complete && e.data[i] == 0xA1 + i;
        const bool untouched = e.identifier == 0xEEEEEEEEu && e.data[7] == kGuard;
        p->seen.push_back({complete, untouched, p->ring->writeIndex});
      },
      &probe);
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
  vm::SetInterlockedObserver(nullptr, nullptr);
  EXPECT_EQ(ring()->writeIndex, 3u);

  // In order: a barrier after the head was read and before the entry is written, and one after
  // the entry is whole and before the index moves.
  size_t before = probe.seen.size(), after = probe.seen.size();
  for (size_t i = 0; i < probe.seen.size(); ++i) {
    if (before == probe.seen.size() && probe.seen[i].untouched && probe.seen[i].writeIndex == 2)
      before = i;
    if (before < i && probe.seen[i].complete && probe.seen[i].writeIndex == 2) after = i;
  }
  EXPECT_LT(before, probe.seen.size()) << "no barrier between reading the head and the entry";
  EXPECT_LT(after, probe.seen.size()) << "no barrier between the entry and its index";
}

TEST_F(CanIsrOrdering, FlagsSetWhileTheDriverClearsAreNeitherLostNorGivenTwice) {
  Configure(Config(1));
  shared_[CANISR_FLAGS_WORD(0)] = 0x04;  // from an earlier wake-up, not yet taken
  struct Driver {
    volatile DWORD* word;
    DWORD taken = 0;
    int clears = 0;
  } driver{&shared_[CANISR_FLAGS_WORD(0)]};
  // The driver takes and clears the word just as the routine is about to update it.
  vm::SetInterlockedObserver(
      [](vm::InterlockedOp op, volatile LONG* target, void* context) {
        auto* d = static_cast<Driver*>(context);
        if (op != vm::InterlockedOp::CompareExchange || target != (volatile LONG*)d->word ||
            d->clears)
          return;
        ++d->clears;
        d->taken = static_cast<DWORD>(InterlockedExchange((volatile LONG*)d->word, 0));
      },
      &driver);
  vm::Sja1000RaiseEvents(0, 0x02);
  EXPECT_EQ(ISRHandler(instance_), kSysIntr);
  vm::SetInterlockedObserver(nullptr, nullptr);
  EXPECT_EQ(driver.clears, 1) << "the flags are not set with an interlocked step";
  EXPECT_EQ(driver.taken, 0x04u);
  EXPECT_EQ(shared_[CANISR_FLAGS_WORD(0)], 0x02u) << "the new flag kept, the taken one not again";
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
