// backlight: a small application for a PXA270 module, run on the desktop against the virtual
// module. It fades the display backlight, driven by PWM output 0, from 100 % down to 20 % in
// steps of 20 %, waiting 50 ms between steps with the clock library's microsecond wait, and
// shows the output's waveform after each step.
//
// On the module the application is the same minus the vm:: lines: the virtual module is what
// stands in for the board.
#include <cstdio>

#include "clock/ticorra.h"     // ClkLibWaitus, ClkLibGetLibVersion, ...
#include "host/soc/clock_pwm.h"  // vm::PwmOutput: the waveform a scope would show
#include "host/vmodule.h"        // vm::Boot: which module to simulate
#include "pwm/pwm.h"             // InitPWM, SetPWMDutyPercentage, DeInitPWM

int main() {
  vm::ModuleConfig module;
  module.mainId = vm::kMainIdPxa270;  // the processor the application is written for
  vm::Boot(module);                   // applications run unprivileged, as on the module

  const DWORD channel = 0;
  InitPWM(channel, 1, 1000);  // divider 1, period of 1000 counts
  int failures = 0;
  for (DWORD percent = 100; percent >= 20; percent -= 20) {
    SetPWMDutyPercentage(channel, percent);
    ClkLibWaitus(50000);
    vm::PwmWaveform w = vm::PwmOutput(static_cast<int>(channel));
    std::printf("backlight %3u %%: output %s, %.1f Hz, duty %.1f %%\n", percent,
                w.enabled ? "running" : "stopped", w.frequencyHz, w.duty * 100.0);
    // The waveform must follow the setting within one percent.
    if (!w.enabled || w.duty * 100.0 < percent - 1.0 || w.duty * 100.0 > percent + 1.0) ++failures;
  }
  DeInitPWM(channel);
  std::printf("after DeInitPWM: output %s\n", vm::PwmOutput(0).enabled ? "running" : "stopped");
  return failures == 0 ? 0 : 1;
}
