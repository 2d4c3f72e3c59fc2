// XScale PWM units: two per block, at 0x40B00000 (outputs 0 and 2) and 0x40C00000 (outputs 1
// and 3), the second unit of each at +0x10.
//
// Modelled: PWMCR (+0x0, bits 6..0: SD, PRESCALE 5..0), PWMDCR (+0x4, bits 10..0: FDCYCLE,
// DCYCLE 9..0) and PWMPCR (+0x8, PV 9..0); bits outside the fields read as 0. The units run on a
// 13 MHz clock: period = (PRESCALE + 1) × (PV + 1) / 13 MHz, high for DCYCLE / (PV + 1) of it
// (always with FDCYCLE). Their clock enables: on the PXA27x CKEN bit 0 clocks all four units;
// on the PXA3xx D0CKEN_B bit 0 clocks the 0x40B00000 units and bit 1 the 0x40C00000 ones.
// Not modelled: shutdown mode (SD is stored only), the change of settings at a period's end.
#include <cstring>

#include "host/soc/soc_internal.h"

namespace vm {
namespace {

constexpr uint32_t PWMCR = 0x0, PWMDCR = 0x4, PWMPCR = 0x8;
constexpr uint32_t kWriteMask[3] = {0x7Fu, 0x7FFu, 0x3FFu};
constexpr double kXscalePwmClockHz = 13000000.0;
// State record names of the two blocks, by block (0: 0x40B00000, 1: 0x40C00000).
constexpr const char* kNames[2] = {"xscale-pwm-0-2", "xscale-pwm-1-3"};

struct XscalePwmState {
  uint32_t regs[2][4];  // unit at +0x0 and at +0x10
};

XscalePwmState* St(int block) { return State<XscalePwmState>(kNames[block]); }

class XscalePwmBlock : public RegisterBlock {
 public:
  XscalePwmBlock(int block, uint32_t base) : block_(block), base_(base) {}
  const char* Name() const override { return kNames[block_]; }
  uint32_t Base() const override { return base_; }
  uint32_t Size() const override { return 0x20; }
  void Reset() override {
    if (XscalePwmState* s = St(block_)) std::memset(s, 0, sizeof *s);
  }
  uint32_t Read(uint32_t offset, unsigned width) override {
    XscalePwmState* s = St(block_);
    if (!s || !Valid(offset, width)) {
      ReportGuestError("%s: %u-bit read at 0x%x", Name(), width, offset);
      return 0;
    }
    return s->regs[offset >> 4][(offset & 0xFu) / 4];
  }
  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    XscalePwmState* s = St(block_);
    if (!s || !Valid(offset, width)) {
      ReportGuestError("%s: %u-bit write of 0x%x at 0x%x", Name(), width, value, offset);
      return;
    }
    uint32_t r = (offset & 0xFu) / 4;
    s->regs[offset >> 4][r] = value & kWriteMask[r];
  }

 private:
  static bool Valid(uint32_t offset, unsigned width) {
    return width == 32 && (offset & 3u) == 0 && (offset & 0xFu) <= PWMPCR;
  }
  int block_;
  uint32_t base_;
};

// The two instances of the block.
class XscalePwmOutputs02 : public XscalePwmBlock {
 public:
  XscalePwmOutputs02() : XscalePwmBlock(0, 0x40B00000u) {}
};
class XscalePwmOutputs13 : public XscalePwmBlock {
 public:
  XscalePwmOutputs13() : XscalePwmBlock(1, 0x40C00000u) {}
};

uint32_t Reg(int block, int unit, uint32_t offset) {
  XscalePwmState* s = St(block);
  return s ? s->regs[unit][offset / 4] : 0;
}

}  // namespace

KV_REGISTER_BLOCK(XscalePwmOutputs02)
KV_REGISTER_BLOCK(XscalePwmOutputs13)

namespace soc {
PwmWaveform XscalePwmOutput(int output) {
  // Outputs 0 and 2 are the units of the 0x40B00000 block, 1 and 3 those of 0x40C00000.
  int block = output & 1, unit = output >> 1;
  bool clocked = ModuleIsPxa27x() ? XscaleClockBitSet(kPxa27xCken, 0)
                                  : XscaleClockBitSet(kPxa3xxD0ckenB, unsigned(block));
  PwmWaveform w;
  uint32_t cr, dcr, pcr;
  {
    DeviceStateGuard g;
    cr = Reg(block, unit, PWMCR);
    dcr = Reg(block, unit, PWMDCR);
    pcr = Reg(block, unit, PWMPCR);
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

PwmPattern XscalePwmPattern(int output) {
  int block = output & 1, unit = output >> 1;
  PwmPattern p;
  p.running = ModuleIsPxa27x() ? XscaleClockBitSet(kPxa27xCken, 0)
                               : XscaleClockBitSet(kPxa3xxD0ckenB, unsigned(block));
  if (!p.running) return p;
  uint32_t cr, dcr, pcr;
  {
    DeviceStateGuard g;
    cr = Reg(block, unit, PWMCR);
    dcr = Reg(block, unit, PWMDCR);
    pcr = Reg(block, unit, PWMPCR);
  }
  // One count of the unit's counter is PRESCALE + 1 periods of the 13 MHz clock.
  uint64_t prescale = (cr & 0x3Fu) + 1, counts = (pcr & 0x3FFu) + 1;
  uint64_t high = (dcr & 0x400u) ? counts : (dcr & 0x3FFu);
  p.clockHz = uint64_t(kXscalePwmClockHz);
  p.periodCounts = prescale * counts;
  p.highCounts = prescale * (high < counts ? high : counts);
  return p;
}
}  // namespace soc

}  // namespace vm
