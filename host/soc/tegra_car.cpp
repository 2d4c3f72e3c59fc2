// Tegra clock-and-reset controller at 0x60006000.
//
// Modelled: the enable status registers (CLK_OUT_ENB_L/H/U/V/W, read/write) and their set and
// clear registers (write-only: a 1 bit switches that clock only, reads give 0); the PLL base
// registers of PLLC, PLLM, PLLP, PLLA and PLLD, whose LOCK bit follows ENABLE at once; the
// oscillator control register; the clock source registers, which read back what was written.
// Every other register of the block is stored only. Not modelled: resets, lock times, the
// PLLs' misc registers, clock gating of other blocks (only the PWM controller's clock is worked
// out, for the PWM outputs).
#include <cstring>

#include "host/soc/soc_internal.h"

namespace vm {
namespace {

constexpr uint32_t kBase = 0x60006000u, kSize = 0x1000;
constexpr uint32_t OSC_CTRL = 0x050;
constexpr uint32_t PLL_BYPASS = 1u << 31, PLL_ENABLE = 1u << 30, PLL_LOCK = 1u << 27;
constexpr uint32_t CLK_SOURCE_PWM = 0x110;

struct EnablePair {
  uint32_t status, set, clear;
};
constexpr EnablePair kPairs[5] = {{0x010, 0x320, 0x324}, {0x014, 0x328, 0x32C},
                                  {0x018, 0x330, 0x334}, {0x360, 0x440, 0x444},
                                  {0x364, 0x448, 0x44C}};
constexpr uint32_t kPlls[5] = {kTegraPllC, kTegraPllM, kTegraPllP, kTegraPllA, kTegraPllD};

struct CarState {
  uint32_t regs[kSize / 4];
};

CarState* St() { return State<CarState>("tegra-car"); }

// A register of the block for the host calls below (offset wrapped into the block).
uint32_t Reg(uint32_t offset) {
  CarState* s = St();
  return s ? s->regs[(offset & (kSize - 4)) / 4] : 0;
}
void SetReg(uint32_t offset, uint32_t value) {
  if (CarState* s = St()) s->regs[(offset & (kSize - 4)) / 4] = value;
}

uint32_t PllBase(uint32_t m, uint32_t n, uint32_t p, bool enable) {
  return (enable ? PLL_ENABLE | PLL_LOCK : 0u) | ((p & 7u) << 20) | ((n & 0x3FFu) << 8) | (m & 0x1Fu);
}

bool IsPll(uint32_t offset) {
  for (uint32_t p : kPlls)
    if (p == offset) return true;
  return false;
}

class TegraCar : public RegisterBlock {
 public:
  const char* Name() const override { return "tegra-car"; }
  uint32_t Base() const override { return kBase; }
  uint32_t Size() const override { return kSize; }

  void Reset() override {
    CarState* s = St();
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    // Boot state: the oscillator at 13 MHz (Tegra 2) or 12 MHz (Tegra 3) and the PLLs at their
    // usual rates; a few system clocks run.
    uint32_t m = soc::ModuleIsTegra3() ? 12 : 13;
    s->regs[OSC_CTRL / 4] = soc::ModuleIsTegra3() ? 0x80000001u : 0x00000001u;
    s->regs[kTegraPllC / 4] = PllBase(m, 600, 0, true);
    s->regs[kTegraPllM / 4] = PllBase(m, 666, 0, true);
    s->regs[kTegraPllP / 4] = PllBase(m, soc::ModuleIsTegra3() ? 408 : 216, 0, true);
    s->regs[kTegraPllA / 4] = PllBase(m, 22, 1, true);
    s->regs[kTegraPllD / 4] = PllBase(m, 1000, 0, true);
    s->regs[0x010 / 4] = 0x00000170u;
  }

  uint32_t Read(uint32_t offset, unsigned width) override {
    CarState* s = St();
    if (!s || (offset & 3u) || width != 32) {
      ReportGuestError("tegra-car: %u-bit read at 0x%x", width, offset);
      return 0;
    }
    for (const EnablePair& p : kPairs)
      if (offset == p.set || offset == p.clear) return 0;  // write-only
    return s->regs[offset / 4];
  }

  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    CarState* s = St();
    if (!s || (offset & 3u) || width != 32) {
      ReportGuestError("tegra-car: %u-bit write of 0x%x at 0x%x", width, value, offset);
      return;
    }
    for (const EnablePair& p : kPairs) {
      if (offset == p.set) {
        s->regs[p.status / 4] |= value;
        return;
      }
      if (offset == p.clear) {
        s->regs[p.status / 4] &= ~value;
        return;
      }
    }
    if (IsPll(offset)) value = (value & ~PLL_LOCK) | ((value & PLL_ENABLE) ? PLL_LOCK : 0u);
    s->regs[offset / 4] = value;
  }
};

uint64_t OscillatorHz() { return soc::ModuleIsTegra3() ? 12000000u : 13000000u; }

// The PLLs' reference: the oscillator, divided by 2^PLL_REF_DIV on Tegra 3.
uint64_t ReferenceHz() {
  uint64_t hz = OscillatorHz();
  if (soc::ModuleIsTegra3()) hz >>= (Reg(OSC_CTRL) >> 26) & 3u;
  return hz;
}

// rate = reference × N / (M × 2^P); the reference itself when bypassed; 0 when off.
uint64_t PllHz(uint32_t offset) {
  uint32_t v = Reg(offset);
  if (v & PLL_BYPASS) return ReferenceHz();
  if (!(v & PLL_ENABLE)) return 0;
  uint64_t m = v & 0x1Fu, n = (v >> 8) & 0x3FFu, p = (v >> 20) & 7u;
  if (m == 0) return 0;
  return ReferenceHz() * n / (m << p);
}

}  // namespace

KV_REGISTER_BLOCK(TegraCar)

namespace soc {
bool TegraClockRunning(uint32_t clock) {
  if (clock >= 160) return false;
  DeviceStateGuard g;
  return (Reg(kPairs[clock >> 5].status) >> (clock & 31u)) & 1u;
}
}  // namespace soc

void TegraSetPll(uint32_t baseOffset, uint32_t m, uint32_t n, uint32_t p, bool enable) {
  soc::DeviceStateGuard g;
  SetReg(baseOffset, PllBase(m, n, p, enable));
}

void TegraSetReferenceDivider(uint32_t exponent) {
  soc::DeviceStateGuard g;
  uint32_t v = Reg(OSC_CTRL);
  SetReg(OSC_CTRL, (v & ~(3u << 26)) | ((exponent & 3u) << 26));
}

uint64_t TegraOscillatorHz() { return OscillatorHz(); }

uint64_t TegraPllHz(uint32_t baseOffset) {
  soc::DeviceStateGuard g;
  return PllHz(baseOffset);
}

// The PWM controller's clock: source field bits 30..28 (PLLP, PLLC, PLLM, the oscillator, the
// 32.768 kHz clock), then a divider in halves (bits 7..0: rate × 2 / (value + 2)).
uint64_t TegraPwmClockHz() {
  soc::DeviceStateGuard g;
  uint32_t v = Reg(CLK_SOURCE_PWM);
  uint64_t source;
  switch ((v >> 28) & 7u) {
    case 0: source = PllHz(kTegraPllP); break;
    case 1: source = PllHz(kTegraPllC); break;
    case 2: source = PllHz(kTegraPllM); break;
    case 3: source = OscillatorHz(); break;
    case 4: source = 32768; break;
    default: return 0;
  }
  return source * 2 / ((v & 0xFFu) + 2);
}

}  // namespace vm
