// The CAN interrupt routine over a controller whose registers, receive FIFO and delay counter are
// the fuzzer's input, with a configuration and ring head that the input may spoil. The controller
// is a fake of this harness (not the board's model): it answers every register from the input,
// may be absent (every read 0xFF), may report a waiting frame for ever, and may hold frames whose
// information bytes no real controller would give.
//
// What must hold whatever the input: the routine never writes outside the ring memory it was
// configured with; a configuration is taken exactly when it is sound; one interrupt takes at most
// a full FIFO of frames and a bounded number of port accesses; it leaves the interrupt enable
// register as it found it and the address port on the driver's shadow; it returns 0 or the
// SYSINTR; it records only the controller's flags and its own bound flag. A violation aborts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "canisr/canisr.h"
#include "host/device.h"
#include "host/vmodule.h"
#include "platform/kernel.h"

namespace {

#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

// The input, read front to back; zeros once it is used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint8_t Byte() {
    if (!n_) return 0;
    --n_;
    return *p_++;
  }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(Byte()) << (8 * i);
    return w;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

constexpr uint32_t kSysIntr = 0x21;
constexpr uint32_t kMaxEntries = 24;
constexpr size_t kFrontGuard = 4096, kBackGuard = 256;
constexpr uint8_t kGuard = 0xEE;
// Port accesses of one interrupt at most: entry (5), 21 frames of at most 30 (status, information,
// four identifier and eight data registers, release), the last status read (2) and exit (3).
constexpr uint32_t kMaxAccessesPerRun = 5 + 21 * 30 + 2 + 3;

// The controller: an address port at offset 0, the data port at any other offset.
class FakeController : public vm::RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x0CA00000u;
  const char* Name() const override { return "fuzzed CAN controller"; }
  uint32_t Base() const override { return kBase; }
  uint32_t Size() const override { return 0x100; }
  void Reset() override {}

  uint32_t Read(uint32_t offset, unsigned) override {
    ++accesses;
    if (absent) return 0xFFFF;
    if (offset == 0) return latch;
    const uint32_t index = latch & 0xFF;
    switch (index) {
      case SJA_SR:
        return (regs[SJA_SR] & ~SJA_SR_RBS) | (framesLeft || stuck ? SJA_SR_RBS : 0);
      case SJA_IR:
        return regs[SJA_IR] | (framesLeft ? SJA_IR_RI : 0);
      default:
        break;
    }
    if (index >= SJA_RX_INFO && index <= 28) {
      const size_t at = frameStart + index - SJA_RX_INFO;
      return at < fifoBytes ? fifo[at] : regs[index & 31];
    }
    return regs[index & 31] | (index << 8 & 0xFF00);  // the high byte is not the register's
  }

  void Write(uint32_t offset, uint32_t value, unsigned) override {
    ++accesses;
    if (offset == 0) {
      latch = static_cast<uint16_t>(value);
      return;
    }
    const uint32_t index = latch & 0xFF;
    if (index == SJA_CMR && (value & SJA_CMR_RRB)) {
      ++releases;
      if (framesLeft) {
        --framesLeft;
        frameStart += FrameBytes(frameStart < fifoBytes ? fifo[frameStart] : 0);
      }
    }
    if (index == SJA_IER) {
      ++ierWrites;
      lastIer = value;
    }
  }

  // Bytes a frame takes in the FIFO, from its information byte, as the chip counts them.
  static uint32_t FrameBytes(uint8_t info) {
    const uint32_t data = (info & SJA_FI_RTR) ? 0 : (info & SJA_FI_DLC) > 8 ? 8 : info & SJA_FI_DLC;
    return ((info & SJA_FI_FF) ? 5 : 3) + data;
  }

  bool absent = false, stuck = false;
  uint8_t regs[32] = {};
  uint8_t fifo[256] = {};
  size_t fifoBytes = 0, frameStart = 0;
  uint32_t framesLeft = 0;
  uint16_t latch = 0;
  uint32_t accesses = 0, releases = 0, ierWrites = 0, lastIer = 0;
};

// A free-running counter for the entry delay: a fuzzed start and step. A counter that does not
// move is left to the unit tests (the routine gives up after 2^20 reads, too slow to fuzz).
class FakeCounter : public vm::RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x0CA01000u;
  const char* Name() const override { return "fuzzed delay counter"; }
  uint32_t Base() const override { return kBase; }
  uint32_t Size() const override { return 4; }
  void Reset() override {}
  uint32_t Read(uint32_t, unsigned) override {
    ++reads;
    const uint32_t v = value;
    value += step;
    return v;
  }
  void Write(uint32_t, uint32_t, unsigned) override {}
  uint32_t value = 0, step = 1, reads = 0;
};

