// SJA1000 stand-alone CAN controller, PeliCAN mode, behind an address port and a data port on the
// static memory bus: a 16-bit write to the address port selects a register, a read or write of the
// data port reaches it (low byte).
//
// Modelled: mode (reset mode), command (release receive buffer, clear data overrun, transmission
// request that completes at once), status, interrupt and interrupt enable, the 64-byte receive
// FIFO with its window at 16 to 28, message counter and start address, the FIFO RAM at 32 to 95,
// the clock divider's PeliCAN bit. Stored only, with no effect: bus timing, output control,
// acceptance filter (every frame is accepted), error counters and limits, the transmit buffer.
// Not modelled: BasicCAN mode, the bus itself (frames come from Sja1000Receive), sleep mode.
#include "host/soc/sja1000.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/soc/soc_internal.h"

namespace vm {
namespace {

// Register indexes (PeliCAN mode).
constexpr uint8_t MOD = 0, CMR = 1, SR = 2, IR = 3, IER = 4, RXWIN = 16, RXWIN_END = 28,
                  RMC = 29, RBSA = 30, CDR = 31, FIFO_RAM = 32, FIFO_RAM_END = 95;
constexpr uint8_t MOD_RM = 0x01;                     // reset mode (rw)
constexpr uint8_t CMR_TR = 0x01, CMR_RRB = 0x04, CMR_CDO = 0x08;  // write-only
constexpr uint8_t SR_RBS = 0x01, SR_DOS = 0x02, SR_TBS = 0x04, SR_TCS = 0x08;  // read-only
constexpr uint8_t IR_RI = 0x01, IR_TI = 0x02, IR_DOI = 0x08;  // read-only, cleared by the read
constexpr uint8_t CDR_PELICAN = 0x80;
constexpr uint32_t kFifoBytes = 64;
constexpr uint32_t kCarriedFrames = 32;              // frames kept for inspection

// A frame the controller carried: taken from the bus into the FIFO, or sent.
struct CarriedFrame {
  uint64_t ns;        // module time
  uint32_t identifier;
  uint8_t flags;      // 1 extended, 2 remote, 4 sent
  uint8_t dlc;
  uint8_t data[8];
  uint8_t pad[2];
};

struct Sja1000State {
  // Odd while a holder of the device lock changes the record; reads without side effects take
  // their view between two equal, even values of it instead of taking the lock.
  uint32_t sequence;
  uint8_t regs[128];       // stored register contents, by index
  uint8_t fifo[kFifoBytes];
  uint32_t rbsa;           // start of the frame in the receive window
  uint32_t fifoUsed;       // bytes held
  uint32_t frames;         // message counter
  uint8_t latched;         // interrupt bits other than RI, set while enabled
  uint8_t overrun;         // data overrun status
  uint16_t addressLatch;
  uint32_t dataPortUnits;
  uint32_t carriedCount;   // frames carried since reset; the last kCarriedFrames are kept
  CarriedFrame carried[kCarriedFrames];
};

uint32_t FrameBytes(uint8_t info) {
  uint32_t data = (info & 0x40) ? 0 : (info & 0x0F) > 8 ? 8 : (info & 0x0F);
  return ((info & 0x80) ? 5 : 3) + data;
}

class Sja1000 : public RegisterBlock {
 public:
  explicit Sja1000(int index) : index_(index) {
    std::snprintf(name_, sizeof name_, "sja1000.%d", index);
  }
  const char* Name() const override { return name_; }
  uint32_t Base() const override { return Sja1000Base(index_); }
  uint32_t Size() const override { return 0x100; }
  // Every access serialises itself (below): reads without side effects and writes of registers
  // that only store their value run beside the device lock's holders, every other access takes
  // the lock.
  bool ReadNeedsDeviceLock(uint32_t) const override { return false; }
  bool WriteNeedsDeviceLock(uint32_t) const override { return false; }

