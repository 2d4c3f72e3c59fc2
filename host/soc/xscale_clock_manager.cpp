// XScale clock managers: the PXA27x block at 0x41300000 and the PXA3xx block at 0x41340000.
//
// Modelled: the clock-enable registers (CKEN; D0CKEN_A and D0CKEN_B), which read back what was
// written except for bits a test has made stuck. The core clock change, started by a write of the
// clock-configuration coprocessor register (ClockConfigWritten below):
//   - PXA27x: a write with bit 1 (F) set makes CCSR take L (bits 4..0), 2N (bits 10..7) and A
//     (bit 25) from CCCR at once (the core stalls through the change); bit 1 then reads back clear.
//     CCCR alone changes nothing that runs.
//   - PXA3xx: ACSR takes ACCR's bus and memory fields (SMCFS 25..23, SFLFS 19..18, HSS 15..14,
//     DMCFS 13..12) after an ACCR write, and its core fields after a coprocessor write (2: XL
//     4..0 and XN 10..8; 1: XN), each after the delay a test sets (Pxa3xxSetClockChangeDelay),
//     worked out lazily from module time when the block is next reached.
// The status registers CCSR and ACSR are read-only on the chip; a write here stores the value,
// which is how the debugger probe sets a running configuration. Stored only, with no effect:
// OSCC (PXA27x), AICSR and AC97_DIV (PXA3xx) and the fields of CCCR and ACCR not named above.
// Not modelled: PLL lock times, the 13 MHz and ring-oscillator modes, the effect of the clocks
// on other blocks. Both blocks answer whatever processor the module runs.
#include <cstring>

#include "host/soc/freq_power.h"
#include "host/soc/soc_internal.h"

namespace vm {
namespace {

// PXA27x, offsets from 0x41300000.
constexpr uint32_t CCCR = 0x0, CKEN = 0x4, OSCC = 0x8, CCSR = 0xC;
// PXA3xx, offsets from 0x41340000.
constexpr uint32_t ACCR = 0x0, ACSR = 0x4, AICSR = 0x8, D0CKEN_A = 0xC, D0CKEN_B = 0x10,
                   AC97_DIV = 0x14;

struct ClockManagerState {
  uint32_t regs[8];   // by offset / 4
  uint32_t stuck[8];  // bits of an enable register that keep their value
  uint32_t reads[8];  // reads of each register since boot
};

class ClockManager : public RegisterBlock {
 public:
  ClockManager(const char* name, uint32_t base, uint32_t size, uint32_t firstEnable,
               uint32_t lastEnable)
      : name_(name), base_(base), size_(size), firstEnable_(firstEnable), lastEnable_(lastEnable) {}
  const char* Name() const override { return name_; }
  uint32_t Base() const override { return base_; }
  uint32_t Size() const override { return size_; }

  void Reset() override {
    ClockManagerState* s = St();
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    if (base_ == 0x41300000u) {
      s->regs[CKEN / 4] = 0x00400200u;   // memory controller and OS timer run from reset
      s->regs[CCCR / 4] = 0x02000210u;
      s->regs[CCSR / 4] = 0x02000210u;
      s->regs[OSCC / 4] = 0x00000003u;   // 32.768 kHz oscillator on and stable
    } else {
      s->regs[D0CKEN_A / 4] = 0x00000400u;
      s->regs[D0CKEN_B / 4] = 0x00000010u;
      // XL 16, XN 2, DMCFS 260 MHz, HSS 156 MHz, SFLFS 208 MHz, SMCFS 104 MHz.
      s->regs[ACCR / 4] = 0x01087210u;
      s->regs[ACSR / 4] = 0x01087210u;
      (void)AICSR;
      (void)AC97_DIV;
    }
  }

  uint32_t Read(uint32_t offset, unsigned width) override {
    ClockManagerState* s = St();
    if (!s || (offset & 3u) || width != 32) {
      ReportGuestError("%s: %u-bit read at 0x%x", name_, width, offset);
      return 0;
    }
    BeforeAccess(s, offset, false);
    __atomic_fetch_add(&s->reads[offset / 4], 1u, __ATOMIC_RELAXED);
    return __atomic_load_n(&s->regs[offset / 4], __ATOMIC_RELAXED);
  }

  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    ClockManagerState* s = St();
    if (!s || (offset & 3u) || width != 32) {
      ReportGuestError("%s: %u-bit write of 0x%x at 0x%x", name_, width, value, offset);
      return;
    }
    BeforeAccess(s, offset, true);
    uint32_t* reg = &s->regs[offset / 4];
    uint32_t keep = IsEnable(offset) ? __atomic_load_n(&s->stuck[offset / 4], __ATOMIC_RELAXED) : 0u;
    if (!keep) {
      __atomic_store_n(reg, value, __ATOMIC_RELAXED);
    } else {
      uint32_t old = __atomic_load_n(reg, __ATOMIC_RELAXED);
      while (!__atomic_compare_exchange_n(reg, &old, (old & keep) | (value & ~keep), true,
                                          __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
      }
    }
    AfterWrite(s, offset);
  }

