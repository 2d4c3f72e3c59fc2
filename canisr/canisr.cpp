// Installable interrupt routine for SJA1000-compatible CAN controllers in PeliCAN mode. The kernel
// chains ISRHandler onto a controller's interrupt line; at interrupt time the routine moves every
// received frame from the controller into the instance's receive ring, records the interrupt flags
// for the driver and returns the driver's logical interrupt only when the driver has work.
//
// Kernel-side code: no allocation, no kernel call; it touches only the controller (through the
// register accessors), the receive ring and the shared area.
#include "canisr/canisr.h"

#include "platform/interlocked.h"
#include "platform/interrupts.h"
#include "platform/registers.h"

namespace {

struct CanIsrInstance {
  volatile USHORT* addressPort;
  DWORD sysIntr;
  volatile CanRxRing* rxRing;
  DWORD rxThreshold;
  DWORD slot;
  // The ring's size as its head gave it at configuration. The head lies in the driver's memory;
  // only entries below this capacity are ever written.
  DWORD ringCapacity;
};

// The library's state: zero at load, except the data port distance, which holds its default until
// the first configuration.
CanIsrInstance g_instances[CANISR_MAX_INSTANCES];
bool g_instanceInUse[CANISR_MAX_INSTANCES];
DWORD g_instanceCount;
volatile DWORD* g_sharedArea;
volatile DWORD* g_delayCounter;
DWORD g_dataPortOffset = CANISR_DEFAULT_DATA_PORT_OFFSET;
BYTE g_savedIer;

// A frame as read from the controller.
struct RxFrame {
  DWORD extended;
  DWORD identifier;
  DWORD remote;
  DWORD length;     // data length code as received
  DWORD dataBytes;  // bytes carried: the code, at most 8
  BYTE data[8];
};

inline volatile USHORT* DataPort(const CanIsrInstance& in) {
  return in.addressPort + g_dataPortOffset;
}

inline void Select(const CanIsrInstance& in, DWORD index) {
  WRITE_REGISTER_USHORT(in.addressPort, static_cast<USHORT>(index));
}

inline BYTE ReadRegister(const CanIsrInstance& in, DWORD index) {
  Select(in, index);
  return static_cast<BYTE>(READ_REGISTER_USHORT(DataPort(in)) & 0xFFu);
}

inline void WriteRegister(const CanIsrInstance& in, DWORD index, BYTE value) {
  Select(in, index);
  WRITE_REGISTER_USHORT(DataPort(in), value);
}

// Keeps the controller's interrupt quiet for more than CANISR_ENTRY_DELAY_COUNTS counts. The
// distance is taken modulo 2^32, so a counter that wraps during the wait, or is sampled only after
// it has passed the wrap, still ends the wait after the same number of counts. A counter that does
// not move (a wrong address) ends the wait after CANISR_ENTRY_DELAY_MAX_READS reads instead of
// stopping the processor at interrupt level.
void EntryDelay() {
  volatile DWORD* counter = g_delayCounter;
  if (!counter) return;
  const DWORD start = READ_REGISTER_ULONG(counter);
  for (DWORD reads = 0; reads < CANISR_ENTRY_DELAY_MAX_READS; ++reads) {
    if (static_cast<DWORD>(READ_REGISTER_ULONG(counter) - start) > CANISR_ENTRY_DELAY_COUNTS) return;
  }
}

void ReadFrame(const CanIsrInstance& in, RxFrame* f) {
  Select(in, SJA_RX_INFO);
  const BYTE info = READ_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(DataPort(in)));
  f->extended = (info & SJA_FI_FF) ? 1u : 0u;
  if (info & SJA_FI_RTR) {
    f->remote = 1;
    f->length = 0;
  } else {
    f->remote = 0;
    f->length = info & SJA_FI_DLC;
  }
  // Codes 9 to 15 carry 8 data bytes; never read or store more than the frame field holds.
  f->dataBytes = f->length > 8 ? 8 : f->length;
  DWORD next;
  if (f->extended) {
    const DWORD b0 = ReadRegister(in, SJA_RX_ID);
    const DWORD b1 = ReadRegister(in, SJA_RX_ID + 1);
    const DWORD b2 = ReadRegister(in, SJA_RX_ID + 2);
    const DWORD b3 = ReadRegister(in, SJA_RX_ID + 3);
    f->identifier = (b0 << 21) | (b1 << 13) | (b2 << 5) | (b3 >> 3);
    next = SJA_RX_ID + 4;
  } else {
    const DWORD b0 = ReadRegister(in, SJA_RX_ID);
    const DWORD b1 = ReadRegister(in, SJA_RX_ID + 1);
    f->identifier = (b0 << 3) | (b1 >> 5);
    next = SJA_RX_ID + 2;
  }
  for (DWORD i = 0; i < f->dataBytes; ++i) f->data[i] = ReadRegister(in, next + i);
}

