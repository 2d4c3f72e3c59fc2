// Demo section "lcd": the LCD and overlay library on a PXA270 (or the module --cpu names) with a
// 640 x 480 panel: a base plane picture, degraded mode in a colour, overlay 1 with a drawn RGB
// pattern, overlay 2 with a YCbCr 4:2:0 picture, blending and double-buffered flips. Each step
// writes the panel picture as a PNG file into the folder lcd-<cpu>/ of the demo's output folder
// (--out), whose name it prints; on the PXA27x the frame clock (GPIO 74) goes there as a VCD file.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demo.h"
#include "host/display/display.h"
#include "host/vmodule.h"
#include "host/waveform.h"
#include "lcd/lumeno.h"

namespace {

uint16_t Rgb565(int r, int g, int b) {
  return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// The base plane: eight colour bars over a grey ramp.
void DrawBase(const vm::DisplaySetup& d) {
  static const int bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {40, 40, 40}};
  std::vector<uint16_t> px(640 * 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const int* c = bars[x / 80];
      px[y * 640 + x] =
          y < 320 ? Rgb565(c[0], c[1], c[2]) : Rgb565(x * 255 / 639, x * 255 / 639, x * 255 / 639);
    }
  vm::PhysWrite(d.frameBuffer, px.data(), uint32_t(px.size() * 2));
}

// Overlay 1: concentric rings in RGB565.
void DrawRings(uint16_t* px, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int r = int(std::hypot(x - w / 2, y - h / 2));
      px[y * w + x] = (r / 12) % 2 ? Rgb565(250, 120, 0) : Rgb565(20, 20, 120);
    }
}

// Overlay 2, planar 4:2:0: a luma ramp with chroma turning around the picture's centre; `phase`
// moves the pattern from frame to frame.
void DrawYuv(const OverlayConfig& c, double phase) {
  int w = int(c.pixelsPerLine), h = int(c.lines);
  uint8_t* y = reinterpret_cast<uint8_t*>(uintptr_t(c.buf0Virt));
  uint8_t* cb = reinterpret_cast<uint8_t*>(uintptr_t(c.buf1Virt));
  uint8_t* cr = reinterpret_cast<uint8_t*>(uintptr_t(c.buf2Virt));
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) y[j * w + i] = uint8_t(60 + 160 * i / w);
  for (int j = 0; j < h / 2; ++j)
    for (int i = 0; i < w / 2; ++i) {
      double a = std::atan2(j - h / 4.0, i - w / 4.0) + phase;
      cb[j * (w / 2) + i] = uint8_t(128 + 100 * std::cos(a));
      cr[j * (w / 2) + i] = uint8_t(128 + 100 * std::sin(a));
    }
}

// An overlay record: RGB565 for format 0, one source line per displayed line.
OverlayConfig Plane(DWORD overlay, DWORD format, DWORD w, DWORD h, DWORD x, DWORD y,
                    DWORD twoBuffers) {
  OverlayConfig c;
  std::memset(&c, 0, sizeof c);
  c.overlay = overlay;
  c.format = format;
  c.pixelsPerLine = w;
  c.lines = h;
  c.xPos = x;
  c.yPos = y;
  c.bppCode = 4;
  c.lineStep = 16;
  c.doubleBuffer = twoBuffers;
  return c;
}

struct Steps {
  std::string folder;
  int n = 0;
  bool ok = true;
  void Picture(const char* name, const char* what) {
    char file[64];
    std::snprintf(file, sizeof file, "%02d-%s.png", ++n, name);
    std::string path = folder + "/" + file;
    vm::PanelPicture p = vm::TakePanelPicture();
    if (!vm::WritePng(p, path)) ok = false;
    std::printf("   %-20s %s (centre 0x%06x)\n", file, what,
                p.width ? p.At(p.width / 2, p.height / 2) : 0);
  }
};

