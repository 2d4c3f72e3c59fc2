// Tegra PWM controller at 0x7000A000: four channels, one register each, 0x10 apart.
//
// Channel register: bit 31 enable, bits 30..16 pulse width in 1/256 of the period (256 and
// above: always high), bits 12..0 the frequency divider; output period = 256 × (divider + 1) /
// PWM clock. The PWM clock is clock 17 of the clock-and-reset controller. Every other word of
// the block is stored only.
#include "host/soc/soc_internal.h"
#include "host/soc/stored_registers.h"

namespace vm {
namespace {

constexpr const char* kName = "tegra-pwm";

struct TegraPwmState {
  uint32_t regs[64];
};

TegraPwmState* St() { return State<TegraPwmState>(kName); }

// Every word reads back what was written; the outputs follow the channel registers.
class TegraPwm : public soc::StoredRegisterBlock {
 public:
  TegraPwm() : StoredRegisterBlock(kName, 0x7000A000u, sizeof(TegraPwmState), nullptr, 0) {}
};

uint32_t Channel(int n) {
  TegraPwmState* s = St();
  return s ? s->regs[n * 4] : 0;
}

}  // namespace

KV_REGISTER_BLOCK(TegraPwm)

namespace soc {
PwmWaveform TegraPwmOutput(int output) {
  uint32_t v;
  {
    DeviceStateGuard g;
    v = Channel(output);
  }
  PwmWaveform w;
  w.dutyRaw = (v >> 16) & 0x7FFFu;
  w.duty = w.dutyRaw >= 256 ? 1.0 : w.dutyRaw / 256.0;
  uint64_t clock = TegraPwmClockHz();
  w.enabled = (v & 0x80000000u) && TegraClockRunning(17) && clock != 0;
  if (w.enabled) {
    w.frequencyHz = double(clock) / (256.0 * double((v & 0x1FFFu) + 1));
    w.periodNs = 1e9 / w.frequencyHz;
  }
  return w;
}

PwmPattern TegraPwmPattern(int output) {
  uint32_t v;
  {
    DeviceStateGuard g;
    v = Channel(output);
  }
  PwmPattern p;
  uint64_t clock = TegraPwmClockHz();
  p.running = (v & 0x80000000u) && TegraClockRunning(17) && clock != 0;
  if (!p.running) return p;
  // The period is 256 steps of (divider + 1) PWM clock counts; the pulse is `duty` steps.
  uint64_t step = (v & 0x1FFFu) + 1, duty = (v >> 16) & 0x7FFFu;
  p.clockHz = clock;
  p.periodCounts = 256 * step;
  p.highCounts = (duty < 256 ? duty : 256) * step;
  return p;
}
}  // namespace soc

}  // namespace vm
