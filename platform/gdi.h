// The screen's device context and its system palette, as the LCD library reads them.
#ifndef KV_PLATFORM_GDI_H
#define KV_PLATFORM_GDI_H

#include "platform/types.h"

typedef HANDLE HDC;
typedef HANDLE HWND;

// One entry of a palette: 8-bit red, green, blue and flags.
struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};
static_assert(sizeof(PALETTEENTRY) == 4, "PALETTEENTRY is four bytes");
typedef PALETTEENTRY* LPPALETTEENTRY;

// The device context of a window; of the whole screen for a null window. Null on failure.
KV_PLATFORM_API HDC GetDC(HWND window);
// Released with ReleaseDC: 1 when it was released, 0 for a context that is not in use.
KV_PLATFORM_API INT ReleaseDC(HWND window, HDC context);
// Copies `count` entries of the system palette from `start` into `entries` and returns how many
// it copied (0 on failure); with null `entries` it returns the palette's number of entries.
KV_PLATFORM_API UINT GetSystemPaletteEntries(HDC context, UINT start, UINT count,
                                             LPPALETTEENTRY entries);

#endif