  // The line is set whatever level this process last gave it: the interrupt controller keeps
  // its lines' levels across a Boot, and the chip's reset state may differ from them.
  void Reset() override {
    Guard g(this);
    uint32_t sequence = s_->sequence;   // the guard's: it stays odd until the guard goes
    std::memset(s_, 0, sizeof *s_);
    s_->sequence = sequence;
    s_->regs[MOD] = MOD_RM;
    s_->dataPortUnits = 2;
    SetLine(LineLevel(*s_));
  }

  uint32_t Read(uint32_t offset, unsigned width) override {
    Sja1000State* s = State<Sja1000State>(name_);
    uint32_t value;
    if (ReadWithoutSideEffects(s, offset, &value)) return value;
    Guard g(this, s);
    if (offset == 0) return s_->addressLatch;
    if (offset != 2 * s_->dataPortUnits) {
      ReportGuestError("%s: read at offset 0x%x, which is neither port", name_, offset);
      return 0;
    }
    uint8_t data = ReadRegister(s_->addressLatch & 0xFF);
    UpdateLine();
    return data;
  }

  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    Sja1000State* s = State<Sja1000State>(name_);
    if (StoreWithoutSideEffects(s, offset, value)) return;
    Guard g(this, s);
    if (offset == 0) {
      s_->addressLatch = static_cast<uint16_t>(value);
      return;
    }
    if (offset != 2 * s_->dataPortUnits) {
      ReportGuestError("%s: write at offset 0x%x, which is neither port", name_, offset);
      return;
    }
    WriteRegister(s_->addressLatch & 0xFF, static_cast<uint8_t>(value));
    UpdateLine();
  }

  bool Receive(const CanBusFrame& f) {
    Guard g(this);
    if ((s_->regs[MOD] & MOD_RM) || !(s_->regs[CDR] & CDR_PELICAN)) return false;
    uint8_t bytes[13];
    uint8_t dlc = f.dlc & 0x0F;
    bytes[0] = static_cast<uint8_t>((f.extended ? 0x80 : 0) | (f.remote ? 0x40 : 0) | dlc);
    uint32_t n = 1;
    if (f.extended) {
      uint32_t id = f.identifier & 0x1FFFFFFFu;
      bytes[n++] = static_cast<uint8_t>(id >> 21);
      bytes[n++] = static_cast<uint8_t>(id >> 13);
      bytes[n++] = static_cast<uint8_t>(id >> 5);
      bytes[n++] = static_cast<uint8_t>((id << 3) | (f.remote ? 0x04 : 0));
    } else {
      uint32_t id = f.identifier & 0x7FFu;
      bytes[n++] = static_cast<uint8_t>(id >> 3);
      bytes[n++] = static_cast<uint8_t>((id << 5) | (f.remote ? 0x10 : 0));
    }
    uint32_t data = f.remote ? 0 : (dlc > 8 ? 8 : dlc);
    for (uint32_t i = 0; i < data; ++i) bytes[n++] = f.data[i];
    if (s_->fifoUsed + n > kFifoBytes) {
      s_->overrun = 1;
      Latch(IR_DOI);
      UpdateLine();
      return false;
    }
    uint32_t at = (s_->rbsa + s_->fifoUsed) % kFifoBytes;
    for (uint32_t i = 0; i < n; ++i) s_->fifo[(at + i) % kFifoBytes] = bytes[i];
    s_->fifoUsed += n;
    ++s_->frames;
    Carried(f.identifier & (f.extended ? 0x1FFFFFFFu : 0x7FFu),
            uint8_t((f.extended ? 1 : 0) | (f.remote ? 2 : 0)), dlc, f.data);
    UpdateLine();
    return true;
  }

