// The clock-control module: state, initialisation, the XScale clock-enable layouts, the
// microsecond wait, and the dispatch of each operation by processor family.
#include "clock/clocklib.h"

#include "clock/registers.h"
#include "core/core.h"
#include "platform/registers.h"

namespace {

// Zero at load (no constructor runs): one instance per library.
ClkLibState g_clk;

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

// Re-reads of the enable status after a switch before ClkLibSetClockEx gives up.
#define SET_CLOCK_REREADS 1000001u

// Longest single counter wait: well inside half the 32-bit range, so the signed comparison holds.
#define WAIT_CHUNK_COUNTS 0x40000000u

enum Family { FAMILY_NONE, FAMILY_XSCALE, FAMILY_TEGRA };

Family FamilyOf(DWORD cpuId) {
  switch (cpuId) {
    case 2:
    case 8:
    case 9:
    case CPU_ID_PXA27X:
      return FAMILY_XSCALE;
    case CPU_ID_TEGRA2:
    case CPU_ID_TEGRA3:
      return FAMILY_TEGRA;
    default:
      return FAMILY_NONE;
  }
}

volatile ULONG* Window(DWORD physical) {
  return static_cast<volatile ULONG*>(MapRegisterWindow(physical));
}

volatile ULONG* At(volatile ULONG* base, DWORD byteOffset) {
  return reinterpret_cast<volatile ULONG*>(reinterpret_cast<uintptr_t>(base) + byteOffset);
}

// The first enable register inside a clock-manager window; null when the window could not be
// mapped, so that nothing is ever reached through it.
volatile ULONG* EnableRegisters(DWORD clockManager, DWORD offset) {
  volatile ULONG* window = Window(clockManager);
  return window ? At(window, offset) : NULL;
}

// Returns the family of the processor, initialising first when needed.
Family Ready() {
  if (g_clk.initialised == 0) ClkLibInit();
  return FamilyOf(g_clk.cpuId);
}

// The enable-table entry of an XScale clock, or false for a clock the table does not list.
bool XscaleEntry(DWORD clock, UCHAR* entry) {
  if (clock >= XSCALE_CLOCKS || g_clk.enableRegs == NULL) return false;
  *entry = kXscaleEnableTable[g_clk.xscaleLayout][clock];
  return true;
}

DWORD XscaleEnabled(UCHAR entry) {
  return (READ_REGISTER_ULONG(At(g_clk.enableRegs, 4u * (entry >> 5))) >> (entry & 31u)) & 1u;
}

void WriteVersion(DWORD* major, DWORD* minor, DWORD* build) {
  if (major) *major = CLOCKLIB_VERSION_MAJOR;
  if (minor) *minor = CLOCKLIB_VERSION_MINOR;
  if (build) *build = CLOCKLIB_VERSION_BUILD;
}

// Busy-waits until `counts` ticks of the counter have passed, re-reading it each time.
// Tegra: the wait ends once the counter has passed the target (target − counter ≤ 0).
// XScale: once it has reached it (counter − target ≥ 0).
void WaitCounts(volatile ULONG* counter, ULONGLONG counts, bool strictlyPast) {
  DWORD start = READ_REGISTER_ULONG(counter);
  for (;;) {
    DWORD step = counts > WAIT_CHUNK_COUNTS ? WAIT_CHUNK_COUNTS : static_cast<DWORD>(counts);
    counts -= step;
    if (strictlyPast) {
      DWORD target = start + step + 1u;
      while (static_cast<LONG>(target - READ_REGISTER_ULONG(counter)) > 0) {
      }
      start = target - 1u;
    } else {
      DWORD target = start + step;
      if (step != 0) {
        while (static_cast<LONG>(READ_REGISTER_ULONG(counter) - target) < 0) {
        }
      }
      start = target;
    }
    if (counts == 0) return;
  }
}

}  // namespace

ClkLibState& ClkLibInstanceState() { return g_clk; }

void CLKGetLibVersion(DWORD* major, DWORD* minor, DWORD* build) { WriteVersion(major, minor, build); }

void ClkLibGetLibVersion(DWORD* major, DWORD* minor, DWORD* build) {
  WriteVersion(major, minor, build);
}