  // The enable registers need no device lock: a read only counts itself, and a write is one
  // atomic update of the word that keeps its stuck bits (unless BeforeAccess does more: a block
  // whose accesses change other state says so again below).
  bool ReadNeedsDeviceLock(uint32_t offset) const override { return !IsEnable(offset); }
  bool WriteNeedsDeviceLock(uint32_t offset) const override { return !IsEnable(offset); }

  bool SetStuck(uint32_t offset, unsigned bit, bool stuck) {
    ClockManagerState* s = St();
    if (!s || !IsEnable(offset) || bit > 31) return false;
    if (stuck)
      s->stuck[offset / 4] |= 1u << bit;
    else
      s->stuck[offset / 4] &= ~(1u << bit);
    return true;
  }

  uint32_t Reads(uint32_t offset) {
    ClockManagerState* s = St();
    return s ? s->reads[offset / 4] : 0u;
  }

  bool BitSet(uint32_t offset, unsigned bit) {
    ClockManagerState* s = St();
    return s && bit < 32 && ((s->regs[offset / 4] >> bit) & 1u);
  }

  ClockManagerState* St() { return State<ClockManagerState>(name_); }

 protected:
  // The clock change's hooks: before every access (to bring the status up to now) and after a
  // register write.
  virtual void BeforeAccess(ClockManagerState*, uint32_t offset, bool write) {}
  virtual void AfterWrite(ClockManagerState*, uint32_t offset) {}

 private:
  bool IsEnable(uint32_t offset) const { return offset >= firstEnable_ && offset <= lastEnable_; }

  const char* name_;
  uint32_t base_, size_, firstEnable_, lastEnable_;
};

// The two instances, made when the host library loads (registered below).
class Pxa27xClockManager;
class Pxa3xxClockManager;
Pxa27xClockManager* g_pxa27x = nullptr;
Pxa3xxClockManager* g_pxa3xx = nullptr;

// CCSR fields that follow CCCR at a frequency change: L, 2N and A.
constexpr uint32_t kCcsrFollows = 0x0200079Fu;

class Pxa27xClockManager : public ClockManager {
 public:
  Pxa27xClockManager() : ClockManager("pxa27x-clock-manager", 0x41300000u, 0x10, CKEN, CKEN) {
    g_pxa27x = this;
  }

  void FrequencyChange() {
    ClockManagerState* s = St();
    if (!s) return;
    s->regs[CCSR / 4] = (s->regs[CCSR / 4] & ~kCcsrFollows) | (s->regs[CCCR / 4] & kCcsrFollows);
  }
};

// ACCR fields ACSR takes after an ACCR write (bus and memory clocks) and after a coprocessor
// write of 2 (XL and XN) or of 1 (XN alone).
constexpr uint32_t kAcsrBusFields = 0x038CF000u;
constexpr uint32_t kAcsrCoreFields = 0x0000071Fu;
constexpr uint32_t kAcsrTurboField = 0x00000700u;

// The change in flight: fields of ACCR that ACSR takes when module time reaches dueNs.
struct Pxa3xxChangeState {
  uint64_t delayNs;       // from the request to the status following
  uint64_t readStepNs;    // virtual time each ACSR read moves on
  uint32_t pendingMask;   // 0: nothing in flight
  uint32_t pad;
  uint64_t dueNs;
};

Pxa3xxChangeState* Change() { return State<Pxa3xxChangeState>("pxa3xx-clock-change"); }

class Pxa3xxClockManager : public ClockManager {
 public:
  Pxa3xxClockManager()
      : ClockManager("pxa3xx-clock-manager", 0x41340000u, 0x18, D0CKEN_A, D0CKEN_B) {
    g_pxa3xx = this;
  }
  // Every access may first settle a clock change (BeforeAccess): all of them take the lock.
  bool ReadNeedsDeviceLock(uint32_t) const override { return true; }
  bool WriteNeedsDeviceLock(uint32_t) const override { return true; }

