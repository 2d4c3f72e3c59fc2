// The platform's display driver as the LCD library finds it: the LCD controller programmed for
// the panel, a frame buffer and its descriptor in SDRAM, and the controller running.
#include <cstdio>
#include <vector>

#include "host/device.h"
#include "host/display/display.h"
#include "host/soc/lcd_controller.h"

namespace vm {
namespace {

constexpr uint32_t kLcd = 0x44000000u;
constexpr uint32_t kLclkHz = 104000000u;
// Where the driver keeps its memory: past the first megabyte of SDRAM, which the LCD library
// takes for its own pools.
constexpr uint32_t kDriverArea = 0x00100000u;
constexpr uint32_t kPaletteDescriptor = 0x10u, kPaletteData = 0x100u, kFrameBuffer = 0x1000u;

// Porches and sync widths, in pixel clocks and lines.
constexpr uint32_t kHsync = 32, kLeftMargin = 40, kRightMargin = 24;
constexpr uint32_t kVsync = 3, kUpperMargin = 20, kLowerMargin = 10;

void Put(uint32_t physical, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const uint32_t words[4] = {a, b, c, d};
  PhysWrite(physical, words, sizeof words);
}

}  // namespace

DisplaySetup SetUpDisplay(const DisplayMode& mode) {
  DisplaySetup out;
  uint32_t bits = soc::LcdBitsPerPixel(mode.bppCode);
  if (mode.width == 0 || mode.width > 1024 || mode.height == 0 || mode.height > 1024 || bits == 0 ||
      mode.refreshHz == 0) {
    std::fprintf(
        stderr, "kalvero vm: display mode %ux%u, code %u, %u Hz is not one the controller drives\n",
        mode.width, mode.height, mode.bppCode, mode.refreshHz);
    return out;
  }
  uint32_t area = Config().ramBase + kDriverArea;
  out.lineBytes = (mode.width * bits + 7) / 8;
  out.frameBufferBytes = out.lineBytes * mode.height;
  if (out.frameBufferBytes > 0x1FFFFFu) {  // one descriptor's length field
    std::fprintf(stderr, "kalvero vm: a %u-byte frame buffer does not fit one descriptor\n",
                 out.frameBufferBytes);
    return DisplaySetup();
  }
  out.frameBuffer = area + kFrameBuffer;
  out.descriptor = area;
  std::vector<uint8_t> clear(out.frameBufferBytes, 0);
  if (!PhysWrite(out.frameBuffer, clear.data(), uint32_t(clear.size()))) {
    std::fprintf(stderr, "kalvero vm: no SDRAM for the display driver's frame buffer\n");
    return out;
  }
  // The frame descriptor loops on itself; below 16 bits per pixel a palette load comes first.
  Put(out.descriptor, out.descriptor, out.frameBuffer, 0, out.frameBufferBytes | (1u << 21));
  uint32_t first = out.descriptor;
  if (bits <= 8) {
    std::vector<PaletteColour> p = SystemPalette();
    uint32_t entries = 1u << bits;
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t w = uint32_t(p[i].red) << 16 | uint32_t(p[i].green) << 8 | p[i].blue;
      PhysWrite(area + kPaletteData + 4 * i, &w, 4);
    }
    first = area + kPaletteDescriptor;
    Put(first, out.descriptor, area + kPaletteData, 0,
        (1u << 26) | (entries * 4 < 16 ? 16 : entries * 4));
  }

  uint32_t lineClocks = mode.width + kHsync + kLeftMargin + kRightMargin;
  uint32_t lines = mode.height + kVsync + kUpperMargin + kLowerMargin;
  uint64_t pixelHz = uint64_t(lineClocks) * lines * mode.refreshHz;
  uint64_t divider = kLclkHz / (2 * pixelHz);  // LCLK / (2 (PCD + 1)) at least the rate asked
  uint32_t pcd = divider == 0 ? 0 : uint32_t(divider - 1 > 255 ? 255 : divider - 1);
  PokeRegister(kLcd + 0x000, 0);
  PokeRegister(kLcd + 0x004, (mode.width - 1) | (kHsync - 1) << 10 | (kRightMargin - 1) << 16 |
                                 (kLeftMargin - 1) << 24);
  PokeRegister(kLcd + 0x008,
               (mode.height - 1) | (kVsync - 1) << 10 | kLowerMargin << 16 | kUpperMargin << 24);
  PokeRegister(kLcd + 0x00C, pcd | (mode.bppCode & 7u) << 24 | ((mode.bppCode >> 3) & 1u) << 29);
  PokeRegister(kLcd + 0x010, 3u << 15);  // palette entries: 32-bit red-green-blue
  PokeRegister(kLcd + 0x014, 0x3F3F3F3Fu);
  PokeRegister(kLcd + 0x038, 0xFFFFFFFFu);
  PokeRegister(kLcd + 0x034, 0xFFFFFFFFu);
  PokeRegister(kLcd + 0x200, first);
  // Active panel, overlays above the base plane, every interrupt masked; then enabled.
  uint32_t lccr0 = (1u << 7) | (1u << 25) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) |
                   (1u << 11) | (1u << 20) | (1u << 21);
  PokeRegister(kLcd + 0x000, lccr0);
  PokeRegister(kLcd + 0x000, lccr0 | 1u);
  uint64_t clocks = uint64_t(lineClocks) * lines * 2 * (pcd + 1);
  out.frameNs = clocks * 1000000000ull / kLclkHz;
  out.ok = true;
  return out;
}

}  // namespace vm
