// The register accessors and the module's address map. An accessor resolves the caller's
// address through the window that maps it, then reaches RAM, the register block whose range
// holds the physical address, or the plain register file (device space with no model behind
// it: reads back what was written, zero at boot). Models and the register file run under the
// segment's device lock, so threads and processes see one consistent device state; a block may
// say which of its accesses need no such lock (RegisterBlock::ReadNeedsDeviceLock).
//
// The address map is found by physical page: a two-level table of the pages that blocks cover,
// each page naming its blocks in the order they were added. Readers take no lock; the table is
// changed under a mutex by publishing new page entries, and the old ones are kept (blocks are
// added at load and by a few tests, so they stay few).
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "host/kernel/kernel.h"
#include "platform/registers.h"

namespace vm {
namespace kernel {
namespace {

// The blocks that cover one physical page, first added first.
struct PageBlocks {
  struct Entry {
    RegisterBlock* block;
    uint32_t base, size;
  };
  std::vector<Entry> entries;
};

constexpr unsigned kLeafBits = 10;                     // pages per leaf: 1024 (4 MB)
constexpr unsigned kLeafPages = 1u << kLeafBits;
constexpr unsigned kLeaves = 1u << (32 - 12 - kLeafBits);

struct PageLeaf {
  std::atomic<const PageBlocks*> pages[kLeafPages];
};

// The page table itself: constant-initialised (null), so that it is there before any block
// registers, and read without a lock.
std::atomic<PageLeaf*> g_leaves[kLeaves];

struct Blocks {
  std::mutex lock;                          // changes of the map
  std::vector<RegisterBlock*> list;         // in the order added
  std::vector<std::unique_ptr<PageBlocks>> kept;   // every page entry ever published
  std::vector<std::unique_ptr<PageLeaf>> leafStore;
};

Blocks& TheBlocks() {
  static Blocks* b = new Blocks();  // filled by static registrars, used until exit
  return *b;
}

const PageBlocks* PageEntry(uint32_t physical) {
  const PageLeaf* leaf = g_leaves[physical >> (12 + kLeafBits)].load(std::memory_order_acquire);
  if (!leaf) return nullptr;
  return leaf->pages[(physical >> 12) & (kLeafPages - 1)].load(std::memory_order_acquire);
}

// Publishes the page entries of the pages that [base, base + size) covers, from the list.
// Caller holds b.lock.
void Republish(Blocks& b, uint32_t base, uint32_t size) {
  if (size == 0) return;
  uint32_t first = base >> 12;
  uint32_t last = uint32_t((uint64_t(base) + size - 1) >> 12);
  for (uint32_t page = first; page <= last && page >= first; ++page) {
    auto entry = std::make_unique<PageBlocks>();
    uint64_t lo = uint64_t(page) << 12, hi = lo + 0x1000;
    for (RegisterBlock* block : b.list) {
      uint64_t bb = block->Base(), bs = block->Size();
      if (bs && bb < hi && bb + bs > lo) entry->entries.push_back({block, uint32_t(bb), uint32_t(bs)});
    }
    std::atomic<PageLeaf*>& slot = g_leaves[page >> kLeafBits];
    PageLeaf* leaf = slot.load(std::memory_order_relaxed);
    if (!leaf) {
      if (entry->entries.empty()) continue;
      b.leafStore.push_back(std::make_unique<PageLeaf>());
      leaf = b.leafStore.back().get();
      for (auto& p : leaf->pages) p.store(nullptr, std::memory_order_relaxed);
      slot.store(leaf, std::memory_order_release);
    }
    const PageBlocks* published = entry->entries.empty() ? nullptr : entry.get();
    leaf->pages[page & (kLeafPages - 1)].store(published, std::memory_order_release);
    if (published) b.kept.push_back(std::move(entry));
    if (page == 0xFFFFFu) break;
  }
}

// Write observers: entries are filled before the count that publishes them grows.
struct WriteObserver {
  uint32_t base, size;
  void (*after)(uint32_t physical);
};
constexpr unsigned kMaxWriteObservers = 32;
WriteObserver g_observers[kMaxWriteObservers];
std::atomic<unsigned> g_observerCount{0};
std::mutex g_observerLock;
// Pages that an observer may watch, by page number modulo 4096: most writes look no further.
std::atomic<uint32_t> g_observedPages[4096 / 32];

void NotifyWrite(uint32_t physical) {
  uint32_t page = (physical >> 12) & 4095u;
  if (!(g_observedPages[page / 32].load(std::memory_order_acquire) & (1u << (page % 32)))) return;
  unsigned n = g_observerCount.load(std::memory_order_acquire);
  for (unsigned i = 0; i < n; ++i)
    if (physical - g_observers[i].base < g_observers[i].size) g_observers[i].after(physical);
}

RegisterBlock* BlockAt(uint32_t physical, uint32_t* base) {
  const PageBlocks* p = PageEntry(physical);
  if (!p) return nullptr;
  for (const auto& e : p->entries)
    if (physical - e.base < e.size) {
      *base = e.base;
      return e.block;
    }
  return nullptr;
}

RegFileEntry* RegFile(SegmentHeader* h) {
  return reinterpret_cast<RegFileEntry*>(SegmentBase() + h->regFileOffset);
}

// The slot of a word address: its own, or the empty one where it would go; null when full.
RegFileEntry* RegFileSlot(SegmentHeader* h, uint32_t word) {
  RegFileEntry* f = RegFile(h);
  uint32_t key = word | 1u;
  uint32_t i = ((word >> 2) * 2654435761u) & (kRegFileCapacity - 1);
  for (uint32_t n = 0; n < kRegFileCapacity; ++n, i = (i + 1) & (kRegFileCapacity - 1)) {
    if (f[i].key == key || f[i].key == 0) return &f[i];
  }
  return nullptr;
}

uint32_t WidthMask(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

uint32_t RegFileRead(uint32_t physical, unsigned width) {
  SegmentHeader* h = Header();
  RegFileEntry* e = RegFileSlot(h, physical & ~3u);
  uint32_t word = (e && e->key) ? e->value : 0;
  return (word >> ((physical & 3u) * 8)) & WidthMask(width);
}

void RegFileWrite(uint32_t physical, uint32_t value, unsigned width) {
  SegmentHeader* h = Header();
  uint32_t word = physical & ~3u;
  RegFileEntry* e = RegFileSlot(h, word);
  if (!e) {
    if (!h->regFileFullReported) {
      h->regFileFullReported = 1;
      ReportGuestError("register file full: write of 0x%08x to 0x%08x dropped", value, physical);
    }
    return;
  }
  if (!e->key) {
    e->key = word | 1u;
    e->value = 0;
    ++h->regFileUsed;
  }
  unsigned shift = (physical & 3u) * 8;
  uint32_t mask = WidthMask(width) << shift;
  e->value = (e->value & ~mask) | ((value << shift) & mask);
}

bool Aligned(uint32_t physical, unsigned width) { return (physical & (width / 8 - 1)) == 0; }

template <unsigned W>
uint32_t AccessorRead(volatile void* reg) {
  uintptr_t a = uintptr_t(reg);
  uint32_t phys;
  bool ram, readOnly;
  if (!TranslateWindow(a, &phys, &ram, &readOnly)) {
    ReportGuestError("register read of 0x%08x through no window", unsigned(a));
    return 0;
  }
  uint32_t v = 0;
  if (ram) {
    void* p = PhysToHost(phys, W / 8);
    if (p) std::memcpy(&v, p, W / 8);
  } else if (!Aligned(phys, W)) {
    ReportGuestError("misaligned %u-bit register read of 0x%08x", W, phys);
    return 0;
  } else {
    v = DeviceRead(phys, W);
  }
  TraceRegister(false, phys, v, W);
  return v;
}

template <unsigned W>
void AccessorWrite(volatile void* reg, uint32_t value) {
  uintptr_t a = uintptr_t(reg);
  uint32_t phys;
  bool ram, readOnly;
  value &= WidthMask(W);
  if (!TranslateWindow(a, &phys, &ram, &readOnly)) {
    ReportGuestError("register write of 0x%08x to 0x%08x through no window", value, unsigned(a));
    return;
  }
  if (readOnly) {
    ReportGuestError("register write of 0x%08x to 0x%08x through a read-only window", value, phys);
    return;
  }
  if (ram) {
    void* p = PhysToHost(phys, W / 8);
    if (p) std::memcpy(p, &value, W / 8);
  } else if (!Aligned(phys, W)) {
    ReportGuestError("misaligned %u-bit register write of 0x%08x to 0x%08x", W, value, phys);
    return;
  } else {
    DeviceWrite(phys, value, W);
  }
  TraceRegister(true, phys, value, W);
}

}  // namespace

void ResetBlocks() {
  std::vector<RegisterBlock*> list;
  {
    auto& b = TheBlocks();
    std::lock_guard<std::mutex> g(b.lock);
    list = b.list;
  }
  DeviceLock lock;
  for (RegisterBlock* block : list) block->Reset();
}

uint32_t DeviceRead(uint32_t physical, unsigned width) {
  uint32_t base = 0;
  if (RegisterBlock* block = BlockAt(physical, &base)) {
    uint32_t offset = physical - base;
    if (!block->ReadNeedsDeviceLock(offset)) return block->Read(offset, width) & WidthMask(width);
    DeviceLock lock;
    return block->Read(offset, width) & WidthMask(width);
  }
  DeviceLock lock;
  return RegFileRead(physical, width);
}

void DeviceWrite(uint32_t physical, uint32_t value, unsigned width) {
  uint32_t base = 0;
  value &= WidthMask(width);
  if (RegisterBlock* block = BlockAt(physical, &base)) {
    uint32_t offset = physical - base;
    if (!block->WriteNeedsDeviceLock(offset)) {
      block->Write(offset, value, width);
    } else {
      DeviceLock lock;
      block->Write(offset, value, width);
    }
  } else {
    DeviceLock lock;
    RegFileWrite(physical, value, width);
  }
  NotifyWrite(physical);
}

}  // namespace kernel

using namespace kernel;

void AddRegisterBlock(RegisterBlock* block) {
  if (!block) return;
  {
    auto& b = TheBlocks();
    std::lock_guard<std::mutex> g(b.lock);
    b.list.push_back(block);
    Republish(b, block->Base(), block->Size());
  }
  // A block added after this process booted the module starts from its hardware reset; one
  // added in an attached process finds its state as the booting process left it.
  if (SegmentMapped() && BootedHere()) {
    DeviceLock lock;
    block->Reset();
  }
}

void RemoveRegisterBlock(RegisterBlock* block) {
  auto& b = TheBlocks();
  std::lock_guard<std::mutex> g(b.lock);
  for (auto it = b.list.begin(); it != b.list.end(); ++it)
    if (*it == block) {
      b.list.erase(it);
      Republish(b, block->Base(), block->Size());
      return;
    }
}

void AddWriteObserver(uint32_t base, uint32_t size, void (*after)(uint32_t physical)) {
  if (!after || !size) return;
  std::lock_guard<std::mutex> g(g_observerLock);
  unsigned n = g_observerCount.load(std::memory_order_relaxed);
  if (n == kMaxWriteObservers) {
    ReportGuestError("no room for another write observer at 0x%08x", base);
    return;
  }
  g_observers[n] = WriteObserver{base, size, after};
  g_observerCount.store(n + 1, std::memory_order_release);
  uint64_t last = (uint64_t(base) + size - 1) >> 12;
  for (uint64_t page = base >> 12; page <= last && page < (base >> 12) + 4096u; ++page)
    g_observedPages[(page & 4095u) / 32].fetch_or(1u << (page % 32), std::memory_order_release);
}

RegisterBlock* FindRegisterBlock(uint32_t physical) {
  uint32_t base = 0;
  return BlockAt(physical, &base);
}

uint32_t PeekRegister(uint32_t physical) {
  uint32_t v = 0;
  if (void* p = PhysToHost(physical, 4)) {
    std::memcpy(&v, p, 4);
    return v;
  }
  return DeviceRead(physical & ~3u, 32);
}

void PokeRegister(uint32_t physical, uint32_t value) {
  if (void* p = PhysToHost(physical, 4)) {
    std::memcpy(p, &value, 4);
    return;
  }
  DeviceWrite(physical & ~3u, value, 32);
}

}  // namespace vm

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg) { return UCHAR(vm::kernel::AccessorRead<8>(reg)); }
USHORT READ_REGISTER_USHORT(volatile USHORT* reg) {
  return USHORT(vm::kernel::AccessorRead<16>(reg));
}
ULONG READ_REGISTER_ULONG(volatile ULONG* reg) { return vm::kernel::AccessorRead<32>(reg); }
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value) {
  vm::kernel::AccessorWrite<8>(reg, value);
}
void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value) {
  vm::kernel::AccessorWrite<16>(reg, value);
}
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) {
  vm::kernel::AccessorWrite<32>(reg, value);
}
