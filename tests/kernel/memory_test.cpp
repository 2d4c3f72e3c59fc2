// Reservations, virtual copy of RAM and kernel pages, and the physical-memory pool's lifetime.
#include <cstring>
#include <thread>

#include "fixture.h"
#include "host/device.h"
#include "platform/lasterror.h"
#include "platform/registers.h"

namespace {

using kt::Privileged;
using Memory = kt::Module;

constexpr uint32_t kRam = 0xA0000000u;
constexpr uint32_t kPool = kRam + (32u << 20);

TEST_F(Memory, ReservationIsReleasedOnlyWholeFromItsStart) {
  size_t before = vm::ReservationCount();
  char* r = static_cast<char*>(VirtualAlloc(nullptr, 0x3000, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(uintptr_t(r) & 0xFFF, 0u);
  EXPECT_EQ(vm::ReservationCount(), before + 1);

  EXPECT_FALSE(VirtualFree(r + 0x1000, 0, MEM_RELEASE));   // not its start
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_FALSE(VirtualFree(r, 0x3000, MEM_RELEASE));       // release takes size 0
  EXPECT_FALSE(VirtualFree(r, 0, 0x4000 | 0x8000));         // not a known free type
  EXPECT_EQ(vm::ReservationCount(), before + 1);

  EXPECT_TRUE(VirtualFree(r, 0, MEM_RELEASE));
  EXPECT_EQ(vm::ReservationCount(), before);
  EXPECT_FALSE(VirtualFree(r, 0, MEM_RELEASE));             // already gone
}

TEST_F(Memory, BadReservationRequestsFail) {
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_RESERVE, PAGE_NOACCESS), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 0x1000, 0, PAGE_NOACCESS), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, 0x40), nullptr);
  int here;
  EXPECT_EQ(VirtualAlloc(&here, 0x1000, MEM_RESERVE, PAGE_NOACCESS), nullptr);
  EXPECT_EQ(vm::ReservationCount(), 0u);
}

TEST_F(Memory, SamePhysicalPageThroughTwoMappingsIsTheSameBytes) {
  const uint32_t phys = kRam + 0x345000;
  auto* a = static_cast<volatile uint32_t*>(MapPhys(phys, 0x2000, 0x604));
  auto* b = static_cast<volatile uint32_t*>(MapPhys(phys, 0x1000, 0x404));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a[3] = 0xCAFEF00D;
  EXPECT_EQ(b[3], 0xCAFEF00Du);
  b[4] = 0x11223344;
  EXPECT_EQ(a[4], 0x11223344u);
  uint32_t probe = 0;
  ASSERT_TRUE(vm::PhysRead(phys + 12, &probe, 4));
  EXPECT_EQ(probe, 0xCAFEF00Du);
  // The second page of the first window is the next physical page.
  uint32_t v = 0x5A5A5A5A;
  ASSERT_TRUE(vm::PhysWrite(phys + 0x1000, &v, 4));
  EXPECT_EQ(a[0x400], 0x5A5A5A5Au);
  EXPECT_EQ(vm::PhysToHost(phys, 0x1000), vm::PhysToHost(phys, 4));
  EXPECT_EQ(vm::PhysToHost(kRam + (64u << 20) - 2, 4), nullptr);  // runs past the end of RAM
}

