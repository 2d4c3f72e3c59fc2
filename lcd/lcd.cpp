// The library's set-up and tear-down, degraded display mode and the blending factor, on the LCD
// controller as the display driver left it, and the SRAM and SDRAM pools the overlays use.
#include <string.h>

#include "core/core.h"
#include "lcd/lcd_internal.h"
#include "platform/gdi.h"
#include "platform/kernel.h"

namespace {

// Zero at load (no constructor runs): one instance per library and process.
LcdState g_lcd;

// Bits per pixel of the base plane by LCCR3 bits 26:24.
const DWORD kBaseBitsPerPixel[8] = {1, 2, 4, 8, 16, 32, 24, 32};

DWORD SdramAreaPhys(DWORD cpuId) { return cpuId == CPU_ID_PXA27X ? 0xA0000000u : 0x80000000u; }
DWORD SramAreaPhys(DWORD cpuId) { return cpuId == CPU_ID_PXA27X ? 0x5C000000u : 0x5C008000u; }
DWORD SramAreaSize(DWORD cpuId) { return cpuId == CPU_ID_PXA27X ? 0x40000u : 0xB8000u; }

// Reserves `size` bytes and maps the physical range there uncached, then makes it bufferable
// and not cacheable; 0 when the reservation or the mapping fails (nothing left reserved).
DWORD MapArea(DWORD phys, DWORD size) {
  LPVOID area = VirtualAlloc(NULL, size, MEM_RESERVE, PAGE_NOACCESS);
  if (area == NULL) return 0;
  if (!VirtualCopyCompat(area, Pointer<void>(phys >> 8), size, CORE_PROTECT_PHYS_UNCACHED)) {
    VirtualFree(area, 0, MEM_RELEASE);
    return 0;
  }
  VirtualSetAttributes(area, size, 4, 0xC, NULL);
  return Address(area);
}

// Lets go of every window and area the library holds.
void ReleaseMappings(LcdState& s) {
  if (s.sdramVirt) VirtualFree(Pointer<void>(s.sdramVirt), 0, MEM_RELEASE);
  if (s.sramVirt) VirtualFree(Pointer<void>(s.sramVirt), 0, MEM_RELEASE);
  if (s.lcd) UnmapRegisterWindow(const_cast<ULONG*>(s.lcd));
  if (s.gpio) UnmapRegisterWindow(const_cast<ULONG*>(s.gpio));
  s.sdramVirt = s.sramVirt = 0;
  s.lcd = s.gpio = NULL;
}

FrameDescriptor* SramDescriptor(DWORD offset) {
  return Pointer<FrameDescriptor>(g_lcd.sramVirt + offset);
}
DWORD* PaletteWords() { return Pointer<DWORD>(g_lcd.sramVirt + LCD_SRAM_PALETTE); }

// The spare descriptor in SRAM: a palette load of `bytes` bytes followed by `next`.
DWORD SetSparePaletteLoad(DWORD next, DWORD bytes) {
  FrameDescriptor* d = SramDescriptor(LCD_SRAM_SPARE_DESCRIPTOR);
  DWORD phys = g_lcd.sramPhys + LCD_SRAM_SPARE_DESCRIPTOR;
  d->next = next ? next : phys;
  d->source = g_lcd.sramPhys + LCD_SRAM_PALETTE;
  d->frameId = 0;
  d->command = CMD_PALETTE | bytes;
  return phys;
}

// PXA27x: masks interrupts from before the first branch request until after the second one, so
// the switch of depth and descriptor happens between two frames: branch to `first`, wait for
// the end of the vertical sync, set the base plane's depth (one bit per pixel when degrading,
// else the saved LCCR3), branch to `second`.
DWORD SwitchBaseBetweenFrames(const WCHAR* who, DWORD first, bool degrade, DWORD second) {
  DisableInterrupts();
  LcdWrite(FBR0, first | FBR_BRANCH);
  DWORD ok = WaitLcdBits(who, LCSR0, LCSR0_BS0);
  if (ok) {
    LcdWrite(LCSR0, LCSR_ALL);
    LcdWrite(LCSR1, LCSR_ALL);
    ok = WaitFrameClock(who, 0);
  }
  if (ok) {
    LcdWrite(LCCR3, degrade ? LcdRead(LCCR3) & ~LCCR3_DEGRADE_CLEAR : g_lcd.savedLccr3);
    LcdWrite(FBR0, second | FBR_BRANCH);
  }
  EnableInterrupts();  // also when a wait gave up: the mask never outlives the call
  return ok && WaitLcdBits(who, LCSR0, LCSR0_BS0);
}

void EnterDegraded(DWORD colour) {
  const WCHAR* who = TEXT("LCDDegrade");
  if (IsPxa27x()) {
    DWORD* palette = PaletteWords();
    palette[0] = colour;
    palette[1] = colour;
    DWORD spare = SetSparePaletteLoad(0, 16);
    DWORD frame = g_lcd.sramPhys + LCD_SRAM_DEGRADE_DESCRIPTOR;
    if (!SwitchBaseBetweenFrames(who, spare, true, frame)) return;
    g_lcd.degraded = 1;
    return;
  }
  // The PXA3xx register holds the colour blue-green-red.
  DWORD bgr = (colour & 0xFFu) << 16 | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
  LcdWrite(LCD_DEGRADE, bgr);
  LcdWrite(LCD_DEGRADE, bgr | LCD_DEGRADE_ON);
  // The controller stops reading the frame buffer once the frame in progress is fetched.
  DWORD start = GetTickCount();
  while (LcdRead(LDCMD0) & LDCMD_LENGTH) {
    if (GetTickCount() - start >= LCD_WAIT_LIMIT_MS) {
      ReportNoAnswer(who, TEXT("channel 0 idle"));
      return;
    }
    Sleep(LCD_SLEEP_POLL_MS);
  }
  g_lcd.degraded = 1;
}

// Stores the 256 system palette entries as the controller's palette words, red-green-blue.
// Entries the platform does not hand out keep their words.
void LoadSystemPalette() {
  PALETTEENTRY entries[LCD_PALETTE_ENTRIES];
  UINT n = 0;
  HDC dc = GetDC(NULL);
  if (dc != NULL) {
    n = GetSystemPaletteEntries(dc, 0, LCD_PALETTE_ENTRIES, entries);
    ReleaseDC(NULL, dc);
  }
  if (n > LCD_PALETTE_ENTRIES) n = LCD_PALETTE_ENTRIES;
  DWORD* palette = PaletteWords();
  for (UINT i = 0; i < n; ++i)
    palette[i] = DWORD(entries[i].peRed) << 16 | DWORD(entries[i].peGreen) << 8 | entries[i].peBlue;
}

void LeaveDegraded() {
  const WCHAR* who = TEXT("LCDDegrade");
  if (!IsPxa27x()) {
    LcdWrite(FDADR0, g_lcd.savedFdadr0);
    LcdWrite(LCD_DEGRADE, LcdRead(LCD_DEGRADE) & ~LCD_DEGRADE_ON);
    if (WaitLcdBits(who, LCSR0, LCSR0_FRAME)) g_lcd.degraded = 0;
    return;
  }
  if (g_lcd.baseBitsPerPixel == 8) {
    // The degraded colour overwrote the first palette words: all 256 come back from the system
    // palette, loaded on the way back to the display driver's descriptor.
    LoadSystemPalette();
    LcdWrite(LCCR0, LcdRead(LCCR0) & ~LCCR0_ENB);
    Sleep(50);
    LcdWrite(LCCR3, g_lcd.savedLccr3);
    LcdWrite(FDADR0, g_lcd.savedFdadr0);
    g_lcd.degraded = 0;
    LcdWrite(LCCR0, LcdRead(LCCR0) | LCCR0_ENB);
    DWORD spare = SetSparePaletteLoad(g_lcd.savedFdadr0, LCD_PALETTE_ENTRIES * 4);
    LcdWrite(FBR0, spare | FBR_BRANCH);
    WaitLcdBits(who, LCSR0, LCSR0_BS0);
    return;
  }
  DWORD spare = SetSparePaletteLoad(0, 16);
  if (SwitchBaseBetweenFrames(who, spare, false, g_lcd.savedFdadr0)) g_lcd.degraded = 0;
}

}  // namespace

