// The clock-control module's state record, one per library instance, and the helpers both
// processor halves (xscale_clock.cpp, tegra_clock.cpp) use to reach their register blocks.
#ifndef KV_CLOCK_CLOCK_STATE_H
#define KV_CLOCK_CLOCK_STATE_H

#include "platform/types.h"

struct TegraSourceClock;

// One per library instance; zero at load.
struct ClkLibState {
  DWORD cpuId;         // identification code, stored by ClkLibInit
  DWORD xscaleLayout;  // enable-table column: 0 code 17, 1 code 2, 2 codes 8 and 9
  volatile ULONG* enableRegs;  // XScale: first clock-enable register
  volatile ULONG* osTimer;     // XScale: OS timer window
  volatile ULONG* carRegs;     // Tegra: clock-and-reset controller window
  volatile ULONG* usTimer;     // Tegra: timer block window
  const TegraSourceClock* sourceTable;  // Tegra: this processor's source clocks
  DWORD initialised;
};

ClkLibState& ClkLibInstanceState();

// A register window onto a block; null when it could not be mapped.
volatile ULONG* ClockWindow(DWORD physical);
// The register `byteOffset` bytes into a window.
volatile ULONG* ClockRegister(volatile ULONG* base, DWORD byteOffset);

// Busy-waits until `counts` ticks of a free-running 32-bit counter have passed, re-reading it
// each time. With `strictlyPast` the wait ends once the counter has passed the target
// (target − counter < 0), otherwise once it has reached it (counter − target ≥ 0).
void ClockWaitCounts(volatile ULONG* counter, ULONGLONG counts, bool strictlyPast);

#endif
