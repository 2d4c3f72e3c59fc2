// Register windows, physical ranges, kept pages and physical memory.
#include "core_fixture.h"
#include "platform/kernel.h"
#include "platform/registers.h"

using coretest::Addr;
using coretest::CoreTest;
using coretest::GateShape;
using coretest::KernelCalls;
using Shape = std::vector<std::pair<uint32_t, uint32_t>>;

namespace {

// One VirtualCopy call. For physical memory the source is the address divided by 256; for kernel
// memory it is the plain address.
struct Copy {
  uint32_t destination, source, size, protect;
  bool operator==(const Copy& o) const {
    return destination == o.destination && source == o.source && size == o.size &&
           protect == o.protect;
  }
};
// Lets a failed comparison print its copies in hexadecimal.
std::ostream& operator<<(std::ostream& os, const Copy& c) {
  return os << std::hex << "{0x" << c.destination << ", 0x" << c.source << ", 0x" << c.size
            << ", 0x" << c.protect << "}";
}

// The virtual copies made for the caller: directly, or by the OEM layer for a kind 1 request.
std::vector<Copy> Copies() {
  std::vector<Copy> out;
  for (const auto& args : KernelCalls("VirtualCopy")) {
    // A short record is reported as a failure, and the size check below then keeps the indexing
    // inside the vector.
    EXPECT_GE(args.size(), 4u);
    if (args.size() >= 4) out.push_back({args[0], args[1], args[2], args[3]});
  }
  return out;
}

// Sizes of the reservations made (VirtualAlloc(address, size, type, protect) = result), in order.
std::vector<uint32_t> Reservations() {
  // The result is recorded after the four arguments, so args[4] is the reserved address. A failed
  // reservation has 0 there and is left out.
  std::vector<uint32_t> out;
  for (const auto& args : KernelCalls("VirtualAlloc"))
    if (args.size() == 5 && args[4] != 0) out.push_back(args[1]);
  return out;
}

uint8_t* Bytes(LPVOID p) { return static_cast<uint8_t*>(p); }

// Most tests run once per mode, because a privileged thread calls the kernel directly while a user
// mode thread goes through the gate.
const bool kModes[] = {false, true};
const char* ModeName(bool privileged) { return privileged ? "privileged" : "user mode"; }

}  // namespace

// A register window is two pages long and starts at the page holding the address; the returned
// pointer is rounded down to a word. For 0x4134000E the page is 0x41340000, the source is
// 0x41340000 / 256 = 0x413400, and the offset 0xE becomes 0xC.
TEST_F(CoreTest, RegisterWindowOffsetsAndPages) {
  // The copy's source is the physical page / 256.
  struct Case {
    uint32_t physical;
    uint32_t offset;  // of the returned address in the window
    uint32_t source;
  } cases[] = {{0x41340000, 0, 0x413400},
               {0x4134000E, 0xC, 0x413400},
               {0x41340FFF, 0xFFC, 0x413400},
               {0x40A01010, 0x10, 0x40A010},
               {0x7000A034, 0x34, 0x7000A0}};
  for (bool privileged : kModes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << "0x" << c.physical << " " << ModeName(privileged));
      Boot(vm::ModuleConfig(), privileged);
      vm::ClearTrace();
      LPVOID reg = MapRegisterWindow(c.physical);
      ASSERT_NE(reg, nullptr);
      // Taking the expected offset off the result must land on a page boundary, which proves the
      // offset before the window is compared with the copy's destination.
      uint32_t window = Addr(reg) - c.offset;
      EXPECT_EQ(window & 0xFFFu, 0u);
      EXPECT_EQ(Reservations(), std::vector<uint32_t>{0x2000});
      EXPECT_EQ(Copies(), (std::vector<Copy>{{window, c.source, 0x2000, 0x604}}));
      EXPECT_EQ(vm::ReservationCount(), 1u);
      // Any address in the first page releases the whole window.
      EXPECT_TRUE(UnmapRegisterWindow(reinterpret_cast<LPVOID>(window + 0xABC)));
      EXPECT_EQ(vm::ReservationCount(), 0u);
    }
  }
}

