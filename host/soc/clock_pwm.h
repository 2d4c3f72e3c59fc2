// The clock, timer and PWM blocks of the module's SoCs, for tests and the demo: fault hooks of the
// clock managers, timers that can be set near their wrap and stepped per read, Tegra PLL and
// oscillator setup, and the PWM outputs seen as waveforms.
#pragma once

#include <cstdint>

#include "host/vmodule.h"

namespace vm {

// ---- XScale clock managers: PXA27x at 0x41300000 (CKEN at +0x4), PXA3xx at 0x41340000
// (D0CKEN_A at +0xC, D0CKEN_B at +0x10).
constexpr uint32_t kPxa27xCken = 0x41300004u;
constexpr uint32_t kPxa3xxD0ckenA = 0x4134000Cu;
constexpr uint32_t kPxa3xxD0ckenB = 0x41340010u;
// A stuck enable bit keeps its value whatever is written to it, so a switch does not read back.
// `enableRegister` is one of the three addresses above. False for any other register or bit.
KV_HOST_API bool XscaleSetStuckClockBit(uint32_t enableRegister, unsigned bit, bool stuck);
// How often an enable register has been read since boot, debugger peeks included (0 for any
// other register).
KV_HOST_API uint32_t XscaleClockEnableReads(uint32_t enableRegister);

// ---- Free-running counters: the XScale OS timer's OSCR0 (0x40A00010, 3.25 MHz) and the Tegra
// timer block's microsecond counter (0x60005010, 1 MHz). Both run on module time.
constexpr uint32_t kXscaleOscr0 = 0x40A00010u;
constexpr uint32_t kTegraUsCounter = 0x60005010u;
// The counter reads `value` now and counts on from there (e.g. just below its wrap).
KV_HOST_API void XscaleOsTimerSetCounter(uint32_t value);
KV_HOST_API void TegraUsTimerSetCounter(uint32_t value);
// Each read of either counter through a window first moves virtual module time on by `ns`
// (0: off), so that a busy wait on it finishes in a test that runs on virtual time.
KV_HOST_API void SetCounterReadStep(uint64_t ns);

// ---- Tegra clock-and-reset controller at 0x60006000.
constexpr uint32_t kTegraCarBase = 0x60006000u;
constexpr uint32_t kTegraPllC = 0x080u, kTegraPllM = 0x090u, kTegraPllP = 0x0A0u,
                   kTegraPllA = 0x0B0u, kTegraPllD = 0x0D0u;   // base register offsets
// Programs a PLL base register: input divider M (bits 4..0), feedback N (17..8), post-divider
// exponent P (22..20), enabled or not.
KV_HOST_API void TegraSetPll(uint32_t baseOffset, uint32_t m, uint32_t n, uint32_t p,
                             bool enable = true);
// The reference divider exponent of the oscillator control register (bits 27..26).
KV_HOST_API void TegraSetReferenceDivider(uint32_t exponent);
// The model's own rates, in Hz: the oscillator, a PLL, and the PWM controller's clock.
KV_HOST_API uint64_t TegraOscillatorHz();
KV_HOST_API uint64_t TegraPllHz(uint32_t baseOffset);
KV_HOST_API uint64_t TegraPwmClockHz();

// ---- PWM outputs 0 to 3: the XScale units at 0x40B00000, 0x40C00000, 0x40B00010, 0x40C00010,
// or the Tegra channels at 0x7000A000 + 0x10 * n, by the module's processor.
struct PwmWaveform {
  bool enabled = false;     // the output toggles: its clock runs (Tegra: and its enable bit is set)
  double frequencyHz = 0;   // of the output; 0 when it does not toggle
  double periodNs = 0;      // 1e9 / frequencyHz; 0 when it does not toggle
  double duty = 0;          // fraction of each period the output is high, 0 to 1
  uint32_t dutyRaw = 0;     // the duty field as the hardware holds it
};
KV_HOST_API PwmWaveform PwmOutput(int output);

}  // namespace vm
