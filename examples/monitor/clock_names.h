// The clock-enable registers of the module's processors, with their bits' names from the data
// sheets: what the monitor lists as the clock enables.
#pragma once

#include <cstdint>

namespace monitor {

struct ClockBitName {
  unsigned bit;
  const char* name;
};

struct ClockEnableRegister {
  const char* name;           // the register's data-sheet name
  uint32_t physical;
  const ClockBitName* bits;
  unsigned count;
};

// The enable registers of the processor with this main ID; *count of them (0 for a processor the
// monitor does not know).
const ClockEnableRegister* ClockEnableRegisters(uint32_t mainId, unsigned* count);

}  // namespace monitor
