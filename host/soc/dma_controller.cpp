// The PXA DMA controller (PXA27x and PXA3xx): 32 channels that copy between physical addresses,
// on descriptor chains fetched from memory or on one block programmed into the registers.
//
// Modelled: DCSR (RUN, NODESCFETCH, the interrupt enables, EORJMPEN, EORSTOPEN, MASKRUN,
// SETCMPST/CLRCMPST, the write-1-to-clear causes EORINT, RASINTR, ENDINTR, STARTINTR, BUSERRINTR,
// STOPINTR and REQPEND read-only), DINT, DRCMR of request lines 0 to 63 at 0x100 and from 64 at
// 0x1100 (up to line 74 on the PXA27x, 101 on the PXA3xx), DDADR/DSADR/DTADR/DCMD per channel.
// Descriptors are read from the module's physical memory; the chain goes on until a next word
// with bit 0 (stop) has been run, or forever around a ring. Bytes really move: SDRAM and SRAM
// through the module's memory, peripheral registers (0x40000000 to 0x4FFFFFFF) one unit of the
// command's width at a time. INCSRCADDR/INCTRGADDR choose which side advances. LEN counts down as
// bytes move.
//
// Time: a channel moves one byte per DmaSetNsPerByte nanoseconds of module time and catches up
// lazily at every access (and from a per-process service thread while a channel runs, so that a
// thread that sleeps on the completion interrupt is woken). On virtual time the state at a given
// module time is therefore exact and repeatable. A flow-controlled channel (FLOWSRC/FLOWTRG) moves
// only while its request line is asserted (DmaSetRequestLine).
//
// Interrupt: IRQ 25 is asserted while DINT is non-zero. DINT bit n is set while channel n has
// STOPINTR with STOPIRQEN, EORINT with EORIRQEN, or any of STARTINTR, ENDINTR, BUSERRINTR.
//
// Not modelled (stored or ignored, reported where the code under test could rely on them): the
// descriptor compare (CMPEN, BREN: CMPST is only set and cleared), RASINTR (never raised),
// burst SIZE (bytes move at the bandwidth whatever the burst), fly-by, ENDIAN, DALGN, DPCSR,
// DRQSR, channel priorities (all channels move at the full bandwidth at once).
#include "host/soc/dma_controller.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>

#include "host/device.h"
#include "host/kernel/kernel.h"
#include "host/soc/soc_internal.h"