struct Bench {
  FakeController controller;
  FakeCounter counter;
  volatile USHORT* port = nullptr;
  DWORD counterAddress = 0;
  DWORD instance = 0;
  // The ring's memory, the same for every input so that a configuration kept from an earlier
  // input still points at it; guards in front and behind.
  alignas(8) uint8_t ringMemory[kFrontGuard + CANRXRING_BYTES(kMaxEntries) + kBackGuard];
  alignas(4) volatile DWORD shared[CANISR_SHARED_WORDS];
  bool configured = false;
  uint32_t entries = 0;  // of the configuration in force
  uint32_t slot = 0;

  CanRxRing* Ring() { return reinterpret_cast<CanRxRing*>(ringMemory + kFrontGuard); }
  DWORD Address(const volatile void* p) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p));
  }
};

BYTE* Map(uint32_t physical) {
  LPVOID w = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS);
  FUZZ_CHECK(w != nullptr);
  FUZZ_CHECK(VirtualCopy(w, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(physical >> 8)), 0x1000,
                         PAGE_PHYSICAL | PAGE_NOCACHE | PAGE_READWRITE));
  return static_cast<BYTE*>(w);
}

Bench& TheBench() {
  static Bench* bench = [] {
    vm::ModuleConfig c;
    c.virtualTime = true;
    vm::Boot(c);
    vm::SetThreadPrivileged(true);
    auto* b = new Bench();
    vm::AddRegisterBlock(&b->controller);
    vm::AddRegisterBlock(&b->counter);
    b->port = reinterpret_cast<volatile USHORT*>(Map(FakeController::kBase));
    b->counterAddress = b->Address(Map(FakeCounter::kBase));
    b->instance = CreateInstance();
    FUZZ_CHECK(b->instance < CANISR_MAX_INSTANCES);
    return b;
  }();
  return *bench;
}

// Nothing before the ring, in the driver's words of its head, or beyond its configured entries.
bool GuardsIntact(Bench& b) {
  static uint8_t guard[kFrontGuard];
  if (guard[0] != kGuard) std::memset(guard, kGuard, sizeof guard);
  const auto same = [&](size_t from, size_t to) {
    return std::memcmp(b.ringMemory + from, guard, to - from) == 0;
  };
  const size_t ring = kFrontGuard;
  const size_t end = ring + (b.configured ? CANRXRING_BYTES(b.entries) : CANRXRING_ENTRIES_OFFSET);
  return same(0, ring) && same(ring + offsetof(CanRxRing, driverWord), ring + 4) &&
         same(ring + offsetof(CanRxRing, driverArea), ring + CANRXRING_ENTRIES_OFFSET) &&
         same(end, sizeof b.ringMemory);
}

void ConfigureSoundly(Bench& b) {
  CanRxRing* ring = b.Ring();
  ring->capacity = 8;
  CanIsrConfig c;
  c.sharedArea = b.Address(b.shared);
  c.addressPort = b.Address(b.port);
  c.sysIntr = kSysIntr;
  c.rxRing = b.Address(ring);
  c.rxThreshold = 1;
  c.slot = 0;
  c.delayCounter = 0;
  c.dataPortOffset = 2;
  FUZZ_CHECK(IOControl(b.instance, 0, &c, sizeof c, nullptr, 0, nullptr));
  b.configured = true;
  b.entries = 8;
  b.slot = 0;
}

// The configuration: mostly sound, sometimes missing a field, with a bad slot, code or size, or
// with a ring head whose capacity the routine cannot address.
void Configure(Bench& b, Input& in) {
  const uint8_t shape = in.Byte();
  const uint32_t entries = 1 + in.Byte() % kMaxEntries;
  CanRxRing* ring = b.Ring();
  ring->capacity = entries;
  bool sound = true;
  switch (shape >> 5) {
    case 1:
      ring->capacity = 0;
      sound = false;
      break;
    case 2:
      ring->capacity = in.Word() | 0x08000000u;  // more entries than 2^32 bytes hold
      sound = false;
      break;
    default:
      break;
  }
  CanIsrConfig c;
  c.sharedArea = b.Address(b.shared);
  c.addressPort = b.Address(b.port);
  c.sysIntr = kSysIntr;
  c.rxRing = b.Address(ring);
  c.rxThreshold = in.Byte() % 40;
  c.slot = in.Byte() % 9;
  c.delayCounter = (shape & 0x10) ? b.counterAddress : 0;
  c.dataPortOffset = 1 + in.Byte() % 4;
  switch (shape & 7) {
    case 1: c.sharedArea = 0; sound = false; break;
    case 2: c.addressPort = 0; sound = false; break;
    case 3: c.rxRing = 0; sound = false; break;
    default: break;
  }
  if (c.slot >= CANISR_MAX_INSTANCES) sound = false;
  DWORD code = 0, size = sizeof c;
  if (shape & 8) {
    code = in.Byte() & 1;
    size = (in.Byte() & 1) ? 28 : 36;
    sound = false;
  }
  DWORD returned = 0xAAAA;
  const BOOL taken = IOControl(b.instance, code, &c, size, nullptr, 0, &returned);
  FUZZ_CHECK(returned == 0);
  FUZZ_CHECK((taken == TRUE) == sound);
  if (taken) {
    b.configured = true;
    b.entries = entries;
    b.slot = c.slot;
  }
}

