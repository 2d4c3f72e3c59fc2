// The clock library's short export names: each is the same operation as its full name.
#include "clock/ticorra.h"

KV_EXPORT void DeInitClkLib(void) { ClkLibDeInit(); }
KV_EXPORT DWORD GetClkEn(DWORD clock) { return ClkLibGetClockEnableStatus(clock); }
KV_EXPORT void InitClkLib(void) { ClkLibInit(); }
KV_EXPORT DWORD SetClk(DWORD clock, DWORD on) { return ClkLibSetClock(clock, on); }
KV_EXPORT DWORD SetClkEx(DWORD clock, DWORD on, DWORD divider) {
  return ClkLibSetClockEx(clock, on, divider);
}
KV_EXPORT void Waitus(DWORD microseconds) { ClkLibWaitus(microseconds); }