namespace vm {
namespace {

// Register offsets.
constexpr uint32_t DCSR0 = 0x000, DINT = 0x0F0, DRCMR_LOW = 0x100, DRCMR_HIGH = 0x1100,
                   DDADR0 = 0x200;
constexpr uint32_t kLowLines = 64;

// DCSR bits, with their access.
constexpr uint32_t DCSR_RUN = 1u << 31;          // rw
constexpr uint32_t DCSR_NODESCFETCH = 1u << 30;  // rw
constexpr uint32_t DCSR_STOPIRQEN = 1u << 29;    // rw
constexpr uint32_t DCSR_EORIRQEN = 1u << 28;     // rw
constexpr uint32_t DCSR_EORJMPEN = 1u << 27;     // rw
constexpr uint32_t DCSR_EORSTOPEN = 1u << 26;    // rw
constexpr uint32_t DCSR_SETCMPST = 1u << 25;     // write-only action
constexpr uint32_t DCSR_CLRCMPST = 1u << 24;     // write-only action
constexpr uint32_t DCSR_RASIRQEN = 1u << 23;     // rw (stored)
constexpr uint32_t DCSR_MASKRUN = 1u << 22;      // write-only: this write leaves RUN as it is
constexpr uint32_t DCSR_CMPST = 1u << 10;        // via SETCMPST/CLRCMPST
constexpr uint32_t DCSR_EORINT = 1u << 9;        // w1c
constexpr uint32_t DCSR_REQPEND = 1u << 8;       // ro
constexpr uint32_t DCSR_RASINTR = 1u << 4;       // w1c
constexpr uint32_t DCSR_STOPINTR = 1u << 3;      // ro: the channel is stopped
constexpr uint32_t DCSR_ENDINTR = 1u << 2;       // w1c
constexpr uint32_t DCSR_STARTINTR = 1u << 1;     // w1c
constexpr uint32_t DCSR_BUSERRINTR = 1u << 0;    // w1c
constexpr uint32_t kDcsrControl = DCSR_RUN | DCSR_NODESCFETCH | DCSR_STOPIRQEN | DCSR_EORIRQEN |
                                  DCSR_EORJMPEN | DCSR_EORSTOPEN | DCSR_RASIRQEN;
constexpr uint32_t kDcsrW1c = DCSR_EORINT | DCSR_RASINTR | DCSR_ENDINTR | DCSR_STARTINTR |
                              DCSR_BUSERRINTR;

// DCMD bits.
constexpr uint32_t DCMD_INCSRCADDR = 1u << 31;
constexpr uint32_t DCMD_INCTRGADDR = 1u << 30;
constexpr uint32_t DCMD_FLOWSRC = 1u << 29;
constexpr uint32_t DCMD_FLOWTRG = 1u << 28;
constexpr uint32_t DCMD_STARTIRQEN = 1u << 22;
constexpr uint32_t DCMD_ENDIRQEN = 1u << 21;
constexpr uint32_t DCMD_WIDTH_SHIFT = 14, DCMD_WIDTH_MASK = 3u << 14;
constexpr uint32_t DCMD_LEN = 0x1FFF;

// DDADR: bit 0 of a descriptor's next word stops the channel after that descriptor.
constexpr uint32_t DDADR_STOP = 1u;

constexpr uint32_t kLines = 128;
// Descriptor fetches one access may catch up on; a ring that has run unobserved for longer than
// that much work drops the rest of the time (its bytes would only be overwritten again).
constexpr uint32_t kMaxFetchesPerAdvance = 1u << 20;

struct Channel {
  uint32_t dcsr;        // control and status as stored (REQPEND is computed)
  uint32_t ddadr, dsadr, dtadr, dcmd;
  uint32_t pad;
  uint64_t progressNs;  // module time up to which the channel has moved its bytes
};

struct DmaState {
  Channel ch[kDmaChannels];
  uint32_t drcmr[kLines];
  uint32_t request[kLines / 32];   // asserted request lines
  uint32_t nsPerByte;
  uint32_t busErrorFirst, busErrorSize;
  uint32_t lineAsserted;           // what IRQ 25 was last driven to (by any process)
  uint64_t bytesMoved;
};

using soc::DeviceStateGuard;

DmaState* S() { return State<DmaState>("dma controller"); }

uint32_t HighestLine() { return soc::ModuleIsPxa27x() ? 74 : 101; }

bool LineAsserted(const DmaState& s, uint32_t line) {
  return line < kLines && (s.request[line / 32] >> (line % 32)) & 1u;
}

// The request line routed to a channel (the first valid DRCMR that names it), or kLines.
uint32_t RouteOf(const DmaState& s, uint32_t channel) {
  for (uint32_t line = 0; line <= HighestLine(); ++line)
    if ((s.drcmr[line] & 0x80) && (s.drcmr[line] & 0x1F) == channel) return line;
  return kLines;
}

uint32_t Dint(const DmaState& s) {
  uint32_t dint = 0;
  for (uint32_t n = 0; n < kDmaChannels; ++n) {
    uint32_t d = s.ch[n].dcsr;
    bool cause = ((d & DCSR_STOPINTR) && (d & DCSR_STOPIRQEN)) ||
                 ((d & DCSR_EORINT) && (d & DCSR_EORIRQEN)) ||
                 (d & (DCSR_STARTINTR | DCSR_ENDINTR | DCSR_BUSERRINTR));
    if (cause) dint |= 1u << n;
  }
  return dint;
}

bool AnyRunning(const DmaState& s) {
  for (const Channel& c : s.ch)
    if (c.dcsr & DCSR_RUN) return true;
  return false;
}

bool InBusErrorRange(const DmaState& s, uint32_t address, uint32_t size) {
  if (!s.busErrorSize || !size) return false;
  uint64_t a = address, e = uint64_t(address) + size;
  uint64_t f = s.busErrorFirst, l = uint64_t(s.busErrorFirst) + s.busErrorSize;
  return a < l && f < e;
}

bool PeripheralAddress(uint32_t a) { return a >= 0x40000000u && a <= 0x4FFFFFFFu; }

// One unit from or to a peripheral register: its block's model, or the plain register file.
bool UnitRead(uint32_t address, unsigned bytes, uint32_t* value) {
  if (void* p = PhysToHost(address, bytes)) {
    *value = 0;
    std::memcpy(value, p, bytes);
    return true;
  }
  if (!PeripheralAddress(address)) return false;
  RegisterBlock* block = FindRegisterBlock(address);
  if (block && block->Base() == kDmaBase) return false;  // the controller does not copy itself
  unsigned width = bytes * 8;
  *value = block ? block->Read(address - block->Base(), width) : PeekRegister(address & ~3u);
  return true;
}

bool UnitWrite(uint32_t address, unsigned bytes, uint32_t value) {
  if (void* p = PhysToHost(address, bytes)) {
    std::memcpy(p, &value, bytes);
    return true;
  }
  if (!PeripheralAddress(address)) return false;
  RegisterBlock* block = FindRegisterBlock(address);
  if (block && block->Base() == kDmaBase) return false;
  if (block)
    block->Write(address - block->Base(), value, bytes * 8);
  else
    PokeRegister(address & ~3u, value);
  return true;
}

unsigned UnitBytes(uint32_t dcmd) {
  switch ((dcmd & DCMD_WIDTH_MASK) >> DCMD_WIDTH_SHIFT) {
    case 1: return 1;
    case 2: return 2;
    default: return 4;  // 3 = 4 bytes; 0 is the memory-to-memory setting
  }
}

void Stop(Channel& c) {
  c.dcsr &= ~DCSR_RUN;
  c.dcsr |= DCSR_STOPINTR;
}

void BusError(Channel& c) {
  c.dcsr |= DCSR_BUSERRINTR;
  Stop(c);
}

// Loads the descriptor at DDADR into the channel. False on a bus error.
bool Fetch(DmaState& s, Channel& c) {
  uint32_t address = c.ddadr & ~0xFu;
  uint32_t words[4];
  void* p = PhysToHost(address, sizeof words);
  if (!p || InBusErrorRange(s, address, sizeof words)) {
    BusError(c);
    return false;
  }
  std::memcpy(words, p, sizeof words);
  c.ddadr = words[0];
  c.dsadr = words[1];
  c.dtadr = words[2];
  c.dcmd = words[3];
  if (c.dcmd & DCMD_STARTIRQEN) c.dcsr |= DCSR_STARTINTR;
  return true;
}

// Moves `n` bytes of the channel's current block. False on a bus error (nothing moved).
bool Move(DmaState& s, Channel& c, uint32_t n) {
  bool incSrc = c.dcmd & DCMD_INCSRCADDR, incTrg = c.dcmd & DCMD_INCTRGADDR;
  uint32_t srcSpan = incSrc ? n : UnitBytes(c.dcmd), trgSpan = incTrg ? n : UnitBytes(c.dcmd);
  if (InBusErrorRange(s, c.dsadr, srcSpan) || InBusErrorRange(s, c.dtadr, trgSpan)) {
    BusError(c);
    return false;
  }
  if (incSrc && incTrg) {
    void* from = PhysToHost(c.dsadr, n);
    void* to = PhysToHost(c.dtadr, n);
    if (from && to) {
      uint8_t* f = static_cast<uint8_t*>(from);
      uint8_t* t = static_cast<uint8_t*>(to);
      if (f + n <= t || t + n <= f)
        std::memcpy(t, f, n);  // the common case, and the faster copy
      else
        std::memmove(t, f, n);
    } else {
      for (uint32_t i = 0; i < n; ++i) {  // memory and registers mixed: byte by byte
        uint32_t v;
        if (!UnitRead(c.dsadr + i, 1, &v) || !UnitWrite(c.dtadr + i, 1, v)) {
          BusError(c);
          return false;
        }
      }
    }
  } else {
    unsigned unit = UnitBytes(c.dcmd);
    for (uint32_t done = 0; done < n;) {
      unsigned bytes = n - done < unit ? n - done : unit;
      uint32_t v;
      if (!UnitRead(incSrc ? c.dsadr + done : c.dsadr, bytes, &v) ||
          !UnitWrite(incTrg ? c.dtadr + done : c.dtadr, bytes, v)) {
        BusError(c);
        return false;
      }
      done += bytes;
    }
  }
  if (incSrc) c.dsadr += n;
  if (incTrg) c.dtadr += n;
  c.dcmd = (c.dcmd & ~DCMD_LEN) | ((c.dcmd & DCMD_LEN) - n);
  s.bytesMoved += n;
  return true;
}

// The end of the current block: its end interrupt, then stop or the next descriptor.
void EndOfBlock(DmaState& s, Channel& c) {
  if (c.dcmd & DCMD_ENDIRQEN) c.dcsr |= DCSR_ENDINTR;
  if ((c.dcsr & DCSR_NODESCFETCH) || (c.ddadr & DDADR_STOP)) {
    Stop(c);
    return;
  }
  Fetch(s, c);
}

// A chain of memory-to-memory descriptors that continue one another (each one's source and target
// start where the previous one's end, no interrupt on their start or end, no flow control) moves
// as one copy: the result is the same as block by block, and one large copy is much faster than
// many 4 KiB ones. Only whole descriptors that the time budget covers are joined, and not when the
// copy would write the descriptors it has yet to read or its source and target overlap. Returns
// false when there is nothing to join (the current block moves on its own).
bool CopyRun(DmaState& s, Channel& c, uint64_t budget) {
  constexpr uint32_t kPlain = DCMD_INCSRCADDR | DCMD_INCTRGADDR;
  constexpr uint32_t kOther = DCMD_FLOWSRC | DCMD_FLOWTRG | DCMD_STARTIRQEN | DCMD_ENDIRQEN;
  if ((c.dcmd & (kPlain | kOther)) != kPlain || (c.dcsr & DCSR_NODESCFETCH)) return false;
  uint64_t total = c.dcmd & DCMD_LEN;
  uint32_t next = c.ddadr, last = c.dcmd, count = 1;
  uint32_t firstDesc = 0xFFFFFFFFu, lastDesc = 0;
  while (!(next & DDADR_STOP) && count < 4096) {
    uint32_t address = next & ~0xFu;
    const uint32_t* d = static_cast<const uint32_t*>(PhysToHost(address, 16));
    if (!d || InBusErrorRange(s, address, 16)) break;
    uint32_t len = d[3] & DCMD_LEN;
    if ((d[3] & (kPlain | kOther)) != kPlain || len == 0 || total + len > budget ||
        d[1] != c.dsadr + total || d[2] != c.dtadr + total)
      break;
    if (address < firstDesc) firstDesc = address;
    if (address + 16 > lastDesc) lastDesc = address + 16;
    total += len;
    last = d[3];
    next = d[0];
    ++count;
  }
  if (count == 1 || total > 0xFFFFFFFFu - c.dtadr || total > 0xFFFFFFFFu - c.dsadr) return false;
  uint32_t bytes = uint32_t(total);
  uint8_t* from = static_cast<uint8_t*>(PhysToHost(c.dsadr, bytes));
  uint8_t* to = static_cast<uint8_t*>(PhysToHost(c.dtadr, bytes));
  bool overlap = from && to && !(from + bytes <= to || to + bytes <= from);
  bool writesChain = c.dtadr < lastDesc && firstDesc < c.dtadr + bytes;
  if (!from || !to || overlap || writesChain || InBusErrorRange(s, c.dsadr, bytes) ||
      InBusErrorRange(s, c.dtadr, bytes))
    return false;
  std::memcpy(to, from, bytes);
  s.bytesMoved += bytes;
  c.progressNs += uint64_t(bytes) * s.nsPerByte;
  c.dsadr += bytes;
  c.dtadr += bytes;
  c.ddadr = next;
  c.dcmd = last & ~DCMD_LEN;  // the last joined descriptor, done
  return true;
}

void AdvanceChannel(DmaState& s, uint32_t n, uint64_t now) {
  Channel& c = s.ch[n];
  uint32_t fetches = 0;
  while (c.dcsr & DCSR_RUN) {
    uint32_t len = c.dcmd & DCMD_LEN;
    if (len == 0) {  // a block that has moved its last byte ends at once
      if (++fetches > kMaxFetchesPerAdvance) {
        c.progressNs = now;
        return;
      }
      EndOfBlock(s, c);
      continue;
    }
    if (c.progressNs >= now && s.nsPerByte) return;
    if (c.dcmd & (DCMD_FLOWSRC | DCMD_FLOWTRG)) {
      uint32_t line = RouteOf(s, n);
      if (line == kLines || !LineAsserted(s, line)) {
        c.progressNs = now;  // waiting for the peripheral: time passes without bytes
        return;
      }
    }
    uint64_t budget = s.nsPerByte ? (now - c.progressNs) / s.nsPerByte : ~uint64_t(0);
    if (budget == 0) return;
    if (budget >= len && CopyRun(s, c, budget)) continue;
    uint32_t bytes = budget < len ? uint32_t(budget) : len;
    if (!Move(s, c, bytes)) return;
    c.progressNs += uint64_t(bytes) * s.nsPerByte;
  }
}

void Advance(DmaState& s) {
  if (!AnyRunning(s)) return;
  uint64_t now = NowNs();
  for (uint32_t n = 0; n < kDmaChannels; ++n) AdvanceChannel(s, n, now);
}

// The per-process service thread: started at the first transfer in the process, armed while a
// channel runs or an interrupt is pending, asleep otherwise. Every access that leaves the model
// idle disarms it at once, and it looks again under the device lock before it touches the model,
// so that it does not reach into a module that has been shut down once idle. It holds the
// mapping lock while it works, so a module cannot be shut down under it.
struct Service {
  std::mutex lock;
  std::condition_variable armed;
  bool isArmed = false;
  int pid = 0;  // the process the thread was started in (a forked child starts its own)
};
Service& TheService() {
  static Service* s = new Service();  // the thread outlives main's statics
  return *s;
}

bool Armed() {
  Service& sv = TheService();
  std::lock_guard<std::mutex> g(sv.lock);
  return sv.isArmed;
}

void ServiceThread();

// Drives IRQ 25 in this process from DINT, and arms the service thread while something may still
// change on its own (a channel runs) or an interrupt is pending.
void UpdateLine(DmaState& s) {
  bool asserted = Dint(s) != 0;
  s.lineAsserted = asserted;
  SetInterruptLine(kDmaIrq, asserted);
  bool busy = asserted || AnyRunning(s);
  Service& sv = TheService();
  std::lock_guard<std::mutex> g(sv.lock);
  sv.isArmed = busy;
  if (!busy) return;
  if (sv.pid != getpid()) {
    sv.pid = getpid();
    std::thread(ServiceThread).detach();
  }
  sv.armed.notify_one();
}

// Catches the model up with module time about every millisecond while armed, so that interrupts
// of transfers that end on their own reach this process's kernel.
void ServiceThread() {
  Service& sv = TheService();
  for (;;) {
    {
      std::unique_lock<std::mutex> g(sv.lock);
      sv.armed.wait(g, [&] { return sv.isArmed; });
    }
    usleep(1000);
    // Boot, Attach and Shutdown hold the mapping lock: skip this round while one runs, and keep
    // the segment mapped while the model is caught up.
    std::unique_lock<std::recursive_mutex> mapping(kernel::MappingLock(), std::try_to_lock);
    if (!mapping.owns_lock()) continue;
    if (!Armed() || !kernel::SegmentMapped()) continue;
    DeviceStateGuard g;
    if (!Armed()) continue;
    DmaState* s = S();
    if (!s) continue;
    Advance(*s);
    UpdateLine(*s);
  }
}

class DmaController : public RegisterBlock {
 public:
  const char* Name() const override { return "dma controller"; }
  uint32_t Base() const override { return kDmaBase; }
  uint32_t Size() const override { return 0x2000; }

