/*
 * Runs up to CANISR_MAX_INSTANCES controllers, each in a slot that owns its mapped registers,
 * receive ring, interrupt routine and event. The interrupt routine fills the ring and records
 * flags in the shared area; the driver thread is woken through the event and empties both. A
 * wake-up is served in a fixed order: wait, take flags, take frames, take the overflow mark,
 * acknowledge. Open builds a slot step by step and calls Close on a failed step, so Close has to
 * cope with a half-built slot.
 */
#include "examples/can_driver/can_driver.h"

#include <cstring>

#include "host/soc/sja1000.h"
#include "platform/interlocked.h"
#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "platform/registers.h"
#include "platform/sync.h"

namespace candrv {
namespace {

// SJA1000 registers the driver sets up (PeliCAN mode).
constexpr uint8_t kMod = 0, kBtr0 = 6, kBtr1 = 7, kOcr = 8, kAmr0 = 20, kCdr = 31;
constexpr uint8_t kModReset = 0x01, kCdrPeliCan = 0x80;
constexpr uint8_t kIerReceiveTransmitErrorOverrun = 0x0F;
// Two 4 KB pages: the window starts at the page holding the base, so even an in-page offset of
// 0xFFF leaves a full page behind it.
constexpr DWORD kWindowBytes = 0x2000;

LONG volatile* Word(volatile DWORD* word) { return reinterpret_cast<LONG volatile*>(word); }

}  // namespace

// Members start null or zero, which is how Close tells what Open had already acquired.
struct CanDriver::Controller {
  int controller = 0;
  LPVOID window = nullptr;
  volatile USHORT* addressPort = nullptr;
  volatile USHORT* dataPort = nullptr;
  std::unique_ptr<DWORD[]> ringMemory;
  volatile CanRxRing* ring = nullptr;
  HANDLE routine = nullptr;
  DWORD sysIntr = 0;
  HANDLE event = nullptr;
  int slot = 0;
};

CanDriver::CanDriver() {
  for (auto& w : shared_) w = 0;
}

CanDriver::~CanDriver() {
  for (int s = 0; s < CANISR_MAX_INSTANCES; ++s)
    if (controllers_[s]) Close(s);
}

// Null both for a slot number out of range and for a slot that is not open; the public methods
// rely on this one check.
CanDriver::Controller* CanDriver::At(int slot) const {
  return slot >= 0 && slot < CANISR_MAX_INSTANCES ? controllers_[slot].get() : nullptr;
}

uint8_t CanDriver::ReadRegister(int slot, uint8_t index) {
  Controller* c = At(slot);
  // A closed slot reads as 0, which a caller can't tell from a register holding 0.
  if (!c) return 0;
  // The shadow first: an interrupt between the index write and the data access puts it back.
  InterlockedExchange(Word(&shared_[CANISR_SHADOW_WORD(slot)]), index);
  WRITE_REGISTER_USHORT(c->addressPort, index);
  return static_cast<uint8_t>(READ_REGISTER_USHORT(c->dataPort));
}

void CanDriver::WriteRegister(int slot, uint8_t index, uint8_t value) {
  Controller* c = At(slot);
  if (!c) return;
  InterlockedExchange(Word(&shared_[CANISR_SHADOW_WORD(slot)]), index);
  WRITE_REGISTER_USHORT(c->addressPort, index);
  WRITE_REGISTER_USHORT(c->dataPort, value);
}

int CanDriver::Open(const ControllerOptions& o) {
  // Equal indexes mean an empty ring, so one entry stays free; a ring of one entry could hold no
  // frame.
  if (o.controller < 0 || o.controller >= vm::kSja1000Count || o.ringEntries < 2 ||
      o.ringEntries > kMaxRingEntries)
    return -1;
  int slot = 0;
  while (slot < CANISR_MAX_INSTANCES && controllers_[slot]) ++slot;
  if (slot == CANISR_MAX_INSTANCES) return -1;
  // From here At(slot) finds the controller, which WriteRegister and Close need during the rest of
  // the setup.
  controllers_[slot].reset(new Controller());
  Controller& c = *controllers_[slot];
  c.controller = o.controller;
  c.slot = slot;

  // The controller's registers, uncached.
  const DWORD base = vm::Sja1000Base(o.controller);
  c.window = VirtualAlloc(nullptr, kWindowBytes, MEM_RESERVE, PAGE_NOACCESS);
  // With PAGE_PHYSICAL the source is the physical address divided by 256, and it must be page
  // aligned. A base of 0x08001010 is passed as 0x080010, and the remaining 0x010 is added to the
  // window's address below.
  if (!c.window ||
      !VirtualCopy(c.window, reinterpret_cast<LPVOID>(static_cast<uintptr_t>((base & ~0xFFFu) >> 8)),
                   kWindowBytes, PAGE_PHYSICAL | PAGE_NOCACHE | PAGE_READWRITE)) {
    Close(slot);
    return -1;
  }
  c.addressPort = reinterpret_cast<volatile USHORT*>(static_cast<BYTE*>(c.window) + (base & 0xFFFu));
  // Pointer arithmetic on USHORT: the offset counts 16-bit units, not bytes.
  c.dataPort = c.addressPort + CANISR_DEFAULT_DATA_PORT_OFFSET;

  // The ring, empty.
  const size_t words = (CANRXRING_BYTES(o.ringEntries) + 3) / 4;
  // The trailing parentheses zero the memory, so both indexes start at 0 and the ring is empty.
  c.ringMemory.reset(new DWORD[words]());
  c.ring = reinterpret_cast<volatile CanRxRing*>(c.ringMemory.get());
  c.ring->capacity = o.ringEntries;
  // An earlier user of the slot may have left values here. Plain stores do, since no routine is
  // configured for the slot yet.
  shared_[CANISR_SHADOW_WORD(slot)] = 0;
  shared_[CANISR_FLAGS_WORD(slot)] = 0;

  // The controller in reset mode while it is set up: PeliCAN, 1 Mbit/s, every frame accepted.
  WriteRegister(slot, kMod, kModReset);
  WriteRegister(slot, SJA_IER, 0);
  WriteRegister(slot, kCdr, kCdrPeliCan);
  WriteRegister(slot, kBtr0, 0x00);
  // 0x14 gives 1 + 5 + 2 = 8 time quanta per bit, and BTR0 = 0 makes a quantum two clock periods:
  // 16 clocks per bit, which is 1 Mbit/s at 16 MHz.
  WriteRegister(slot, kBtr1, 0x14);
  WriteRegister(slot, kOcr, 0x1A);
  // A set mask bit means "ignore this bit", so the acceptance code needs no value.
  for (uint8_t i = 0; i < 4; ++i) WriteRegister(slot, kAmr0 + i, 0xFF);

  const DWORD irq = vm::Sja1000Irq(o.controller);
  c.routine = LoadIntChainHandler(TEXT("Irquen.dll"), TEXT("ISRHandler"), irq);
  DWORD request[3] = {SYSINTR_UNDEFINED, SYSINTR_REQUEST_TRANSLATE, irq};
  DWORD got = 0;
  if (!c.routine || !KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, request, sizeof request, &c.sysIntr,
                                     sizeof c.sysIntr, &got) ||
      !c.sysIntr) {
    // Keeps Close from disabling or releasing an identifier that was not granted.
    c.sysIntr = 0;
    Close(slot);
    return -1;
  }
  CanIsrConfig config;
  // The routine works on these addresses directly, so the CanDriver object and the ring must stay
  // where they are until Close has unloaded it.
  config.sharedArea = static_cast<DWORD>(reinterpret_cast<uintptr_t>(shared_));
  config.addressPort = static_cast<DWORD>(reinterpret_cast<uintptr_t>(c.addressPort));
  config.sysIntr = c.sysIntr;
  config.rxRing = static_cast<DWORD>(reinterpret_cast<uintptr_t>(c.ring));
  config.rxThreshold = o.rxThreshold;
  config.slot = static_cast<DWORD>(slot);
  config.delayCounter = o.delayCounter;
  config.dataPortOffset = CANISR_DEFAULT_DATA_PORT_OFFSET;
  DWORD returned = 0;
  // Auto-reset: each successful wait consumes one signal.
  c.event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // The routine is configured before InterruptInitialize enables the interrupt, so it already
  // knows its ring and ports when the first one arrives.
  if (!KernelLibIoControl(c.routine, CANISR_IOCTL_CONFIGURE, &config, sizeof config, nullptr, 0,
                          &returned) ||
      !c.event || !InterruptInitialize(c.sysIntr, c.event, nullptr, 0)) {
    Close(slot);
    return -1;
  }