bool RunOn(const demo::Cpu& cpu, const demo::Options& opts, const std::string& out) {
  vm::ModuleConfig c;
  c.mainId = cpu.mainId;
  c.virtualTime = true;   // each step lasts a few frames of module time
  c.waveforms = true;
  c.echoDebug = opts.echoDebug;
  bool pxa27x = cpu.mainId == vm::kMainIdPxa270;
  if (!pxa27x && !cpu.tegra) c.ramBase = 0x80000000u;   // PXA3xx SDRAM
  vm::Boot(c);
  if (cpu.tegra) {
    DWORD r = LCDInit();
    std::printf("   %s: LCDInit returns %u: %s", cpu.label, r, vm::DebugOutput().c_str());
    return r == 0;
  }
  Steps s;
  s.folder = out + "/lcd-" + cpu.name;
  if (out.empty() || (mkdir(s.folder.c_str(), 0755) != 0 && errno != EEXIST)) {
    std::printf("   !! no folder for the pictures\n");
    return false;
  }
  vm::DisplaySetup d = vm::SetUpDisplay();
  if (!d.ok) return false;
  auto frame = [&] { vm::AdvanceTime(d.frameNs); };
  DrawBase(d);
  frame();
  std::printf("   %s: pictures go to the folder %s/\n", cpu.label, s.folder.c_str());
  if (LCDInit() != 1) return false;
  s.Picture("base", "the display driver's base plane, 16 bits per pixel");

  LCDDegrade(1, 0x003366CCu);
  s.Picture("degraded", "degraded mode in 0x3366CC: no frame buffer read");
  LCDDegrade(0, 0);
  s.Picture("restored", "degraded mode left: the base plane again");

  OverlayConfig o1 = Plane(1, 0, 240, 180, 40, 40, 0);
  if (!Overlay_Setup(&o1)) return false;
  DrawRings(reinterpret_cast<uint16_t*>(uintptr_t(o1.ov1BufVirt)), 240, 180);
  if (!Overlay_Enable(&o1)) return false;
  frame();
  s.Picture("overlay1", "overlay 1: RGB rings at (40, 40)");

  OverlayConfig o2 = Plane(2, 4, 256, 192, 340, 240, 1);
  if (!Overlay_Setup(&o2)) return false;
  DrawYuv(o2, 0);
  if (!Overlay_Enable(&o2)) return false;
  frame();
  s.Picture("overlay2", "overlay 2: YCbCr 4:2:0 at (340, 240)");

  SetTransparencyFactor(3);
  frame();
  s.Picture("blended", "blending factor 3: overlays 5/8, below 3/8");

  for (int k = 1; k <= 2; ++k) {
    Overlay_GetBuffer(&o2);
    DrawYuv(o2, k * 2.1);
    Overlay_Flip(&o2);
    frame();
    char name[32];
    std::snprintf(name, sizeof name, "flip%d", k);
    s.Picture(name,
              k == 1 ? "overlay 2 flipped to buffer B" : "overlay 2 flipped back to buffer A");
  }

  Overlay_Disable(&o1);
  SetTransparencyFactor(0);
  frame();
  s.Picture("overlay1-off", "overlay 1 disabled, blending off");
  LCDDeInit();
  frame();
  s.Picture("deinit", "LCDDeInit: overlay 2 disabled, the driver's picture stays");
  if (pxa27x) {
    std::string vcd = s.folder + "/frame-clock.vcd", error;
    if (vm::WriteVcd(vcd, 0, vm::NowNs(), &error))
      std::printf("   the frame clock on GPIO 74, %.0f ms of module time: %s\n", vm::NowNs() / 1e6,
                  vcd.c_str());
    else
      s.ok = false;
  }
  return s.ok && vm::DebugOutput().empty();
}

int RunLcd(const demo::Options& opts) {
  bool ok = true;
  for (const demo::Cpu& cpu : demo::ModulesFor(opts, {"pxa270"}))
    ok = RunOn(cpu, opts, demo::OutputDir(opts)) && ok;
  return ok ? 0 : 1;
}

}  // namespace

KV_DEMO_SECTION(50, "lcd",
                "LCD library: degraded mode, two overlays, blending, flips; PNG per step", RunLcd);