  void Reset() override {
    DeviceStateGuard g;
    DmaState* s = S();
    std::memset(s, 0, sizeof *s);
    for (Channel& c : s->ch) c.dcsr = DCSR_STOPINTR;  // every channel idle, stopped
    s->nsPerByte = kDmaDefaultNsPerByte;
    SetInterruptLine(kDmaIrq, false);
  }

  uint32_t Read(uint32_t offset, unsigned width) override {
    DeviceStateGuard g;
    DmaState& s = *S();
    Advance(s);
    uint32_t value = ReadRegister(s, offset, width);
    UpdateLine(s);
    return value;
  }

  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    DeviceStateGuard g;
    DmaState& s = *S();
    Advance(s);
    WriteRegister(s, offset, value, width);
    Advance(s);  // a transfer that takes no time is done by the time the write returns
    UpdateLine(s);
  }

 private:
  // The DRCMR index of an offset, or -1 when it is none of the processor's.
  static int LineOf(uint32_t offset) {
    if (offset >= DRCMR_LOW && offset < DRCMR_LOW + 4 * kLowLines) return int((offset - DRCMR_LOW) / 4);
    if (offset >= DRCMR_HIGH && offset <= DRCMR_HIGH + 4 * (HighestLine() - kLowLines))
      return int(kLowLines + (offset - DRCMR_HIGH) / 4);
    return -1;
  }