  std::vector<CanCarriedFrame> RecentFrames() {
    Guard g(this);
    std::vector<CanCarriedFrame> out;
    uint32_t held = s_->carriedCount < kCarriedFrames ? s_->carriedCount : kCarriedFrames;
    for (uint32_t i = s_->carriedCount - held; i != s_->carriedCount; ++i) {
      const CarriedFrame& c = s_->carried[i % kCarriedFrames];
      CanCarriedFrame f;
      f.ns = c.ns;
      f.sent = (c.flags & 4) != 0;
      f.frame.identifier = c.identifier;
      f.frame.extended = (c.flags & 1) != 0;
      f.frame.remote = (c.flags & 2) != 0;
      f.frame.dlc = c.dlc;
      std::memcpy(f.frame.data, c.data, 8);
      out.push_back(f);
    }
    return out;
  }

  void RaiseEvents(uint8_t bits) {
    Guard g(this);
    Latch(bits & ~IR_RI);
    UpdateLine();
  }

  uint8_t Peek(uint8_t index) {
    Guard g(this);
    return index < 128 ? RegisterValue(*s_, index) : s_->regs[index & 0x7F];
  }

  uint16_t AddressLatch() {
    Guard g(this);
    return s_->addressLatch;
  }

  uint32_t FifoFree() {
    Guard g(this);
    return kFifoBytes - s_->fifoUsed;
  }

  void SetDataPortUnits(uint32_t units) {
    Guard g(this);
    s_->dataPortUnits = units;
  }

 private:
  // Holds the device lock for one access or host call, with the record's sequence odd. The
  // record is found again for each (after a Boot elsewhere or an attach it lies elsewhere), by
  // the access itself or else by the guard, and is s_ until the guard goes. A sequence found odd
  // was left so by a holder that died: it stays odd until this guard goes.
  class Guard {
   public:
    explicit Guard(Sja1000* c) : Guard(c, State<Sja1000State>(c->name_)) {}
    Guard(Sja1000* c, Sja1000State* s) : device_(), s_(s) {
      c->s_ = s_;
      uint32_t sequence = s_->sequence;
      if (!(sequence & 1)) __atomic_store_n(&s_->sequence, sequence + 1, __ATOMIC_RELAXED);
      std::atomic_thread_fence(std::memory_order_release);   // odd before any change
    }
    ~Guard() { __atomic_store_n(&s_->sequence, (s_->sequence | 1) + 1, __ATOMIC_RELEASE); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    soc::DeviceStateGuard device_;
    Sja1000State* const s_;
  };

  // A read that changes nothing (the address port, or through the data port any register but
  // the interrupt register), answered without the device lock from a view of the record taken
  // between two equal, even sequence values. False, for the locked read, when a holder of the
  // lock changed the record meanwhile, when the access is one the locked read reports, or when
  // this process's interrupt line does not yet show the record's INT level (a change made in
  // another process): the locked read brings the line up to date.
  bool ReadWithoutSideEffects(const Sja1000State* s, uint32_t offset, uint32_t* value) {
    if (!s) return false;
    uint32_t sequence = __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE);
    if (sequence & 1) return false;
    uint16_t latch = s->addressLatch;
    uint32_t index = latch & 0xFF;
    uint32_t v;
    if (offset == 0)
      v = latch;
    else if (offset == 2 * s->dataPortUnits && index != IR && index < 128)
      v = RegisterValue(*s, index);
    else
      return false;
    bool level = LineLevel(*s);
    std::atomic_thread_fence(std::memory_order_acquire);   // the view before the second look
    if (__atomic_load_n(&s->sequence, __ATOMIC_RELAXED) != sequence ||
        level != lineAsserted_.load(std::memory_order_relaxed))
      return false;
    *value = v;
    return true;
  }

  void Carried(uint32_t identifier, uint8_t flags, uint8_t dlc, const uint8_t* data) {
    CarriedFrame& c = s_->carried[s_->carriedCount++ % kCarriedFrames];
    c.ns = NowNs();
    c.identifier = identifier;
    c.flags = flags;
    c.dlc = dlc;
    uint32_t bytes = (flags & 2) ? 0 : (dlc > 8 ? 8 : dlc);
    std::memset(c.data, 0, sizeof c.data);
    std::memcpy(c.data, data, bytes);
  }

