// The PWM outputs: channel set-up and release, duty in counts or percent.
#include "pwm/pwm.h"

#include "clock/clocklib.h"
#include "core/core.h"
#include "platform/registers.h"

namespace {

// Zero at load (no constructor runs).
PwmState g_pwm;

// XScale PWM unit registers, from the unit base.
#define PWMCR 0x0u    // control: bits 5..0 prescale (divider − 1)
#define PWMDCR 0x4u   // duty cycle
#define PWMPCR 0x8u   // period − 1

// Tegra PWM channel register.
#define PWM_ENABLE 0x80000000u
#define PWM_DUTY_SHIFT 16u
#define PWM_DUTY_MASK 0x7FFFu
#define PWM_DIVIDER_MASK 0xFFFFu

// The PWM clocks of the clock-control module.
#define PWM_CLOCK_XSCALE_A 0u
#define PWM_CLOCK_XSCALE_B 1u
#define PWM_CLOCK_TEGRA 17u

#define XSCALE_MAX_DIVIDER 64u
#define TEGRA_MAX_DIVIDER 8192u

const DWORD kXscaleUnits[PWM_CHANNELS] = {0x40B00000u, 0x40C00000u, 0x40B00010u, 0x40C00010u};
const DWORD kTegraChannels[PWM_CHANNELS] = {0x7000A000u, 0x7000A010u, 0x7000A020u, 0x7000A030u};

volatile ULONG* At(volatile ULONG* base, DWORD byteOffset) {
  return reinterpret_cast<volatile ULONG*>(reinterpret_cast<uintptr_t>(base) + byteOffset);
}

void MapAll(volatile ULONG** windows, const DWORD* physical) {
  for (DWORD i = 0; i < PWM_CHANNELS; ++i)
    windows[i] = static_cast<volatile ULONG*>(MapRegisterWindow(physical[i]));
}

// Releases each window and forgets it, so no later write can go through a released window.
void UnmapAll(volatile ULONG** windows) {
  for (DWORD i = 0; i < PWM_CHANNELS; ++i) {
    if (windows[i]) UnmapRegisterWindow(const_cast<ULONG*>(windows[i]));
    windows[i] = NULL;
  }
}

void SwitchXscaleClocks(DWORD on) {
  ClkLibSetClock(PWM_CLOCK_XSCALE_A, on);
  if (GetCpuId() != CPU_ID_PXA27X) ClkLibSetClock(PWM_CLOCK_XSCALE_B, on);
}

}  // namespace

void InitPWM(DWORD channel, DWORD divider, DWORD period) {
  if (channel >= PWM_CHANNELS) return;
  g_pwm.cpuClass = GetCpuClass();
  if (divider == 0) divider = 1;
  if (g_pwm.cpuClass == CPU_CLASS_XSCALE) {
    if (g_pwm.activeChannels == 0) {
      SwitchXscaleClocks(1);
      MapAll(g_pwm.xscaleRegs, kXscaleUnits);
    }
    volatile ULONG* unit = g_pwm.xscaleRegs[channel];
    if (divider > XSCALE_MAX_DIVIDER) divider = XSCALE_MAX_DIVIDER;
    if (unit) {
      WRITE_REGISTER_ULONG(At(unit, PWMCR), (divider - 1u) & 0x3Fu);
      WRITE_REGISTER_ULONG(At(unit, PWMPCR), period - 1u);
    }
  } else if (g_pwm.cpuClass == CPU_CLASS_TEGRA) {
    if (g_pwm.activeChannels == 0) {
      ClkLibSetClock(PWM_CLOCK_TEGRA, 1);
      MapAll(g_pwm.tegraRegs, kTegraChannels);
    }
    if (divider > TEGRA_MAX_DIVIDER) divider = TEGRA_MAX_DIVIDER;
    // The whole register: enable and duty 0, so the output stays off until a duty is set.
    if (g_pwm.tegraRegs[channel]) WRITE_REGISTER_ULONG(g_pwm.tegraRegs[channel], (divider - 1u) & 0x3FFFu);
  }
  g_pwm.activeChannels |= 1u << channel;
}

void DeInitPWM(DWORD channel) {
  // With no channel active there is nothing to release: the clocks may have another user since.
  if (channel >= PWM_CHANNELS || g_pwm.activeChannels == 0) return;
  g_pwm.activeChannels &= ~(1u << channel);
  if (g_pwm.activeChannels != 0) return;
  if (g_pwm.cpuClass == CPU_CLASS_XSCALE) {
    SwitchXscaleClocks(0);
    ClkLibDeInit();
    UnmapAll(g_pwm.xscaleRegs);
  } else if (g_pwm.cpuClass == CPU_CLASS_TEGRA) {
    ClkLibSetClock(PWM_CLOCK_TEGRA, 0);
    UnmapAll(g_pwm.tegraRegs);
  }
}

void SetPWMDuty(DWORD channel, DWORD duty) {
  if (channel >= PWM_CHANNELS) return;
  if (g_pwm.cpuClass == CPU_CLASS_XSCALE) {
    if (g_pwm.xscaleRegs[channel]) WRITE_REGISTER_ULONG(At(g_pwm.xscaleRegs[channel], PWMDCR), duty);
  } else if (g_pwm.cpuClass == CPU_CLASS_TEGRA) {
    volatile ULONG* reg = g_pwm.tegraRegs[channel];
    if (reg == NULL) return;
    DWORD old = READ_REGISTER_ULONG(reg);
    WRITE_REGISTER_ULONG(reg, (old & PWM_DIVIDER_MASK) | PWM_ENABLE |
                                  ((duty & PWM_DUTY_MASK) << PWM_DUTY_SHIFT));
  }
}

void SetPWMDutyPercentage(DWORD channel, DWORD percent) {
  if (channel >= PWM_CHANNELS) return;
  if (percent > 100) percent = 100;
  if (g_pwm.cpuClass == CPU_CLASS_XSCALE) {
    volatile ULONG* unit = g_pwm.xscaleRegs[channel];
    if (unit == NULL) return;
    DWORD period = READ_REGISTER_ULONG(At(unit, PWMPCR)) + 1u;  // the period given to InitPWM
    DWORD counts = percent * period / 100u;
    if (counts != 0) counts -= 1u;
    WRITE_REGISTER_ULONG(At(unit, PWMDCR), counts);
  } else if (g_pwm.cpuClass == CPU_CLASS_TEGRA) {
    SetPWMDuty(channel, percent * 256u / 100u);
  }
}

void PWMGetLibVersion(DWORD* major, DWORD* minor, DWORD* build) {
  if (major) *major = PWM_VERSION_MAJOR;
  if (minor) *minor = PWM_VERSION_MINOR;
  if (build) *build = PWM_VERSION_BUILD;
}
