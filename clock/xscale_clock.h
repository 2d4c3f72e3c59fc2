// The XScale half of the clock-control module: the clock-enable layouts of the PXA27x and PXA3xx
// clock managers and the OS timer wait. Called by the exports (clocklib.cpp) once the state
// record holds an XScale identification code.
#ifndef KV_CLOCK_XSCALE_CLOCK_H
#define KV_CLOCK_XSCALE_CLOCK_H

#include "platform/types.h"

// Maps the clock manager's enable registers and the OS timer, and picks the enable layout.
void XscaleClockInit(void);
// Unmaps them again.
void XscaleClockDeInit(void);
// Enable status of a clock; 0 for a clock the layout does not list.
DWORD XscaleClockEnabled(DWORD clock);
// Switches a clock and re-reads its status until it matches `on`; 1 when it did.
DWORD XscaleSetClock(DWORD clock, DWORD on);
void XscaleWaitus(DWORD microseconds);

#endif
