// State and helpers shared by the LCD controller part and the overlay part of the library.
#ifndef KV_LCD_LCD_INTERNAL_H
#define KV_LCD_LCD_INTERNAL_H

#include "core/core.h"
#include "lcd/lumeno.h"
#include "lcd/registers.h"
#include "platform/registers.h"
#include "platform/types.h"

#define LCD_SDRAM_SIZE 0x100000u
#define LCD_SDRAM_KEPT_PAGE 0xFF000u  // the platform's page inside the SDRAM area
#define LCD_PAGE_SIZE 0x1000u
#define LCD_SRAM_DEGRADE_DESCRIPTOR 0x10u
#define LCD_SRAM_SPARE_DESCRIPTOR 0x20u
#define LCD_SRAM_PALETTE 0x30u
#define LCD_PALETTE_ENTRIES 256u
// Status and sync waits give up after this much module time (several frames of any panel the
// controller drives), so a controller that never answers cannot hang the caller.
#define LCD_WAIT_LIMIT_MS 100u
#define LCD_SLEEP_POLL_MS 4u

// One bump-allocated pool: the next free physical address and the matching virtual one.
struct LcdPool {
  DWORD nextPhys;
  DWORD nextVirt;
};

// Filled by LCDInit; zero while the library is not initialised.
struct LcdState {
  DWORD initialised;
  volatile ULONG* lcd;   // LCD controller window
  volatile ULONG* gpio;  // GPIO window
  DWORD cpuId;
  DWORD savedLccr3;
  DWORD savedFdadr0;
  DWORD baseBitsPerPixel;
  DWORD panelWidth;
  DWORD panelHeight;
  DWORD sdramPhys;
  DWORD sdramVirt;
  DWORD sramPhys;
  DWORD sramSize;
  DWORD sramVirt;
  BYTE savedPage[LCD_PAGE_SIZE];
  LcdPool sramPool;
  LcdPool sdramPool;
  DWORD degraded;
};

LcdState& Lcd();

inline ULONG LcdRead(DWORD offset) { return READ_REGISTER_ULONG(Lcd().lcd + offset / 4); }
inline void LcdWrite(DWORD offset, ULONG value) {
  WRITE_REGISTER_ULONG(Lcd().lcd + offset / 4, value);
}
inline DWORD IsPxa27x() { return Lcd().cpuId == CPU_ID_PXA27X; }

// Allocates `size` bytes (a multiple of 16) from the SRAM pool, else the SDRAM pool; 0 when
// neither has room.
DWORD PoolAllocate(DWORD size, DWORD* virtOut);

// Bounded waits. Each returns 1 when the awaited event came, else writes a diagnostic naming
// the export and the event, and returns 0.
DWORD WaitLcdBits(const WCHAR* who, DWORD offset, DWORD mask);  // until (reg & mask) != 0
DWORD WaitFrameClock(const WCHAR* who, DWORD level);            // GPIO 74 reads `level`
DWORD WaitVerticalSync(const WCHAR* who);
void ReportNoAnswer(const WCHAR* who, const WCHAR* what);

// The overlay part's record of overlay 2 for LCDDeInit.
void DisableOverlay2ForDeInit();
void ResetOverlayState();

inline DWORD Address(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
template <class T>
inline T* Pointer(DWORD a) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(a));
}

#endif