LcdState& Lcd() { return g_lcd; }

void ReportNoAnswer(const WCHAR* who, const WCHAR* what) {
  NKDbgPrintfW(TEXT("ERROR: LCDLib: %s: the LCD controller did not report %s within %u ms\n\r"),
               who, what, LCD_WAIT_LIMIT_MS);
}

DWORD WaitLcdBits(const WCHAR* who, DWORD offset, DWORD mask) {
  DWORD start = GetTickCount();
  while ((LcdRead(offset) & mask) == 0) {
    if (GetTickCount() - start >= LCD_WAIT_LIMIT_MS) {
      ReportNoAnswer(who, offset == LCSR0 ? TEXT("LCSR0 status") : TEXT("LCSR1 status"));
      return 0;
    }
  }
  return 1;
}

DWORD WaitFrameClock(const WCHAR* who, DWORD level) {
  DWORD start = GetTickCount();
  volatile ULONG* gplr2 = g_lcd.gpio + GPLR2 / 4;
  while (((READ_REGISTER_ULONG(gplr2) & GPIO74_BIT) != 0) != (level != 0)) {
    if (GetTickCount() - start >= LCD_WAIT_LIMIT_MS) {
      ReportNoAnswer(who, TEXT("the frame clock"));
      return 0;
    }
  }
  return 1;
}

