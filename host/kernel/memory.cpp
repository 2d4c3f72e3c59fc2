// Address reservations, virtual copy and physical memory.
//
// A reservation is a PROT_NONE range of this process. VirtualCopy maps RAM pages into it from
// the segment (MAP_SHARED, so every mapping of a physical page is the same bytes) and records
// device pages as a window that the register accessors translate; device pages stay PROT_NONE.
// AllocPhysMem hands out page-granular blocks of the pool in the segment; the kernel's view of
// RAM is this process's mapping of all of it, so a kernel virtual address is an address there.
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "host/kernel/kernel.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"

namespace vm {
namespace kernel {
namespace {

// Page entry flags of a reservation; the rest of the entry is the physical page address.
constexpr uint32_t kMapped = 1;     // VirtualCopy mapped this page
constexpr uint32_t kRam = 2;        // ... to RAM (else: a device page, a window)
constexpr uint32_t kPinned = 4;     // ... to a page of a pool block, counted in its mappedPages
constexpr uint32_t kReadOnly = 8;

struct Reservation {
  uintptr_t base = 0;
  uint32_t size = 0;
  std::vector<uint32_t> pages;
};

struct Table {
  std::shared_mutex lock;
  std::map<uintptr_t, Reservation> reservations;  // by base
  // Static kernel mappings: made once per physical range and kept until the next Boot.
  std::map<uintptr_t, Reservation> statics;
  std::map<std::pair<uint32_t, uint32_t>, uintptr_t> staticByRange;  // (page, bytes) -> base
};

Table& Reservations() {
  static Table* t = new Table();
  return *t;
}

// The page entries of every reservation and static mapping again, by caller page, so that the
// register accessors translate an address with two loads and no lock. Written under the table's
// lock whenever a reservation's entries change; a page outside every reservation reads 0.
static_assert(sizeof(uintptr_t) == 4, "the window table covers a 32-bit address space");
constexpr unsigned kWindowLeafBits = 10;
struct WindowLeaf {
  std::atomic<uint32_t> entry[1u << kWindowLeafBits];
};
std::atomic<WindowLeaf*> g_windowLeaves[1u << (32 - 12 - kWindowLeafBits)];

uint32_t WindowEntry(uintptr_t address) {
  uint32_t page = uint32_t(address >> 12);
  WindowLeaf* leaf = g_windowLeaves[page >> kWindowLeafBits].load(std::memory_order_acquire);
  return leaf ? leaf->entry[page & ((1u << kWindowLeafBits) - 1)].load(std::memory_order_acquire)
              : 0;
}

// Copies entries [first, first + n) of a reservation at `base` into the window table (null
// entries: the pages are no window any more). Caller holds the table's lock.
void PublishPages(uintptr_t base, const uint32_t* entries, size_t first, size_t n) {
  for (size_t i = first; i < first + n; ++i) {
    uint32_t page = uint32_t(base >> 12) + uint32_t(i);
    std::atomic<WindowLeaf*>& slot = g_windowLeaves[page >> kWindowLeafBits];
    WindowLeaf* leaf = slot.load(std::memory_order_relaxed);
    uint32_t e = entries ? entries[i] : 0;
    if (!leaf) {
      if (!e) continue;
      leaf = new WindowLeaf();   // kept until the process ends, as the table is
      for (auto& x : leaf->entry) x.store(0, std::memory_order_relaxed);
      slot.store(leaf, std::memory_order_release);
    }
    leaf->entry[page & ((1u << kWindowLeafBits) - 1)].store(e, std::memory_order_release);
  }
}

void Publish(const Reservation& r, size_t first, size_t n) {
  PublishPages(r.base, r.pages.data(), first, n);
}
void Unpublish(const Reservation& r) { PublishPages(r.base, nullptr, 0, r.pages.size()); }

uint16_t* PoolOwners(SegmentHeader* h) {
  return reinterpret_cast<uint16_t*>(SegmentBase() + h->poolOwnersOffset);
}

uint32_t PoolPhys(SegmentHeader* h) { return h->ramBase + h->poolOffset; }

// Returns a block to the pool once nothing holds it. Caller holds the state lock.
void MaybeReleaseBlock(SegmentHeader* h, uint32_t slot) {
  PoolBlock& b = h->blocks[slot];
  if (b.pages == 0 || b.kernelHold || b.mappedPages) return;
  uint16_t* owners = PoolOwners(h);
  for (uint32_t i = 0; i < b.pages; ++i) owners[b.firstPage + i] = 0;
  b = PoolBlock();
}

// The pool block slot that owns a physical page, or -1. Caller holds the state lock.
int OwnerOf(SegmentHeader* h, uint32_t physPage) {
  uint32_t pool = PoolPhys(h);
  if (physPage < pool || physPage - pool >= h->poolSize) return -1;
  uint16_t o = PoolOwners(h)[(physPage - pool) / kPageSize];
  return o ? int(o) - 1 : -1;
}

// Drops the pool pins of page entries (whatever else they map needs no release).
void Unpin(const uint32_t* entries, size_t n) {
  bool any = false;
  for (size_t i = 0; i < n && !any; ++i) any = (entries[i] & kPinned) != 0;
  if (!any) return;
  SegmentHeader* h = Header();
  StateLock lock;
  for (size_t i = 0; i < n; ++i) {
    if (!(entries[i] & kPinned)) continue;
    int slot = OwnerOf(h, entries[i] & ~kPageMask);
    if (slot < 0) continue;
    if (h->blocks[slot].mappedPages) --h->blocks[slot].mappedPages;
    MaybeReleaseBlock(h, uint32_t(slot));
  }
}

// Pins the pool pages among new RAM entries, setting kPinned on those that belong to a block.
void Pin(uint32_t* entries, size_t n) {
  SegmentHeader* h = Header();
  StateLock lock;
  for (size_t i = 0; i < n; ++i) {
    if ((entries[i] & (kMapped | kRam)) != (kMapped | kRam)) continue;
    int slot = OwnerOf(h, entries[i] & ~kPageMask);
    if (slot < 0) continue;
    ++h->blocks[slot].mappedPages;
    entries[i] |= kPinned;
  }
}

Reservation* FindIn(std::map<uintptr_t, Reservation>& m, uintptr_t address, uint64_t size) {
  auto it = m.upper_bound(address);
  if (it == m.begin()) return nullptr;
  --it;
  Reservation& r = it->second;
  if (address < r.base || uint64_t(address - r.base) + size > r.size) return nullptr;
  return &r;
}

// The reservation holding [address, address + size), or null. Caller holds the table lock.
Reservation* Find(Table& t, uintptr_t address, uint64_t size) {
  return FindIn(t.reservations, address, size);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Maps `pages` pages at `dest` (inside reservation r) to physical pages from `phys`.
BOOL MapPhysicalPages(Reservation& r, uintptr_t dest, uint32_t phys, uint32_t pages, bool readOnly) {
  SegmentHeader* h = Header();
  size_t first = (dest - r.base) / kPageSize;
  std::vector<uint32_t> fresh(pages);
  for (uint32_t i = 0; i < pages;) {
    uint32_t p = phys + i * kPageSize;
    uint32_t off = 0, next;
    bool ram = MemoryOffset(p, kPageSize, &off);
    // A run: pages that are all memory and consecutive in the segment, or all device pages.
    uint32_t run = 1;
    while (i + run < pages) {
      bool nextRam = MemoryOffset(p + run * kPageSize, kPageSize, &next);
      if (nextRam != ram || (ram && next != off + run * kPageSize)) break;
      ++run;
    }
    void* at = reinterpret_cast<void*>(dest + uintptr_t(i) * kPageSize);
    size_t bytes = size_t(run) * kPageSize;
    void* m;
    if (ram) {
      m = mmap(at, bytes, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_FIXED | MAP_SHARED,
               SegmentFd(), off_t(h->ramOffset) + off_t(off));
    } else {
      m = mmap(at, bytes, PROT_NONE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    if (m == MAP_FAILED) {
      // Leave the pages already mapped as they are recorded; the rest keeps its old state.
      ReportGuestError("VirtualCopy could not map 0x%08x pages at 0x%08x", run, p);
      Unpin(&r.pages[first], i);
      for (uint32_t k = 0; k < i; ++k) r.pages[first + k] = fresh[k];
      Pin(&r.pages[first], i);
      Publish(r, first, i);
      return Fail(kErrorNotEnoughMemory);
    }
    for (uint32_t k = 0; k < run; ++k)
      fresh[i + k] = (p + k * kPageSize) | kMapped | (ram ? kRam : 0) | (readOnly ? kReadOnly : 0);
    i += run;
  }
  Unpin(&r.pages[first], pages);
  Pin(fresh.data(), pages);
  std::memcpy(&r.pages[first], fresh.data(), pages * sizeof(uint32_t));
  Publish(r, first, pages);
  return TRUE;
}

}  // namespace

void ReleaseAllReservations() {
  auto& t = Reservations();
  std::unique_lock<std::shared_mutex> g(t.lock);
  for (auto& kv : t.reservations) {
    Unpin(kv.second.pages.data(), kv.second.pages.size());
    Unpublish(kv.second);
    munmap(reinterpret_cast<void*>(kv.second.base), kv.second.size);
  }
  t.reservations.clear();
  for (auto& kv : t.statics) {
    Unpin(kv.second.pages.data(), kv.second.pages.size());
    Unpublish(kv.second);
    munmap(reinterpret_cast<void*>(kv.second.base), kv.second.size);
  }
  t.statics.clear();
  t.staticByRange.clear();
}

bool TranslateWindow(uintptr_t address, uint32_t* physical, bool* ram, bool* readOnly) {
  // A window first (the register accessors' usual case); kernel addresses lie in no reservation.
  uint32_t e = WindowEntry(address);
  if (e & kMapped) {
    *physical = (e & ~kPageMask) | uint32_t(address & kPageMask);
    *ram = (e & kRam) != 0;
    *readOnly = (e & kReadOnly) != 0;
    return true;
  }
  uint8_t* kernelRam = RamHost();
  if (address >= uintptr_t(kernelRam) && address - uintptr_t(kernelRam) < MemorySize()) {
    // The kernel's own view of memory (kernel virtual addresses of AllocPhysMem).
    *physical = MemoryPhysical(uint32_t(address - uintptr_t(kernelRam)));
    *ram = true;
    *readOnly = false;
    return true;
  }
  return false;
}

}  // namespace kernel

using namespace kernel;

size_t ReservationCount() {
  auto& t = Reservations();
  std::shared_lock<std::shared_mutex> g(t.lock);
  return t.reservations.size();
}

}  // namespace vm

using namespace vm::kernel;

LPVOID VirtualAlloc(LPVOID address, DWORD size, DWORD allocationType, DWORD protect) {
  LPVOID result = nullptr;
  auto trace = [&]() {
    TraceKernelCall(DWORD(uintptr_t(result)), "VirtualAlloc(0x%08x, 0x%x, 0x%x, 0x%x) = 0x%08x",
                    unsigned(uintptr_t(address)), size, allocationType, protect,
                    unsigned(uintptr_t(result)));
  };
  int prot;
  switch (protect & 0xFF) {
    case PAGE_NOACCESS: prot = PROT_NONE; break;
    case PAGE_READONLY: prot = PROT_READ; break;
    case PAGE_READWRITE: prot = PROT_READ | PROT_WRITE; break;
    default:
      SetLastError(kErrorInvalidParameter);
      trace();
      return nullptr;
  }
  bool reserve = (allocationType & MEM_RESERVE) != 0;
  bool commit = (allocationType & MEM_COMMIT) != 0;
  if (size == 0 || (!reserve && !commit) || (allocationType & ~(MEM_RESERVE | MEM_COMMIT))) {
    SetLastError(kErrorInvalidParameter);
    trace();
    return nullptr;
  }
  if (vm::ConsumeFault(vm::Fault::Reserve)) {
    SetLastError(kErrorNotEnoughMemory);
    trace();
    return nullptr;
  }
  uint32_t bytes = (size + kPageMask) & ~kPageMask;
  if (bytes == 0) {  // size near 4 GB
    SetLastError(kErrorNotEnoughMemory);
    trace();
    return nullptr;
  }
  auto& t = Reservations();
  if (reserve) {
    if (address) {  // reserving at a chosen address is not offered by this kernel
      SetLastError(kErrorInvalidAddress);
      trace();
      return nullptr;
    }
    void* p = mmap(nullptr, bytes, commit ? prot : PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      SetLastError(kErrorNotEnoughMemory);
      trace();
      return nullptr;
    }
    Reservation r;
    r.base = uintptr_t(p);
    r.size = bytes;
    r.pages.assign(bytes / kPageSize, 0);
    {
      std::unique_lock<std::shared_mutex> g(t.lock);
      t.reservations.emplace(r.base, std::move(r));
    }
    result = p;
    trace();
    return result;
  }
  // Commit inside an existing reservation: fresh private memory over those pages.
  uintptr_t start = uintptr_t(address) & ~uintptr_t(kPageMask);
  uint32_t span = uint32_t(((uintptr_t(address) + size + kPageMask) & ~uintptr_t(kPageMask)) - start);
  std::unique_lock<std::shared_mutex> g(t.lock);
  Reservation* r = address ? Find(t, start, span) : nullptr;
  if (!r) {
    SetLastError(kErrorInvalidAddress);
    trace();
    return nullptr;
  }
  size_t first = (start - r->base) / kPageSize;
  void* p = mmap(reinterpret_cast<void*>(start), span, prot,
                 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(kErrorNotEnoughMemory);
    trace();
    return nullptr;
  }
  Unpin(&r->pages[first], span / kPageSize);
  std::fill(r->pages.begin() + first, r->pages.begin() + first + span / kPageSize, 0u);
  Publish(*r, first, span / kPageSize);
  result = reinterpret_cast<LPVOID>(start);
  trace();
  return result;
}

BOOL VirtualFree(LPVOID address, DWORD size, DWORD freeType) {
  BOOL ok = FALSE;
  auto& t = Reservations();
  {
    std::unique_lock<std::shared_mutex> g(t.lock);
    uintptr_t a = uintptr_t(address);
    if (freeType == MEM_RELEASE) {
      auto it = t.reservations.find(a);
      if (size == 0 && it != t.reservations.end()) {
        Unpin(it->second.pages.data(), it->second.pages.size());
        Unpublish(it->second);
        munmap(address, it->second.size);
        t.reservations.erase(it);
        ok = TRUE;
      }
    }
  }
  if (!ok) SetLastError(kErrorInvalidParameter);
  TraceKernelCall(ok, "VirtualFree(0x%08x, 0x%x, 0x%x) = %d", unsigned(uintptr_t(address)), size,
                  freeType, ok);
  return ok;
}

BOOL VirtualCopy(LPVOID destination, LPVOID source, DWORD size, DWORD protect) {
  BOOL ok = FALSE;
  auto done = [&](BOOL result, DWORD error) {
    ok = result;
    if (!result) SetLastError(error);
    TraceKernelCall(ok, "VirtualCopy(0x%08x, 0x%08x, 0x%x, 0x%x) = %d",
                    unsigned(uintptr_t(destination)), unsigned(uintptr_t(source)), size, protect, ok);
    return ok;
  };
  if (!RequirePrivilege("VirtualCopy")) return done(FALSE, kErrorAccessDenied);
  if (vm::ConsumeFault(vm::Fault::VirtualCopy)) return done(FALSE, kErrorNotEnoughMemory);
  uint32_t access = protect & 0xFF;
  if ((access != PAGE_READWRITE && access != PAGE_READONLY) ||
      (protect & ~uint32_t(0xFF | PAGE_NOCACHE | PAGE_PHYSICAL))) {
    vm::ReportGuestError("VirtualCopy with protection 0x%x", protect);
    return done(FALSE, kErrorInvalidParameter);
  }
  uintptr_t dest = uintptr_t(destination);
  if (size == 0 || (dest & kPageMask)) {
    vm::ReportGuestError("VirtualCopy to 0x%08x of 0x%x bytes", unsigned(dest), size);
    return done(FALSE, kErrorInvalidParameter);
  }
  uint64_t bytes = (uint64_t(size) + kPageMask) & ~uint64_t(kPageMask);
  uint32_t pages = uint32_t(bytes / kPageSize);

  uint64_t phys;
  if (protect & PAGE_PHYSICAL) {
    phys = uint64_t(uintptr_t(source)) << 8;
  } else {
    // A kernel virtual address: the kernel's mapping of memory.
    uintptr_t k = uintptr_t(source), ram = uintptr_t(RamHost());
    uint32_t off;
    if (k < ram || k - ram >= MemorySize() ||
        !MemoryOffset(MemoryPhysical(uint32_t(k - ram)), uint32_t(bytes), &off)) {
      vm::ReportGuestError("VirtualCopy from 0x%08x: not a kernel address of memory", unsigned(k));
      return done(FALSE, kErrorInvalidParameter);
    }
    phys = MemoryPhysical(uint32_t(k - ram));
  }
  if ((phys & kPageMask) || phys + bytes > 0x100000000ull) {
    vm::ReportGuestError("VirtualCopy of physical 0x%llx, 0x%x bytes: not whole pages in the address space",
                         (unsigned long long)phys, size);
    return done(FALSE, kErrorInvalidParameter);
  }

  auto& t = Reservations();
  std::unique_lock<std::shared_mutex> g(t.lock);
  Reservation* r = Find(t, dest, bytes);
  if (!r) {
    vm::ReportGuestError("VirtualCopy to 0x%08x (0x%x bytes) outside any reservation", unsigned(dest), size);
    return done(FALSE, kErrorInvalidAddress);
  }
  BOOL result = MapPhysicalPages(*r, dest, uint32_t(phys), pages, access == PAGE_READONLY);
  return done(result, kErrorNotEnoughMemory);
}

LPVOID AllocPhysMem(DWORD size, DWORD protect, DWORD alignmentMask, DWORD flags, PDWORD physicalOut) {
  LPVOID result = nullptr;
  uint32_t physical = 0;
  auto done = [&](DWORD error) {
    if (!result) SetLastError(error);
    TraceKernelCall(DWORD(uintptr_t(result)),
                    "AllocPhysMem(0x%x, 0x%x, 0x%x, 0x%x, 0x%08x) = 0x%08x phys 0x%08x", size,
                    protect, alignmentMask, flags, unsigned(uintptr_t(physicalOut)),
                    unsigned(uintptr_t(result)), physical);
    return result;
  };
  if (!RequirePrivilege("AllocPhysMem")) return done(kErrorAccessDenied);
  if (size == 0) return done(kErrorInvalidParameter);
  if (vm::ConsumeFault(vm::Fault::PhysAlloc)) return done(kErrorNotEnoughMemory);

  SegmentHeader* h = Header();
  uint32_t n = uint32_t((uint64_t(size) + kPageMask) / kPageSize);
  uint32_t poolPages = h->poolSize / kPageSize;
  bool found = false;
  {
    StateLock lock;
    uint16_t* owners = PoolOwners(h);
    int slot = -1;
    for (uint32_t s = 0; s < kMaxPoolBlocks; ++s)
      if (h->blocks[s].pages == 0) {
        slot = int(s);
        break;
      }
    if (slot < 0) return done(kErrorNotEnoughMemory);
    uint32_t pool = PoolPhys(h);
    for (uint32_t i = 0; i + n <= poolPages && n <= poolPages;) {
      if ((pool + i * kPageSize) & alignmentMask) {
        ++i;
        continue;
      }
      uint32_t j = 0;
      while (j < n && owners[i + j] == 0) ++j;
      if (j < n) {
        i += j + 1;  // every start up to the taken page would include it
        continue;
      }
      for (uint32_t k = 0; k < n; ++k) owners[i + k] = uint16_t(slot + 1);
      h->blocks[slot] = PoolBlock{i, n, 1, 0};
      physical = pool + i * kPageSize;
      found = true;
      break;
    }
  }
  if (!found) return done(kErrorNotEnoughMemory);
  uint8_t* k = RamHost() + (physical - h->ramBase);
  std::memset(k, 0, size_t(n) * kPageSize);  // no earlier owner's data reaches the new one
  if (physicalOut) *physicalOut = physical;
  result = k;
  return done(0);
}

BOOL FreePhysMem(LPVOID kernelAddress) {
  BOOL ok = FALSE;
  DWORD error = kErrorInvalidParameter;
  if (!RequirePrivilege("FreePhysMem")) {
    error = kErrorAccessDenied;
  } else {
    SegmentHeader* h = Header();
    uintptr_t k = uintptr_t(kernelAddress), ram = uintptr_t(RamHost());
    if (k >= ram && k - ram < h->ramSize && !(k & kPageMask)) {
      uint32_t phys = h->ramBase + uint32_t(k - ram);
      StateLock lock;
      int slot = OwnerOf(h, phys);
      if (slot >= 0 && h->blocks[slot].kernelHold &&
          PoolPhys(h) + h->blocks[slot].firstPage * kPageSize == phys) {
        h->blocks[slot].kernelHold = 0;
        MaybeReleaseBlock(h, uint32_t(slot));
        ok = TRUE;
      }
    }
    if (!ok) vm::ReportGuestError("FreePhysMem of 0x%08x, which AllocPhysMem did not hand out", unsigned(k));
  }
  if (!ok) SetLastError(error);
  TraceKernelCall(ok, "FreePhysMem(0x%08x) = %d", unsigned(uintptr_t(kernelAddress)), ok);
  return ok;
}

LPVOID CreateStaticMapping(DWORD physicalShr8, DWORD size) {
  LPVOID result = nullptr;
  auto done = [&](DWORD error) {
    if (!result) SetLastError(error);
    TraceKernelCall(DWORD(uintptr_t(result)), "CreateStaticMapping(0x%08x, 0x%x) = 0x%08x",
                    physicalShr8, size, unsigned(uintptr_t(result)));
    return result;
  };
  if (!RequirePrivilege("CreateStaticMapping")) return done(kErrorAccessDenied);
  uint64_t phys = uint64_t(physicalShr8) << 8;
  uint64_t page = phys & ~uint64_t(kPageMask);
  uint64_t bytes = ((phys + size + kPageMask) & ~uint64_t(kPageMask)) - page;
  if (size == 0 || page + bytes > 0x100000000ull) {
    vm::ReportGuestError("CreateStaticMapping of physical 0x%llx, 0x%x bytes", (unsigned long long)phys, size);
    return done(kErrorInvalidParameter);
  }
  auto& t = Reservations();
  std::unique_lock<std::shared_mutex> g(t.lock);
  auto key = std::make_pair(uint32_t(page), uint32_t(bytes));
  auto known = t.staticByRange.find(key);
  if (known != t.staticByRange.end()) {
    result = reinterpret_cast<LPVOID>(known->second + uintptr_t(phys - page));
    return done(0);
  }
  void* p = mmap(nullptr, size_t(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return done(kErrorNotEnoughMemory);
  Reservation r;
  r.base = uintptr_t(p);
  r.size = uint32_t(bytes);
  r.pages.assign(size_t(bytes / kPageSize), 0);
  if (!MapPhysicalPages(r, r.base, uint32_t(page), uint32_t(bytes / kPageSize), false)) {
    Unpin(r.pages.data(), r.pages.size());
    Unpublish(r);
    munmap(p, size_t(bytes));
    return done(kErrorNotEnoughMemory);
  }
  t.staticByRange[key] = r.base;
  t.statics.emplace(r.base, std::move(r));
  result = reinterpret_cast<LPVOID>(uintptr_t(p) + uintptr_t(phys - page));
  return done(0);
}

BOOL VirtualSetAttributes(LPVOID address, DWORD size, DWORD newFlags, DWORD mask, LPDWORD oldFlags) {
  // Cache and buffer attributes have no effect on the host's memory: the call checks that the
  // range is the caller's and answers the old attributes as none.
  BOOL ok = FALSE;
  {
    auto& t = Reservations();
    std::shared_lock<std::shared_mutex> g(t.lock);
    uintptr_t a = uintptr_t(address);
    ok = size != 0 && (Find(t, a, size) || FindIn(t.statics, a, size));
  }
  if (ok && oldFlags) *oldFlags = 0;
  if (!ok) SetLastError(kErrorInvalidParameter);
  TraceKernelCall(ok, "VirtualSetAttributes(0x%08x, 0x%x, 0x%x, 0x%x) = %d",
                  unsigned(uintptr_t(address)), size, newFlags, mask, ok);
  return ok;
}