  uint32_t ReadRegister(DmaState& s, uint32_t offset, unsigned width) {
    if (width != 32 || (offset & 3)) {
      ReportGuestError("dma controller: %u-bit read at 0x%x; registers are 32-bit words", width,
                       offset);
      return 0;
    }
    if (offset < DCSR0 + 4 * kDmaChannels) {
      uint32_t n = offset / 4;
      uint32_t v = s.ch[n].dcsr;
      uint32_t line = RouteOf(s, n);
      if (line != kLines && LineAsserted(s, line)) v |= DCSR_REQPEND;
      return v;
    }
    if (offset == DINT) return Dint(s);
    int line = LineOf(offset);
    if (line >= 0) return s.drcmr[line];
    if (offset >= DDADR0 && offset < DDADR0 + 16 * kDmaChannels) {
      const Channel& c = s.ch[(offset - DDADR0) / 16];
      switch (offset & 0xF) {
        case 0x0: return c.ddadr;
        case 0x4: return c.dsadr;
        case 0x8: return c.dtadr;
        default: return c.dcmd;
      }
    }
    ReportGuestError("dma controller: read of 0x%x, which is no modelled register", offset);
    return 0;
  }

  void WriteRegister(DmaState& s, uint32_t offset, uint32_t value, unsigned width) {
    if (width != 32 || (offset & 3)) {
      ReportGuestError("dma controller: %u-bit write at 0x%x; registers are 32-bit words", width,
                       offset);
      return;
    }
    if (offset < DCSR0 + 4 * kDmaChannels) {
      WriteDcsr(s, offset / 4, value);
      return;
    }
    if (offset == DINT) {
      ReportGuestError("dma controller: write of 0x%x to DINT, which is read-only", value);
      return;
    }
    int line = LineOf(offset);
    if (line >= 0) {
      if (value & ~0x9Fu) ReportGuestError("dma controller: DRCMR%d written with reserved bits 0x%x", line, value);
      s.drcmr[line] = value & 0x9F;
      return;
    }
    if (offset >= DDADR0 && offset < DDADR0 + 16 * kDmaChannels) {
      Channel& c = s.ch[(offset - DDADR0) / 16];
      if (c.dcsr & DCSR_RUN)
        ReportGuestError("dma controller: channel %u descriptor register 0x%x written while it runs",
                         (offset - DDADR0) / 16, offset & 0xF);
      switch (offset & 0xF) {
        case 0x0: c.ddadr = value; break;
        case 0x4: c.dsadr = value; break;
        case 0x8: c.dtadr = value; break;
        default: c.dcmd = value; break;
      }
      return;
    }
    ReportGuestError("dma controller: write of 0x%x to 0x%x, which is no modelled register", value,
                     offset);
  }

