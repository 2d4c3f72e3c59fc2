// Inside the host library: the power manager's I2C bus between the I2C unit's model
// (power_i2c.cpp) and the power-management chips on it (pmic_chips.cpp). The unit drives the
// bus conditions; each chip answers as a real one would at its address.
#pragma once

#include <cstdint>

namespace vm {
namespace soc {

// Whether PCFR bit 6 gives the power-manager I2C unit its pins (power_manager.cpp).
bool PowerI2cPinsEnabled();

// How a byte on the bus ended.
enum class I2cAck {
  Ack,    // the receiver acknowledged
  Nak,    // nobody acknowledged (no chip at the address, or no chip addressed)
  Stall,  // the addressed chip holds the clock line low: the byte does not complete
};

void PmicBusReset();                    // hardware reset of the chips (at boot)
void PmicBusStart();                    // START or repeated START
I2cAck PmicBusAddress(uint8_t address);  // the address byte after a START
I2cAck PmicBusWrite(uint8_t byte);       // a data byte from the master
// A data byte from the addressed chip (0xFF, the idle line, when none is addressed); the master
// acknowledges it unless `masterNaks`.
I2cAck PmicBusRead(uint8_t* byte, bool masterNaks);
void PmicBusStop();                     // STOP, or a master abort
void PmicBusRelease();                  // the unit let go of the lines (unit reset): no STOP seen

}  // namespace soc
}  // namespace vm
