// The screen's device context and the system palette behind GetDC, GetSystemPaletteEntries and
// ReleaseDC. The palette lives in the module's segment (one for all processes); the device
// contexts handed out are this process's.
#include <mutex>
#include <set>

#include "host/device.h"
#include "host/display/display.h"
#include "platform/gdi.h"

namespace vm {
namespace {

constexpr uint32_t kEntries = 256;

struct PaletteState {
  uint32_t set;  // 0: the palette after boot
  PaletteColour entry[kEntries];
};

PaletteColour DefaultEntry(uint32_t i) {
  PaletteColour c;
  if (i < 216) {
    c.red = uint8_t(i / 36 * 51);
    c.green = uint8_t(i / 6 % 6 * 51);
    c.blue = uint8_t(i % 6 * 51);
  } else {
    c.red = c.green = c.blue = uint8_t((i - 216) * 255 / 39);
  }
  return c;
}

// The palette, filled with the boot palette on first use after a boot. Caller holds the lock.
PaletteState* Palette() {
  PaletteState* p = State<PaletteState>("display-system-palette");
  if (p && !p->set) {
    for (uint32_t i = 0; i < kEntries; ++i) p->entry[i] = DefaultEntry(i);
    p->set = 1;
  }
  return p;
}

struct Contexts {
  std::mutex lock;
  std::set<uintptr_t> live;
  uintptr_t next = 0x4DC0;
};
Contexts& TheContexts() {
  static Contexts* c = new Contexts();
  return *c;
}

bool LiveContext(HDC dc) {
  auto& c = TheContexts();
  std::lock_guard<std::mutex> g(c.lock);
  return c.live.count(uintptr_t(dc)) != 0;
}

}  // namespace

void SetSystemPalette(const std::vector<PaletteColour>& entries, uint32_t first) {
  LockDeviceState();
  if (PaletteState* p = Palette())
    for (size_t i = 0; i < entries.size() && first + i < kEntries; ++i)
      p->entry[first + i] = entries[i];
  UnlockDeviceState();
}

std::vector<PaletteColour> SystemPalette() {
  std::vector<PaletteColour> out;
  LockDeviceState();
  if (PaletteState* p = Palette()) out.assign(p->entry, p->entry + kEntries);
  UnlockDeviceState();
  return out;
}

int DeviceContextsInUse() {
  auto& c = TheContexts();
  std::lock_guard<std::mutex> g(c.lock);
  return int(c.live.size());
}

}  // namespace vm

HDC GetDC(HWND window) {
  auto& c = vm::TheContexts();
  std::lock_guard<std::mutex> g(c.lock);
  uintptr_t dc = (c.next += 0x10);
  c.live.insert(dc);
  return reinterpret_cast<HDC>(dc);
}

INT ReleaseDC(HWND window, HDC context) {
  auto& c = vm::TheContexts();
  std::lock_guard<std::mutex> g(c.lock);
  return c.live.erase(uintptr_t(context)) ? 1 : 0;
}

UINT GetSystemPaletteEntries(HDC context, UINT start, UINT count, LPPALETTEENTRY entries) {
  if (!vm::LiveContext(context)) return 0;
  if (!entries) return vm::kEntries;
  if (start >= vm::kEntries) return 0;
  UINT n = count < vm::kEntries - start ? count : vm::kEntries - start;
  std::vector<vm::PaletteColour> p = vm::SystemPalette();
  for (UINT i = 0; i < n; ++i) {
    entries[i].peRed = p[start + i].red;
    entries[i].peGreen = p[start + i].green;
    entries[i].peBlue = p[start + i].blue;
    entries[i].peFlags = p[start + i].flags;
  }
  return n;
}
