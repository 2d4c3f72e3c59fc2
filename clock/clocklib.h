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

// One per library instance; zero at load.
struct ClkLibState {
  DWORD cpuId;         // identification code, stored by ClkLibInit
  DWORD xscaleLayout;  // enable-table column: 0 code 17, 1 code 2, 2 codes 8 and 9
  volatile ULONG* enableRegs;  // XScale: first clock-enable register
  volatile ULONG* osTimer;     // XScale: OS timer window
  volatile ULONG* carRegs;     // Tegra: clock-and-reset controller window
  volatile ULONG* usTimer;     // Tegra: timer block window
  const struct TegraSourceClock* sourceTable;  // Tegra: this processor's source clocks
  DWORD initialised;
};

ClkLibState& ClkLibInstanceState();

// ---- Tegra clock tree -------------------------------------------------------------------------

#define TEGRA_SOURCE_COUNT 7u
#define TEGRA_CLOCK_RECORDS 128u
#define TEGRA_NONE 0xFFu

// A source clock: nominal frequency, the lowest frequencies an 8-bit and a 16-bit divider reach
// from it, and its preference rank (lower is preferred).
struct TegraSourceClock {
  DWORD frequency;
  DWORD min8;
  DWORD min16;
  DWORD rank;
};

// A peripheral clock's source register and divider. TEGRA_NONE (0xFF) in a byte field: none.
struct TegraClockRecord {
  USHORT sourceRegister;  // register offset / 4; 0xFFFF = none
  UCHAR defaultSource;
  UCHAR fieldPosition;    // bit position of the 3-bit source field
  UCHAR dividerWidth;     // 8 (in halves), 16, or none
  USHORT defaultDivider;
  DWORD sourceMap[5];     // source clock chosen by source-field value 0 to 4
};

extern const TegraSourceClock kTegraSourceTableA[TEGRA_SOURCE_COUNT];  // code 0x411FC09
extern const TegraSourceClock kTegraSourceTableB[TEGRA_SOURCE_COUNT];  // code 0x412FC09

DWORD TegraClockEnabled(DWORD clock);
void TegraSetClock(DWORD clock, DWORD on, DWORD source, DWORD divider);
DWORD TegraSourceFrequency(DWORD source);
DWORD TegraGetClockFrequency(DWORD clock);
DWORD TegraSetClockFrequency(DWORD clock, DWORD bound1, DWORD bound2, DWORD mode);

#endif
