// Panel pictures per second: the picture of a 640 x 480 16-bit base plane with both overlays on
// (overlay 1 RGB 16-bit, overlay 2 planar YCbCr 4:2:0) and blending factor 3, set up through the
// LCD library Lumeno, beside a plain copy of the same frame buffer. Two overlay sizes: a quarter
// of the panel each, and both covering the whole panel. Goal: at least 500 pictures a second.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/device.h"
#include "host/display/display.h"
#include "host/vmodule.h"
#include "lcd/lumeno.h"

namespace {

using Clock = std::chrono::steady_clock;

OverlayConfig Config(DWORD overlay, DWORD format, DWORD w, DWORD h, DWORD x, DWORD y) {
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
  return c;
}

template <class F>
double PerSecond(F f) {
  int n = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 20; ++i) f();
    n += 20;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < 1.5);
  return n / elapsed;
}

bool Run(const char* what, DWORD w1, DWORD h1, DWORD w2, DWORD h2) {
  vm::ModuleConfig mc;
  mc.mainId = vm::kMainIdPxa270;
  mc.virtualTime = true;
  vm::Boot(mc);
  vm::DisplaySetup d = vm::SetUpDisplay();
  vm::AdvanceTime(d.frameNs);
  std::vector<uint16_t> base(640 * 480);
  for (size_t i = 0; i < base.size(); ++i) base[i] = uint16_t(i * 2654435761u >> 16);
  vm::PhysWrite(d.frameBuffer, base.data(), uint32_t(base.size() * 2));
  if (LCDInit() != 1) return false;
  OverlayConfig o1 = Config(1, 0, w1, h1, 0, 0), o2 = Config(2, 4, w2, h2, 640 - w2, 480 - h2);
  if (!Overlay_Setup(&o1) || !Overlay_Setup(&o2)) return false;
  std::memset(reinterpret_cast<void*>(uintptr_t(o1.ov1BufVirt)), 0x5A, o1.size0);
  std::memset(reinterpret_cast<void*>(uintptr_t(o2.buf0Virt)), 0xA0, o2.size0);
  std::memset(reinterpret_cast<void*>(uintptr_t(o2.buf1Virt)), 0x40, o2.size1);
  if (!Overlay_Enable(&o1) || !Overlay_Enable(&o2)) return false;
  SetTransparencyFactor(3);
  vm::AdvanceTime(d.frameNs);

  vm::PanelPicture p;
  vm::TakePanelPicture(p);
  if (p.width != 640 || p.height != 480) return false;
  double pictures = PerSecond([&] { vm::TakePanelPicture(p); });
  const uint8_t* fb =
      static_cast<const uint8_t*>(vm::PhysToHost(d.frameBuffer, d.frameBufferBytes));
  std::vector<uint8_t> copy(d.frameBufferBytes);
  volatile uint8_t sink = 0;
  double copies = PerSecond([&] {
    std::memcpy(copy.data(), fb, copy.size());
    sink = sink + copy[copy.size() / 2];
  });
  std::printf(
      "%-34s pictures %8.0f /s (%.3f ms)   plain copy %8.0f /s   ratio %.3f   goal 500 /s: %s\n",
      what, pictures, 1000.0 / pictures, copies, pictures / copies,
      pictures >= 500 ? "met" : "NOT met");
  LCDDeInit();
  return true;
}

}  // namespace

int main() {
  std::printf(
      "panel picture of a 640 x 480 16-bit base plane, overlay 1 RGB565, overlay 2 YCbCr 4:2:0, "
      "blending factor 3\n");
  bool ok = Run("overlays 320 x 240 each", 320, 240, 320, 240);
  ok = Run("overlays 640 x 480 each", 640, 480, 640, 480) && ok;
  if (!ok) std::printf("set-up failed: %s\n", vm::DebugOutput().c_str());
  return ok ? 0 : 1;
}