TEST_F(Memory, VirtualCopyChecksItsArguments) {
  char* r = static_cast<char*>(VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(r, nullptr);
  void* src = reinterpret_cast<void*>(uintptr_t(kRam >> 8));
  {
    kt::Privileged p(false);
    EXPECT_FALSE(VirtualCopy(r, src, 0x1000, 0x604));
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_TRUE(HasGuestError("VirtualCopy in user mode"));
  }
  Privileged p;
  struct Case {
    void* dst;
    void* src;
    DWORD size;
    DWORD flags;
  } bad[] = {
      {r + 0x1000, src, 0x2000, 0x604},                                   // runs past the reservation
      {r + 0x10, src, 0x1000, 0x604},                                      // destination not a page
      {r, src, 0, 0x604},                                                  // nothing to map
      {r, reinterpret_cast<void*>(uintptr_t((kRam + 0x100) >> 8)), 0x1000, 0x604},  // source not a page
      {r, src, 0x1000, 0x601},                                             // no access is no mapping
      {r, reinterpret_cast<void*>(uintptr_t(0x1234)), 0x1000, 0x204},      // no kernel address
      {reinterpret_cast<char*>(&p), src, 0x1000, 0x604},                   // outside any reservation
  };
  for (const auto& c : bad) EXPECT_FALSE(VirtualCopy(c.dst, c.src, c.size, c.flags)) << c.size << " " << c.flags;
  EXPECT_TRUE(VirtualCopy(r, src, 0x2000, 0x604));
  EXPECT_TRUE(VirtualFree(r, 0, MEM_RELEASE));
}

// The unprivileged path of the core: the kernel allocates, the block is mapped into the caller,
// then the kernel's hold is dropped. The block must stay allocated while the mapping lives.
TEST_F(Memory, PoolBlockLivesAsLongAsACallerMapping) {
  Privileged p;
  DWORD phys = 0;
  void* k = AllocPhysMem(0x3000, PAGE_READWRITE, 0, 0, &phys);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(phys, kPool);

  void* r = VirtualAlloc(nullptr, 0x3000, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_TRUE(VirtualCopy(r, k, 0x3000, 0x204));
  auto* mine = static_cast<volatile uint32_t*>(r);
  mine[0x800] = 0xFEEDBEEF;                       // page 2 of the block
  EXPECT_EQ(static_cast<uint32_t*>(k)[0x800], 0xFEEDBEEFu);

  ASSERT_TRUE(FreePhysMem(k));
  EXPECT_FALSE(FreePhysMem(k));                   // the hold is gone already

  DWORD other = 0;
  void* k2 = AllocPhysMem(0x1000, PAGE_READWRITE, 0, 0, &other);
  ASSERT_NE(k2, nullptr);
  EXPECT_GE(other, phys + 0x3000) << "a mapped block went back to the pool";
  EXPECT_EQ(mine[0x800], 0xFEEDBEEFu);

  ASSERT_TRUE(VirtualFree(r, 0, MEM_RELEASE));    // the last mapping: the block is free now
  DWORD again = 0;
  void* k3 = AllocPhysMem(0x3000, PAGE_READWRITE, 0, 0, &again);
  ASSERT_NE(k3, nullptr);
  EXPECT_EQ(again, phys);
  EXPECT_EQ(static_cast<uint32_t*>(k3)[0x800], 0u) << "a new block starts zeroed";
  EXPECT_TRUE(FreePhysMem(k2));
  EXPECT_TRUE(FreePhysMem(k3));
}

TEST_F(Memory, PhysicalMappingOfABlockAlsoHoldsIt) {
  Privileged p;
  DWORD phys = 0;
  void* k = AllocPhysMem(0x1000, PAGE_READWRITE, 0, 0, &phys);
  ASSERT_NE(k, nullptr);
  void* r = MapPhys(phys, 0x1000);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(FreePhysMem(k));
  DWORD next = 0;
  void* k2 = AllocPhysMem(0x1000, PAGE_READWRITE, 0, 0, &next);
  EXPECT_NE(next, phys);
  // Mapping the page again elsewhere and then over itself keeps one count per mapped page.
  void* r2 = MapPhys(phys, 0x1000);
  ASSERT_NE(r2, nullptr);
  ASSERT_TRUE(VirtualCopy(r2, reinterpret_cast<void*>(uintptr_t(phys >> 8)), 0x1000, 0x604));
  EXPECT_TRUE(VirtualFree(r, 0, MEM_RELEASE));
  EXPECT_TRUE(VirtualFree(r2, 0, MEM_RELEASE));
  DWORD back = 0;
  void* k3 = AllocPhysMem(0x1000, PAGE_READWRITE, 0, 0, &back);
  EXPECT_EQ(back, phys);
  FreePhysMem(k2);
  FreePhysMem(k3);
}

TEST_F(Memory, AllocationHonoursAlignmentAndPoolSize) {
  Privileged p;
  DWORD first = 0, aligned = 0, dummy = 0;
  void* a = AllocPhysMem(0x1000, PAGE_READWRITE, 0, 0, &first);
  void* b = AllocPhysMem(0x2000, PAGE_READWRITE, 0xFFFF, 0, &aligned);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(aligned & 0xFFFF, 0u);
  EXPECT_GT(aligned, first);
  EXPECT_EQ(AllocPhysMem(17u << 20, PAGE_READWRITE, 0, 0, &dummy), nullptr);  // more than the pool
  EXPECT_EQ(GetLastError(), 8u);
  EXPECT_EQ(AllocPhysMem(0, PAGE_READWRITE, 0, 0, &dummy), nullptr);
  EXPECT_FALSE(FreePhysMem(static_cast<char*>(b) + 0x1000));  // not a block's start
  EXPECT_TRUE(FreePhysMem(a));
  EXPECT_TRUE(FreePhysMem(b));
  kt::Privileged user(false);
  EXPECT_EQ(AllocPhysMem(0x1000, PAGE_READWRITE, 0, 0, &dummy), nullptr);
  EXPECT_TRUE(HasGuestError("AllocPhysMem in user mode"));
}

TEST_F(Memory, BootReleasesReservationsAndZeroesRam) {
  void* r = MapPhys(kRam, 0x1000);
  ASSERT_NE(r, nullptr);
  static_cast<volatile uint32_t*>(r)[0] = 77;
  vm::Boot(Config());
  EXPECT_EQ(vm::ReservationCount(), 0u);
  uint32_t v = 1;
  ASSERT_TRUE(vm::PhysRead(kRam, &v, 4));
  EXPECT_EQ(v, 0u);
}

TEST_F(Memory, InternalSramIsMemoryToo) {
  const uint32_t sram = 0x5C008000;   // inside the default 768 KB at 0x5C000000
  auto* a = static_cast<volatile uint32_t*>(MapPhys(sram, 0xB8000));
  ASSERT_NE(a, nullptr);
  a[4] = 0x51A3;                      // plain memory, as the LCD pools use it
  uint32_t v = 0;
  ASSERT_TRUE(vm::PhysRead(sram + 16, &v, 4));
  EXPECT_EQ(v, 0x51A3u);
  EXPECT_EQ(vm::PhysToHost(0x5C0C0000, 4), nullptr);   // just past its end
  DWORD old = 7;
  EXPECT_TRUE(VirtualSetAttributes((void*)a, 0xB8000, 4, 0xC, &old));
  EXPECT_EQ(old, 0u);
  EXPECT_FALSE(VirtualSetAttributes(&v, 4, 4, 0xC, nullptr));   // not a mapped range
}

TEST_F(Memory, StaticMappingIsKernelVisibleAndMadeOnce) {
  EXPECT_EQ(CreateStaticMapping(0x400000, 0x1000), nullptr);   // user mode may not
  Privileged p;
  size_t before = vm::ReservationCount();
  auto* k = static_cast<volatile ULONG*>(CreateStaticMapping(0x400000, 0x1000));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(CreateStaticMapping(0x400000, 0x1000), (void*)k);
  EXPECT_EQ(vm::ReservationCount(), before) << "not one of the caller's reservations";
  vm::PokeRegister(0x40000200, 0x8);   // the DMA controller's DDADR0
  EXPECT_EQ(READ_REGISTER_ULONG(k + 0x80), 0x8u);
  auto* ram = static_cast<volatile uint32_t*>(CreateStaticMapping((kRam + 0x1000) >> 8, 8));
  ASSERT_NE(ram, nullptr);
  ram[1] = 99;
  uint32_t v = 0;
  ASSERT_TRUE(vm::PhysRead(kRam + 0x1004, &v, 4));
  EXPECT_EQ(v, 99u);
}

// The pool and the reservation table serve several threads at once: blocks never overlap and
// every mapping sees its own block.
TEST_F(Memory, ConcurrentAllocationsAndMappingsStayApart) {
  constexpr int kThreads = 6, kRounds = 200;
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([n, &bad] {
      vm::SetThreadPrivileged(true);
      for (int i = 0; i < kRounds; ++i) {
        DWORD phys = 0;
        void* k = AllocPhysMem(0x2000, PAGE_READWRITE, 0, 0, &phys);
        if (!k) { ++bad[n]; continue; }
        void* r = VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS);
        if (!r || !VirtualCopy(r, k, 0x2000, 0x204)) { ++bad[n]; continue; }
        FreePhysMem(k);
        auto* w = static_cast<volatile uint32_t*>(r);
        uint32_t tag = uint32_t(n << 16 | i);
        for (int j = 0; j < 0x800; j += 97) w[j] = tag;
        for (int j = 0; j < 0x800; j += 97) bad[n] += w[j] != tag;
        VirtualFree(r, 0, MEM_RELEASE);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int n = 0; n < kThreads; ++n) EXPECT_EQ(bad[n], 0) << n;
  EXPECT_EQ(vm::ReservationCount(), 0u);
  // Every block went back: the whole pool is one free run again.
  Privileged p;
  DWORD phys = 0;
  void* all = AllocPhysMem(16u << 20, PAGE_READWRITE, 0, 0, &phys);
  EXPECT_NE(all, nullptr);
  EXPECT_EQ(phys, kPool);
}

}  // namespace
