// The Tegra half of the clock-control module: the clock tree's source clocks and clock records,
// enabling with source and divider, frequencies, and the microsecond wait on the timer block.
// Called by the exports (clocklib.cpp) once the state record holds a Tegra identification code.
#ifndef KV_CLOCK_TEGRA_CLOCK_H
#define KV_CLOCK_TEGRA_CLOCK_H

#include "platform/types.h"

#define TEGRA_SOURCE_COUNT 7u
#define TEGRA_CLOCK_RECORDS 128u
#define TEGRA_NONE 0xFFu
#define TEGRA_DEFAULT_DIVIDER 0xFFFFFFFFu  // the clock record's own divider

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

// Maps the timer block and the clock-and-reset controller, and picks the source table.
void TegraClockInit(void);
// Unmaps them again.
void TegraClockDeInit(void);
DWORD TegraClockEnabled(DWORD clock);
// `source` TEGRA_NONE: the clock's default source; `divider` TEGRA_DEFAULT_DIVIDER: its default.
void TegraSetClock(DWORD clock, DWORD on, DWORD source, DWORD divider);
DWORD TegraSourceFrequency(DWORD source);
DWORD TegraGetClockFrequency(DWORD clock);
DWORD TegraSetClockFrequency(DWORD clock, DWORD bound1, DWORD bound2, DWORD mode);
void TegraWaitus(DWORD microseconds);

#endif