// The address is near the end of its page, so small steps from it cross into the second page. The
// index counts 4-byte words: reg + 3 is 12 bytes on, at 0x4C001004.
TEST_F(CoreTest, RegisterWindowReachesBothPagesOfTheBlock) {
  for (bool privileged : kModes) {
    SCOPED_TRACE(ModeName(privileged));
    Boot(vm::ModuleConfig(), privileged);
    auto* reg = static_cast<volatile ULONG*>(MapRegisterWindow(0x4C000FF8));
    ASSERT_NE(reg, nullptr);
    WRITE_REGISTER_ULONG(reg, 0x11111111);      // 0x4C000FF8
    WRITE_REGISTER_ULONG(reg + 3, 0x22222222);  // 0x4C001004, the second page
    EXPECT_EQ(vm::PeekRegister(0x4C000FF8), 0x11111111u);
    EXPECT_EQ(vm::PeekRegister(0x4C001004), 0x22222222u);
    vm::PokeRegister(0x4C001FFC, 0x33333333);
    // 0x401 words are 0x1004 bytes, and 0x4C000FF8 + 0x1004 = 0x4C001FFC, the last word of the
    // window.
    EXPECT_EQ(READ_REGISTER_ULONG(reg + 0x401), 0x33333333u);
    EXPECT_TRUE(UnmapRegisterWindow(const_cast<ULONG*>(reg)));
    EXPECT_TRUE(vm::GuestErrors().empty());
  }
}

// A reservation or copy that fails leaves nothing reserved; sizes that wrap map nothing.
TEST_F(CoreTest, MappingFailuresLeaveNothingReserved) {
  // The fault and skip fields count only when inject is true. The skip value is how many matching
  // operations succeed first: with 1, the first piece of the range is copied and the second fails,
  // so the cleanup has a half-filled reservation to release. The wrapping row needs no fault,
  // since 0x40000800 + 0xFFFFF900 passes 32 bits and would end at 0x40000100, below its start.
  struct Case {
    const char* name;
    bool inject;
    vm::Fault fault;
    int skip;
    LPVOID (*map)();
  } cases[] = {
      {"window, reservation", true, vm::Fault::Reserve, 0,
       [] { return MapRegisterWindow(0x41300000); }},
      {"window, copy", true, vm::Fault::VirtualCopy, 0,
       [] { return MapRegisterWindow(0x41300000); }},
      {"range, reservation", true, vm::Fault::Reserve, 0,
       [] { return MapPhysicalRange(0xA0000000, 0x3000000); }},
      {"range, first piece", true, vm::Fault::VirtualCopy, 0,
       [] { return MapPhysicalRange(0xA0000000, 0x3000000); }},
      {"range, second piece", true, vm::Fault::VirtualCopy, 1,
       [] { return MapPhysicalRange(0xA0000000, 0x3000000); }},
      {"range wrapping the address space", false, vm::Fault::Reserve, 0,
       [] { return MapPhysicalRange(0x40000800, 0xFFFFF900); }},
  };
  for (bool privileged : kModes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << ModeName(privileged));
      Boot(vm::ModuleConfig(), privileged);
      // Opened before the fault is set, so that nothing the opening does can use up the fault or
      // show in the trace.
      OpenKernelGate();
      vm::ClearTrace();
      if (c.inject) vm::InjectFault(c.fault, c.skip);
      EXPECT_EQ(c.map(), nullptr);
      EXPECT_EQ(vm::ReservationCount(), 0u);
      // Reservations() omits failed attempts, so a refused reservation expects no VirtualFree, and
      // a failed copy expects one.
      EXPECT_EQ(KernelCalls("VirtualFree").size(), Reservations().size())
          << "every reservation made is released";
      vm::ClearFaults();
    }
  }
}

// A copy covers at most 32 MB here, so 0x3000000 bytes take one of 0x2000000 and one of 0x1000000.
// The second source is 0xA2000000 / 256 = 0xA20000. Both pieces lie in a single reservation, so
// one release frees them together.
TEST_F(CoreTest, PhysicalRangeOf48MegabytesInTwoPieces) {
  for (bool privileged : kModes) {
    SCOPED_TRACE(ModeName(privileged));
    Boot(vm::ModuleConfig(), privileged);
    vm::ClearTrace();
    LPVOID range = MapPhysicalRange(0xA0000000, 0x3000000);
    ASSERT_NE(range, nullptr);
    uint32_t base = Addr(range);
    EXPECT_EQ(Reservations(), std::vector<uint32_t>{0x3000000});
    EXPECT_EQ(Copies(), (std::vector<Copy>{{base, 0xA00000, 0x2000000, 0x604},
                                           {base + 0x2000000, 0xA20000, 0x1000000, 0x604}}));
    // The second piece is the second 32 MB of the physical range.
    const uint32_t pattern = 0xC0FFEE00u;
    std::memcpy(Bytes(range) + 0x2000010, &pattern, 4);
    uint32_t seen = 0;
    ASSERT_TRUE(vm::PhysRead(0xA2000010, &seen, 4));
    EXPECT_EQ(seen, pattern);
    EXPECT_TRUE(UnmapRegisterWindow(range));
    EXPECT_EQ(vm::ReservationCount(), 0u);
  }
}

