// The clock library's exports: the clock-control module's operations (clock/clocklib.h) and
// their short names.
#ifndef KV_CLOCK_TICORRA_H
#define KV_CLOCK_TICORRA_H

#include "clock/clocklib.h"

KV_EXPORT void DeInitClkLib(void);
KV_EXPORT DWORD GetClkEn(DWORD clock);
KV_EXPORT void InitClkLib(void);
KV_EXPORT DWORD SetClk(DWORD clock, DWORD on);
KV_EXPORT DWORD SetClkEx(DWORD clock, DWORD on, DWORD divider);
KV_EXPORT void Waitus(DWORD microseconds);

#endif
