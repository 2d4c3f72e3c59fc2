// The PWM outputs seen as waveforms: the XScale units or the Tegra channels, by the module's
// processor.
#include "host/soc/soc_internal.h"

namespace vm {

PwmWaveform PwmOutput(int output) {
  if (output < 0 || output > 3) return PwmWaveform();
  return soc::ModuleIsTegra() ? soc::TegraPwmOutput(output) : soc::XscalePwmOutput(output);
}

}  // namespace vm