  // Operating mode, then the controller's interrupts: receive, transmit, error warning, overrun.
  WriteRegister(slot, kMod, 0);
  // Enabled last, when ring, routine and event are all in place.
  WriteRegister(slot, SJA_IER, kIerReceiveTransmitErrorOverrun);
  return slot;
}

void CanDriver::Close(int slot) {
  Controller* c = At(slot);
  if (!c) return;
  // Null when mapping the window failed; there are no registers to reach then.
  if (c->addressPort) {
    WriteRegister(slot, SJA_IER, 0);
    WriteRegister(slot, kMod, kModReset);
  }
  if (c->sysIntr) InterruptDisable(c->sysIntr);
  // The routine goes before the window and the ring it uses are freed further down.
  if (c->routine) FreeIntChainHandler(c->routine);
  if (c->sysIntr) {
    DWORD s = c->sysIntr;
    KernelIoControl(IOCTL_HAL_RELEASE_SYSINTR, &s, sizeof s, nullptr, 0, nullptr);
  }
  if (c->event) CloseHandle(c->event);
  if (c->window) VirtualFree(c->window, 0, MEM_RELEASE);
  controllers_[slot].reset();
}

bool CanDriver::WaitWakeup(int slot, uint32_t timeoutMs, uint32_t* flags) {
  Controller* c = At(slot);
  if (!c || WaitForSingleObject(c->event, timeoutMs) != WAIT_OBJECT_0) return false;
  // The routine cannot run until Acknowledge: the line is masked.
  DWORD f = static_cast<DWORD>(InterlockedExchange(Word(&shared_[CANISR_FLAGS_WORD(slot)]), 0));
  // The flags are cleared even when the caller passes null.
  if (flags) *flags = f;
  return true;
}