DWORD WaitVerticalSync(const WCHAR* who) {
  if (IsPxa27x()) return WaitFrameClock(who, 1) && WaitFrameClock(who, 0);
  LcdWrite(LCSR0, LCSR_ALL);
  LcdWrite(LCSR1, LCSR_ALL);
  return WaitLcdBits(who, LCSR0, LCSR0_VSYNC_MASK);
}

DWORD PoolAllocate(DWORD size, DWORD* virtOut) {
  LcdPool* pools[2] = {&g_lcd.sramPool, &g_lcd.sdramPool};
  const DWORD starts[2] = {g_lcd.sramPhys, g_lcd.sdramPhys};
  const DWORD limits[2] = {g_lcd.sramSize, LCD_SDRAM_SIZE};
  for (int i = 0; i < 2; ++i) {
    LcdPool& p = *pools[i];
    DWORD used = p.nextPhys - starts[i];
    if (used <= limits[i] && size <= limits[i] - used) {
      DWORD phys = p.nextPhys;
      *virtOut = p.nextVirt;
      p.nextPhys += size;
      p.nextVirt += size;
      return phys;
    }
  }
  *virtOut = 0;
  return 0;
}

namespace {

// Maps the two register windows and the two memory areas and saves the platform's SDRAM page;
// 0 (nothing left mapped) when a mapping fails.
DWORD MapEverything(LcdState& s) {
  s.lcd = static_cast<volatile ULONG*>(MapRegisterWindow(LCD_PHYS_BASE));
  s.gpio = static_cast<volatile ULONG*>(MapRegisterWindow(GPIO_PHYS_BASE));
  if (s.lcd == NULL || s.gpio == NULL) {
    NKDbgPrintfW(TEXT("ERROR: LCDLib: LCDInit: cannot map the LCD controller registers\n\r"));
    ReleaseMappings(s);
    return 0;
  }
  s.sdramPhys = SdramAreaPhys(s.cpuId);
  s.sramPhys = SramAreaPhys(s.cpuId);
  s.sramSize = SramAreaSize(s.cpuId);
  s.sdramVirt = MapArea(s.sdramPhys, LCD_SDRAM_SIZE);
  s.sramVirt = s.sdramVirt ? MapArea(s.sramPhys, s.sramSize) : 0;
  if (s.sdramVirt == 0 || s.sramVirt == 0) {
    NKDbgPrintfW(TEXT("ERROR: LCDLib: LCDInit: cannot map the SDRAM and SRAM areas\n\r"));
    ReleaseMappings(s);
    return 0;
  }
  memcpy(s.savedPage, Pointer<void>(s.sdramVirt + LCD_SDRAM_KEPT_PAGE), LCD_PAGE_SIZE);
  return 1;
}

}  // namespace