// Whether a ring of `capacity` entries at `address` lies wholly below 2^32, so that every entry's
// address is computed without wrapping.
inline bool RingFits(DWORD address, DWORD capacity) {
  const DWORD maxCapacity = (0xFFFFFFFFu - CANRXRING_ENTRIES_OFFSET) / sizeof(CanFrame);
  if (capacity == 0 || capacity > maxCapacity) return false;
  return CANRXRING_BYTES(capacity) - 1 <= 0xFFFFFFFFu - address;
}

// The ring head as one run of the routine sees it.
struct RingHead {
  DWORD writeIndex;
  DWORD readIndex;
  bool valid;  // the head's capacity is the latched one and both indices lie below it
};

// The head lies in memory the driver writes. A capacity other than the one latched at
// configuration, or an index at or beyond it, would place an entry outside the ring: such a head
// takes no frame and counts as queueing none.
RingHead ReadRingHead(const CanIsrInstance& in) {
  volatile CanRxRing* ring = in.rxRing;
  RingHead h;
  const DWORD capacity = ring->capacity;
  h.writeIndex = ring->writeIndex;
  h.readIndex = ring->readIndex;
  h.valid = capacity == in.ringCapacity && h.writeIndex < capacity && h.readIndex < capacity;
  return h;
}

// Free entries of a ring whose indices have been checked against its capacity.
inline DWORD FreeEntries(DWORD capacity, DWORD writeIndex, DWORD readIndex) {
  return writeIndex < readIndex ? readIndex - writeIndex : capacity + readIndex - writeIndex;
}

// The slot's pendingFlags |= flags as one indivisible step: the driver takes and clears the word
// with an interlocked exchange at any time, and neither side's change may be lost to the other.
// Each retry follows a change the driver made in between.
void SetPendingFlags(volatile DWORD* word, DWORD flags) {
  LONG volatile* target = reinterpret_cast<LONG volatile*>(word);
  LONG seen = *target;
  for (;;) {
    const LONG wanted = static_cast<LONG>(static_cast<DWORD>(seen) | flags);
    const LONG previous = InterlockedCompareExchange(target, wanted, seen);
    if (previous == seen) return;
    seen = previous;
  }
}

// Stores the frame when two entries are free; otherwise drops it and marks the overflow.
void StoreFrame(const CanIsrInstance& in, const RxFrame& f) {
  volatile CanRxRing* ring = in.rxRing;
  const RingHead h = ReadRingHead(in);
  const DWORD capacity = in.ringCapacity;
  if (!h.valid || FreeEntries(capacity, h.writeIndex, h.readIndex) < 2) {
    ring->overflow = 1;
    return;
  }
  // The driver's reads of the entry about to be filled came before the readIndex just read.
  MemoryBarrier();
  volatile CanFrame* e = reinterpret_cast<volatile CanFrame*>(
                             reinterpret_cast<volatile BYTE*>(ring) + CANRXRING_ENTRIES_OFFSET) +
                         h.writeIndex;
  e->extended = f.extended;
  e->identifier = f.identifier;
  e->remote = f.remote;  // the driver learns remote frames apart from empty data frames
  e->length = static_cast<WORD>(f.length);
  e->reserved0 = 0;
  e->reserved1 = 0;
  e->reserved2 = 0;
  for (DWORD i = 0; i < f.dataBytes; ++i) e->data[i] = f.data[i];
  // The frame's bytes reach memory before the index that hands them to the driver.
  MemoryBarrier();
  ring->writeIndex = h.writeIndex + 1 == capacity ? 0 : h.writeIndex + 1;
}

}  // namespace

KV_EXPORT DWORD CreateInstance(void) {
  if (g_instanceCount >= CANISR_MAX_INSTANCES) return 0xFFFFFFFFu;
  for (DWORD i = 0; i < CANISR_MAX_INSTANCES; ++i) {
    if (!g_instanceInUse[i]) {
      g_instanceInUse[i] = true;
      ++g_instanceCount;
      // Unconfigured until its IOControl: nothing of an earlier instance's ring or port is used.
      g_instances[i] = CanIsrInstance();
      return i;
    }
  }
  return 0xFFFFFFFFu;
}