  // The frame in the transmit buffer (registers 16 to 28 as written in operating mode) leaves.
  void CarrySent() {
    const uint8_t* tx = &s_->regs[RXWIN];
    uint8_t info = tx[0];
    bool extended = info & 0x80, remote = info & 0x40;
    uint32_t id = extended ? (uint32_t(tx[1]) << 21 | uint32_t(tx[2]) << 13 | uint32_t(tx[3]) << 5 |
                              uint32_t(tx[4]) >> 3)
                           : (uint32_t(tx[1]) << 3 | uint32_t(tx[2]) >> 5);
    Carried(id, uint8_t((extended ? 1 : 0) | (remote ? 2 : 0) | 4), info & 0x0F,
            tx + (extended ? 5 : 3));
  }

  // A write through the data port to a register that only stores its value (bus timing, output
  // control, acceptance filter and transmit buffer, error counters and limits, ...): one byte
  // that readers take whole and that no other state depends on, so it needs neither the device
  // lock nor a change of the sequence. False for every other write, which the locked path takes.
  bool StoreWithoutSideEffects(Sja1000State* s, uint32_t offset, uint32_t value) {
    if (!s || offset == 0 || offset != 2 * s->dataPortUnits) return false;
    uint32_t index = s->addressLatch & 0xFF;
    if (index >= 128 || index == MOD || index == CMR || index == SR || index == IR ||
        index == IER || index == RMC)
      return false;
    __atomic_store_n(&s->regs[index], static_cast<uint8_t>(value), __ATOMIC_RELAXED);
    return true;
  }

  static uint8_t Ri(const Sja1000State& s) { return s.frames ? IR_RI : 0; }

  void Latch(uint8_t bits) { s_->latched |= bits & s_->regs[IER]; }

  // What register `index` (below 128) reads, leaving out the interrupt register's clearing.
  static uint8_t RegisterValue(const Sja1000State& s, uint32_t index) {
    switch (index) {
      case CMR:
        return 0xFF;
      case SR:
        return static_cast<uint8_t>((s.frames ? SR_RBS : 0) | (s.overrun ? SR_DOS : 0) | SR_TBS |
                                    SR_TCS);
      case IR:
        return static_cast<uint8_t>(s.latched | (Ri(s) & s.regs[IER]));
      case RMC:
        return static_cast<uint8_t>(s.frames);
      case RBSA:
        return static_cast<uint8_t>(s.rbsa);
      default:
        break;
    }
    if (index >= RXWIN && index <= RXWIN_END && !(s.regs[MOD] & MOD_RM))
      return s.fifo[(s.rbsa + index - RXWIN) % kFifoBytes];
    if (index >= FIFO_RAM && index <= FIFO_RAM_END) return s.fifo[index - FIFO_RAM];
    return s.regs[index];
  }

  // A register read through the data port: reading the interrupt register clears it.
  uint8_t ReadRegister(uint32_t index) {
    if (index >= 128) {
      ReportGuestError("%s: register %u does not exist", name_, index);
      return 0;
    }
    uint8_t value = RegisterValue(*s_, index);
    if (index == IR) s_->latched = 0;
    return value;
  }

  void WriteRegister(uint32_t index, uint8_t value) {
    switch (index) {
      case MOD:
        if ((value & MOD_RM) && !(s_->regs[MOD] & MOD_RM)) {
          // Entering reset mode empties the receive FIFO and clears pending interrupts.
          s_->rbsa = s_->fifoUsed = s_->frames = 0;
          s_->latched = 0;
          s_->overrun = 0;
        }
        s_->regs[MOD] = value;
        return;
      case CMR:
        if (value & CMR_RRB) ReleaseReceiveBuffer();
        if (value & CMR_CDO) s_->overrun = 0;
        if (value & CMR_TR) {  // the frame leaves at once
          CarrySent();
          Latch(IR_TI);
        }
        return;
      case SR:
      case IR:
      case RMC:
        ReportGuestError("%s: write of 0x%02x to read-only register %u", name_, value, index);
        return;
      default:
        break;
    }
    if (index >= 128) {
      ReportGuestError("%s: register %u does not exist", name_, index);
      return;
    }
    s_->regs[index] = value;
  }

