// The display side of the virtual module, for tests, the demo and benchmarks: the platform's
// display driver (which sets up the LCD controller, its frame buffer and descriptor), the system
// palette behind GetDC / GetSystemPaletteEntries, and the picture the LCD panel shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/vmodule.h"

namespace vm {

// ---- The display driver.
struct DisplayMode {
  uint32_t width = 640;   // pixels per line, 1 to 1024
  uint32_t height = 480;  // lines, 1 to 1024
  uint32_t bppCode =
      4;  // base plane: the controller's code (0..3 = 1..8 bits, 4 = 16 bits, 9 = 24)
  uint32_t refreshHz = 60;  // the pixel clock divider is chosen for at least this rate
};

struct DisplaySetup {
  bool ok = false;
  uint32_t descriptor = 0;   // physical: the frame descriptor (self-linked), FDADR0's value
  uint32_t frameBuffer = 0;  // physical: the base plane's pixels
  uint32_t frameBufferBytes = 0;
  uint32_t lineBytes = 0;
  uint64_t frameNs = 0;  // one frame on module time
};

// Leaves the LCD controller as the platform's display driver does when it starts: panel timing,
// base-plane depth, palette format (32-bit red-green-blue words), overlays above the base plane,
// and a frame buffer with its descriptor in SDRAM just past the first megabyte (which the LCD
// library uses). Base planes of 8 bits or fewer load the system palette first. The controller
// runs from now on; the frame buffer is cleared.
KV_HOST_API DisplaySetup SetUpDisplay(const DisplayMode& mode = DisplayMode());

// ---- The system palette (256 entries, shared by every process of the module).
struct PaletteColour {
  uint8_t red = 0, green = 0, blue = 0, flags = 0;
};
// Entries from `first` on; the others keep their colours. The palette after Boot is a 6x6x6
// colour cube followed by 40 greys.
KV_HOST_API void SetSystemPalette(const std::vector<PaletteColour>& entries, uint32_t first = 0);
KV_HOST_API std::vector<PaletteColour> SystemPalette();
// Device contexts of this process that GetDC handed out and ReleaseDC has not taken back.
KV_HOST_API int DeviceContextsInUse();

// ---- The LCD controller's model.
// Each read of a status register the library polls (LCSR0, LCSR1, FIDRx, LDCMDx, and the GPIO
// pin levels) first moves virtual module time on by `ns` (default 2000), so a busy wait on it
// ends in a test that runs on virtual time. 0: off.
KV_HOST_API void SetLcdPollStep(uint64_t ns);
// A palette RAM word of the controller (0 to 255), as last loaded.
KV_HOST_API uint32_t LcdPaletteWord(uint32_t index);

// ---- The panel picture: what the panel shows in the frame in progress, 0x00RRGGBB per pixel,
// row by row. The base plane (palettised through the palette RAM, or RGB), the degraded picture,
// overlay 1 and overlay 2 (RGB or YCbCr, converted with the full-range BT.601 equations) at their
// positions, each overlay blended with what lies below it: per colour component,
// shown = (overlay x (8 - K) + below x K) / 8, with K1, K2, K3 of LCCR4 for red, green, blue.
struct PanelPicture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};
// Fills `picture` (reusing its storage). A panel that is not driven is 0 x 0.
KV_HOST_API void TakePanelPicture(PanelPicture& picture);
KV_HOST_API PanelPicture TakePanelPicture();
// Writes a picture as an 8-bit RGB PNG file; false (with a message on stderr) when it cannot.
KV_HOST_API bool WritePng(const PanelPicture& picture, const std::string& path);
// The panel picture of now, as a PNG file.
KV_HOST_API bool WritePanelPng(const std::string& path);

}  // namespace vm