KV_EXPORT void DestroyInstance(DWORD instance) {
  if (instance < CANISR_MAX_INSTANCES && g_instanceInUse[instance]) {
    g_instanceInUse[instance] = false;
    --g_instanceCount;
  }
  // Read 256 KiB of the kernel's cached region so that no line of the instance's data stays
  // cached.
  const volatile DWORD* region = KernelCachedRegionBase();
  for (DWORD i = 0; i < KERNEL_CACHED_REGION_MIN_BYTES / 4; ++i) {
    const DWORD word = region[i];
    (void)word;
  }
}

KV_EXPORT BOOL IOControl(DWORD instance, DWORD code, LPVOID inBuffer, DWORD inSize,
                         LPVOID outBuffer, DWORD outSize, LPDWORD bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  if (code != CANISR_IOCTL_CONFIGURE || inSize != sizeof(CanIsrConfig) || !inBuffer) return FALSE;
  const CanIsrConfig* c = static_cast<const CanIsrConfig*>(inBuffer);
  // The slot indexes the shared area's eight pairs of words. The routine dereferences the shared
  // area, the port and the ring at interrupt level: none of them may be missing, and the ring's
  // head must give it a size that fits the address space.
  if (c->slot >= CANISR_MAX_INSTANCES) return FALSE;
  if (!c->sharedArea || !c->addressPort || !c->rxRing) return FALSE;
  const DWORD ringCapacity =
      reinterpret_cast<const volatile CanRxRing*>(static_cast<uintptr_t>(c->rxRing))->capacity;
  if (!RingFits(c->rxRing, ringCapacity)) return FALSE;
  g_sharedArea = reinterpret_cast<volatile DWORD*>(static_cast<uintptr_t>(c->sharedArea));
  g_delayCounter = reinterpret_cast<volatile DWORD*>(static_cast<uintptr_t>(c->delayCounter));
  g_dataPortOffset = c->dataPortOffset;
  CanIsrInstance& in = g_instances[instance];
  in.addressPort = reinterpret_cast<volatile USHORT*>(static_cast<uintptr_t>(c->addressPort));
  in.sysIntr = c->sysIntr;
  in.rxRing = reinterpret_cast<volatile CanRxRing*>(static_cast<uintptr_t>(c->rxRing));
  in.rxThreshold = c->rxThreshold;
  in.slot = c->slot;
  in.ringCapacity = ringCapacity;
  return TRUE;
}

KV_EXPORT DWORD ISRHandler(DWORD instance) {
  const CanIsrInstance& in = g_instances[instance];
  // The kernel chains the routine before the driver configures it; an interrupt on the line in
  // between finds no controller to serve.
  if (!in.addressPort) return 0;
  EntryDelay();
  DWORD flags = ReadRegister(in, SJA_IR);
  // One selection of the interrupt enable register for the read and the write of 0.
  g_savedIer = ReadRegister(in, SJA_IER);
  WRITE_REGISTER_USHORT(DataPort(in), 0);

  DWORD result = 0;
  if (flags & SJA_IR_RI) {
    DWORD frames = 0;
    while (ReadRegister(in, SJA_SR) & SJA_SR_RBS) {
      if (frames == CANISR_MAX_FRAMES_PER_INTERRUPT) {
        // More than a full FIFO: the controller is stuck, absent or outpaces the routine. The
        // frames left wait for the next interrupt; the driver is told.
        flags |= CANISR_PENDING_RX_BOUND;
        result = in.sysIntr;
        break;
      }
      RxFrame f;
      ReadFrame(in, &f);
      StoreFrame(in, f);
      WriteRegister(in, SJA_CMR, SJA_CMR_RRB);
      ++frames;
    }
    const RingHead h = ReadRingHead(in);
    if (!h.valid) {
      result = in.sysIntr;  // the driver must repair its ring; it finds `overflow` set
    } else if (in.ringCapacity - FreeEntries(in.ringCapacity, h.writeIndex, h.readIndex) <
               in.rxThreshold) {
      flags &= ~static_cast<DWORD>(SJA_IR_RI);
    } else {
      result = in.sysIntr;
    }
  }
  if (flags & SJA_IR_EVENTS) result = in.sysIntr;
  if (result != 0) SetPendingFlags(&g_sharedArea[CANISR_FLAGS_WORD(in.slot)], flags);

  WriteRegister(in, SJA_IER, g_savedIer);
  WRITE_REGISTER_USHORT(in.addressPort,
                        static_cast<USHORT>(g_sharedArea[CANISR_SHADOW_WORD(in.slot)]));
  return result;
}
