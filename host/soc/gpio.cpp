// The XScale GPIO block at 0x40E00000, as far as the LCD library looks: on the PXA27x the pin
// level of GPIO 74 (GPLR2 at +0x08, bit 10) is the LCD controller's frame clock.
//
// Modelled: the pin-level registers GPLR0-GPLR2 (+0x00, +0x04, +0x08) and GPLR3 (+0x100),
// read-only; every pin reads 0 except GPIO 74 on the PXA27x, whose read moves virtual time on by
// the LCD controller's poll step, so a wait on the frame clock ends.
// Stored only, with no effect on any pin: every other register (directions, set and clear,
// edge detection, alternate functions).
#include <cstring>

#include "host/soc/lcd_controller.h"
#include "host/soc/soc_internal.h"

namespace vm {
namespace {

constexpr uint32_t kBase = 0x40E00000u;
constexpr uint32_t kSize = 0x200u;
constexpr uint32_t GPLR2 = 0x008u, GPLR3 = 0x100u;
constexpr uint32_t kGpio74 = 1u << 10;

struct GpioState {
  uint32_t regs[kSize / 4];
};

bool LevelRegister(uint32_t offset) { return offset <= GPLR2 || offset == GPLR3; }

class XscaleGpio : public RegisterBlock {
 public:
  const char* Name() const override { return "xscale-gpio"; }
  uint32_t Base() const override { return kBase; }
  uint32_t Size() const override { return kSize; }
  void Reset() override {
    if (GpioState* s = St()) std::memset(s, 0, sizeof *s);
  }
  uint32_t Read(uint32_t offset, unsigned width) override {
    GpioState* s = St();
    if (!s || width != 32 || (offset & 3u)) {
      ReportGuestError("xscale-gpio: %u-bit read at 0x%x", width, offset);
      return 0;
    }
    if (LevelRegister(offset)) {
      if (offset == GPLR2 && soc::ModuleIsPxa27x()) return soc::LcdFrameClockHigh() ? kGpio74 : 0;
      return 0;
    }
    return s->regs[offset / 4];
  }
  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    GpioState* s = St();
    if (!s || width != 32 || (offset & 3u) || LevelRegister(offset)) {
      ReportGuestError("xscale-gpio: %u-bit write of 0x%x at 0x%x", width, value, offset);
      return;
    }
    s->regs[offset / 4] = value;
  }

 private:
  static GpioState* St() { return State<GpioState>("xscale-gpio"); }
};

}  // namespace

KV_REGISTER_BLOCK(XscaleGpio)

}  // namespace vm