  void WriteDcsr(DmaState& s, uint32_t n, uint32_t value) {
    Channel& c = s.ch[n];
    uint32_t old = c.dcsr;
    bool wasRunning = old & DCSR_RUN;
    uint32_t run = (value & DCSR_MASKRUN) ? (old & DCSR_RUN) : (value & DCSR_RUN);
    uint32_t d = (old & ~kDcsrControl & ~(value & kDcsrW1c)) | (value & kDcsrControl & ~DCSR_RUN) | run;
    if (value & DCSR_SETCMPST) d |= DCSR_CMPST;
    if (value & DCSR_CLRCMPST) d &= ~DCSR_CMPST;
    c.dcsr = d;
    if (run && !wasRunning) {
      c.dcsr &= ~DCSR_STOPINTR;
      c.progressNs = NowNs();
      if (!(d & DCSR_NODESCFETCH)) {
        if (c.ddadr & DDADR_STOP) {  // nothing to fetch: the chain has ended
          Stop(c);
          return;
        }
        Fetch(s, c);
      }
    } else if (!run && wasRunning) {
      Stop(c);  // the model stops at once; the chip stops after the current burst
    }
  }
};

KV_REGISTER_BLOCK(DmaController)

}  // namespace

void DmaSetNsPerByte(uint32_t nanoseconds) {
  DeviceStateGuard g;
  DmaState& s = *S();
  Advance(s);
  s.nsPerByte = nanoseconds;
  uint64_t now = NowNs();
  for (Channel& c : s.ch)
    if (c.dcsr & DCSR_RUN) c.progressNs = now;
  UpdateLine(s);
}