// Only 16 bytes are asked for, but from offset 0xFF8 they end at 0x1008, so two pages must be
// reserved and copied. The write at reg + 3 lands in the second, at 0x40001FF8 + 0xC = 0x40002004.
TEST_F(CoreTest, PhysicalRangeCrossingAPage) {
  LPVOID range = MapPhysicalRange(0x40001FF8, 0x10);
  ASSERT_NE(range, nullptr);
  uint32_t base = Addr(range) - 0xFF8;
  EXPECT_EQ(Reservations(), std::vector<uint32_t>{0x2000});
  EXPECT_EQ(Copies(), (std::vector<Copy>{{base, 0x400010, 0x2000, 0x604}}));
  auto* reg = static_cast<volatile ULONG*>(range);
  WRITE_REGISTER_ULONG(reg + 3, 0x5A5A5A5A);
  EXPECT_EQ(vm::PeekRegister(0x40002004), 0x5A5A5A5Au);
}

TEST_F(CoreTest, KernelRangeMapsKernelPagesUncached) {
  // The memory is allocated while privileged to get a kernel address, then the thread drops to
  // user mode to map it.
  Boot(vm::ModuleConfig(), /*privileged=*/true);
  DWORD phys = 0;
  LPVOID kernel = AllocPhysMem(0x2000, PAGE_READWRITE, 0, 0, &phys);
  ASSERT_NE(kernel, nullptr);
  vm::SetThreadPrivileged(false);
  vm::ClearTrace();
  // Offset 0x1006 lies in the second page, at 6, which rounds down to 4. The copy therefore starts
  // at kernel + 0x1000, and the word written appears at phys + 0x1004. The source is a virtual
  // address, not divided by 256, and the protection lacks the 0x400 that physical sources carry.
  LPVOID mapped = MapKernelRange(Addr(kernel) + 0x1006, 0x10);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(Addr(mapped) & 0xFFFu, 0x4u) << "the offset is rounded down to a word";
  EXPECT_EQ(Copies(),
            (std::vector<Copy>{{Addr(mapped) & ~0xFFFu, Addr(kernel) + 0x1000, 0x1000, 0x204}}));
  const uint32_t pattern = 0x600DF00Du;
  std::memcpy(mapped, &pattern, 4);
  uint32_t seen = 0;
  ASSERT_TRUE(vm::PhysRead(phys + 0x1004, &seen, 4));
  EXPECT_EQ(seen, pattern);
  EXPECT_TRUE(UnmapRegisterWindow(mapped));
}

// A kept page is looked up by its page address and its cached value together. A match returns the
// existing window plus the exact offset, with no new reservation or copy; unlike a register
// window, the offset is not rounded to a word.
TEST_F(CoreTest, KeptPagesAreReusedPerPageAndCachedValue) {
  for (bool privileged : kModes) {
    SCOPED_TRACE(ModeName(privileged));
    Boot(vm::ModuleConfig(), privileged);
    OpenKernelGate();
    vm::ClearTrace();
    LPVOID a = MapPhysicalPage(0x40A00010, 0);
    ASSERT_NE(a, nullptr);
    uint32_t window = Addr(a) - 0x10;
    EXPECT_EQ(Addr(MapPhysicalPage(0x40A00FFE, 0)), window + 0xFFE) << "exact offset, same window";
    EXPECT_EQ(Copies(), (std::vector<Copy>{{window, 0x40A000, 0x1000, 0x604}}));
    EXPECT_EQ(Reservations(), std::vector<uint32_t>{0x1000});

    vm::ClearTrace();
    LPVOID cached = MapPhysicalPage(0x40A00010, 1);
    LPVOID cached2 = MapPhysicalPage(0x40A00013, 2);  // another nonzero value: its own slot
    ASSERT_NE(cached, nullptr);
    ASSERT_NE(cached2, nullptr);
    EXPECT_NE(cached, a);
    EXPECT_NE(cached2, cached);
    // Both nonzero values give the same protection, 0x404, without the 0x200 of the uncached
    // mapping, yet each takes its own slot.
    EXPECT_EQ(Copies(), (std::vector<Copy>{{Addr(cached) - 0x10, 0x40A000, 0x1000, 0x404},
                                           {Addr(cached2) - 0x13, 0x40A000, 0x1000, 0x404}}))
        << "a new page's address carries the exact offset too";
    // Slots fill from the front in order of first use, and a zero window marks a free one.
    const PageSlot* t = CoreInstanceState().pageTable;
    EXPECT_EQ(t[0].page, 0x40A00000u);
    EXPECT_EQ(t[0].cached, 0u);
    EXPECT_EQ(t[0].window, window);
    EXPECT_EQ(t[1].cached, 1u);
    EXPECT_EQ(t[2].cached, 2u);
    EXPECT_EQ(t[3].window, 0u);
  }
}

