// PWM outputs: the XScale PWM units (two per block, at 0x40B00000 and 0x40C00000, the second
// unit of each at +0x10) and the Tegra PWM controller's four channels at 0x7000A000.
//
// XScale unit, modelled: PWMCR (+0x0, bits 6..0: SD, PRESCALE 5..0), PWMDCR (+0x4, bits 10..0:
// FDCYCLE, DCYCLE 9..0) and PWMPCR (+0x8, PV 9..0); bits outside the fields read as 0. The units
// run on a 13 MHz clock: period = (PRESCALE + 1) × (PV + 1) / 13 MHz, high for DCYCLE / (PV + 1)
// of it (always with FDCYCLE). Their clock enables: on the PXA27x CKEN bit 0 clocks all four
// units; on the PXA3xx D0CKEN_B bit 0 clocks the 0x40B00000 units and bit 1 the 0x40C00000 ones.
// Not modelled: shutdown mode (SD is stored only), the change of settings at a period's end.
//
// Tegra channel, one register each: bit 31 enable, bits 30..16 pulse width in 1/256 of the
// period (256 and above: always high), bits 12..0 the frequency divider; output period =
// 256 × (divider + 1) / PWM clock. The PWM clock is clock 17 of the clock-and-reset controller.
#include <cstring>

#include "host/soc/clock_pwm.h"
#include "host/soc/soc_internal.h"

namespace vm {
namespace {

constexpr uint32_t PWMCR = 0x0, PWMDCR = 0x4, PWMPCR = 0x8;
constexpr uint32_t kWriteMask[3] = {0x7Fu, 0x7FFu, 0x3FFu};
constexpr double kXscalePwmClockHz = 13000000.0;

struct XscalePwmState {
  uint32_t regs[2][4];  // unit at +0x0 and at +0x10
};

class XscalePwmBlock : public RegisterBlock {
 public:
  XscalePwmBlock(const char* name, uint32_t base) : name_(name), base_(base) {}
  const char* Name() const override { return name_; }
  uint32_t Base() const override { return base_; }
  uint32_t Size() const override { return 0x20; }
  void Reset() override {
    if (XscalePwmState* s = St()) std::memset(s, 0, sizeof *s);
  }
  uint32_t Read(uint32_t offset, unsigned width) override {
    XscalePwmState* s = St();
    if (!s || !Valid(offset, width)) {
      ReportGuestError("%s: %u-bit read at 0x%x", name_, width, offset);
      return 0;
    }
    return s->regs[offset >> 4][(offset & 0xFu) / 4];
  }
  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    XscalePwmState* s = St();
    if (!s || !Valid(offset, width)) {
      ReportGuestError("%s: %u-bit write of 0x%x at 0x%x", name_, width, value, offset);
      return;
    }
    uint32_t r = (offset & 0xFu) / 4;
    s->regs[offset >> 4][r] = value & kWriteMask[r];
  }
  uint32_t Reg(int unit, uint32_t offset) {
    XscalePwmState* s = St();
    return s ? s->regs[unit][offset / 4] : 0;
  }

 private:
  static bool Valid(uint32_t offset, unsigned width) {
    return width == 32 && (offset & 3u) == 0 && (offset & 0xFu) <= PWMPCR;
  }
  XscalePwmState* St() { return State<XscalePwmState>(name_); }
  const char* name_;
  uint32_t base_;
};

struct TegraPwmState {
  uint32_t regs[64];
};

class TegraPwmBlock : public RegisterBlock {
 public:
  const char* Name() const override { return "tegra-pwm"; }
  uint32_t Base() const override { return 0x7000A000u; }
  uint32_t Size() const override { return 0x100; }
  void Reset() override {
    if (TegraPwmState* s = St()) std::memset(s, 0, sizeof *s);
  }
  uint32_t Read(uint32_t offset, unsigned width) override {
    TegraPwmState* s = St();
    if (!s || width != 32 || (offset & 3u)) {
      ReportGuestError("tegra-pwm: %u-bit read at 0x%x", width, offset);
      return 0;
    }
    return s->regs[offset / 4];
  }
  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    TegraPwmState* s = St();
    if (!s || width != 32 || (offset & 3u)) {
      ReportGuestError("tegra-pwm: %u-bit write of 0x%x at 0x%x", width, value, offset);
      return;
    }
    s->regs[offset / 4] = value;
  }
  uint32_t Channel(int n) {
    TegraPwmState* s = St();
    return s ? s->regs[n * 4] : 0;
  }

 private:
  TegraPwmState* St() { return State<TegraPwmState>("tegra-pwm"); }
};

XscalePwmBlock* XscaleBlock(int which) {
  static XscalePwmBlock* b[2] = {nullptr, nullptr};
  static bool made = [] {
    b[0] = new XscalePwmBlock("xscale-pwm-0-2", 0x40B00000u);
    b[1] = new XscalePwmBlock("xscale-pwm-1-3", 0x40C00000u);
    AddRegisterBlock(b[0]);
    AddRegisterBlock(b[1]);
    return true;
  }();
  (void)made;
  return b[which];
}

TegraPwmBlock* TegraBlock() {
  static TegraPwmBlock* t = [] {
    auto* b = new TegraPwmBlock();
    AddRegisterBlock(b);
    return b;
  }();
  return t;
}

struct Registrar {
  Registrar() {
    XscaleBlock(0);
    TegraBlock();
  }
} g_registrar;

PwmWaveform XscaleOutput(int output) {
  // Outputs 0 and 2 are the units of the 0x40B00000 block, 1 and 3 those of 0x40C00000.
  int block = output & 1, unit = output >> 1;
  bool clocked = soc::ModuleIsPxa27x() ? soc::XscaleClockBitSet(kPxa27xCken, 0)
                                       : soc::XscaleClockBitSet(kPxa3xxD0ckenB, unsigned(block));
  PwmWaveform w;
  uint32_t cr, dcr, pcr;
  {
    soc::DeviceStateGuard g;
    cr = XscaleBlock(block)->Reg(unit, PWMCR);
    dcr = XscaleBlock(block)->Reg(unit, PWMDCR);
    pcr = XscaleBlock(block)->Reg(unit, PWMPCR);
  }
  w.dutyRaw = dcr;
  double counts = double(pcr + 1);
  w.duty = (dcr & 0x400u) ? 1.0 : double(dcr & 0x3FFu) / counts;
  if (w.duty > 1.0) w.duty = 1.0;
  w.enabled = clocked;
  if (clocked) {
    w.frequencyHz = kXscalePwmClockHz / (double((cr & 0x3Fu) + 1) * counts);
    w.periodNs = 1e9 / w.frequencyHz;
  }
  return w;
}

PwmWaveform TegraOutput(int output) {
  uint32_t v;
  {
    soc::DeviceStateGuard g;
    v = TegraBlock()->Channel(output);
  }
  PwmWaveform w;
  w.dutyRaw = (v >> 16) & 0x7FFFu;
  w.duty = w.dutyRaw >= 256 ? 1.0 : w.dutyRaw / 256.0;
  uint64_t clock = TegraPwmClockHz();
  w.enabled = (v & 0x80000000u) && soc::TegraClockRunning(17) && clock != 0;
  if (w.enabled) {
    w.frequencyHz = double(clock) / (256.0 * double((v & 0x1FFFu) + 1));
    w.periodNs = 1e9 / w.frequencyHz;
  }
  return w;
}

}  // namespace

PwmWaveform PwmOutput(int output) {
  if (output < 0 || output > 3) return PwmWaveform();
  return soc::ModuleIsTegra() ? TegraOutput(output) : XscaleOutput(output);
}

}  // namespace vm