uint64_t DmaTransferNs(uint32_t bytes) {
  DeviceStateGuard g;
  return uint64_t(bytes) * S()->nsPerByte;
}

void DmaSetRequestLine(uint32_t line, bool asserted) {
  if (line >= kLines) {
    ReportGuestError("dma controller: request line %u does not exist", line);
    return;
  }
  DeviceStateGuard g;
  DmaState& s = *S();
  Advance(s);  // what moved up to now moved with the line as it was
  if (asserted)
    s.request[line / 32] |= 1u << (line % 32);
  else
    s.request[line / 32] &= ~(1u << (line % 32));
  UpdateLine(s);
}

void DmaEndOfReceive(uint32_t line) {
  DeviceStateGuard g;
  DmaState& s = *S();
  Advance(s);
  if (line >= kLines || !(s.drcmr[line] & 0x80)) {
    ReportGuestError("dma controller: end of receive on request line %u, which routes to no channel", line);
    return;
  }
  Channel& c = s.ch[s.drcmr[line] & 0x1F];
  if ((c.dcsr & DCSR_RUN) && (c.dcmd & (DCMD_FLOWSRC | DCMD_FLOWTRG))) {
    c.dcsr |= DCSR_EORINT;
    if (c.dcsr & DCSR_EORSTOPEN) {
      Stop(c);
    } else if ((c.dcsr & DCSR_EORJMPEN) && !(c.dcsr & DCSR_NODESCFETCH)) {
      c.dcmd &= ~DCMD_LEN;  // the rest of this descriptor is given up
      EndOfBlock(s, c);
    }
  }
  UpdateLine(s);
}

void DmaInjectBusError(uint32_t physical, uint32_t size) {
  DeviceStateGuard g;
  DmaState& s = *S();
  s.busErrorFirst = physical;
  s.busErrorSize = size;
}

void DmaSettle() {
  DeviceStateGuard g;
  DmaState& s = *S();
  Advance(s);
  UpdateLine(s);
}

DmaChannelRegisters DmaPeekChannel(uint32_t channel) {
  DmaChannelRegisters r;
  if (channel >= kDmaChannels) return r;
  DeviceStateGuard g;
  const Channel& c = S()->ch[channel];
  r.dcsr = c.dcsr;
  r.ddadr = c.ddadr;
  r.dsadr = c.dsadr;
  r.dtadr = c.dtadr;
  r.dcmd = c.dcmd;
  return r;
}

uint64_t DmaBytesMoved() {
  DeviceStateGuard g;
  return S()->bytesMoved;
}

}  // namespace vm