TEST_F(CoreTest, KeptPagesWhenTheTableIsFull) {
  std::vector<LPVOID> kept;
  for (uint32_t i = 0; i < CORE_PAGE_SLOTS; ++i) {
    kept.push_back(MapPhysicalPage(0xA0000000 + i * 0x1000 + 8, 0));
    ASSERT_NE(kept.back(), nullptr);
  }
  // A byte copy of the full table, to show that refused requests change nothing in it.
  PageSlot before[CORE_PAGE_SLOTS];
  std::memcpy(before, CoreInstanceState().pageTable, sizeof(before));
  vm::ClearTrace();
  EXPECT_EQ(MapPhysicalPage(0xA0100000, 0), nullptr);
  EXPECT_EQ(MapPhysicalPage(0xA0000000, 1), nullptr) << "a kept page with another cached value";
  EXPECT_TRUE(Reservations().empty());
  EXPECT_EQ(std::memcmp(before, CoreInstanceState().pageTable, sizeof(before)), 0);
  // Pages already kept are still found when no slot is free, and they return the same pointers
  // without another copy.
  for (uint32_t i = 0; i < CORE_PAGE_SLOTS; ++i)
    EXPECT_EQ(MapPhysicalPage(0xA0000000 + i * 0x1000 + 8, 0), kept[i]);
  EXPECT_TRUE(Copies().empty());
}

TEST_F(CoreTest, KeptPageFailureLeavesTheSlotFreeForARetry) {
  for (vm::Fault fault : {vm::Fault::Reserve, vm::Fault::VirtualCopy}) {
    SCOPED_TRACE(fault == vm::Fault::Reserve ? "reservation" : "copy");
    Boot(vm::ModuleConfig());
    ASSERT_NE(MapPhysicalPage(0xA0000000, 0), nullptr);
    // One injection fails one operation, so the retry below succeeds without clearing the faults.
    vm::InjectFault(fault);
    EXPECT_EQ(MapPhysicalPage(0xA0001000, 0), nullptr);
    // The one reservation left belongs to the first page; the failed attempt gave its own back.
    EXPECT_EQ(vm::ReservationCount(), 1u);
    EXPECT_EQ(CoreInstanceState().pageTable[1].window, 0u);
    // Another address in the same page takes slot 1, which shows that the failure left it free.
    // The slot stores the window's start, so the offset 4 is taken off the result.
    LPVOID retry = MapPhysicalPage(0xA0001004, 0);
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(CoreInstanceState().pageTable[1].window, Addr(retry) - 4);
    EXPECT_EQ(CoreInstanceState().pageTable[1].page, 0xA0001000u);
  }
}

