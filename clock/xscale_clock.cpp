// The XScale half of the clock-control module: clock enables by table, and the microsecond wait
// on the OS timer.
#include "clock/xscale_clock.h"

#include "clock/clock_state.h"
#include "clock/registers.h"
#include "core/core.h"
#include "platform/registers.h"

namespace {

#define XSCALE_CLOCKS 37u

// Enable-table entry: bits 7..5 the enable register, bits 4..0 the bit in it.
#define EN(reg, bit) static_cast<UCHAR>(((reg) << 5) | (bit))

// Column 0: code 17 (PXA27x); column 1: code 2; column 2: codes 8 and 9. In column 0 the clocks
// 26 to 36 share bit 0 with clock 0.
const UCHAR kXscaleEnableTable[3][XSCALE_CLOCKS] = {
    {EN(0, 0),  EN(0, 31), EN(0, 2),  EN(0, 3),  EN(0, 4),  EN(0, 6),  EN(0, 7),  EN(0, 5),
     EN(0, 8),  EN(0, 9),  EN(0, 10), EN(0, 11), EN(0, 12), EN(0, 13), EN(0, 14), EN(0, 15),
     EN(0, 16), EN(0, 17), EN(0, 18), EN(0, 19), EN(0, 20), EN(0, 21), EN(0, 22), EN(0, 23),
     EN(0, 24), EN(0, 25), EN(0, 0),  EN(0, 0),  EN(0, 0),  EN(0, 0),  EN(0, 0),  EN(0, 0),
     EN(0, 0),  EN(0, 0),  EN(0, 0),  EN(0, 0),  EN(0, 0)},
    {EN(1, 0),  EN(1, 1),  EN(0, 24), EN(0, 27), EN(0, 28), EN(0, 22), EN(0, 21), EN(0, 23),
     EN(1, 9),  EN(1, 16), EN(0, 2),  EN(0, 20), EN(0, 12), EN(0, 0),  EN(1, 4),  EN(0, 4),
     EN(0, 1),  EN(0, 30), EN(0, 17), EN(0, 14), EN(0, 10), EN(0, 8),  EN(0, 9),  EN(0, 26),
     EN(0, 3),  EN(0, 11), EN(0, 7),  EN(0, 13), EN(0, 15), EN(0, 6),  EN(0, 18), EN(1, 17),
     EN(1, 6),  EN(1, 7),  EN(1, 8),  EN(0, 25), EN(0, 29)},
    {EN(1, 0),  EN(1, 1),  EN(0, 24), EN(0, 27), EN(0, 28), EN(0, 22), EN(0, 21), EN(0, 23),
     EN(1, 9),  EN(1, 16), EN(0, 2),  EN(0, 20), EN(0, 12), EN(1, 11), EN(1, 4),  EN(0, 4),
     EN(0, 1),  EN(0, 30), EN(0, 17), EN(0, 14), EN(0, 10), EN(0, 8),  EN(0, 9),  EN(0, 26),
     EN(0, 3),  EN(0, 11), EN(1, 10), EN(0, 13), EN(0, 15), EN(0, 6),  EN(0, 18), EN(1, 17),
     EN(1, 6),  EN(1, 7),  EN(1, 8),  EN(0, 5),  EN(0, 29)},
};

#undef EN

// Re-reads of the enable status after a switch before XscaleSetClock gives up.
#define SET_CLOCK_REREADS 1000001u

// The first enable register inside a clock-manager window; null when the window could not be
// mapped, so that nothing is ever reached through it.
volatile ULONG* EnableRegisters(DWORD clockManager, DWORD offset) {
  volatile ULONG* window = ClockWindow(clockManager);
  return window ? ClockRegister(window, offset) : NULL;
}

// The enable-table entry of an XScale clock, or false for a clock the table does not list.
bool XscaleEntry(DWORD clock, UCHAR* entry) {
  const ClkLibState& st = ClkLibInstanceState();
  if (clock >= XSCALE_CLOCKS || st.enableRegs == NULL) return false;
  *entry = kXscaleEnableTable[st.xscaleLayout][clock];
  return true;
}

DWORD XscaleEnabled(UCHAR entry) {
  volatile ULONG* reg = ClockRegister(ClkLibInstanceState().enableRegs, 4u * (entry >> 5));
  return (READ_REGISTER_ULONG(reg) >> (entry & 31u)) & 1u;
}

}  // namespace

void XscaleClockInit(void) {
  ClkLibState& st = ClkLibInstanceState();
  if (st.cpuId == CPU_ID_PXA27X) {
    st.enableRegs = EnableRegisters(PXA27X_CLKMGR_BASE, PXA27X_CKEN);
    st.xscaleLayout = 0;
  } else {
    st.enableRegs = EnableRegisters(PXA3XX_CLKMGR_BASE, PXA3XX_D0CKEN_A);
    st.xscaleLayout = st.cpuId == 2 ? 1u : 2u;
  }
  st.osTimer = ClockWindow(XSCALE_OST_BASE);
}

void XscaleClockDeInit(void) {
  ClkLibState& st = ClkLibInstanceState();
  DWORD offset = st.cpuId == CPU_ID_PXA27X ? PXA27X_CKEN : PXA3XX_D0CKEN_A;
  volatile ULONG* clockManager = st.enableRegs ? ClockRegister(st.enableRegs, 0u - offset) : NULL;
  if (st.osTimer) UnmapRegisterWindow(const_cast<ULONG*>(st.osTimer));
  if (clockManager) UnmapRegisterWindow(const_cast<ULONG*>(clockManager));
  st.osTimer = NULL;
  st.enableRegs = NULL;
}

DWORD XscaleClockEnabled(DWORD clock) {
  UCHAR entry;
  return XscaleEntry(clock, &entry) ? XscaleEnabled(entry) : 0u;
}

DWORD XscaleSetClock(DWORD clock, DWORD on) {
  UCHAR entry;
  if (!XscaleEntry(clock, &entry)) return 0;
  volatile ULONG* reg = ClockRegister(ClkLibInstanceState().enableRegs, 4u * (entry >> 5));
  DWORD bit = 1u << (entry & 31u);
  DWORD value = READ_REGISTER_ULONG(reg);
  WRITE_REGISTER_ULONG(reg, on ? (value | bit) : (value & ~bit));
  // The status is compared with `on` as given, so only 0 and 1 can ever match.
  for (DWORD reread = 0; reread <= SET_CLOCK_REREADS; ++reread) {
    if (XscaleEnabled(entry) == on) return 1;
  }
  return 0;
}

void XscaleWaitus(DWORD microseconds) {
  // The OS timer counts 3.25 times per microsecond. Round up, and add the count that may
  // already be partly gone at the first read, so the wait is never short.
  volatile ULONG* timer = ClkLibInstanceState().osTimer;
  if (timer == NULL) return;
  ULONGLONG counts = (static_cast<ULONGLONG>(microseconds) * 13u + 3u) / 4u;
  if (counts != 0) counts += 1u;
  ClockWaitCounts(ClockRegister(timer, XSCALE_OSCR0), counts, false);
}
