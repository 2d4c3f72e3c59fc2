// The PWM library: four pulse-width-modulation outputs, on the XScale PWM units or the Tegra PWM
// controller's channels, with their clocks switched by the library's own clock-control module.
#ifndef KV_PWM_PWM_H
#define KV_PWM_PWM_H

#include "platform/types.h"

#define PWM_VERSION_MAJOR 2u
#define PWM_VERSION_MINOR 1u
#define PWM_VERSION_BUILD 2u

#define PWM_CHANNELS 4u

KV_EXPORT void InitPWM(DWORD channel, DWORD divider, DWORD period);
KV_EXPORT void DeInitPWM(DWORD channel);
KV_EXPORT void SetPWMDuty(DWORD channel, DWORD duty);
KV_EXPORT void SetPWMDutyPercentage(DWORD channel, DWORD percent);
KV_EXPORT void PWMGetLibVersion(DWORD* major, DWORD* minor, DWORD* build);

// One per library instance and process; zero at load.
struct PwmState {
  volatile ULONG* xscaleRegs[PWM_CHANNELS];  // each unit's control register, null when unmapped
  volatile ULONG* tegraRegs[PWM_CHANNELS];   // each channel's register, null when unmapped
  DWORD cpuClass;                            // as last obtained by InitPWM
  DWORD activeChannels;                      // bit n: channel n is initialised
};

#endif
