// The clock-control module: peripheral clock enable and status, Tegra clock frequencies, and the
// microsecond wait. The clock library exports these operations; the PWM and CPU frequency
// libraries compile their own copy in and call it directly, hidden, with state of their own.
#ifndef KV_CLOCK_CLOCKLIB_H
#define KV_CLOCK_CLOCKLIB_H

#include "platform/types.h"

// The clock library's build exports the operations; every other build keeps them hidden.
#if defined(CLOCKLIB_EXPORTS)
#define CLOCKLIB_API extern "C" __attribute__((visibility("default")))
#else
#define CLOCKLIB_API extern "C"
#endif

#define CLOCKLIB_VERSION_MAJOR 3u
#define CLOCKLIB_VERSION_MINOR 3u
#define CLOCKLIB_VERSION_BUILD 0u

#define CLOCKLIB_DEFAULT_DIVIDER 0xFFFFFFFFu

CLOCKLIB_API void CLKGetLibVersion(DWORD* major, DWORD* minor, DWORD* build);
CLOCKLIB_API void ClkLibGetLibVersion(DWORD* major, DWORD* minor, DWORD* build);
CLOCKLIB_API void ClkLibInit(void);
CLOCKLIB_API void ClkLibDeInit(void);
CLOCKLIB_API DWORD ClkLibGetClockEnableStatus(DWORD clock);
CLOCKLIB_API DWORD ClkLibGetClockFrequency(DWORD clock);
CLOCKLIB_API DWORD ClkLibSetClock(DWORD clock, DWORD on);
CLOCKLIB_API DWORD ClkLibSetClockEx(DWORD clock, DWORD on, DWORD divider);
CLOCKLIB_API DWORD ClkLibSetClockFrequency(DWORD clock, DWORD bound1, DWORD bound2, DWORD mode);
CLOCKLIB_API void ClkLibWaitus(DWORD microseconds);

#endif
