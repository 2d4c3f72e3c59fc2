// The register accessors and the module's address map. An accessor resolves the caller's
// address through the window that maps it, then reaches RAM, the register block whose range
// holds the physical address, or the plain register file (device space with no model behind
// it: reads back what was written, zero at boot). Models and the register file run under the
// segment's device lock, so threads and processes see one consistent device state.
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "host/kernel/kernel.h"
#include "platform/registers.h"

namespace vm {
namespace kernel {
namespace {

struct Blocks {
  std::shared_mutex lock;
  std::vector<RegisterBlock*> list;
};

Blocks& TheBlocks() {
  static Blocks* b = new Blocks();  // filled by static registrars, used until exit
  return *b;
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
    std::shared_lock<std::shared_mutex> g(b.lock);
    list = b.list;
  }
  DeviceLock lock;
  for (RegisterBlock* block : list) block->Reset();
}

uint32_t DeviceRead(uint32_t physical, unsigned width) {
  RegisterBlock* block = FindRegisterBlock(physical);
  DeviceLock lock;
  if (block) return block->Read(physical - block->Base(), width) & WidthMask(width);
  return RegFileRead(physical, width);
}

void DeviceWrite(uint32_t physical, uint32_t value, unsigned width) {
  RegisterBlock* block = FindRegisterBlock(physical);
  DeviceLock lock;
  if (block)
    block->Write(physical - block->Base(), value & WidthMask(width), width);
  else
    RegFileWrite(physical, value, width);
}

}  // namespace kernel

using namespace kernel;

void AddRegisterBlock(RegisterBlock* block) {
  if (!block) return;
  {
    auto& b = TheBlocks();
    std::unique_lock<std::shared_mutex> g(b.lock);
    b.list.push_back(block);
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
  std::unique_lock<std::shared_mutex> g(b.lock);
  for (auto it = b.list.begin(); it != b.list.end(); ++it)
    if (*it == block) {
      b.list.erase(it);
      return;
    }
}

RegisterBlock* FindRegisterBlock(uint32_t physical) {
  auto& b = TheBlocks();
  std::shared_lock<std::shared_mutex> g(b.lock);
  for (RegisterBlock* block : b.list) {
    uint32_t base = block->Base();
    if (physical >= base && physical - base < block->Size()) return block;
  }
  return nullptr;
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
