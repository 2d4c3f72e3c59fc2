// XScale clock managers: the PXA27x block at 0x41300000 and the PXA3xx block at 0x41340000.
//
// Modelled: the clock-enable registers (CKEN; D0CKEN_A and D0CKEN_B), which read back what was
// written except for bits a test has made stuck. Stored only, with no effect: CCCR, OSCC and
// CCSR (PXA27x), ACCR, ACSR, AICSR and AC97_DIV (PXA3xx); the core clock change itself is not
// modelled here. Both blocks answer whatever processor the module runs.
#include <cstring>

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
      s->regs[ACCR / 4] = 0x00000000u;
      s->regs[ACSR / 4] = 0x00000000u;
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
    ++s->reads[offset / 4];
    return s->regs[offset / 4];
  }

  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    ClockManagerState* s = St();
    if (!s || (offset & 3u) || width != 32) {
      ReportGuestError("%s: %u-bit write of 0x%x at 0x%x", name_, width, value, offset);
      return;
    }
    uint32_t& reg = s->regs[offset / 4];
    uint32_t keep = IsEnable(offset) ? s->stuck[offset / 4] : 0u;
    reg = (reg & keep) | (value & ~keep);
  }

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

 private:
  bool IsEnable(uint32_t offset) const { return offset >= firstEnable_ && offset <= lastEnable_; }
  ClockManagerState* St() { return State<ClockManagerState>(name_); }

  const char* name_;
  uint32_t base_, size_, firstEnable_, lastEnable_;
};

// The two instances, made when the host library loads (registered below).
ClockManager* g_pxa27x = nullptr;
ClockManager* g_pxa3xx = nullptr;

class Pxa27xClockManager : public ClockManager {
 public:
  Pxa27xClockManager() : ClockManager("pxa27x-clock-manager", 0x41300000u, 0x10, CKEN, CKEN) {
    g_pxa27x = this;
  }
};

class Pxa3xxClockManager : public ClockManager {
 public:
  Pxa3xxClockManager()
      : ClockManager("pxa3xx-clock-manager", 0x41340000u, 0x18, D0CKEN_A, D0CKEN_B) {
    g_pxa3xx = this;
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

namespace soc {
bool XscaleClockBitSet(uint32_t enableRegister, unsigned bit) {
  uint32_t offset = 0;
  ClockManager* m = ForRegister(enableRegister, &offset);
  if (!m) return false;
  DeviceStateGuard g;
  return m->BitSet(offset, bit);
}
}  // namespace soc

}  // namespace vm
