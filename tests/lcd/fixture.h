// The LCD library's tests: a module on virtual time with the display driver's set-up, the
// library loaded afresh for each test (its state starts from zero, as in a new process), and
// views of the controller's registers and the trace.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/display/display.h"
#include "host/vmodule.h"
#include "lcd/lumeno.h"

namespace lt {

constexpr uint32_t kLcd = 0x44000000u;
constexpr uint32_t kGplr2 = 0x40E00008u;
constexpr uint32_t LCCR0 = 0x000, LCCR1 = 0x004, LCCR3 = 0x00C, LCCR4 = 0x010, DEGRADE = 0x018,
                   FBR0 = 0x020, FBR1 = 0x024, FBR2 = 0x028, FBR3 = 0x02C, FBR4 = 0x030,
                   LCSR1 = 0x034, LCSR0 = 0x038, OVL1C1 = 0x050, OVL1C2 = 0x060, OVL2C1 = 0x070,
                   OVL2C2 = 0x080, FDADR0 = 0x200, LDCMD0 = 0x20C, FDADR1 = 0x210, FIDR1 = 0x218,
                   FDADR2 = 0x220, FIDR2 = 0x228, FDADR3 = 0x230, FDADR4 = 0x240;

struct Family {
  const char* name;
  uint32_t mainId;
  bool pxa27x;
};
inline void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }
const Family kPxa270{"PXA270", vm::kMainIdPxa270, true};
const Family kPxa320{"PXA320", vm::kMainIdPxa320, false};

// The library's areas on each generation.
inline uint32_t SdramArea(bool pxa27x) { return pxa27x ? 0xA0000000u : 0x80000000u; }
inline uint32_t SramArea(bool pxa27x) { return pxa27x ? 0x5C000000u : 0x5C008000u; }

struct Library {
  void* handle = nullptr;
  DWORD (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*degrade)(DWORD, DWORD) = nullptr;
  void (*factor)(DWORD) = nullptr;
  DWORD (*setup)(OverlayConfig*) = nullptr;
  DWORD (*enable)(OverlayConfig*) = nullptr;
  void (*disable)(OverlayConfig*) = nullptr;
  void (*flip)(OverlayConfig*) = nullptr;
  void (*getBuffer)(OverlayConfig*) = nullptr;
};

struct Access {
  bool write;
  uint32_t offset, value;
  bool operator==(const Access& o) const {
    return write == o.write && offset == o.offset && value == o.value;
  }
};
inline std::ostream& operator<<(std::ostream& os, const Access& a) {
  char b[64];
  std::snprintf(b, sizeof b, "%s +0x%03x = 0x%08x", a.write ? "write" : "read", a.offset, a.value);
  return os << b;
}
inline Access W(uint32_t offset, uint32_t value) { return Access{true, offset, value}; }

class Lcd : public ::testing::Test {
 protected:
  Library lib;
  vm::DisplaySetup display;
  bool pxa27x = true;

  template <class F>
  void Bind(F*& f, const char* name) {
    f = reinterpret_cast<F*>(dlsym(lib.handle, name));
    ASSERT_NE(f, nullptr) << name;
  }