TEST_F(CoreTest, PhysicalMemoryReadsBackThroughItsPhysicalAddress) {
  for (bool privileged : kModes) {
    SCOPED_TRACE(ModeName(privileged));
    Boot(vm::ModuleConfig(), privileged);
    DWORD phys = 0;
    LPVOID mem = AllocPhysMemCompat(0x3000, PAGE_READWRITE | PAGE_NOCACHE, 0x3FFF, 0, &phys);
    ASSERT_NE(mem, nullptr);
    const auto& config = vm::Config();
    EXPECT_GE(phys, config.ramBase + config.physPoolOffset);
    EXPECT_EQ(phys & 0xFFFu, 0u);
    std::vector<uint8_t> pattern(0x3000);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
    std::memcpy(mem, pattern.data(), pattern.size());
    std::vector<uint8_t> seen(pattern.size());
    // Reading through the physical address shows that the returned pointer and phys name the same
    // memory.
    ASSERT_TRUE(vm::PhysRead(phys, seen.data(), static_cast<uint32_t>(seen.size())));
    EXPECT_EQ(seen, pattern);

    // A privileged thread allocates with one direct kernel call and sends no gate request.
    if (privileged) {
      EXPECT_TRUE(GateShape().empty());
      EXPECT_EQ(KernelCalls("AllocPhysMem").size(), 1u);
    } else {
      // In user mode {2, 4} comes first because the gate has not been used since the boot. Then
      // come the kernel allocation, the kind 1 request that copies it into the caller's space, and
      // the release of the kernel's hold. The allocation passes seven numbers, 28 bytes, and the
      // release three, 12 bytes.
      EXPECT_EQ(GateShape(), (Shape{{2, 4}, {0, 28}, {1, 20}, {0, 12}}));
      auto copies = Copies();
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(copies[0].destination, Addr(mem));
      EXPECT_EQ(copies[0].size, 0x3000u);
      EXPECT_EQ(copies[0].protect, 0x204u) << "the caller's view is uncached kernel memory";
      // The kernel allocates with the caller's arguments, and its hold on exactly the memory
      // mapped is released.
      auto gate = coretest::GateRequests();
      EXPECT_EQ(coretest::Numbers(gate[1].detail),
                (std::vector<uint32_t>{0, KernelServiceSlot(KERNEL_SERVICE_ALLOC_PHYS_MEM), 0x3000,
                                       0x204, 0x3FFF, 0, Addr(&phys)}));
      EXPECT_EQ(coretest::Numbers(gate[3].detail),
                (std::vector<uint32_t>{0, KernelServiceSlot(KERNEL_SERVICE_FREE_PHYS_MEM),
                                       copies[0].source}));
    }
    EXPECT_TRUE(FreePhysMemCompat(mem));
    EXPECT_EQ(vm::ReservationCount(), 0u);
  }
}

// The whole pool, twice: what one allocation held is back in the pool for the next, after a
// release and after a failed mapping into the caller's space.
TEST_F(CoreTest, PhysicalMemoryIsGivenBack) {
  for (bool privileged : kModes) {
    SCOPED_TRACE(ModeName(privileged));
    Boot(vm::ModuleConfig(), privileged);
    const uint32_t pool = vm::Config().physPoolSize;
    DWORD phys = 0;
    LPVOID mem = AllocPhysMemCompat(pool, PAGE_READWRITE, 0, 0, &phys);
    ASSERT_NE(mem, nullptr);
    // Refusing even one page shows that the first allocation took the whole pool; the second
    // full-size allocation can then succeed only if all of it came back.
    EXPECT_EQ(AllocPhysMemCompat(0x1000, PAGE_READWRITE, 0, 0, &phys), nullptr) << "pool is full";
    EXPECT_TRUE(FreePhysMemCompat(mem));
    mem = AllocPhysMemCompat(pool, PAGE_READWRITE, 0, 0, &phys);
    ASSERT_NE(mem, nullptr);
    EXPECT_TRUE(FreePhysMemCompat(mem));
  }
}

TEST_F(CoreTest, UnmappableKernelAllocationIsReleased) {
  const uint32_t pool = vm::Config().physPoolSize;
  DWORD phys = 0;
  vm::ClearDebugOutput();
  // With the gate already open, the trace expected below has no {2, 4} request at its start.
  OpenKernelGate();
  vm::ClearTrace();
  vm::InjectFault(vm::Fault::VirtualCopy);
  EXPECT_EQ(AllocPhysMemCompat(pool, PAGE_READWRITE, 0, 0, &phys), nullptr);
  EXPECT_EQ(vm::DebugOutput(),
            "AllocPhysMemCompat ERROR: On Nvidia Tegra CPUs, this function only works with "
            "WinCE 6/7 V1.2beta2 and later!\n\r");
  // The copy request fails, and the release {0, 12} still follows it, so the kernel memory is not
  // lost.
  EXPECT_EQ(GateShape(), (Shape{{0, 28}, {1, 20}, {0, 12}}));
  EXPECT_EQ(vm::ReservationCount(), 0u);
  LPVOID mem = AllocPhysMemCompat(pool, PAGE_READWRITE, 0, 0, &phys);
  ASSERT_NE(mem, nullptr) << "the failed attempt's kernel allocation went back to the pool";
  EXPECT_TRUE(FreePhysMemCompat(mem));
}