DWORD LCDInit(void) {
  LcdState& s = g_lcd;
  DWORD cpuId = GetCpuId();
  if (GetCpuClass() != CPU_CLASS_XSCALE) {
    NKDbgPrintfW(TEXT("LCDInit: the LCD controller is not supported on this processor\n\r"));
    return 0;
  }
  // A repeated LCDInit keeps the windows and areas it has: addresses handed out before stay
  // valid, and the saved SDRAM page stays the platform's (by now the page may hold overlay data).
  if (!s.initialised) {
    s.cpuId = cpuId;
    if (!MapEverything(s)) return 0;
    s.degraded = 0;
    ResetOverlayState();
  }
  // While degraded the controller shows the library's depth and descriptor: the display
  // driver's, saved when degraded mode began, stay for leaving it.
  if (!s.degraded) {
    s.savedLccr3 = LcdRead(LCCR3);
    s.savedFdadr0 = LcdRead(FDADR0);
  }
  DWORD lccr1 = LcdRead(LCCR1);
  DWORD lccr2 = LcdRead(LCCR2);
  s.baseBitsPerPixel = kBaseBitsPerPixel[(s.savedLccr3 >> 24) & 7u];
  s.panelWidth = (lccr1 & 0x3FFu) + 1;
  s.panelHeight = (lccr2 & 0x3FFu) + 1;

  // SRAM layout: degraded-mode descriptor, spare descriptor, palette, degrade frame (one bit
  // per pixel).
  DWORD paletteBytes = s.baseBitsPerPixel == 8 ? LCD_PALETTE_ENTRIES * 4 : 16u;
  DWORD frameOffset = LCD_SRAM_PALETTE + paletteBytes;
  DWORD frameBytes = s.panelWidth * s.panelHeight / 8;
  FrameDescriptor* degrade = SramDescriptor(LCD_SRAM_DEGRADE_DESCRIPTOR);
  degrade->next = s.sramPhys + LCD_SRAM_DEGRADE_DESCRIPTOR;
  degrade->source = s.sramPhys + frameOffset;
  degrade->frameId = 0;
  degrade->command = frameBytes;
  if (!s.degraded) memset(Pointer<void>(s.sramVirt + LCD_SRAM_PALETTE), 0, 16);
  memset(Pointer<void>(s.sramVirt + frameOffset), 0, frameBytes);

  s.sramPool.nextPhys = s.sramPhys + frameOffset;
  s.sramPool.nextVirt = s.sramVirt + frameOffset;
  s.sdramPool.nextPhys = s.sdramPhys + 0x10u;
  s.sdramPool.nextVirt = s.sdramVirt + 0x10u;
  s.initialised = 1;
  return 1;
}

void LCDDeInit(void) {
  LcdState& s = g_lcd;
  if (!s.initialised) return;
  DisableOverlay2ForDeInit();
  memcpy(Pointer<void>(s.sdramVirt + LCD_SDRAM_KEPT_PAGE), s.savedPage, LCD_PAGE_SIZE);
  ReleaseMappings(s);
  s.initialised = 0;
}

void SetTransparencyFactor(DWORD factor) {
  if (!g_lcd.initialised) return;
  DWORD k = factor > 7 ? 7 : factor;
  LcdWrite(LCCR4, (LcdRead(LCCR4) & ~LCCR4_FACTORS) | (k << 6) | (k << 3) | k);
}

void LCDDegrade(DWORD on, DWORD colour) {
  if (!g_lcd.initialised || on == g_lcd.degraded) return;
  LcdWrite(LCSR0, LCSR_ALL);
  LcdWrite(LCSR1, LCSR_ALL);
  // The colour is 0x00RRGGBB; a top byte is not part of it.
  if (on)
    EnterDegraded(colour & LCD_DEGRADE_COLOUR);
  else
    LeaveDegraded();
}