  void Load() {
    lib.handle = dlopen(KV_LUMENO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    Bind(lib.init, "LCDInit");
    Bind(lib.deinit, "LCDDeInit");
    Bind(lib.degrade, "LCDDegrade");
    Bind(lib.factor, "SetTransparencyFactor");
    Bind(lib.setup, "Overlay_Setup");
    Bind(lib.enable, "Overlay_Enable");
    Bind(lib.disable, "Overlay_Disable");
    Bind(lib.flip, "Overlay_Flip");
    Bind(lib.getBuffer, "Overlay_GetBuffer");
  }

  // Boots the processor with SDRAM where the generation has it, sets up the display driver and
  // loads the library (not yet initialised).
  void Boot(uint32_t mainId, const vm::DisplayMode& mode = vm::DisplayMode(),
            bool privileged = false) {
    vm::ModuleConfig c;
    c.mainId = mainId;
    c.virtualTime = true;
    pxa27x = mainId == vm::kMainIdPxa270;
    c.ramBase = pxa27x ? 0xA0000000u : 0x80000000u;
    vm::Boot(c);
    vm::SetThreadPrivileged(privileged);
    display = vm::SetUpDisplay(mode);
    ASSERT_TRUE(display.ok);
    Frames(1);
    Load();
  }

  void Start(uint32_t mainId, const vm::DisplayMode& mode = vm::DisplayMode(),
             bool privileged = false) {
    Boot(mainId, mode, privileged);
    ASSERT_EQ(lib.init(), 1u);
    vm::ClearTrace();
    vm::ClearDebugOutput();
  }

  void TearDown() override {
    if (lib.handle) dlclose(lib.handle);
    lib = Library();
    vm::SetThreadPrivileged(false);
  }

  void Frames(double n) { vm::AdvanceTime(uint64_t(n * double(display.frameNs))); }

  static uint32_t Reg(uint32_t offset) { return vm::PeekRegister(kLcd + offset); }
  static void SetReg(uint32_t offset, uint32_t v) { vm::PokeRegister(kLcd + offset, v); }

  static uint32_t Word(uint32_t physical) {
    uint32_t v = 0;
    EXPECT_TRUE(vm::PhysRead(physical, &v, 4)) << std::hex << physical;
    return v;
  }
  static FrameDescriptor Descriptor(uint32_t physical) {
    FrameDescriptor d{};
    EXPECT_TRUE(vm::PhysRead(physical, &d, sizeof d)) << std::hex << physical;
    return d;
  }
  // The chain from `first`, following next until it comes back to a descriptor seen (at most
  // 1024 descriptors).
  static std::vector<FrameDescriptor> Chain(uint32_t first) {
    std::vector<FrameDescriptor> out;
    std::vector<uint32_t> seen;
    for (uint32_t a = first; out.size() < 1024;) {
      for (uint32_t s : seen)
        if (s == a) return out;
      seen.push_back(a);
      out.push_back(Descriptor(a));
      a = out.back().next;
    }
    return out;
  }

  // Register writes to the LCD controller since the last ClearTrace, in order.
  static std::vector<Access> LcdWrites() {
    std::vector<Access> out;
    for (const auto& e : vm::Trace())
      if (e.kind == vm::TraceEntry::RegisterWrite && e.address >= kLcd && e.address < kLcd + 0x1000)
        out.push_back({true, e.address - kLcd, e.value});
    return out;
  }
  static size_t RegisterAccesses() {
    size_t n = 0;
    for (const auto& e : vm::Trace())
      if (e.kind == vm::TraceEntry::RegisterRead || e.kind == vm::TraceEntry::RegisterWrite) ++n;
    return n;
  }
  // The LCD register writes made while the IRQ mask was set, and how many masked spans there were.
  static std::vector<Access> MaskedWrites(int* spans) {
    std::vector<Access> out;
    bool masked = false;
    *spans = 0;
    for (const auto& e : vm::Trace()) {
      if (e.kind == vm::TraceEntry::KernelCall && e.detail == "IRQ masked") {
        masked = true;
        ++*spans;
      }
      if (e.kind == vm::TraceEntry::KernelCall && e.detail == "IRQ unmasked") masked = false;
      if (masked && e.kind == vm::TraceEntry::RegisterWrite && e.address >= kLcd &&
          e.address < kLcd + 0x1000)
        out.push_back({true, e.address - kLcd, e.value});
    }
    EXPECT_FALSE(masked) << "the IRQ mask outlived the call";
    return out;
  }

  static bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  // Fills the display driver's 16-bit frame buffer with one colour (RGB565).
  void FillBase565(uint16_t colour) {
    std::vector<uint16_t> px(display.frameBufferBytes / 2, colour);
    ASSERT_TRUE(vm::PhysWrite(display.frameBuffer, px.data(), display.frameBufferBytes));
  }
};

inline OverlayConfig Rgb(DWORD overlay, DWORD w, DWORD h, DWORD x, DWORD y, DWORD lineStep = 16,
                         DWORD doubleBuffer = 0, DWORD bppCode = 4) {
  OverlayConfig c;
  std::memset(&c, 0, sizeof c);
  c.overlay = overlay;
  c.pixelsPerLine = w;
  c.lines = h;
  c.xPos = x;
  c.yPos = y;
  c.bppCode = bppCode;
  c.lineStep = lineStep;
  c.doubleBuffer = doubleBuffer;
  return c;
}

inline OverlayConfig Yuv(DWORD format, DWORD w, DWORD h, DWORD x, DWORD y, DWORD lineStep = 16,
                         DWORD doubleBuffer = 0) {
  OverlayConfig c = Rgb(2, w, h, x, y, lineStep, doubleBuffer, 4);
  c.format = format;
  return c;
}

// 0x00RRGGBB of an RGB565 value, as the panel shows it.
inline uint32_t From565(uint16_t v) {
  uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

}  // namespace lt