void RunOnce(Bench& b, Input& in) {
  FakeController& k = b.controller;
  const uint8_t kind = in.Byte();
  k.absent = kind & 1;
  k.stuck = kind & 2;
  for (auto& r : k.regs) r = in.Byte();
  k.framesLeft = in.Byte() % 32;
  k.accesses = k.releases = k.ierWrites = 0;
  b.counter.value = in.Word();
  b.counter.step = 1 + in.Byte() % 64;
  b.counter.reads = 0;
  const DWORD shadow = in.Byte() & 0x7F;
  // The FIFO's bytes: information, identifier and data bytes of the frames, as the input has them.
  k.fifoBytes = in.Byte();
  k.frameStart = 0;
  for (size_t i = 0; i < k.fifoBytes; ++i) k.fifo[i] = in.Byte();

  b.shared[CANISR_SHADOW_WORD(b.slot)] = shadow;
  b.shared[CANISR_FLAGS_WORD(b.slot)] = 0;
  CanRxRing* ring = b.Ring();
  ring->overflow = 0;
  // Read at entry: what the routine saves and must write back.
  const uint32_t ierAtEntry = k.absent ? 0xFF : k.regs[SJA_IER];
  const DWORD writeBefore = ring->writeIndex;

  const DWORD result = ISRHandler(b.instance);

  if (!b.configured) {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(k.accesses == 0);
    FUZZ_CHECK(GuardsIntact(b));
    return;
  }
  FUZZ_CHECK(result == 0 || result == kSysIntr);
  FUZZ_CHECK(k.releases <= CANISR_MAX_FRAMES_PER_INTERRUPT);
  FUZZ_CHECK(k.accesses <= kMaxAccessesPerRun);
  FUZZ_CHECK(k.ierWrites == 2);
  FUZZ_CHECK((k.lastIer & 0xFF) == ierAtEntry);
  FUZZ_CHECK(k.latch == shadow);
  FUZZ_CHECK(GuardsIntact(b));
  FUZZ_CHECK(ring->overflow <= 1);
  const DWORD flags = b.shared[CANISR_FLAGS_WORD(b.slot)];
  FUZZ_CHECK((flags & ~(0xFFu | CANISR_PENDING_RX_BOUND)) == 0);
  FUZZ_CHECK((flags != 0) == (result != 0));
  // A head the routine took frames with keeps its write index inside the ring.
  if (ring->writeIndex != writeBefore) FUZZ_CHECK(ring->writeIndex < b.entries);
  for (uint32_t s = 0; s < CANISR_MAX_INSTANCES; ++s)
    if (s != b.slot) FUZZ_CHECK(b.shared[CANISR_FLAGS_WORD(s)] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bench& b = TheBench();
  Input in(data, size);
  std::memset(b.ringMemory, kGuard, sizeof b.ringMemory);
  for (auto& w : b.shared) w = 0;
  // Every input starts from the same state: a fresh instance (seldom: DestroyInstance reads
  // 256 KiB), or one configured soundly with an 8-entry ring, which a refused configuration keeps.
  if ((size ? data[0] : 0) >> 5 == 7) {
    DestroyInstance(b.instance);
    b.instance = CreateInstance();
    FUZZ_CHECK(b.instance < CANISR_MAX_INSTANCES);
    b.configured = false;
    b.entries = 0;
    b.slot = 0;
  } else {
    ConfigureSoundly(b);
  }
  Configure(b, in);
  // The ring head as the driver's memory holds it at the interrupt: usually in range, sometimes
  // any value at all.
  CanRxRing* ring = b.Ring();
  const uint8_t head = in.Byte();
  const uint32_t n = b.configured ? b.entries : 1;
  ring->capacity = (head & 1) ? in.Word() : n;
  ring->writeIndex = (head & 2) ? in.Word() : in.Byte() % n;
  ring->readIndex = (head & 4) ? in.Word() : in.Byte() % n;
  const uint32_t runs = 1 + (head >> 6);
  for (uint32_t r = 0; r < runs; ++r) {
    RunOnce(b, in);
    if (head & 8) ring->readIndex = ring->writeIndex;  // the driver took everything
  }
  // The module's trace of this input's accesses goes with it, so that an input leaves no memory
  // behind (the fuzzer counts what an input allocates and does not free as a leak).
  vm::ClearTrace();
  return 0;
}
