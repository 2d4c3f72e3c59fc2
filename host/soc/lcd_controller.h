// Between the LCD controller's model and the host code that reads what it shows (the GPIO
// block's frame clock, the panel picture): what the panel scans out in the frame in progress.
#pragma once

#include <cstdint>
#include <vector>

namespace vm {
namespace soc {

// Bits per pixel of the controller's bits-per-pixel codes 0 to 10 (the packed 18- and 19-bit
// codes take 3 bytes); 0 for other codes.
inline uint32_t LcdBitsPerPixel(uint32_t code) {
  static const uint32_t bits[11] = {1, 2, 4, 8, 16, 32, 24, 32, 24, 32, 32};
  return code < 11 ? bits[code] : 0;
}

// One stretch of memory a channel fetched in the frame in progress, in fetch order.
struct LcdFetch {
  uint32_t source;  // physical address
  uint32_t length;  // bytes
};

// A plane as the controller shows it: its channel's fetches, read as one byte stream.
struct LcdPlaneScan {
  bool on = false;
  uint32_t x = 0, y = 0;           // position on the panel (overlays)
  uint32_t width = 0, height = 0;  // pixels and lines
  uint32_t bppCode = 0;            // the controller's bits-per-pixel code (RGB planes)
  std::vector<LcdFetch> fetches;
};

struct LcdScanout {
  bool enabled = false;                      // LCCR0 ENB: the panel is driven
  uint32_t width = 0, height = 0;            // panel
  bool colourFill = false;                   // PXA3xx degraded mode: the base plane is one colour
  uint32_t fillRgb = 0;                      // ... as 0x00RRGGBB
  uint32_t paletteFormat = 0;                // LCCR4 PAL_FOR
  uint32_t palette[256] = {};                // palette RAM words
  uint32_t blend[3] = {};                    // LCCR4 K1, K2, K3: red, green, blue
  bool overlaysAbove = false;                // LCCR0 OUC
  uint32_t overlay2Format = 0;               // OVL2C2 PFOR
  LcdPlaneScan base, overlay1, overlay2[3];  // overlay 2: RGB or Y, Cb, Cr
};

// The scan-out of the frame in progress, with the controller advanced to now. Reuses `out`'s
// storage.
void TakeLcdScanout(LcdScanout& out);

// GPIO 74 on the PXA27x: the LCD frame clock, high during the vertical sync (low when the
// controller is off). Advances the controller to now, and virtual time by the poll step.
bool LcdFrameClockHigh();

}  // namespace soc
}  // namespace vm
