// Shared between the SoC models (inside the host library): the processor the module runs, the
// counters' read step, the clock state the PWM outputs depend on, and the device lock guard.
#pragma once

#include <cstdint>

#include "host/device.h"
#include "host/soc/clock_pwm.h"

namespace vm {
namespace soc {

// Processor family of the booted module, by its main ID register (processor.cpp).
bool ModuleIsTegra();
bool ModuleIsPxa27x();
bool ModuleIsTegra3();
bool ModuleIsPxa3xx();

// The clock manager follows a write of the clock-configuration coprocessor register (CP14
// register 6): it starts the frequency change the value asks for and returns what the register
// reads back afterwards (xscale_clock_manager.cpp).
uint32_t ClockConfigWritten(uint32_t value);

// Moves virtual module time by the counters' read step (see SetCounterReadStep).
void StepTimeForCounterRead();

// Whether a Tegra clock's enable status bit is set.
bool TegraClockRunning(uint32_t clock);

// Whether an XScale enable bit is set (register address as in clock_pwm.h).
bool XscaleClockBitSet(uint32_t enableRegister, unsigned bit);

// The waveform of PWM output 0 to 3 on an XScale or a Tegra module.
PwmWaveform XscalePwmOutput(int output);
PwmWaveform TegraPwmOutput(int output);

// The same output in counts of the clock that drives it, for the waveform recorder: it rises
// every periodCounts counts and falls highCounts counts after; low throughout when not running.
struct PwmPattern {
  bool running = false;
  uint64_t clockHz = 0, periodCounts = 0, highCounts = 0;
};
PwmPattern XscalePwmPattern(int output);
PwmPattern TegraPwmPattern(int output);

// Holds the device lock for host code that reaches a model from outside an access.
struct DeviceStateGuard {
  DeviceStateGuard() { LockDeviceState(); }
  ~DeviceStateGuard() { UnlockDeviceState(); }
  DeviceStateGuard(const DeviceStateGuard&) = delete;
  DeviceStateGuard& operator=(const DeviceStateGuard&) = delete;
};

}  // namespace soc
}  // namespace vm