  // A change of the fields under `mask` is asked for now.
  void Request(uint32_t mask) {
    ClockManagerState* s = St();
    Pxa3xxChangeState* c = Change();
    if (!s || !c) return;
    Settle(s, c);
    c->pendingMask |= mask;
    uint64_t now = NowNs();
    c->dueNs = c->delayNs == kClockChangeNever || now > ~0ull - c->delayNs ? kClockChangeNever
                                                                           : now + c->delayNs;
    Settle(s, c);
  }

 protected:
  void BeforeAccess(ClockManagerState* s, uint32_t offset, bool write) override {
    Pxa3xxChangeState* c = Change();
    if (!c) return;
    if (offset == ACSR && !write && c->readStepNs && Config().virtualTime)
      AdvanceTime(c->readStepNs);
    Settle(s, c);
  }

  void AfterWrite(ClockManagerState*, uint32_t offset) override {
    if (offset == ACCR) Request(kAcsrBusFields);
  }

 private:
  // ACSR takes the pending fields once their time has come (the values ACCR holds then).
  static void Settle(ClockManagerState* s, Pxa3xxChangeState* c) {
    if (!c->pendingMask || c->dueNs == kClockChangeNever || NowNs() < c->dueNs) return;
    uint32_t& acsr = s->regs[ACSR / 4];
    acsr = (acsr & ~c->pendingMask) | (s->regs[ACCR / 4] & c->pendingMask);
    c->pendingMask = 0;
  }
};

ClockManager* Pxa27x() { return g_pxa27x; }
ClockManager* Pxa3xx() { return g_pxa3xx; }

KV_REGISTER_BLOCK(Pxa27xClockManager)
KV_REGISTER_BLOCK(Pxa3xxClockManager)

ClockManager* ForRegister(uint32_t reg, uint32_t* offset) {
  if (reg == kPxa27xCken) {
    *offset = CKEN;
    return Pxa27x();
  }
  if (reg == kPxa3xxD0ckenA || reg == kPxa3xxD0ckenB) {
    *offset = reg - 0x41340000u;
    return Pxa3xx();
  }
  return nullptr;
}

}  // namespace

bool XscaleSetStuckClockBit(uint32_t enableRegister, unsigned bit, bool stuck) {
  uint32_t offset = 0;
  ClockManager* m = ForRegister(enableRegister, &offset);
  if (!m) return false;
  soc::DeviceStateGuard g;
  return m->SetStuck(offset, bit, stuck);
}

uint32_t XscaleClockEnableReads(uint32_t enableRegister) {
  uint32_t offset = 0;
  ClockManager* m = ForRegister(enableRegister, &offset);
  if (!m) return 0;
  soc::DeviceStateGuard g;
  return m->Reads(offset);
}

void Pxa3xxSetClockChangeDelay(uint64_t ns) {
  soc::DeviceStateGuard g;
  if (Pxa3xxChangeState* c = Change()) c->delayNs = ns;
}

void Pxa3xxSetStatusReadStep(uint64_t ns) {
  soc::DeviceStateGuard g;
  if (Pxa3xxChangeState* c = Change()) c->readStepNs = ns;
}

namespace soc {
uint32_t ClockConfigWritten(uint32_t value) {
  constexpr uint32_t kTurbo = 1u << 0, kFrequencyChange = 1u << 1;
  DeviceStateGuard g;
  if (ModuleIsPxa27x()) {
    if (value & kFrequencyChange) {
      if (g_pxa27x) g_pxa27x->FrequencyChange();
      return value & ~kFrequencyChange;
    }
  } else if (ModuleIsPxa3xx() && g_pxa3xx) {
    if (value & kFrequencyChange) {
      g_pxa3xx->Request(kAcsrCoreFields);
      return value & ~kFrequencyChange;
    }
    if (value & kTurbo) g_pxa3xx->Request(kAcsrTurboField);
  }
  return value;
}

bool XscaleClockBitSet(uint32_t enableRegister, unsigned bit) {
  uint32_t offset = 0;
  ClockManager* m = ForRegister(enableRegister, &offset);
  if (!m) return false;
  DeviceStateGuard g;
  return m->BitSet(offset, bit);
}
}  // namespace soc

}  // namespace vm
