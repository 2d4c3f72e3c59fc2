// Demo section "pwm": the PWM library's four outputs on an XScale and a Tegra module, and their
// waveforms as a VCD file per module (each duty held for 2 ms of module time).
#include <cmath>
#include <cstdio>
#include <string>

#include "demo.h"
#include "host/soc/clock_pwm.h"
#include "host/vmodule.h"
#include "host/waveform.h"
#include "pwm/pwm.h"

namespace {

constexpr uint64_t kStepNs = 2000000;   // module time each setting is held for

void ShowOutputs(const char* module, const DWORD* percents, bool& ok) {
  for (int n = 0; n < 4; ++n) {
    vm::PwmWaveform w = vm::PwmOutput(n);
    std::printf("   %s output %d: %s, %9.1f Hz, duty %5.1f %% (asked %u %%)\n", module, n,
                w.enabled ? "running" : "off    ", w.frequencyHz, w.duty * 100.0, percents[n]);
    if (!w.enabled || std::fabs(w.duty * 100.0 - percents[n]) > 1.5) ok = false;
  }
}

bool RunOn(const demo::Cpu& cpu, const demo::Options& opts, const std::string& folder) {
  bool ok = true;
  static const DWORD kPercents[2][4] = {{10, 25, 50, 90}, {0, 33, 66, 100}};

  vm::ModuleConfig c;
  c.mainId = cpu.mainId;
  c.echoDebug = opts.echoDebug;
  c.virtualTime = true;   // each setting lasts kStepNs in the waveform
  c.waveforms = true;
  vm::Boot(c);
  vm::SetCounterReadStep(1000);   // a library's busy wait on a counter moves module time on
  for (DWORD n = 0; n < 4; ++n) {
    if (cpu.tegra)
      InitPWM(n, 10 * (n + 1), 0);
    else
      InitPWM(n, 1 + n, 100);
  }
  for (const auto& round : kPercents) {
    for (DWORD n = 0; n < 4; ++n) SetPWMDutyPercentage(n, round[n]);
    ShowOutputs(cpu.label, round, ok);
    vm::AdvanceTime(kStepNs);
  }
  for (DWORD n = 0; n < 4; ++n) DeInitPWM(n);
  bool stopped = !vm::PwmOutput(0).enabled;
  std::printf("   after DeInitPWM of all four: output 0 %s\n",
              stopped ? "stopped (clock off)" : "still running");
  if (!cpu.tegra && !stopped) ok = false;
  vm::AdvanceTime(kStepNs);

  if (folder.empty()) {
    std::printf("   !! no folder for the waveforms\n");
    return false;
  }
  std::string path = folder + "/pwm-" + cpu.name + ".vcd";
  std::string error;
  if (vm::WriteVcd(path, 0, vm::NowNs(), &error)) {
    std::printf("   waveforms of pwm.out0 to pwm.out3, %.0f ms of module time: %s\n",
                vm::NowNs() / 1e6, path.c_str());
  } else {
    std::printf("   !! waveforms not written: %s\n", error.c_str());
    ok = false;
  }
  return ok;
}

int RunPwm(const demo::Options& opts) {
  std::string folder = demo::OutputDir(opts);
  if (!folder.empty()) std::printf("   waveform folder: %s\n", folder.c_str());
  bool ok = true;
  for (const auto& cpu : demo::ModulesFor(opts, {"pxa320", "tegra2"}))
    ok = RunOn(cpu, opts, folder) && ok;
  return ok ? 0 : 1;
}

}  // namespace

KV_DEMO_SECTION(30, "pwm", "PWM library: four outputs, duty in percent, waveforms as VCD",
                RunPwm);
