// Demo section "pwm": the PWM library's four outputs on an XScale and a Tegra module.
#include <cmath>
#include <cstdio>

#include "demo.h"
#include "host/soc/clock_pwm.h"
#include "host/vmodule.h"
#include "pwm/pwm.h"

namespace {

int ShowOutputs(const char* module, const DWORD* percents, bool& ok) {
  for (int n = 0; n < 4; ++n) {
    vm::PwmWaveform w = vm::PwmOutput(n);
    std::printf("   %s output %d: %s, %9.1f Hz, duty %5.1f %% (asked %u %%)\n", module, n,
                w.enabled ? "running" : "off    ", w.frequencyHz, w.duty * 100.0, percents[n]);
    if (!w.enabled || std::fabs(w.duty * 100.0 - percents[n]) > 1.5) ok = false;
  }
  return 0;
}

int RunPwm(const demo::Options& opts) {
  bool ok = true;
  static const DWORD kPercents[2][4] = {{10, 25, 50, 90}, {0, 33, 66, 100}};

  vm::ModuleConfig c;
  c.mainId = vm::kMainIdPxa320;
  c.echoDebug = opts.echoDebug;
  vm::Boot(c);
  for (DWORD n = 0; n < 4; ++n) InitPWM(n, 1 + n, 100);
  for (const auto& round : kPercents) {
    for (DWORD n = 0; n < 4; ++n) SetPWMDutyPercentage(n, round[n]);
    ShowOutputs("PXA320", round, ok);
  }
  for (DWORD n = 0; n < 4; ++n) DeInitPWM(n);
  std::printf("   after DeInitPWM of all four: output 0 %s\n",
              vm::PwmOutput(0).enabled ? "still running" : "stopped (clock off)");

  c.mainId = vm::kMainIdTegra2;
  vm::Boot(c);
  for (DWORD n = 0; n < 4; ++n) InitPWM(n, 10 * (n + 1), 0);
  for (const auto& round : kPercents) {
    for (DWORD n = 0; n < 4; ++n) SetPWMDutyPercentage(n, round[n]);
    ShowOutputs("Tegra 2", round, ok);
  }
  for (DWORD n = 0; n < 4; ++n) DeInitPWM(n);
  return ok ? 0 : 1;
}

}  // namespace

KV_DEMO_SECTION(30, "pwm", "PWM library: four outputs, duty in percent, on XScale and Tegra", RunPwm);