void ClkLibInit(void) {
  if (g_clk.initialised == 1) return;
  g_clk.cpuId = GetCpuId();
  switch (g_clk.cpuId) {
    case CPU_ID_PXA27X:
      g_clk.enableRegs = EnableRegisters(PXA27X_CLKMGR_BASE, PXA27X_CKEN);
      g_clk.osTimer = Window(XSCALE_OST_BASE);
      g_clk.xscaleLayout = 0;
      break;
    case 2:
    case 8:
    case 9:
      g_clk.enableRegs = EnableRegisters(PXA3XX_CLKMGR_BASE, PXA3XX_D0CKEN_A);
      g_clk.osTimer = Window(XSCALE_OST_BASE);
      g_clk.xscaleLayout = g_clk.cpuId == 2 ? 1u : 2u;
      break;
    case CPU_ID_TEGRA2:
    case CPU_ID_TEGRA3:
      g_clk.usTimer = Window(TEGRA_TMR_BASE);
      g_clk.carRegs = Window(TEGRA_CAR_BASE);
      g_clk.sourceTable =
          g_clk.cpuId == CPU_ID_TEGRA2 ? kTegraSourceTableA : kTegraSourceTableB;
      break;
    default:
      break;
  }
  g_clk.initialised = 1;
}

void ClkLibDeInit(void) {
  if (g_clk.initialised == 0) return;
  switch (FamilyOf(g_clk.cpuId)) {
    case FAMILY_XSCALE: {
      DWORD offset = g_clk.cpuId == CPU_ID_PXA27X ? PXA27X_CKEN : PXA3XX_D0CKEN_A;
      volatile ULONG* clockManager =
          g_clk.enableRegs ? At(g_clk.enableRegs, 0u - offset) : NULL;
      if (g_clk.osTimer) UnmapRegisterWindow(const_cast<ULONG*>(g_clk.osTimer));
      if (clockManager) UnmapRegisterWindow(const_cast<ULONG*>(clockManager));
      g_clk.osTimer = NULL;
      g_clk.enableRegs = NULL;
      break;
    }
    case FAMILY_TEGRA:
      if (g_clk.usTimer) UnmapRegisterWindow(const_cast<ULONG*>(g_clk.usTimer));
      if (g_clk.carRegs) UnmapRegisterWindow(const_cast<ULONG*>(g_clk.carRegs));
      g_clk.usTimer = NULL;
      g_clk.carRegs = NULL;
      break;
    default:
      break;
  }
  g_clk.initialised = 0;
}

DWORD ClkLibGetClockEnableStatus(DWORD clock) {
  switch (Ready()) {
    case FAMILY_XSCALE: {
      UCHAR entry;
      return XscaleEntry(clock, &entry) ? XscaleEnabled(entry) : 0u;
    }
    case FAMILY_TEGRA:
      return TegraClockEnabled(clock);
    default:
      return 0;
  }
}

DWORD ClkLibSetClock(DWORD clock, DWORD on) {
  return ClkLibSetClockEx(clock, on, CLOCKLIB_DEFAULT_DIVIDER);
}

DWORD ClkLibSetClockEx(DWORD clock, DWORD on, DWORD divider) {
  switch (Ready()) {
    case FAMILY_XSCALE: {
      UCHAR entry;
      if (!XscaleEntry(clock, &entry)) return 0;
      volatile ULONG* reg = At(g_clk.enableRegs, 4u * (entry >> 5));
      DWORD bit = 1u << (entry & 31u);
      DWORD value = READ_REGISTER_ULONG(reg);
      WRITE_REGISTER_ULONG(reg, on ? (value | bit) : (value & ~bit));
      // The status is compared with `on` as given, so only 0 and 1 can ever match.
      for (DWORD reread = 0; reread <= SET_CLOCK_REREADS; ++reread) {
        if (XscaleEnabled(entry) == on) return 1;
      }
      return 0;
    }
    case FAMILY_TEGRA:
      TegraSetClock(clock, on, TEGRA_NONE, divider);
      return 1;
    default:
      return 0;
  }
}

DWORD ClkLibGetClockFrequency(DWORD clock) {
  return Ready() == FAMILY_TEGRA ? TegraGetClockFrequency(clock) : 0u;
}

DWORD ClkLibSetClockFrequency(DWORD clock, DWORD bound1, DWORD bound2, DWORD mode) {
  return Ready() == FAMILY_TEGRA ? TegraSetClockFrequency(clock, bound1, bound2, mode) : 0u;
}

void ClkLibWaitus(DWORD microseconds) {
  switch (Ready()) {
    case FAMILY_XSCALE:
      // The OS timer counts 3.25 times per microsecond. Round up, and add the count that may
      // already be partly gone at the first read, so the wait is never short.
      if (g_clk.osTimer) {
        ULONGLONG counts = (static_cast<ULONGLONG>(microseconds) * 13u + 3u) / 4u;
        if (counts != 0) counts += 1u;
        WaitCounts(At(g_clk.osTimer, XSCALE_OSCR0), counts, false);
      }
      break;
    case FAMILY_TEGRA:
      if (g_clk.usTimer) WaitCounts(At(g_clk.usTimer, TEGRA_TMRUS_CNTR_1US), microseconds, true);
      break;
    default:
      break;
  }
}
