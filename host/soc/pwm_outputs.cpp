// The PWM outputs seen as waveforms: the XScale units or the Tegra channels, by the module's
// processor. While waveforms are recorded, the four outputs are signals "pwm.out0" to
// "pwm.out3": sampled again after every write to the PWM blocks and to the clock blocks that
// clock them, and recorded when their pattern changes.
#include "host/soc/soc_internal.h"
#include "host/waveform.h"

namespace vm {

PwmWaveform PwmOutput(int output) {
  if (output < 0 || output > 3) return PwmWaveform();
  return soc::ModuleIsTegra() ? soc::TegraPwmOutput(output) : soc::XscalePwmOutput(output);
}

namespace {

void AfterWrite(uint32_t);

void SampleOutputs() {
  if (!RecordingWaveforms()) return;
  // What the outputs depend on, watched from the first recording on (until then writes there
  // pay nothing for it): the PWM blocks, the XScale clock managers, the Tegra clock controller.
  static const bool watching = [] {
    AddWriteObserver(0x40B00000u, 0x20, AfterWrite);
    AddWriteObserver(0x40C00000u, 0x20, AfterWrite);
    AddWriteObserver(0x7000A000u, 0x100, AfterWrite);
    AddWriteObserver(0x41300000u, 0x10, AfterWrite);
    AddWriteObserver(0x41340000u, 0x18, AfterWrite);
    AddWriteObserver(kTegraCarBase, 0x1000, AfterWrite);
    return true;
  }();
  (void)watching;
  static const int signals[4] = {WaveformSignal("pwm.out0"), WaveformSignal("pwm.out1"),
                                 WaveformSignal("pwm.out2"), WaveformSignal("pwm.out3")};
  uint64_t now = NowNs();
  bool tegra = soc::ModuleIsTegra();
  for (int n = 0; n < 4; ++n) {
    soc::PwmPattern p = tegra ? soc::TegraPwmPattern(n) : soc::XscalePwmPattern(n);
    if (p.running)
      WaveformClocked(signals[n], now, p.clockHz, p.periodCounts, p.highCounts);
    else
      WaveformLevel(signals[n], now, 0);
  }
}

void AfterWrite(uint32_t) { SampleOutputs(); }

struct PwmWaveformRegistrar {
  PwmWaveformRegistrar() { AddWaveformSource(SampleOutputs); }
} g_pwmWaveformRegistrar;

}  // namespace

}  // namespace vm