  void ReleaseReceiveBuffer() {
    if (!s_->frames) return;
    uint32_t n = FrameBytes(s_->fifo[s_->rbsa]);
    s_->rbsa = (s_->rbsa + n) % kFifoBytes;
    s_->fifoUsed -= n;
    --s_->frames;
  }

  // The INT output: any enabled interrupt pending.
  static bool LineLevel(const Sja1000State& s) { return ((s.latched | Ri(s)) & s.regs[IER]) != 0; }

  // Follows the INT output on this process's interrupt line, under the device lock so that
  // the kernel sees the line's changes in the order they happen. The line is this process's
  // (each attached process has its own interrupt controller), and only this block drives it, so
  // the level last given to it is known here and only a change needs to reach the controller.
  void UpdateLine() {
    bool asserted = LineLevel(*s_);
    if (asserted != lineAsserted_.load(std::memory_order_relaxed)) SetLine(asserted);
  }
  void SetLine(bool asserted) {
    lineAsserted_.store(asserted, std::memory_order_relaxed);
    SetInterruptLine(Sja1000Irq(index_), asserted);
  }

  const int index_;
  char name_[16];
  Sja1000State* s_ = nullptr;
  // The level last given to this process's line, as at its start; written under the device lock.
  std::atomic<bool> lineAsserted_{false};
};

Sja1000* g_controllers[kSja1000Count];

// One block type per controller, each made when the host library loads and found again here by
// the bus side.
static_assert(kSja1000Count == 2, "one registration per controller");
class Sja1000Controller0 : public Sja1000 {
 public:
  Sja1000Controller0() : Sja1000(0) { g_controllers[0] = this; }
};
class Sja1000Controller1 : public Sja1000 {
 public:
  Sja1000Controller1() : Sja1000(1) { g_controllers[1] = this; }
};

KV_REGISTER_BLOCK(Sja1000Controller0)
KV_REGISTER_BLOCK(Sja1000Controller1)

Sja1000* Controller(int controller) {
  if (controller < 0 || controller >= kSja1000Count) {
    ReportGuestError("there is no CAN controller %d", controller);
    return nullptr;
  }
  return g_controllers[controller];
}

}  // namespace

bool Sja1000Receive(int controller, const CanBusFrame& frame) {
  Sja1000* c = Controller(controller);
  return c && c->Receive(frame);
}

void Sja1000RaiseEvents(int controller, uint8_t interruptBits) {
  if (Sja1000* c = Controller(controller)) c->RaiseEvents(interruptBits);
}

uint8_t Sja1000PeekRegister(int controller, uint8_t index) {
  Sja1000* c = Controller(controller);
  return c ? c->Peek(index) : 0;
}

uint16_t Sja1000AddressLatch(int controller) {
  Sja1000* c = Controller(controller);
  return c ? c->AddressLatch() : 0;
}

uint32_t Sja1000FifoFreeBytes(int controller) {
  Sja1000* c = Controller(controller);
  return c ? c->FifoFree() : 0;
}

std::vector<CanCarriedFrame> Sja1000RecentFrames(int controller) {
  Sja1000* c = Controller(controller);
  return c ? c->RecentFrames() : std::vector<CanCarriedFrame>();
}

void Sja1000SetDataPortOffset(int controller, uint32_t units) {
  if (Sja1000* c = Controller(controller)) c->SetDataPortUnits(units);
}

}  // namespace vm
