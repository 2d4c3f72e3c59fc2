// Which processor the module runs, by the main ID register it was configured with: the models
// whose behaviour or boot state differs between the SoCs ask here.
#include "host/soc/soc_internal.h"

namespace vm {
namespace soc {

// Main ID without its revision field (bits 3..0).
static uint32_t PartCode() { return Config().mainId >> 4; }

bool ModuleIsTegra() {
  uint32_t code = PartCode();
  return code == 0x411FC09u || code == 0x412FC09u;
}

bool ModuleIsTegra3() { return PartCode() == 0x412FC09u; }

bool ModuleIsPxa27x() {
  uint32_t v = PartCode();
  return (v & 0xF000u) == 0x5000u && (v & 0x3Fu) == 17u;
}

// PXA3xx: XScale product numbers 2, 7, 8 and 9.
bool ModuleIsPxa3xx() {
  uint32_t v = PartCode();
  if ((v & 0xF000u) != 0x5000u) return false;
  uint32_t product = v & 0x3Fu;
  return product == 2u || product == 7u || product == 8u || product == 9u;
}

}  // namespace soc
}  // namespace vm
