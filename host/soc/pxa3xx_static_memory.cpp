// PXA3xx static memory controller at 0x4A000000: the memory clock configuration register
// MEMCLKCFG (+0x68), whose bits 18..16 divide the data-flash clock.
//
// Modelled: MEMCLKCFG as storage (reset: divider field 2, low bits 3). Stored only, with no
// effect: every other register of the block. Not modelled: the static memory clocks themselves.
#include "host/soc/stored_registers.h"

namespace vm {
namespace {

constexpr uint32_t MEMCLKCFG = 0x68;
constexpr soc::ResetValue kResets[] = {{MEMCLKCFG, 0x00020003u}};

class Pxa3xxStaticMemory : public soc::StoredRegisterBlock {
 public:
  Pxa3xxStaticMemory()
      : StoredRegisterBlock("pxa3xx-static-memory", 0x4A000000u, 0x100u, kResets, 1) {}
};

}  // namespace

KV_REGISTER_BLOCK(Pxa3xxStaticMemory)

}  // namespace vm