void CanDriver::Acknowledge(int slot) {
  if (Controller* c = At(slot)) InterruptDone(c->sysIntr);
}

std::vector<Frame> CanDriver::TakeFrames(int slot) {
  std::vector<Frame> out;
  Controller* c = At(slot);
  if (!c) return out;
  volatile CanRxRing* ring = c->ring;
  const DWORD capacity = ring->capacity;
  // The index first, then the entries it covers: the routine wrote their bytes before it.
  const DWORD writeIndex = ring->writeIndex;
  MemoryBarrier();
  // Only the driver moves this index, so it needs no barrier of its own.
  DWORD readIndex = ring->readIndex;
  const volatile CanFrame* entries = reinterpret_cast<const volatile CanFrame*>(
      reinterpret_cast<const volatile BYTE*>(ring) + CANRXRING_ENTRIES_OFFSET);
  // With capacity 4, readIndex 3 and writeIndex 1, entries 3 and 0 are taken and the loop stops at
  // 1. Frames added after writeIndex was read wait for the next call; the capacity test keeps a
  // bad index from reading past the entries.
  while (readIndex != writeIndex && readIndex < capacity) {
    const volatile CanFrame& e = entries[readIndex];
    Frame f;
    f.extended = e.extended != 0;
    f.identifier = e.identifier;
    f.remote = e.remote != 0;
    f.length = static_cast<uint8_t>(e.length);
    // A length code can be 9 to 15 while a frame carries at most 8 bytes: the code is kept as
    // received, the copy is bounded.
    const unsigned n = f.length > 8 ? 8 : f.length;
    for (unsigned i = 0; i < n; ++i) f.data[i] = e.data[i];
    out.push_back(f);
    readIndex = readIndex + 1 == capacity ? 0 : readIndex + 1;
  }
  // The entries are read before the index that gives them back to the routine.
  MemoryBarrier();
  ring->readIndex = readIndex;
  return out;
}

bool CanDriver::TakeOverflow(int slot) {
  Controller* c = At(slot);
  return c && InterlockedExchange(Word(&c->ring->overflow), 0) != 0;
}

// Frames and overflow are taken while the line is still masked; Acknowledge comes last because it
// lets the routine run again. On a timeout *out is left untouched.
bool CanDriver::Service(int slot, uint32_t timeoutMs, Wakeup* out) {
  Wakeup w;
  if (!WaitWakeup(slot, timeoutMs, &w.flags)) return false;
  w.frames = TakeFrames(slot);
  w.overflow = TakeOverflow(slot);
  Acknowledge(slot);
  // With a null out the wake-up is still served, and its frames are dropped.
  if (out) *out = std::move(w);
  return true;
}

// The pointer is valid until Close frees the slot's ring.
volatile CanRxRing* CanDriver::Ring(int slot) {
  Controller* c = At(slot);
  return c ? c->ring : nullptr;
}

DWORD CanDriver::SysIntr(int slot) const {
  Controller* c = At(slot);
  return c ? c->sysIntr : 0;
}

HANDLE CanDriver::Routine(int slot) const {
  Controller* c = At(slot);
  return c ? c->routine : nullptr;
}

volatile USHORT* CanDriver::AddressPort(int slot) const {
  Controller* c = At(slot);
  return c ? c->addressPort : nullptr;
}

}  // namespace candrv
