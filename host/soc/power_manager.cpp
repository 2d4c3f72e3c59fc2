// XScale power manager at 0x40F00000, up to its I2C unit at +0x180 (a block of its own): the
// general configuration register PCFR (+0x1C), whose bit 6 (PI2C_EN) gives the power-manager I2C
// unit its pins.
//
// Modelled: PCFR as storage; the I2C unit reads bit 6 before each byte. Stored only, with no
// effect: every other register (sleep and wake-up control, the voltage-change command list).
// Not modelled: low-power modes and the hardware voltage-change sequencer.
#include "host/soc/power_i2c_bus.h"
#include "host/soc/stored_registers.h"

namespace vm {
namespace {

constexpr uint32_t kBase = 0x40F00000u;
constexpr uint32_t PCFR = 0x1C;

class PowerManager : public soc::StoredRegisterBlock {
 public:
  PowerManager() : StoredRegisterBlock("xscale-power-manager", kBase, 0x180u, nullptr, 0) {}
};

}  // namespace

KV_REGISTER_BLOCK(PowerManager)

namespace soc {
// Whether PCFR bit 6 gives the power-manager I2C unit its pins.
bool PowerI2cPinsEnabled() {
  RegisterBlock* b = FindRegisterBlock(kBase + PCFR);
  auto* pm = dynamic_cast<StoredRegisterBlock*>(b);
  return pm && (pm->Stored(PCFR) & 0x40u) != 0;
}
}  // namespace soc

}  // namespace vm
