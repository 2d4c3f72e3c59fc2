// Shared between the SoC models of the clock, timer and PWM blocks (inside the host library).
#pragma once

#include <cstdint>

#include "host/device.h"

namespace vm {
namespace soc {

// Processor family of the booted module, by its main ID register.
bool ModuleIsTegra();
bool ModuleIsPxa27x();
bool ModuleIsTegra3();

// Moves virtual module time by the counters' read step (see SetCounterReadStep).
void StepTimeForCounterRead();

// Whether a Tegra clock's enable status bit is set.
bool TegraClockRunning(uint32_t clock);

// Whether an XScale enable bit is set (register address as in clock_pwm.h).
bool XscaleClockBitSet(uint32_t enableRegister, unsigned bit);

// Holds the device lock for host code that reaches a model from outside an access.
struct DeviceStateGuard {
  DeviceStateGuard() { LockDeviceState(); }
  ~DeviceStateGuard() { UnlockDeviceState(); }
  DeviceStateGuard(const DeviceStateGuard&) = delete;
  DeviceStateGuard& operator=(const DeviceStateGuard&) = delete;
};

}  // namespace soc
}  // namespace vm
